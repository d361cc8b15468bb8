import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ChatPanel } from "../src/social/ChatPanel";
import type { ChatMessage, FriendRow } from "../src/social/model";
import { fake } from "./fakeBridge";
import { mount, type, unmountAll } from "./socialFixture";
import { calls, click, flush } from "./screenFixture";

beforeEach(() => vi.spyOn(document, "hasFocus").mockReturnValue(true));
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  unmountAll();
});

const row: FriendRow = { id: 7, name: "Ария", tag: "Aria#7", picture: null, state: "online", note: "В лаунчере" };
const msg = (id: number, mine = false, body = `m${id}`): ChatMessage => ({ id, mine, body, at: `2026-12-0${id < 5 ? 1 : 2}T12:0${id % 10}:00` });
const page = (messages: ChatMessage[], more = false) => ({ state: "ok", data: { messages, more } });
const reads = () => calls("messages").filter((c) => (c.args.action as { do: string }).do === "read").map((c) => c.args.action);
const shown = () => [...document.querySelectorAll("[data-message]")].map((e) => Number(e.getAttribute("data-message")));

function openChat(onClose = () => undefined, onSeen = vi.fn()) {
  return { ...mount(<ChatPanel friend={row} onSeen={onSeen} onClose={onClose} />), onSeen };
}

describe("chat", () => {
  it("shows messages that arrive out of order or twice once each, in id order, with a date line per day", async () => {
    vi.useFakeTimers();
    const pages = [page([msg(3), msg(1, true), msg(2)], true), page([msg(6), msg(3), msg(5, true)])];
    fake().answers.set("messages", () => pages.shift() ?? page([]));
    const { onSeen } = openChat();
    await flush();
    expect(shown()).toEqual([1, 2, 3]);
    act(() => vi.advanceTimersByTime(4_000));
    await flush();
    expect(shown()).toEqual([1, 2, 3, 5, 6]);
    expect(reads()).toEqual([
      { do: "read", id: 7 },
      { do: "read", id: 7, after: 3 },
    ]);
    expect(document.querySelectorAll("[data-day]")).toHaveLength(2);
    expect(onSeen).toHaveBeenCalledWith(7);
    // The older page goes before the oldest held message.
    pages.push(page([msg(0)], false));
    click([...document.querySelectorAll("button")].find((b) => b.textContent === "Показать раньше"));
    await flush();
    expect(reads().at(-1)).toEqual({ do: "read", id: 7, before: 1 });
    expect(shown()[0]).toBe(0);
  });

  it("a focus during a poll leaves one chain, and an unfocused window skips its requests", async () => {
    vi.useFakeTimers();
    const held: ((v: unknown) => void)[] = [];
    fake().answers.set("messages", () => new Promise((r) => held.push(r)));
    openChat();
    await flush();
    act(() => void window.dispatchEvent(new Event("focus")));
    await flush();
    expect(reads()).toHaveLength(2);
    held.splice(0).forEach((r) => r(page([msg(1)])));
    await flush();
    fake().answers.set("messages", () => page([]));
    act(() => vi.advanceTimersByTime(4_000));
    await flush();
    expect(reads()).toHaveLength(3);
    act(() => vi.advanceTimersByTime(4_000));
    await flush();
    expect(reads()).toHaveLength(4);
    vi.mocked(document.hasFocus).mockReturnValue(false);
    act(() => vi.advanceTimersByTime(12_000));
    await flush();
    expect(reads()).toHaveLength(4);
  });

  it("resends the same text under its key, gives an edited text a new one, and still fetches a friend's message stored just before", async () => {
    vi.useFakeTimers();
    let sendFails = true;
    fake().answers.set("messages", (a) => {
      const action = a.action as { do: string; after?: number; body?: string };
      if (action.do === "send") {
        if (sendFails) return Promise.reject("Сайт не отвечает");
        return { state: "ok", data: { message: msg(7, true, action.body) } };
      }
      return action.after === 5 ? page([msg(6), msg(7, true, "привет")]) : page([msg(5)]);
    });
    openChat();
    await flush();
    const field = document.querySelector<HTMLInputElement>('[role="dialog"] input')!;
    expect(document.activeElement).toBe(field);
    const sendButton = () => [...document.querySelectorAll<HTMLButtonElement>('[role="dialog"] button[type="submit"]')][0];
    const sendNow = async (text: string) => {
      type(field, text);
      click(sendButton());
      await flush();
    };
    await sendNow("  привет ");
    expect(document.querySelector('[role="alert"]')!.textContent).toBe("Сайт не отвечает");
    expect(field.value).toBe("  привет ");
    await sendNow("привет");
    await sendNow("привет!");
    sendFails = false;
    await sendNow("привет");
    const sends = calls("messages").filter((c) => (c.args.action as { do: string }).do === "send").map((c) => c.args.action as { body: string; key: string });
    expect(sends.map((s) => s.body)).toEqual(["привет", "привет", "привет!", "привет"]);
    expect(sends[0].key).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(sends[1].key).toBe(sends[0].key);
    expect(sends[2].key).not.toBe(sends[0].key);
    expect(sends[3].key).not.toBe(sends[2].key);
    expect(field.value).toBe("");
    expect(document.activeElement).toBe(field);
    expect(shown()).toEqual([5, 7]);
    act(() => vi.advanceTimersByTime(4_000));
    await flush();
    expect(shown()).toEqual([5, 6, 7]);
  });

  it("reports only a friend's messages; Escape closes the report menu first, then the panel", async () => {
    const close = vi.fn();
    fake().answers.set("messages", (a) => ((a.action as { do: string }).do === "read" ? page([msg(1, true)]) : { state: "ok", data: null }));
    openChat(close);
    await flush();
    const report = document.querySelector<HTMLButtonElement>('[aria-label="Пожаловаться"]')!;
    expect(report.disabled).toBe(true);
    unmountAll();
    fake().answers.set("messages", (a) => ((a.action as { do: string }).do === "read" ? page([msg(1, true), msg(2)]) : { state: "ok", data: null }));
    openChat(close);
    await flush();
    const again = document.querySelector<HTMLButtonElement>('[aria-label="Пожаловаться"]')!;
    expect(again.disabled).toBe(false);
    click(again);
    expect(document.querySelectorAll('[role="menuitem"]')).toHaveLength(4);
    act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" })));
    expect(document.querySelector('[role="menuitem"]')).toBeNull();
    expect(close).not.toHaveBeenCalled();
    click(again);
    click(document.querySelectorAll('[role="menuitem"]')[1]);
    await flush();
    expect(calls("messages").at(-1)!.args.action).toEqual({ do: "report", id: 7, reason: "scam" });
    expect(document.querySelector('[data-chat] [role="status"]')!.textContent).toContain("Жалоба");
    act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" })));
    expect(close).toHaveBeenCalledTimes(1);
  });
});
