// The catalog, status and job records the screen reads, and the rules shared by the tabs, the
// game cards and the game page.
import type { Localized } from "../types";

export interface Realm {
  name: string;
  kind?: string;
  rate?: string;
}
export interface ChangeEntry {
  title: Localized;
  date: Localized;
}
export interface Game {
  id: string;
  name: string;
  subtitle?: Localized;
  version: string;
  cdn?: string[];
  manifest?: string;
  tact?: unknown;
  realms?: Realm[];
  icon?: string;
  background?: string;
  video?: string;
  accent?: string;
  changes?: ChangeEntry[];
  changelog_url?: string;
  stage?: string | null;
  launch_at?: string | null;
  stage_label?: Localized;
  stage_note?: Localized;
  languages?: string[];
}
export interface NewsEntry {
  id: string | number;
  title: Localized;
  category: Localized;
  date: Localized;
  image: string;
  url: string;
  excerpt: Localized;
}
export interface Links {
  website?: string;
  forum?: string;
  discord?: string;
  account?: string;
  bugtracker?: string;
}
export interface Catalog {
  games: Game[];
  default_game?: string | null;
  news?: NewsEntry[];
  links?: Links;
}
export interface GameStatus {
  gameId: string;
  installed: boolean;
  installPath: string | null;
  installedVersion: string;
  sizeOnDisk: number;
  running: boolean;
  busy: boolean;
  ours: boolean;
}
export interface Progress {
  phase: string;
  detail: string;
  total_bytes: number;
  done_bytes: number;
  total_files: number;
  done_files: number;
  speed_bps: number;
  eta_secs: number | null;
  percent: number;
  paused: boolean;
}

// What the tabs and the games grid show of every catalog game.
export interface GameListProps {
  games: Game[];
  activeId: string;
  statuses: Record<string, GameStatus>;
  progress: Record<string, Progress>;
}

export const BUILT_IN_GAME = "duskfall";

const activePhases = new Set(["planning", "verifying", "downloading", "extracting", "finalizing"]);

export const isSoon = (g: Game) => g.stage === "soon";
export const isDownloadable = (g: Game) =>
  (g.tact !== undefined && g.tact !== null) || ((g.cdn?.length ?? 0) > 0 && !!g.manifest);
export const jobActive = (p?: Progress | null): p is Progress => !!p && activePhases.has(p.phase);
export const needsUpdate = (g: Game, s?: GameStatus | null) =>
  !!s && s.installed && s.installedVersion !== "" && s.installedVersion !== g.version;
export const toDownload = (g: Game, s?: GameStatus | null) =>
  isDownloadable(g) && !!s && (!s.installed || (s.busy && s.installedVersion === ""));
export const clampPercent = (v: number) => (Number.isFinite(v) ? Math.min(100, Math.max(0, v)) : 0);

export type Tone = "muted" | "busy" | "brass" | "online";
export interface StateLine {
  busy: boolean;
  key: string;
  vars?: Record<string, unknown>;
  tone: Tone;
}

export function gameStateLine(g: Game, s?: GameStatus | null, p?: Progress | null): StateLine {
  if (jobActive(p))
    return p.paused
      ? { busy: true, key: "phase.paused", tone: "busy" }
      : { busy: true, key: "rail.busy", vars: { percent: Math.floor(clampPercent(p.percent)) }, tone: "busy" };
  const installed = !!s?.installed;
  if (!installed && isSoon(g)) return { busy: false, key: "stage.soon.short", tone: "brass" };
  if (needsUpdate(g, s)) return { busy: false, key: "rail.update", tone: "brass" };
  if (installed && s!.running) return { busy: false, key: "action.running", tone: "online" };
  if (installed) return { busy: false, key: "rail.installed", tone: "muted" };
  return { busy: false, key: "rail.notInstalled", tone: "muted" };
}

export const toneClass: Record<Tone, string> = {
  busy: "text-ui-text/75",
  brass: "text-ui-brass",
  online: "text-status-online",
  muted: "text-ui-text/45",
};

export type Rgb = [number, number, number];
export interface Accent {
  accent: Rgb;
  accentHi: Rgb;
  onAccent: Rgb;
}

const builtInAccent: Record<string, string> = { duskfall: "#9b6bd6", rimefall: "#5fb0e0" };
const DARK: Rgb = [16, 18, 24];
const WHITE: Rgb = [255, 255, 255];

function parseHex(text: string | undefined): Rgb | undefined {
  const m = /^#?([0-9a-fA-F]{6})$/.exec((text ?? "").trim());
  if (!m) return undefined;
  const v = parseInt(m[1], 16);
  return [(v >> 16) & 255, (v >> 8) & 255, v & 255];
}

function luminance([r, g, b]: Rgb): number {
  const lin = (c: number) => {
    const v = c / 255;
    return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
}
const contrast = (a: Rgb, b: Rgb) => {
  const [la, lb] = [luminance(a), luminance(b)];
  return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05);
};

export function gameAccent(g: Pick<Game, "id" | "accent">): Accent {
  const accent = parseHex(g.accent) ?? parseHex(builtInAccent[g.id]) ?? (parseHex("#96a8cc") as Rgb);
  // Math.round rounds halves up for the positive values here.
  const accentHi = accent.map((c) => Math.round(c + (255 - c) * 0.22)) as Rgb;
  const onAccent = contrast(accent, DARK) >= contrast(accent, WHITE) ? DARK : WHITE;
  return { accent, accentHi, onAccent };
}

export const channels = (c: Rgb) => c.join(" ");

// The style variables of a tab or card that wears its game's colours.
export function accentStyle(g: Game): Record<string, string> {
  const a = gameAccent(g);
  return { "--ui-accent": channels(a.accent), "--ui-accent-hi": channels(a.accentHi), "--game": `rgb(${channels(a.accent)})` };
}

export function applyAccent(g: Game) {
  const a = gameAccent(g);
  const root = document.documentElement.style;
  root.setProperty("--ui-accent", channels(a.accent));
  root.setProperty("--ui-accent-hi", channels(a.accentHi));
  root.setProperty("--ui-on-accent", channels(a.onAccent));
}

// The active game: kept while the catalog still has it, else last_game, default_game, the first.
export function chooseActive(catalog: Catalog, lastGame: string | null | undefined, current: string): string {
  const has = (id: string | null | undefined) => !!id && catalog.games.some((g) => g.id === id);
  if (catalog.games.length === 0 || has(current)) return current;
  if (has(lastGame)) return lastGame!;
  if (has(catalog.default_game)) return catalog.default_game!;
  return catalog.games[0].id;
}
