import { act } from "react";
import { I18nProvider } from "../src/i18n/I18nProvider";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { usePresence } from "../src/social/presence";
import { useFriends } from "../src/social/useFriends";
import { useUnread } from "../src/social/useUnread";
import { useNotifications, useTrayWords } from "../src/social/useNotifications";
import { FriendsList } from "../src/social/FriendsList";
import { TagChooser } from "../src/social/TagChooser";
import { SocialColumn } from "../src/social/SocialColumn";
import { readFriends, sitePicture, type Friend, type FriendsData, type Presence } from "../src/social/model";
import type { Settings } from "../src/types";
import { fake } from "./fakeBridge";
import { mount, type, unmountAll } from "./socialFixture";
import { byText, calls, click, flush, renderScreen, settings } from "./screenFixture";

beforeEach(() => localStorage.clear());
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  unmountAll();
});

const friend = (id: number, extra: Partial<Friend> = {}): Friend => ({
  id,
  name: `Friend${id}`,
  orvtag: `Friend${id}#${1000 + id}`,
  avatar_url: null,
  state: "online",
  game: null,
  ...extra,
});
const data = (extra: Partial<FriendsData> = {}): FriendsData => readFriends({ orvtag: "Me#1", friends: [], incoming: [], ...extra });
const ok = (d: unknown) => ({ state: "ok", data: d });


describe("presence and friends sync", () => {
  it.each([
    ["nothing stored", "online", null],
    ["an unknown value", "online", "dnd"],
    ["a known one", "busy", "busy"],
  ])("a stored presence, %s, reads as %s", (_, expected, stored) => {
    if (stored !== null) localStorage.setItem("presence", stored);
    let seen = "";
    function Probe() {
      const [p] = usePresence();
      seen = p;
      return null;
    }
    mount(<Probe />);
    expect(seen).toBe(expected);
  });

  function Friends({ signedIn, presence, out }: { signedIn: boolean; presence: Presence; out: { v?: ReturnType<typeof useFriends> } }) {
    out.v = useFriends(signedIn, presence);
    return null;
  }
  const syncs = () => calls("friends").map((c) => (c.args.action as { state: string }).state);

  it("syncs at once, every 60 s and on a focus only 10 s after the last; invisible goes out as offline", async () => {
    vi.useFakeTimers();
    fake().answers.set("friends", () => ok(data()));
    const out: { v?: ReturnType<typeof useFriends> } = {};
    const view = mount(<Friends signedIn presence="invisible" out={out} />);
    await flush();
    expect(calls("friends")[0].args).toEqual({ lang: "ru-RU", action: { do: "sync", state: "offline" } });
    act(() => void window.dispatchEvent(new Event("focus")));
    act(() => vi.advanceTimersByTime(9_000));
    act(() => void window.dispatchEvent(new Event("focus")));
    expect(syncs()).toHaveLength(1);
    act(() => vi.advanceTimersByTime(1_000));
    act(() => void window.dispatchEvent(new Event("focus")));
    expect(syncs()).toHaveLength(2);
    act(() => vi.advanceTimersByTime(50_000));
    expect(syncs()).toHaveLength(3);
    // A presence change is sent at once.
    view.rerender(<Friends signedIn presence="away" out={out} />);
    expect(syncs()).toEqual(["offline", "offline", "offline", "away"]);
    await flush();
    expect(out.v!.list?.orvtag).toBe("Me#1");
    view.rerender(<Friends signedIn={false} presence="away" out={out} />);
    expect(out.v!.list).toBeNull();
    act(() => vi.advanceTimersByTime(120_000));
    expect(syncs()).toHaveLength(4);
  });

  it("keeps only the newest call's reply, and a signed-out reply fails with the sign-in text", async () => {
    const answers: ((v: unknown) => void)[] = [];
    fake().answers.set("friends", () => new Promise((r) => answers.push(r)));
    const out: { v?: ReturnType<typeof useFriends> } = {};
    mount(<Friends signedIn presence="online" out={out} />);
    await flush();
    let later: Promise<unknown> | undefined;
    act(() => void (later = out.v!.act({ do: "accept", id: 5 })));
    await flush();
    answers[1](ok(data({ orvtag: "New#2" })));
    await flush();
    answers[0](ok(data({ orvtag: "Old#1" })));
    await flush();
    expect(out.v!.list?.orvtag).toBe("New#2");
    await expect(later).resolves.toMatchObject({ state: "ok" });
    fake().answers.set("friends", () => ({ state: "signed_out" }));
    await expect(out.v!.act({ do: "block", id: 5 })).rejects.toBe("Войдите в аккаунт, чтобы видеть друзей");
  });
});

