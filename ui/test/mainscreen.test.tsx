import { act, useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useAccountActions, type Profile } from "../src/MainScreen";
import { fake } from "./fakeBridge";
import { render } from "./render";
import { byText, calls, catalog, click, flush, game, renderScreen, settings } from "./screenFixture";

beforeEach(() => localStorage.clear());
afterEach(() => {
  vi.useRealTimers();
  document.body.innerHTML = "";
});

const toastTexts = () => [...document.querySelectorAll('[role="status"]')].map((e) => e.textContent);
const tab = (name: string) => byText(document, '[role="radio"]', name)!;

describe("main screen", () => {
  it("updates the active game automatically once per page life, even after a failure and tab switches", async () => {
    fake().answers.set("start_job", () => {
      throw "загрузка уже идёт";
    });
    await renderScreen({
      settings: settings({ auto_update_games: true }),
      statuses: { duskfall: { installed: true, ours: true, installedVersion: "3.3.4", installPath: "/g/d" } },
    });
    expect(calls("start_job").map((c) => c.args)).toEqual([{ gameId: "duskfall", mode: "update", installPath: null }]);
    expect(toastTexts()).toContain("загрузка уже идёт");
    for (const name of ["Mop", "Duskfall", "Rimefall", "Duskfall"]) {
      click(tab(name));
      await flush();
    }
    expect(calls("start_job")).toHaveLength(1);
    // The pick was saved at once each time.
    expect(calls("set_settings").at(-1)!.args).toMatchObject({ settings: { last_game: "duskfall" } });
  });

  it.each([
    ["closes 1.2 s after a launch that fell back", { close_on_launch: true }, ["plugin:process|exit"]],
    ["closing wins over minimising", { close_on_launch: true, minimize_on_launch: true }, ["plugin:process|exit"]],
    ["minimises 0.8 s after", { minimize_on_launch: true }, ["plugin:window|minimize"]],
  ])("%s", async (_, flags, after) => {
    vi.useFakeTimers();
    fake().answers.set("launch_game", () => ({ pid: 7, fallback: "no_game_account" }));
    await renderScreen({ settings: settings(flags), statuses: { duskfall: { installed: true, installPath: "/g/d" } } });
    click(document.querySelector('[data-main-button="action.play"]'));
    await flush();
    expect(toastTexts()).toEqual(["Игра запускается…", expect.stringContaining("нет игрового аккаунта")]);
    const windowCalls = () => fake().calls.filter((c) => c.cmd.startsWith("plugin:process") || c.cmd.startsWith("plugin:window")).map((c) => c.cmd);
    act(() => vi.advanceTimersByTime(700));
    await flush();
    expect(windowCalls()).toEqual([]);
    act(() => vi.advanceTimersByTime(2400));
    await flush();
    // The window and process modules load on first use: on a loaded machine that import can take longer
    // than a few turns of the queue.
    await vi.waitFor(() => expect(windowCalls()).toEqual(after), { timeout: 20000 });
    if (after[0] === "plugin:process|exit") expect(calls("plugin:process|exit")[0].args).toEqual({ code: 0 });
    // The status is read again 3 s after the answer.
    expect(calls("game_status").filter((c) => c.args.gameId === "duskfall").length).toBeGreaterThanOrEqual(2);
  });

  it("toasts a plan and a finish by their rules, through one subscription that outlives a language change", async () => {
    await renderScreen();
    const listeners = fake().listenerCount();
    const emit = (event: string, payload: unknown) => act(() => fake().emit(event, { gameId: "duskfall", ...(payload as object) }));
    emit("download://plan", { fetch_files: 1, fetch_bytes: 2048, up_to_date: false });
    emit("download://plan", { fetch_files: 9, fetch_bytes: 1, up_to_date: true });
    emit("download://finished", { ok: false, cancelled: false, message: "" });
    emit("download://finished", { ok: false, cancelled: true, message: "Отменено" });
    emit("download://finished", { ok: false, cancelled: false, message: "Нет места на диске" });
    expect(toastTexts()).toEqual([expect.stringMatching(/^К загрузке 1 файл · 2/), "Загрузка прервана", "Нет места на диске"]);

    click(document.querySelector('[aria-haspopup="menu"][aria-label^="Язык"]'));
    click(byText(document, '[role="menuitemradio"]', "English"));
    await flush();
    expect(document.body.textContent).toContain("Not installed");
    expect(fake().listenerCount()).toBe(listeners);
    emit("download://finished", { ok: true, cancelled: false, message: "" });
    expect(toastTexts().at(-1)).toBe("Download complete — ready to play");
  });

  it("after forgetting a game, the next settings save leaves the removed folder out", async () => {
    const installed = settings({ install_paths: { duskfall: "/g/d" } });
    const { holder } = await renderScreen({ settings: installed, statuses: { duskfall: { installed: true, installPath: "/g/d" } } });
    fake().answers.set("get_settings", () => settings());
    click(document.querySelector('[aria-label="Меню игры"]'));
    click(byText(document, '[role="menuitem"]', "Убрать из лаунчера"));
    expect(document.querySelector('[role="dialog"]')!.textContent).toContain("/g/d");
    click(byText(document, '[role="dialog"] button', "Убрать"));
    await flush();
    expect(calls("uninstall_game").map((c) => c.args)).toEqual([{ gameId: "duskfall" }]);
    expect(toastTexts()).toContain("Игра убрана из лаунчера");
    expect(holder.settings!.install_paths).toEqual({});
    click(document.querySelector('[aria-haspopup="menu"][aria-label^="Язык"]'));
    click(byText(document, '[role="menuitemradio"]', "Français"));
    expect(calls("set_settings").at(-1)!.args).toMatchObject({ settings: { ui_language: "fr", install_paths: {} } });
  });

  it("matches the realm by name regardless of case, and shows no state without a match", async () => {
    fake().answers.set("realm_status", () => [{ name: "ORVELLIN", online: true }]);
    const c = catalog([game("duskfall", { realms: [{ name: "orvellin" }] }), game("mop", { realms: [{ name: "Other" }] })]);
    await renderScreen({ catalog: c });
    expect(document.querySelector("[data-realm-line]")!.textContent).toContain("Работает");
    click(tab("Mop"));
    await flush();
    expect(document.querySelector("[data-realm-line]")!.textContent).not.toMatch(/Работает|Недоступен/);
  });

  it.each([
    [3, true],
    [2, false],
  ])("with %i games the rail is compact: %s", async (count, compact) => {
    const games = [game("duskfall"), game("rimefall"), game("mop")].slice(0, count);
    await renderScreen({ catalog: catalog(games) });
    expect(!!document.querySelector("[data-compact]")).toBe(compact);
    // Icon-only tabs keep the name for screen readers alone.
    expect(!!document.querySelector('[role="radio"][aria-checked="true"] > span.sr-only')).toBe(compact);
  });

  it("falls back to the catalog's news for the built-in game only and to its changes for the changelog", async () => {
    fake().answers.set("site_news", () => {
      throw "нет связи";
    });
    fake().answers.set("site_changelog", () => {
      throw "нет связи";
    });
    const news = [{ id: "n1", title: "Из каталога", category: "", date: "", image: "", url: "", excerpt: "" }];
    const c = { ...catalog([game("duskfall", { changes: [{ title: "Правка", date: "1 мая" }] }), game("mop")]), news };
    await renderScreen({ catalog: c });
    expect(document.querySelector("[data-carousel]")!.textContent).toContain("Из каталога");
    expect(document.body.textContent).toContain("Правка");
    click(tab("Mop"));
    await flush();
    expect(document.body.textContent).toContain("Новостей пока нет");
    expect(calls("site_news").map((c) => c.args)).toEqual([
      { lang: "ru-RU", game: "duskfall" },
      { lang: "ru-RU", game: "mop" },
    ]);
  });
});

