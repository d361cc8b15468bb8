import { act } from "react";
import { renderToString } from "react-dom/server";
import { afterEach, describe, expect, it, vi } from "vitest";
import { Modal } from "../src/components/Modal";
import { ConfirmDialog } from "../src/components/ConfirmDialog";
import { Toasts } from "../src/components/Toasts";
import { Shell } from "../src/Shell";
import { useI18n } from "../src/i18n/I18nProvider";
import type { ToastEntry } from "../src/types";
import { fake } from "./fakeBridge";
import { press, render } from "./render";

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  document.body.innerHTML = "";
});

describe("Modal and ConfirmDialog", () => {
  it("one Escape closes every open dialog, and a closed one stops listening", () => {
    const a = vi.fn();
    const b = vi.fn();
    const view = render(
      <>
        <Modal title="A" onClose={a} />
        <Modal title="B" onClose={b} />
      </>,
    );
    press("Escape");
    expect([a.mock.calls.length, b.mock.calls.length]).toEqual([1, 1]);
    view.rerender(<Modal title="B" onClose={b} />);
    press("Escape");
    expect([a.mock.calls.length, b.mock.calls.length]).toEqual([1, 2]);
    expect(view.el.querySelector('[role="dialog"]')?.getAttribute("aria-labelledby")).toBeTruthy();
  });

  it("gives Cancel the focus and confirms only on its own button", () => {
    const confirm = vi.fn();
    const cancel = vi.fn();
    render(
      <ConfirmDialog title="Удалить?" confirmLabel="Удалить" danger onConfirm={confirm} onCancel={cancel}>
        тело
      </ConfirmDialog>,
    );
    expect(document.activeElement?.textContent).toBe("Отмена");
    act(() => (document.activeElement as HTMLButtonElement).click());
    expect([confirm.mock.calls.length, cancel.mock.calls.length]).toEqual([0, 1]);
    const buttons = [...document.querySelectorAll("footer button")] as HTMLButtonElement[];
    act(() => buttons[1].click());
    expect(confirm).toHaveBeenCalledTimes(1);
  });
});

describe("Toasts", () => {
  it("each toast leaves on its own timer; dismissing one leaves the others running", () => {
    vi.useFakeTimers();
    let list: ToastEntry[] = [
      { id: 1, tone: "ok", key: "toast.settingsSaved" },
      { id: 2, tone: "error", text: "Нет места на диске" },
      { id: 3, tone: "ok", key: "rail.busy", vars: { percent: 7 } },
    ];
    const gone: number[] = [];
    const onDismiss = (id: number) => {
      gone.push(id);
      list = list.filter((e) => e.id !== id);
      view.rerender(<Toasts toasts={list} onDismiss={onDismiss} />);
    };
    const view = render(<Toasts toasts={list} onDismiss={onDismiss} />);
    expect(view.el.textContent).toContain("Настройки сохранены");
    expect(view.el.textContent).toContain("Загружается, 7%");
    act(() => vi.advanceTimersByTime(1000));
    onDismiss(1);
    act(() => vi.advanceTimersByTime(2999));
    expect(gone).toEqual([1]);
    act(() => vi.advanceTimersByTime(1));
    expect(gone).toEqual([1, 3]);
    act(() => vi.advanceTimersByTime(4000));
    expect(gone).toEqual([1, 3, 2]);
  });
});

describe("Shell", () => {
  it("reads the settings once and follows their interface language", async () => {
    fake().answers.set("get_settings", () => ({ ui_language: "en" }));
    fake().answers.set("get_catalog", () => new Promise(() => undefined));
    const view = render(<Shell />);
    await act(async () => undefined);
    expect(view.el.textContent).toContain("Loading…");
    expect(fake().calls.filter((c) => c.cmd === "get_settings")).toHaveLength(1);
  });

  it("shows the catalog's failure text on the fatal face, in the system's language without settings", async () => {
    vi.spyOn(navigator, "language", "get").mockReturnValue("ru-RU");
    fake().answers.set("get_settings", () => {
      throw "x";
    });
    fake().answers.set("get_catalog", () => {
      throw "Каталог недоступен: нет связи";
    });
    const view = render(<Shell />);
    await act(async () => undefined);
    expect(view.el.textContent).toContain("Не удалось запустить лаунчер");
    expect(view.el.textContent).toContain("Каталог недоступен: нет связи");
  });

  it("useI18n outside the provider names the mistake", () => {
    const Probe = () => <>{useI18n().locale}</>;
    expect(() => renderToString(<Probe />)).toThrow("useI18n must be used inside <I18nProvider>");
  });
});