describe("unread counts and notifications", () => {
  function Harness({ signedIn, friends, s, presence, lang }: { signedIn: boolean; friends: FriendsData | null; s?: Settings; presence: Presence; lang?: string }) {
    const onNew = useNotifications(friends, s, presence);
    const { unread } = useUnread(signedIn, onNew);
    return <div data-unread={JSON.stringify(unread)} data-lang={lang} />;
  }
  const notes = () => calls("show_notification").map((c) => c.args);
  const attention = () => calls("plugin:window|request_user_attention");
  // The window module loads on first use; a notification follows the attention request.
  const settle = async () => {
    await flush();
    await vi.waitFor(() => import("../src/ipc/fw/window"));
    await flush();
  };

  it("tells the increase per friend, names the friend or the launcher, and counts all on the first poll", async () => {
    vi.spyOn(document, "hasFocus").mockReturnValue(false);
    vi.useFakeTimers();
    let unread: Record<string, number> = { "7": 1 };
    fake().answers.set("messages", () => ok({ unread }));
    const friends = data({ friends: [friend(7, { name: "Ария" })] });
    mount(<Harness signedIn friends={friends} s={settings()} presence="online" />);
    await settle();
    await vi.waitFor(() => expect(notes()).toHaveLength(1));
    expect(notes()[0]).toEqual({ title: "Ария", body: "Сообщение от Ария", friend: 7 });
    unread = { "7": 3, "9": 1 };
    act(() => vi.advanceTimersByTime(15_000));
    await settle();
    await vi.waitFor(() => expect(notes()).toHaveLength(3));
    expect(notes().slice(1)).toEqual([
      { title: "Ария", body: "Новых сообщений: 2", friend: 7 },
      { title: "Orvellin", body: "Сообщение от Orvellin", friend: 9 },
    ]);
    expect(attention()).toHaveLength(3);
    // No change: nothing new.
    act(() => vi.advanceTimersByTime(15_000));
    await settle();
    expect(notes()).toHaveLength(3);
  });

  it.each([
    ["the presence is busy", { presence: "busy" as Presence }],
    ["the page has the focus", { focused: true }],
    ["the setting is off", { s: settings({ notify_messages: false }) }],
    ["there are no settings", { s: undefined }],
  ])("no notification and no attention when %s", async (_, c: { presence?: Presence; focused?: boolean; s?: Settings }) => {
    vi.spyOn(document, "hasFocus").mockReturnValue(!!c.focused);
    fake().answers.set("messages", () => ok({ unread: { "7": 2 } }));
    const view = mount(<Harness signedIn friends={data({ friends: [friend(7)] })} s={"s" in c ? c.s : settings()} presence={c.presence ?? "online"} />);
    await settle();
    expect(view.el.firstElementChild!.getAttribute("data-unread")).toBe('{"7":2}');
    expect(notes()).toEqual([]);
    expect(attention()).toEqual([]);
  });

  it("a request in the first data is known; a later one notifies once", async () => {
    vi.spyOn(document, "hasFocus").mockReturnValue(false);
    const req = (id: number, name: string) => ({ id, name, orvtag: `${name}#1`, avatar_url: null });
    const view = mount(<Harness signedIn={false} friends={data({ incoming: [req(1, "Борис")] })} s={settings()} presence="online" />);
    await settle();
    expect(notes()).toEqual([]);
    view.rerender(<Harness signedIn={false} friends={data({ incoming: [req(1, "Борис"), req(2, "Вера")] })} s={settings()} presence="online" />);
    await settle();
    await vi.waitFor(() => expect(notes()).toEqual([{ title: "Вера", body: "Заявка в друзья от Вера", friend: null }]));
    // Signed out and in again: the first data only sets the mark.
    view.rerender(<Harness signedIn={false} friends={null} s={settings()} presence="online" />);
    view.rerender(<Harness signedIn={false} friends={data({ incoming: [req(3, "Глеб")] })} s={settings()} presence="online" />);
    await settle();
    expect(notes()).toHaveLength(1);
  });

  it("sign-out clears the counts, the next sign-in counts everything again; a language change keeps them", async () => {
    vi.spyOn(document, "hasFocus").mockReturnValue(true);
    fake().answers.set("messages", () => ok({ unread: { "4": 2 } }));
    const news: Record<string, number>[] = [];
    function Probe({ signedIn }: { signedIn: boolean }) {
      const { unread } = useUnread(signedIn, (n) => news.push(n));
      return <div data-unread={JSON.stringify(unread)} />;
    }
    const at = (lang: string, signedIn: boolean) => (
      <I18nProvider preference={lang}>
        <Probe signedIn={signedIn} />
      </I18nProvider>
    );
    const view = mount(at("ru", true));
    await flush();
    expect(news).toEqual([{ "4": 2 }]);
    view.rerender(at("ru", false));
    expect(view.el.firstElementChild!.getAttribute("data-unread")).toBe("{}");
    view.rerender(at("ru", true));
    await flush();
    expect(news).toEqual([{ "4": 2 }, { "4": 2 }]);
    view.rerender(at("en", true));
    await flush();
    expect(calls("messages").at(-1)!.args.lang).toBe("en-US");
    expect(news).toHaveLength(2);
  });
});

