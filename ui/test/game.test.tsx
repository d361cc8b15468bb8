import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { chooseActive, gameAccent, gameStateLine, type Catalog, type Game, type Progress } from "../src/game/model";
import { GameHero, GameMenu, JobControls, JobProgressPanel, LaunchCountdown, MainButton, mainButtonCase, StageBadge, VpnHint } from "../src/game/GamePage";
import { NewsCarousel } from "../src/game/HomeViews";
import { LanguagePicker } from "../src/components/Chrome";
import { fake } from "./fakeBridge";
import { render } from "./render";
import { calls, catalog, flush, game, status } from "./screenFixture";

afterEach(() => {
  vi.useRealTimers();
  localStorage.clear();
  document.body.innerHTML = "";
});

const job = (extra: Partial<Progress> = {}): Progress => ({
  phase: "downloading",
  detail: "",
  total_bytes: 1000,
  done_bytes: 500,
  total_files: 3,
  done_files: 1,
  speed_bps: 0,
  eta_secs: null,
  percent: 50,
  paused: false,
  ...extra,
});

describe("MainButton", () => {
  const base = { soon: false, downloadable: true, installed: false, needsUpdate: false, running: false };
  it.each([
    ["soon, nothing to download", { soon: true, downloadable: false }, "stage.soon.short", false, null],
    ["installed and older", { installed: true, needsUpdate: true }, "action.update", true, "update"],
    ["update stays enabled while running", { installed: true, needsUpdate: true, running: true }, "action.update", true, "update"],
    ["installed, soon", { installed: true, soon: true }, "action.play", false, null],
    ["installed and running", { installed: true, running: true }, "action.running", false, "play"],
    ["installed", { installed: true }, "action.play", true, "play"],
    ["soon and downloadable", { soon: true }, "action.preinstall", true, "install"],
    ["not installed", {}, "action.install", true, "install"],
  ] as const)("%s", (_, extra, key, enabled, action) => {
    const c = mainButtonCase({ ...base, ...extra });
    expect([c.key, c.enabled, c.action]).toEqual([key, enabled, action]);
  });

  it("calls only the handler of its case, and none while disabled", () => {
    const h = { onPlay: vi.fn(), onInstall: vi.fn(), onUpdate: vi.fn() };
    const view = render(<MainButton {...base} installed needsUpdate {...h} />);
    act(() => view.el.querySelector("button")!.click());
    view.rerender(<MainButton {...base} installed running {...h} />);
    expect(view.el.querySelector("button")!.disabled).toBe(true);
    expect(view.el.textContent).toContain("Игра запущена");
    expect([h.onPlay.mock.calls.length, h.onInstall.mock.calls.length, h.onUpdate.mock.calls.length]).toEqual([0, 0, 1]);
  });
});

describe("gameStateLine", () => {
  const g = game("duskfall");
  it.each([
    ["a job", status("duskfall"), job({ percent: 42.9 }), "rail.busy", { percent: 42 }, true],
    ["a paused job", status("duskfall"), job({ paused: true }), "phase.paused", undefined, true],
    ["a done job counts by status", status("duskfall", { installed: true }), job({ phase: "done" }), "rail.installed", undefined, false],
    ["installed, older", status("duskfall", { installed: true, installedVersion: "3.3.4" }), undefined, "rail.update", undefined, false],
    ["running", status("duskfall", { installed: true, running: true }), undefined, "action.running", undefined, false],
    ["no status", undefined, undefined, "rail.notInstalled", undefined, false],
  ])("%s", (_, s, p, key, vars, busy) => {
    const line = gameStateLine(g, s, p);
    expect([line.key, line.vars, line.busy]).toEqual([key, vars, busy]);
  });
  it("a soon game not installed reads soon", () => {
    expect(gameStateLine(game("rimefall", { stage: "soon" }), status("rimefall")).key).toBe("stage.soon.short");
  });
});

describe("gameAccent", () => {
  it.each([
    ["grey 119", "#777777", [119, 119, 119], [255, 255, 255]],
    ["grey 122", "#7a7a7a", [122, 122, 122], [16, 18, 24]],
    ["lower case", "#9b6bd6", [155, 107, 214], [16, 18, 24]],
    ["capitals, no #", " 9B6BD6 ", [155, 107, 214], [16, 18, 24]],
  ])("%s", (_, accent, rgb, on) => {
    const a = gameAccent({ id: "x", accent });
    expect([a.accent, a.onAccent]).toEqual([rgb, on]);
  });
  it("lifts the highlight by 22 % and falls back on a bad colour", () => {
    expect(gameAccent({ id: "x", accent: "#9b6bd6" }).accentHi).toEqual([177, 140, 223]);
    expect(gameAccent({ id: "rimefall", accent: "#12345" }).accent).toEqual([95, 176, 224]);
    expect(gameAccent({ id: "other", accent: "" }).accent).toEqual([150, 168, 204]);
  });
});

