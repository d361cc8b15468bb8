// A three-game catalog, settings and statuses for the main screen's tests, answered by the fake bridge.
import { act, useState } from "react";
import { MainScreen, type OfflineSync } from "../src/MainScreen";
import type { Catalog, Game, GameStatus } from "../src/game/model";
import type { Settings } from "../src/types";
import { fake } from "./fakeBridge";
import { render } from "./render";
import { I18nProvider } from "../src/i18n/I18nProvider";

export const game = (id: string, extra: Partial<Game> = {}): Game => ({
  id,
  name: id[0].toUpperCase() + id.slice(1),
  version: "3.3.5",
  cdn: ["https://cdn.example"],
  manifest: "manifest.json",
  realms: [{ name: "Orvellin", kind: "pvp", rate: "X5" }],
  stage: "live",
  ...extra,
});

export const catalog = (games: Game[] = [game("duskfall"), game("rimefall", { stage: "soon" }), game("mop")]): Catalog => ({
  games,
  default_game: null,
  news: [],
  links: { website: "https://site.example" },
});

export const settings = (extra: Partial<Settings> = {}): Settings => ({
  install_paths: {},
  last_game: null,
  ui_language: "ru",
  language: "ruRU",
  max_connections: 8,
  speed_limit_kib: 0,
  minimize_on_launch: false,
  close_on_launch: false,
  close_to_tray: true,
  auto_update_games: false,
  keep_awake: false,
  extra_launch_args: "",
  notify_messages: true,
  notify_requests: true,
  ...extra,
});

export const status = (gameId: string, extra: Partial<GameStatus> = {}): GameStatus => ({
  gameId,
  installed: false,
  installPath: null,
  installedVersion: "",
  sizeOnDisk: 0,
  running: false,
  busy: false,
  ours: false,
  ...extra,
});

// Settles the bridge's promises and the renders they cause.
export async function flush(rounds = 6) {
  for (let i = 0; i < rounds; i++) await act(async () => await Promise.resolve());
}

export interface ScreenSetup {
  catalog?: Catalog;
  settings?: Settings;
  statuses?: Record<string, Partial<GameStatus>>;
  offlineSync?: OfflineSync;
}

// Renders the screen holding its settings the way the shell does.
export async function renderScreen(setup: ScreenSetup = {}) {
  const c = setup.catalog ?? catalog();
  fake().answers.set("get_catalog", () => c);
  fake().answers.set("game_status", (a) => status(String(a.gameId), setup.statuses?.[String(a.gameId)]));
  const holder: { settings?: Settings } = {};
  function Harness() {
    const [s, setS] = useState<Settings>(setup.settings ?? settings());
    holder.settings = s;
    return (
      <I18nProvider preference={s.ui_language}>
        <MainScreen settings={s} setSettings={setS} offlineSync={setup.offlineSync} />
      </I18nProvider>
    );
  }
  const view = render(<Harness />);
  await flush();
  return { ...view, holder };
}

export const calls = (cmd: string) => fake().calls.filter((c) => c.cmd === cmd);
export const text = (el: Element) => el.textContent ?? "";
export const click = (el: Element | null | undefined) => act(() => (el as HTMLElement).click());
export const byText = (root: ParentNode, selector: string, t: string) =>
  [...root.querySelectorAll(selector)].find((e) => (e.textContent ?? "").includes(t)) as HTMLElement | undefined;