describe("the tray notice", () => {
  function Tray() {
    useTrayWords();
    return null;
  }
  it("names the tray items and explains the first hide once, for good", async () => {
    mount(<Tray />);
    await flush();
    expect(calls("tray_words")[0].args).toEqual({ open: "Открыть Orvellin", quit: "Выйти" });
    act(() => fake().emit("tray://hidden", null));
    act(() => fake().emit("tray://hidden", null));
    await flush();
    expect(calls("show_notification").map((c) => c.args.friend)).toEqual([null]);
    expect(localStorage.getItem("tray-told")).toBe("1");
    unmountAll();
    mount(<Tray />);
    await flush();
    act(() => fake().emit("tray://hidden", null));
    await flush();
    expect(calls("show_notification")).toHaveLength(1);
  });
});

describe("friends list and tag chooser", () => {
  const list = (count: number) => (
    <FriendsList
      friends={Array.from({ length: count }, (_, i) => friend(i + 1, { state: i % 2 ? "offline" : i % 3 ? "busy" : "online" }))}
      gameName={(id) => id}
      unread={{ "1": 120, "3": 4 }}
      onTalk={() => undefined}
      onRemove={() => undefined}
      onBlock={() => undefined}
    />
  );

  it("shows a search from 8 friends on, groups by presence with counts, and caps the badge", () => {
    const seven = mount(list(7));
    expect(seven.el.querySelector('input[type="search"]')).toBeNull();
    seven.unmount();
    const view = mount(list(8));
    const search = view.el.querySelector('input[type="search"]');
    expect(search).not.toBeNull();
    const groups = [...view.el.querySelectorAll("[data-group]")].map((g) => [g.getAttribute("data-group"), g.querySelector("[data-count]")!.textContent]);
    expect(groups).toEqual([
      ["online", "4"],
      ["offline", "4"],
    ]);
    // Online before away before busy, list order kept.
    expect([...view.el.querySelectorAll('[data-group="online"] [data-friend]')].map((e) => e.getAttribute("data-friend"))).toEqual(["1", "7", "3", "5"]);
    expect([...view.el.querySelectorAll("[data-unread]")].map((b) => [b.textContent, b.getAttribute("aria-label")])).toEqual([
      ["99+", "Непрочитанных: 120"],
      ["4", "Непрочитанных: 4"],
    ]);
    // A folded group opens while a search runs.
    click(view.el.querySelector('[data-group="offline"] button'));
    expect(view.el.querySelectorAll('[data-group="offline"] [data-friend]')).toHaveLength(0);
    type(search, " FRIEND8 ");
    expect([...view.el.querySelectorAll("[data-friend]")].map((e) => e.getAttribute("data-friend"))).toEqual(["8"]);
  });

  it("keeps the context menu 8 px inside the window, and closes it on Escape and on a scroll", () => {
    const view = mount(list(3));
    const row = view.el.querySelector('[data-friend="1"]')!;
    act(() => void row.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: window.innerWidth - 2, clientY: window.innerHeight - 2 })));
    const menu = document.querySelector<HTMLElement>("[data-friend-menu]")!;
    expect([menu.style.left, menu.style.top]).toEqual([`${window.innerWidth - 216 - 8}px`, `${window.innerHeight - 172 - 8}px`]);
    act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" })));
    expect(document.querySelector("[data-friend-menu]")).toBeNull();
    act(() => void row.dispatchEvent(new KeyboardEvent("keydown", { bubbles: true, key: "ContextMenu" })));
    expect(document.querySelector("[data-friend-menu]")).not.toBeNull();
    act(() => void view.el.querySelector("[data-friends-list]")!.dispatchEvent(new Event("scroll")));
    expect(document.querySelector("[data-friend-menu]")).toBeNull();
  });

  it("enables Choose from three trimmed letters and shows the site's refusal inline", async () => {
    fake().answers.set("friends", () => Promise.reject("Это имя уже занято"));
    const act_ = (a: unknown) => fake().answers.get("friends")!({ action: a }) as Promise<unknown>;
    const done = vi.fn();
    mount(<TagChooser data={data({ orvtag: null })} act={act_} onDone={done} onClose={() => undefined} />);
    const field = document.querySelector<HTMLInputElement>('[data-tag-chooser="editing"] input')!;
    const choose = () => document.querySelector<HTMLButtonElement>('[data-tag-chooser="editing"] button[type="submit"]')!;
    expect(field.maxLength).toBe(12);
    type(field, " ab ");
    expect(choose().disabled).toBe(true);
    type(field, "abc");
    expect(choose().disabled).toBe(false);
    click(choose());
    await flush();
    expect(document.querySelector('[role="alert"]')!.textContent).toBe("Это имя уже занято");
    expect(done).not.toHaveBeenCalled();
  });

  it("shows only web pictures, resolved against the site", () => {
    expect(sitePicture("/avatars/1.png", "https://site.example")).toBe("https://site.example/avatars/1.png");
    expect(sitePicture("javascript:alert(1)", "https://site.example")).toBeNull();
    expect(sitePicture("", "https://site.example")).toBeNull();
  });
});