describe("active game", () => {
  const c: Catalog = { ...catalog(), default_game: "mop" };
  it.each([
    ["keeps a known active id", "duskfall", "rimefall", "rimefall"],
    ["takes last_game", "rimefall", "", "rimefall"],
    ["then the default game", "gone", "", "mop"],
    ["then the first game", "gone", "", "duskfall", { ...c, default_game: null }],
    ["moves on when the active game left the catalog", null, "gone", "mop"],
  ] as [string, string | null, string, string, Catalog?][])("%s", (_, last, current, want, cat = c) => {
    expect(chooseActive(cat, last, current)).toBe(want);
  });
});

describe("job panel and controls", () => {
  it.each([
    ["verifying", job({ phase: "verifying", total_files: 1 }), "100%", false, "1 из 1 файл"],
    ["planning", job({ phase: "planning", percent: 0 }), "100%", false, "/"],
    ["downloading past the end", job({ percent: 140 }), "100%", true, "/"],
    ["downloading below zero", job({ percent: -3 }), "0%", true, "/"],
  ])("%s", (_, p, width, percent, detail) => {
    const view = render(<JobProgressPanel progress={p} />);
    expect((view.el.querySelector("[data-bar]") as HTMLElement).style.width).toBe(width);
    expect(!!view.el.querySelector("[data-percent]")).toBe(percent);
    expect(view.el.querySelector("[data-detail]")!.textContent).toContain(detail);
    if (percent) expect(Number.parseFloat(view.el.querySelector("[data-percent]")!.textContent!)).toBeLessThanOrEqual(100);
  });

  it("pauses only while downloading; a paused job resumes and its bar stands still; cancel asks nothing", () => {
    const onPause = vi.fn();
    const onCancel = vi.fn();
    const view = render(<JobControls progress={job({ phase: "extracting" })} onPause={onPause} onCancel={onCancel} />);
    expect((view.el.querySelector("button") as HTMLButtonElement).disabled).toBe(true);
    view.rerender(<JobControls progress={job({ paused: true })} onPause={onPause} onCancel={onCancel} />);
    const [pause, cancel] = [...view.el.querySelectorAll("button")];
    expect(pause.textContent).toBe("Продолжить");
    act(() => pause.click());
    act(() => cancel.click());
    expect([onPause.mock.calls, onCancel.mock.calls.length]).toEqual([[[false]], 1]);
    const panel = render(<JobProgressPanel progress={job({ paused: true })} />);
    expect(panel.el.textContent).toContain("Пауза");
    expect(panel.el.querySelector("[data-bar]")!.className).not.toContain("progress-sheen");
  });
});

describe("badge, hint, countdown", () => {
  it("shows no badge for live without a label, and a green check for live with one", () => {
    const hero = (g: Game) => <GameHero game={g} tabs={null} realmOnline={undefined} launchAt={null} toDownload={false} actions={null} />;
    expect(render(hero(game("mop"))).el.querySelector("[data-stage]")).toBeNull();
    expect(render(hero(game("mop", { stage_label: "Релиз" }))).el.querySelector('[data-stage="live"]')).not.toBeNull();
    const labelled = render(<StageBadge stage="live" label={{ ru: "Релиз", en: "Release" }} />);
    expect(labelled.el.textContent).toContain("Релиз");
    expect(labelled.el.querySelector('[data-mark="check"]')).not.toBeNull();
    expect(render(<StageBadge stage={null} />).el.textContent).toBe("");
  });

  it("the VPN hint shows only for RU and, once closed, asks nothing again", async () => {
    fake().answers.set("region_status", () => ({ region: "RU" }));
    const view = render(<VpnHint />);
    await flush();
    expect(view.el.querySelector("[data-vpn-hint]")).not.toBeNull();
    act(() => (view.el.querySelector("button") as HTMLButtonElement).click());
    expect(view.el.querySelector("[data-vpn-hint]")).toBeNull();
    render(<VpnHint />);
    await flush();
    expect(calls("region_status")).toHaveLength(1);
    localStorage.clear();
    fake().answers.set("region_status", () => ({ region: "ru" }));
    const other = render(<VpnHint />);
    await flush();
    expect(other.el.querySelector("[data-vpn-hint]")).toBeNull();
  });

  it.each([
    [((3 * 24 + 4) * 3600 + 5 * 60 + 6) * 1000, "3 дня 04:05:06"],
    [20 * 3600 * 1000, "20:00:00"],
  ])("counts down %i ms as %s and disappears at the date", (ahead, shown) => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date("2027-01-01T00:00:00Z"));
    const to = new Date(Date.now() + ahead).toISOString();
    const view = render(<LaunchCountdown to={to} />);
    const timer = view.el.querySelector('[role="timer"]')!;
    expect(timer.textContent).toBe(shown);
    expect(timer.getAttribute("aria-label")).toBe("До открытия");
    act(() => vi.advanceTimersByTime(ahead));
    expect(view.el.querySelector('[role="timer"]')).toBeNull();
  });

  it("shows no countdown for a text that is not a date", () => {
    expect(render(<LaunchCountdown to="скоро" />).el.textContent).toBe("");
  });
});

