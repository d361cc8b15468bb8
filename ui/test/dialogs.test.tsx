import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { InstallDialog, proposeFolder } from "../src/dialogs/InstallDialog";
import { LauncherUpdateDialog } from "../src/dialogs/LauncherUpdateDialog";
import { SettingsDialog, speedLimitValue } from "../src/dialogs/SettingsDialog";
import { formatters } from "../src/format/formatters";
import { fake } from "./fakeBridge";
import { press, render } from "./render";
import { byText, calls, catalog, click, flush, game, renderScreen, settings } from "./screenFixture";

beforeEach(() => localStorage.clear());
afterEach(() => {
  vi.useRealTimers();
  document.body.innerHTML = "";
});

const GiB = 1024 ** 3;
const toastTexts = () => [...document.querySelectorAll('[role="status"]')].map((e) => e.textContent);
const dialog = () => document.querySelector('[role="dialog"]') as HTMLElement | null;
const button = (label: string) => byText(document, "button", label);
// Types into a controlled field the way a keyboard does: the native setter, then the input event.
function type(el: Element | null, value: string) {
  const input = el as HTMLInputElement;
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
  act(() => {
    setter.call(input, value);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}
// A reply the test hands out when it chooses.
function deferred<T>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

describe("install dialog", () => {
  it.each([
    ["D:\\Games", "duskfall", "D:\\Games\\Orvellin\\duskfall"],
    ["D:\\Games\\DUSKFALL\\", "duskfall", "D:\\Games\\DUSKFALL"],
    ["/home/p/games", "mop", "/home/p/games/Orvellin/mop"],
    ["/home/p/Mop//", "mop", "/home/p/Mop"],
    ["D:\\mixed/path", "mop", "D:\\mixed/path\\Orvellin\\mop"],
  ])("browsing to %s for %s proposes %s", async (picked, id, proposed) => {
    expect(proposeFolder(picked, id)).toBe(proposed);
    fake().answers.set("default_install_root", () => "C:\\Orvellin\\" + id);
    fake().answers.set("plugin:dialog|open", () => picked);
    render(<InstallDialog game={{ id, name: id }} onClose={() => undefined} onConfirm={() => undefined} />);
    await flush();
    click(button("Обзор"));
    // The picker's module loads on first use.
    await vi.waitFor(() => expect((document.getElementById("install-folder") as HTMLInputElement).value).toBe(proposed), { timeout: 20000 });
    expect(calls("plugin:dialog|open")[0].args).toMatchObject({ options: { title: "Куда установить игру", defaultPath: "C:\\Orvellin\\" + id } });
  });

  it("follows the newest disk check only and confirms the text as typed", async () => {
    const replies = new Map<string, ReturnType<typeof deferred<unknown>>>();
    fake().answers.set("default_install_root", () => "C:\\Orvellin\\duskfall");
    fake().answers.set("disk_info", (a) => {
      const d = deferred<unknown>();
      replies.set(String(a.path), d);
      return d.promise;
    });
    const onConfirm = vi.fn();
    render(<InstallDialog game={{ id: "duskfall", name: "Duskfall" }} onClose={() => undefined} onConfirm={onConfirm} />);
    await flush();
    const start = () => document.querySelector("[data-install-start]") as HTMLButtonElement;
    expect(start().disabled).toBe(true);
    type(document.getElementById("install-folder"), " E:\\Duskfall ");
    await act(async () => replies.get("C:\\Orvellin\\duskfall")!.resolve({ total: 500 * GiB, free: 400 * GiB, mount: "C:\\" }));
    await flush();
    expect(start().disabled).toBe(true);
    expect(document.body.textContent).not.toContain("C:\\");
    await act(async () => replies.get(" E:\\Duskfall ")!.resolve({ total: 200 * GiB, free: 10 * GiB, mount: "E:\\" }));
    await flush();
    expect(start().disabled).toBe(false);
    expect(document.querySelector('[data-stat-tile="bad"]')).not.toBeNull();
    click(start());
    expect(onConfirm).toHaveBeenCalledWith(" E:\\Duskfall ");
  });

  it.each([
    ["no part of the path exists", null, "—", "—", "enough"],
    ["free space just under the need", { total: 200 * GiB, free: 130 * GiB - 1, mount: "D:\\" }, "130,0 ГБ", "D:\\", "short"],
    ["free space equal to the need", { total: 200 * GiB, free: 130 * GiB, mount: "D:\\" }, "130,0 ГБ", "D:\\", "enough"],
  ])("%s", async (_, figures, free, mount, space) => {
    fake().answers.set("default_install_root", () => "D:\\Orvellin\\duskfall");
    fake().answers.set("disk_info", () => figures);
    render(<InstallDialog game={{ id: "duskfall", name: "Duskfall" }} onClose={() => undefined} onConfirm={() => undefined} />);
    await flush();
    const tiles = [...document.querySelectorAll("[data-stat-tile]")].map((e) => e.lastChild!.textContent);
    expect(tiles).toEqual(["~130,0 ГБ", free, mount]);
    expect(document.querySelector("[data-space]")!.getAttribute("data-space")).toBe(space);
    if (space === "short") expect(document.querySelector("[data-space]")!.textContent).toContain("меньше 130,0 ГБ");
    expect((document.querySelector("[data-install-start]") as HTMLButtonElement).disabled).toBe(false);
  });

  it("without a proposed folder the start waits for one the player enters", async () => {
    fake().answers.set("default_install_root", () => {
      throw "нет папки";
    });
    render(<InstallDialog game={{ id: "mop", name: "Mop" }} onClose={() => undefined} onConfirm={() => undefined} />);
    await flush();
    const start = () => (document.querySelector("[data-install-start]") as HTMLButtonElement).disabled;
    expect(start()).toBe(true);
    type(document.getElementById("install-folder"), "   ");
    await flush();
    expect(start()).toBe(true);
    type(document.getElementById("install-folder"), "/g");
    await flush();
    expect(start()).toBe(false);
  });
});

describe("settings dialog", () => {
  const openSettings = async () => {
    click(document.querySelector('[aria-label="Настройки"]'));
    await flush();
  };
  const tab = (name: string) => click(document.querySelector(`[data-settings-tab="${name}"]`));

  it("a picked folder shows its toast at once, and Cancel drops it with the rest of the copy", async () => {
    fake().answers.set("plugin:dialog|open", () => "/new/mop");
    await renderScreen({ catalog: catalog([game("duskfall"), game("mop"), game("rimefall", { cdn: [], manifest: "" })]) });
    await openSettings();
    tab("storage");
    expect([...document.querySelectorAll("[data-storage-card]")].map((e) => e.getAttribute("data-storage-card"))).toEqual(["duskfall", "mop"]);
    const card = document.querySelector('[data-storage-card="mop"]')!;
    click(byText(card, "button", "Изменить папку"));
    await flush();
    expect(toastTexts()).toContain("Путь обновлён. Файлы не переносятся — при следующей проверке они докачаются.");
    expect(card.querySelector("[data-storage-path]")!.textContent).toBe("/new/mop");
    click(button("Отмена"));
    expect(dialog()).toBeNull();
    await openSettings();
    tab("storage");
    expect(document.querySelector('[data-storage-card="mop"] [data-storage-path]')!.textContent).toBe("Игра не установлена");
    expect(calls("set_settings")).toEqual([]);
  });

  it("edits every control on the copy and saves the copy the core stores", async () => {
    fake().answers.set("set_settings", (a) => a.settings);
    const { holder } = await renderScreen({ settings: settings({ language: "deDE", install_paths: {} }) });
    await openSettings();
    type(document.getElementById("settings-connections"), "64");
    type(document.getElementById("settings-speed"), "1536");
    expect(document.querySelector("[data-speed-approx]")!.textContent).toBe("≈ " + formatters("ru-RU").speed(1536 * 1024));
    click(document.querySelector('[role="switch"]'));
    tab("game");
    const pressed = () => [...document.querySelectorAll('[aria-pressed="true"]')].map((e) => e.textContent);
    // Without the game's own list: Russian and English; the stored German is not among them.
    expect([...document.querySelectorAll('[role="group"][aria-label="Язык игры"] button')].map((e) => e.textContent)).toEqual(["Русский", "English"]);
    expect(pressed()).toEqual(["Русский", "Оставить лаунчер открытым"]);
    click(byText(document.querySelector('[role="group"][aria-label="Язык игры"]')!, "button", "English"));
    click(button("Закрыть лаунчер"));
    expect((document.getElementById("settings-args") as HTMLInputElement).placeholder).toBe("-console");
    tab("notifications");
    expect(dialog()!.textContent).toContain("В статусе «Не беспокоить» не приходят.");
    click(document.querySelector("[data-settings-save]"));
    await flush();
    expect(calls("set_settings").at(-1)!.args.settings).toMatchObject({
      max_connections: 64,
      speed_limit_kib: 1536,
      auto_update_games: true,
      language: "enUS",
      close_on_launch: true,
      minimize_on_launch: false,
    });
    expect(dialog()).toBeNull();
    expect(holder.settings!.language).toBe("enUS");
    expect(toastTexts()).toContain("Настройки сохранены");
  });

  it("offers the game's own client languages, unknown codes verbatim", () => {
    const g = game("mop", { languages: ["ruRU", "deDE", "esMX", "koKR"] });
    render(
      <SettingsDialog settings={settings({ language: "koKR" })} games={[g]} activeGame={g} appVersion="1.0.16" onClose={() => undefined} onSave={() => undefined} onNotify={() => undefined} onUpdateFound={() => undefined} />,
    );
    click(document.querySelector('[data-settings-tab="game"]'));
    const choices = [...document.querySelectorAll('[role="group"][aria-label="Язык игры"] button')];
    expect(choices.map((e) => [e.textContent, e.getAttribute("aria-pressed")])).toEqual([
      ["Русский", "false"],
      ["Deutsch", "false"],
      ["Español (MX)", "false"],
      ["koKR", "true"],
    ]);
  });

  it.each([
    ["abc", 0],
    ["-512", 0],
    ["", 0],
    ["1024.5", 1024.5],
  ])("a speed limit typed as %j is sent as %d", (raw, sent) => expect(speedLimitValue(raw)).toBe(sent));

  it("a refused save keeps the dialog open with its copy", async () => {
    fake().answers.set("set_settings", () => {
      throw "ограничение скорости должно быть целым числом";
    });
    await renderScreen();
    await openSettings();
    type(document.getElementById("settings-speed"), "0.5");
    click(document.querySelector("[data-settings-save]"));
    await flush();
    expect(toastTexts()).toContain("ограничение скорости должно быть целым числом");
    expect((document.getElementById("settings-speed") as HTMLInputElement).value).toBe("0.5");
  });

  it.each([
    ["freed space", () => 3 * 1024 * 1024, "Освобождено 3,0 МБ незавершённых загрузок"],
    ["nothing to clear", () => 0, "Очищать нечего"],
    [
      "a refusal while a job runs",
      () => {
        throw "сначала остановите загрузку";
      },
      "сначала остановите загрузку",
    ],
  ])("clearing partials: %s", async (_, answer, toast) => {
    fake().answers.set("clear_partials", answer);
    await renderScreen({ settings: settings({ install_paths: { duskfall: "/g/d" } }) });
    await openSettings();
    tab("storage");
    click(document.querySelector('[data-clear-partials="duskfall"]'));
    await flush();
    expect(calls("clear_partials").map((c) => c.args)).toEqual([{ gameId: "duskfall" }]);
    expect(toastTexts()).toContain(toast);
  });

  it("the about tab's check hands an offer to the update dialog in normal mode, or says up to date", async () => {
    let reply: unknown = null;
    fake().answers.set("check_launcher_update", () => reply);
    fake().answers.set("log_directory", () => "/home/p/.local/share/logs");
    await renderScreen();
    await openSettings();
    tab("about");
    await flush();
    expect(document.querySelector("[data-logs]")!.textContent).toContain("/home/p/.local/share/logs");
    click(document.querySelector("[data-check-updates]"));
    await flush();
    expect(toastTexts()).toContain("Установлена последняя версия");
    reply = { available: true, version: "2.0.0", notes: "", required: false };
    click(document.querySelector("[data-check-updates]"));
    await flush();
    expect(document.querySelector("[data-settings-panel]")).toBeNull();
    expect(document.querySelector("[data-update-dialog]")!.getAttribute("data-update-dialog")).toBe("normal");
  });
});

describe("launcher update offer", () => {
  const offer = (version: string, extra = {}) => ({ available: true, version, currentVersion: "1.0.16", notes: "Первая строка\nВторая строка", date: null, required: false, ...extra });
  const answerAfter = (ms: number, value: unknown) => () => new Promise((r) => setTimeout(() => r(value), ms));

  it.each([
    ["at 5 s", 5000, "", "auto"],
    ["at 9 s", 9000, "", "normal"],
    ["at 5 s with the version already installing", 5000, "2.0.0", "normal"],
  ])("an offer found %s opens in %s mode", async (_, ms, held, mode) => {
    vi.useFakeTimers();
    if (held) localStorage.setItem("update.installing", held);
    fake().answers.set("check_launcher_update", answerAfter(ms, offer("2.0.0")));
    fake().answers.set("install_launcher_update", () => new Promise(() => undefined));
    await renderScreen();
    await act(async () => vi.advanceTimersByTime(ms));
    await flush();
    expect(document.querySelector("[data-update-dialog]")!.getAttribute("data-update-dialog")).toBe(mode);
    expect(calls("install_launcher_update")).toHaveLength(mode === "auto" ? 1 : 0);
    expect(document.querySelector("[data-update-notes]")!.textContent).toBe("Первая строка\nВторая строка");
  });

  it("a closed version stays closed at the hourly check, and a newer one shows", async () => {
    vi.useFakeTimers();
    const found = [offer("2.0.0"), offer("2.1.0")];
    fake().answers.set("check_launcher_update", answerAfter(9000, offer("2.0.0")));
    await renderScreen();
    await act(async () => vi.advanceTimersByTime(9000));
    await flush();
    fake().answers.set("check_launcher_update", () => found.shift() ?? null);
    expect(document.querySelector("[data-update-dialog]")).not.toBeNull();
    click(document.querySelector("[data-update-later]"));
    expect(document.querySelector("[data-update-dialog]")).toBeNull();
    await act(async () => vi.advanceTimersByTime(3_600_000));
    await flush();
    expect(document.querySelector("[data-update-dialog]")).toBeNull();
    await act(async () => vi.advanceTimersByTime(3_600_000));
    await flush();
    expect(dialog()!.textContent).toContain("Версия 2.1.0");
  });
});

describe("launcher update dialog", () => {
  const info = (extra = {}) => ({ available: true, version: "2.0.0", notes: "", required: false, ...extra });
  const emit = (p: unknown) => act(() => fake().emit("launcher://update-progress", p));

  it("a required offer cannot be put off until an attempt fails", async () => {
    fake().answers.set("install_launcher_update", () => {
      throw "подпись не сходится";
    });
    const onClose = vi.fn();
    const onError = vi.fn();
    render(<LauncherUpdateDialog info={info({ required: true })} onClose={onClose} onError={onError} />);
    await flush();
    expect(document.querySelector("[data-update-later]")).toBeNull();
    press("Escape");
    click(document.querySelector('[role="dialog"] header button'));
    expect(onClose).not.toHaveBeenCalled();
    click(document.querySelector("[data-update-install]"));
    await flush();
    expect(onError).toHaveBeenCalledWith("Не удалось обновить лаунчер: подпись не сходится");
    expect(document.querySelector("[data-phase]")!.getAttribute("data-phase")).toBe("idle");
    press("Escape");
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(document.querySelector("[data-update-later]")).not.toBeNull();
  });

  it("automatic mode: starts once, Later while downloading cancels silently, nothing closes while installing", async () => {
    let fail!: (e: string) => void;
    fake().answers.set("install_launcher_update", () => new Promise((_, reject) => (fail = reject)));
    const onClose = vi.fn();
    const onError = vi.fn();
    const view = render(<LauncherUpdateDialog info={info()} auto onClose={onClose} onError={onError} />);
    await flush();
    expect(calls("install_launcher_update")).toHaveLength(1);
    expect(dialog()!.textContent).toContain("Обновляем лаунчер");
    emit({ downloaded: 512, total: 2048, done: false });
    expect(document.querySelector("[data-update-percent]")!.textContent).toBe("25%");
    emit({ downloaded: 2048, total: 2048, done: true });
    expect(localStorage.getItem("update.installing")).toBe("2.0.0");
    press("Escape");
    click(document.querySelector('[data-modal-backdrop]'));
    expect(onClose).not.toHaveBeenCalled();
    expect((document.querySelector("[data-update-later]") as HTMLButtonElement).disabled).toBe(true);
    view.unmount();

    localStorage.clear();
    render(<LauncherUpdateDialog info={info()} auto onClose={onClose} onError={onError} />);
    await flush();
    emit({ downloaded: 100, total: 2048, done: false });
    click(document.querySelector("[data-update-later]"));
    expect(calls("cancel_launcher_update")).toHaveLength(1);
    expect(onClose).toHaveBeenCalledTimes(1);
    await act(async () => fail("загрузка отменена"));
    await flush();
    expect(onError).not.toHaveBeenCalled();
    expect(calls("install_launcher_update")).toHaveLength(2);
  });

  it("a failed automatic update drops the installing mark and closes", async () => {
    localStorage.setItem("update.installing", "2.0.0");
    fake().answers.set("install_launcher_update", () => {
      throw "сбой";
    });
    const onClose = vi.fn();
    const onError = vi.fn();
    render(<LauncherUpdateDialog info={info()} auto onClose={onClose} onError={onError} />);
    await flush();
    expect(localStorage.getItem("update.installing")).toBeNull();
    expect(onError).toHaveBeenCalledWith("Не удалось обновить лаунчер: сбой");
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["without a total", { downloaded: 3 * 1024 * 1024, done: false }, null, "100%", "3,0 МБ"],
    ["past the total", { downloaded: 3000, total: 2000, done: false }, "100%", "100%", `${formatters("ru-RU").bytes(3000)} / ${formatters("ru-RU").bytes(2000)}`],
  ])("progress %s", async (_, p, percent, width, figures) => {
    fake().answers.set("install_launcher_update", () => new Promise(() => undefined));
    render(<LauncherUpdateDialog info={info()} onClose={() => undefined} onError={() => undefined} />);
    click(document.querySelector("[data-update-install]"));
    emit(p);
    expect(document.querySelector("[data-update-percent]")?.textContent ?? null).toBe(percent);
    expect((document.querySelector("[data-update-progress] .h-full") as HTMLElement).style.width).toBe(width);
    expect(document.querySelector("[data-update-bytes]")!.textContent).toBe(figures);
  });
});