describe("the social column on the main screen", () => {
  it("lists the site's friends for the signed-in player, opens a chat only for a listed friend, and goes offline on sign-out", async () => {
    vi.spyOn(document, "hasFocus").mockReturnValue(true);
    const friendsData = data({
      friends: [friend(1, { name: "<b>Ария</b>", game: "duskfall" }), friend(2, { game: "legacy-x" }), friend(3, { state: "offline" })],
      incoming: [{ id: 9, name: "Вера", orvtag: "Vera#9", avatar_url: null }],
    });
    fake().answers.set("orvellin_id_account", () => ({ displayName: "Игрок", email: "p@example.org", picture: "", offline: false }));
    fake().answers.set("friends", () => ok(friendsData));
    fake().answers.set("messages", () => ok({ unread: {}, messages: [], more: false }));
    const view = await renderScreen();
    await flush();
    const column = document.querySelector("[data-social-column]")!;
    expect([...column.querySelectorAll("[data-group]")].map((g) => g.getAttribute("data-group"))).toEqual(["online", "offline"]);
    // Site texts stay text; a game the catalog lacks shows its id.
    expect(column.querySelector('[data-friend="1"]')!.textContent).toContain("<b>Ария</b>Играет: Duskfall");
    expect(column.querySelector('[data-friend="2"]')!.textContent).toContain("Играет: legacy-x");
    expect(column.querySelector("[data-request]")!.textContent).toContain("Вера");

    act(() => fake().emit("notify://open-chat", 42));
    await flush();
    expect(document.querySelector("[data-chat]")).toBeNull();
    act(() => fake().emit("notify://open-chat", 2));
    await flush();
    expect(document.querySelector('[data-chat="2"]')!.getAttribute("aria-label")).toBe("Переписка: Friend2");
    click(document.querySelector('[aria-label="Закрыть переписку"]'));
    expect(document.querySelector("[data-chat]")).toBeNull();

    click(column.querySelector('[data-account="signed-in"] > button'));
    click(document.querySelector('[aria-label="Выйти из аккаунта Orvellin"]'));
    click(byText(document, '[role="dialog"] button', "Выйти"));
    await flush();
    expect(calls("friends").at(-1)!.args.action).toEqual({ do: "sync", state: "offline" });
    expect(calls("orvellin_id_sign_out")).toHaveLength(1);
    expect(column.querySelector('[data-account="signed-out"]')).not.toBeNull();
    expect(column.textContent).toContain("Войдите в аккаунт, чтобы видеть друзей");
    view.unmount();
  });
});