describe("NewsCarousel", () => {
  const item = (id: string) => ({ id, title: `<b>${id}</b>`, category: "", date: "", image: "", url: "", excerpt: "" });
  it("advances every 8 s, not under the pointer, and wraps", () => {
    vi.useFakeTimers();
    const view = render(<NewsCarousel news={[item("a"), item("b"), item("c")]} />);
    const frame = view.el.querySelector("[data-carousel]") as HTMLElement;
    const index = () => frame.dataset.index;
    act(() => vi.advanceTimersByTime(8000));
    expect(index()).toBe("1");
    act(() => frame.dispatchEvent(new MouseEvent("mouseover", { bubbles: true })));
    act(() => vi.advanceTimersByTime(30000));
    expect(index()).toBe("1");
    act(() => frame.dispatchEvent(new MouseEvent("mouseout", { bubbles: true })));
    act(() => vi.advanceTimersByTime(8000));
    act(() => vi.advanceTimersByTime(8000));
    expect(index()).toBe("0");
    // Site titles are text, never markup.
    expect(frame.querySelector("b")).toBeNull();
    expect(frame.textContent).toContain("<b>a</b>");
  });

  it("one item has no arrows or dots and stays put", () => {
    vi.useFakeTimers();
    const view = render(<NewsCarousel news={[item("a")]} />);
    expect(view.el.querySelectorAll("[data-carousel] button")).toHaveLength(0);
    act(() => vi.advanceTimersByTime(20000));
    expect((view.el.querySelector("[data-carousel]") as HTMLElement).dataset.index).toBe("0");
  });
});

describe("menus", () => {
  it.each([
    ["Escape", () => window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }))],
    ["a press outside", () => document.body.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }))],
  ])("the language menu highlights the resolved language and closes on %s", (_, close) => {
    const onPick = vi.fn();
    const view = render(<LanguagePicker current="fr" onPick={onPick} />);
    const button = view.el.querySelector("button")!;
    expect(button.getAttribute("aria-label")).toBe("Язык: FR");
    act(() => button.click());
    const items = [...view.el.querySelectorAll('[role="menuitemradio"]')];
    expect(items.map((i) => i.getAttribute("aria-checked"))).toEqual(["false", "false", "false", "false", "true", "false"]);
    act(close);
    expect(view.el.querySelector('[role="menu"]')).toBeNull();
    act(() => button.click());
    act(() => (view.el.querySelectorAll('[role="menuitemradio"]')[0] as HTMLElement).click());
    expect(onPick).toHaveBeenCalledWith("auto");
    expect(view.el.querySelector('[role="menu"]')).toBeNull();
  });

  it("the game menu closes before its item runs, offers forget for a foreign client, and closes on Escape", () => {
    const h = { onRepair: vi.fn(), onReveal: vi.fn(), onUninstall: vi.fn() };
    const view = render(<GameMenu ours={false} {...h} />);
    const toggle = view.el.querySelector("button")!;
    act(() => toggle.click());
    const items = [...view.el.querySelectorAll('[role="menuitem"]')].map((i) => i.textContent);
    expect(items).toEqual(["Проверить файлы", "Открыть папку", "Убрать из лаунчера"]);
    act(() => (view.el.querySelectorAll('[role="menuitem"]')[2] as HTMLElement).click());
    expect([view.el.querySelector('[role="menu"]'), h.onUninstall.mock.calls.length]).toEqual([null, 1]);
    act(() => toggle.click());
    act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" })));
    expect(view.el.querySelector('[role="menu"]')).toBeNull();
    view.rerender(<GameMenu ours {...h} />);
    act(() => toggle.click());
    expect(view.el.querySelector('[role="menu"]')!.textContent).toContain("Удалить игру");
  });
});