describe("sign-in and sign-out", () => {
  function Probe({ sync }: { sync?: () => Promise<unknown> }) {
    const [account, setAccount] = useState<Profile | null>({ displayName: "A", email: "", picture: "", offline: false });
    const [waiting, setWaiting] = useState(false);
    const [errors, setErrors] = useState<string[]>([]);
    const a = useAccountActions(setAccount, setWaiting, (e) => setErrors((l) => [...l, String(e)]), sync);
    return (
      <div data-state={JSON.stringify({ account: !!account, waiting, errors })}>
        <button id="in" onClick={() => void a.signIn()} />
        <button id="cancel" onClick={a.cancelSignIn} />
        <button id="out" onClick={() => void a.signOut()} />
      </div>
    );
  }
  const state = (el: HTMLElement) => JSON.parse((el.firstChild as HTMLElement).dataset.state!);

  it("a cancelled sign-in ends silently", async () => {
    let fail: (e: unknown) => void = () => undefined;
    fake().answers.set("orvellin_id_sign_in", () => new Promise((_, reject) => (fail = reject)));
    const view = render(<Probe />);
    click(view.el.querySelector("#in"));
    expect(state(view.el).waiting).toBe(true);
    click(view.el.querySelector("#cancel"));
    fail("Вход отменён");
    await flush();
    expect(state(view.el)).toEqual({ account: true, waiting: false, errors: [] });
    expect(calls("orvellin_id_cancel")).toHaveLength(1);
  });

  it("sign-out goes on after 1.5 s when the offline sync never answers", async () => {
    vi.useFakeTimers();
    const view = render(<Probe sync={() => new Promise(() => undefined)} />);
    click(view.el.querySelector("#out"));
    await flush();
    act(() => vi.advanceTimersByTime(1499));
    await flush();
    expect(calls("orvellin_id_sign_out")).toHaveLength(0);
    act(() => vi.advanceTimersByTime(1));
    await flush();
    expect(fake().calls.map((c) => c.cmd)).toEqual(["orvellin_id_sign_out", "log_out"]);
    expect(state(view.el).account).toBe(false);
  });
});