describe("the social column's actions", () => {
  it("runs one action at a time, toasts a failure, confirms a removal in danger style, and opens the bug tracker outside", async () => {
    let answer: (v: unknown) => void = () => undefined;
    const acts: unknown[] = [];
    const onAct = (a: unknown) => {
      acts.push(a);
      return new Promise((resolve, reject) => (answer = (v) => (v instanceof Error ? reject(v.message) : resolve(v))));
    };
    const onError = vi.fn();
    const list = data({ friends: [friend(1, { name: "Ария" })], incoming: [{ id: 9, name: "Вера", orvtag: "Vera#9", avatar_url: null }] });
    mount(
      <SocialColumn
        buttons={null}
        account={null}
        signedIn
        list={list}
        failed={false}
        onAct={onAct as never}
        onError={onError}
        gameName={(id) => id}
        unread={{}}
        onSeen={() => undefined}
        talking={null}
        onTalk={() => undefined}
        links={{ bugtracker: "https://bugs.example/new" }}
      />,
    );
    const accept = document.querySelector<HTMLButtonElement>('[aria-label="Принять заявку: Вера"]')!;
    const decline = document.querySelector<HTMLButtonElement>('[aria-label="Отклонить заявку: Вера"]')!;
    click(accept);
    expect([accept.disabled, decline.disabled]).toEqual([true, true]);
    click(decline);
    expect(acts).toEqual([{ do: "accept", id: 9 }]);
    answer(new Error("Сайт не отвечает"));
    await flush();
    expect(onError).toHaveBeenCalledWith("Сайт не отвечает");
    expect(accept.disabled).toBe(false);

    act(() => void document.querySelector('[data-friend="1"]')!.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 50, clientY: 50 })));
    click(byText(document, '[role="menuitem"]', "Удалить из друзей"));
    const confirm = byText(document, '[role="dialog"] button', "Удалить из друзей")!;
    expect(document.querySelector('[role="dialog"] h2')!.textContent).toBe("Удалить из друзей: Ария?");
    expect(confirm.className).toContain("bg-horde");
    click(confirm);
    expect(acts.at(-1)).toEqual({ do: "remove", id: 1 });

    click(byText(document, "[data-social-column] button", "Баг-трекер"));
    await vi.waitFor(() => expect(calls("plugin:opener|open_url").map((c) => c.args.url)).toEqual(["https://bugs.example/new"]));
  });
});
