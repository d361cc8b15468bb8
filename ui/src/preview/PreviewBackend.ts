// Answers the commands when the page is opened outside the application (the dev server), from our
// own samples. Nothing here runs inside the application.
import type { Settings } from "../types";

type Listener = readonly [string, (payload: unknown) => void];

const sampleSettings: Settings = {
  install_paths: {},
  last_game: "duskfall",
  ui_language: "auto",
  language: "ruRU",
  max_connections: 8,
  speed_limit_kib: 0,
  minimize_on_launch: true,
  close_on_launch: false,
  close_to_tray: true,
  auto_update_games: true,
  keep_awake: true,
  extra_launch_args: "",
  notify_messages: true,
  notify_requests: true,
};

const game = (id: string, name: string, extra: Record<string, unknown>) => ({
  id,
  name,
  subtitle: "",
  version: "3.3.5",
  cdn: ["https://cdn.orvellin.net"],
  manifest: "manifest.json",
  tact: null,
  realms: [{ name: "Orvellin", kind: "pvp", rate: "X5" }],
  icon: `/icons/${id}.png`,
  background: "",
  video: "",
  accent: "",
  changes: [{ title: { ru: "Новые подземелья", en: "New dungeons" }, date: { ru: "28 августа", en: "August 28" } }],
  changelog_url: "https://orvellin.net/changelog",
  stage: "live",
  launch_at: null,
  stage_label: "",
  stage_note: "",
  ...extra,
});

const sampleCatalog = {
  games: [
    game("duskfall", "Duskfall", { stage: "open_beta" }),
    game("rimefall", "Rimefall", { stage: "soon", launch_at: "2027-03-01T18:00:00Z" }),
    game("mop", "Mists", { stage: "live", accent: "#49b18a" }),
  ],
  default_game: "duskfall",
  news: ["arena", "transfer", "voidstorm"].map((slug) => ({
    id: slug,
    title: { arena: "Арена сезона", transfer: "Перенос персонажей", voidstorm: "Буря пустоты" }[slug],
    category: "",
    date: "",
    image: `/images/news/${slug}.webp`,
    url: "",
    excerpt: "",
  })),
  links: { website: "https://orvellin.net", discord: "https://discord.gg/orvellin", forum: "", account: "", bugtracker: "" },
};

const idleStatus = (gameId: string) => ({
  gameId,
  installed: false,
  installPath: null,
  installedVersion: "",
  sizeOnDisk: 0,
  running: false,
  busy: false,
  ours: false,
});

export class PreviewBackend {
  private listeners: Listener[] = [];
  private settings: Settings = { ...sampleSettings };

  invoke(name: string, args: Record<string, unknown>): Promise<unknown> {
    const later = <T>(v: T, ms = 120) => new Promise<T>((r) => setTimeout(() => r(v), ms));
    switch (name) {
      case "get_catalog":
        return later(sampleCatalog);
      case "get_settings":
        return later({ ...this.settings }, 30);
      case "set_settings":
        this.settings = { ...(args.settings as Settings) };
        return later({ ...this.settings });
      case "game_status":
        return later(idleStatus(String(args.gameId)));
      case "default_install_root":
        return later(`/home/player/Games/${String(args.gameId)}`);
      case "disk_info":
        return later({ mount: "/", free: 420 * 1024 ** 3, total: 1000 * 1024 ** 3 });
      case "realm_status":
        return later([{ name: "Orvellin", online: true }]);
      case "launch_at":
        return later(null);
      case "start_job":
        this.simulateJob(String(args.gameId));
        return later(null);
      case "orvellin_id_sign_in":
        return later({ displayName: "Путник", email: "traveller@orvellin.net", picture: "", offline: false }, 2500);
      case "log_directory":
        return later("/home/player/.local/share/com.orvellin.launcher/logs");
      case "region_status":
        return later({ region: null, fromCatalog: null, fromSystem: null });
      default:
        return later(null);
    }
  }

  addListeners(entries: Listener[]): () => void {
    this.listeners.push(...entries);
    return () => {
      this.listeners = this.listeners.filter((l) => !entries.includes(l));
    };
  }

  emit(event: string, payload?: unknown) {
    for (const [name, fn] of [...this.listeners]) if (name === event) fn(payload);
  }

  pickFolder(proposed?: string): Promise<string | undefined> {
    return Promise.resolve(proposed ?? "/home/player/Games");
  }

  openExternal(address: string): Promise<void> {
    window.open(address, "_blank", "noopener");
    return Promise.resolve();
  }

  private simulateJob(gameId: string) {
    const total = 2 * 1024 ** 3;
    const files = 2140;
    setTimeout(() => this.emit("download://plan", { gameId, fetch_files: files, fetch_bytes: total, up_to_date: false }), 400);
    let done = 0;
    const tick = setInterval(() => {
      done = Math.min(total, done + total / 50);
      const end = done >= total;
      this.emit("download://progress", {
        gameId,
        phase: end ? "done" : "downloading",
        detail: "",
        total_bytes: total,
        done_bytes: done,
        total_files: files,
        done_files: Math.round((files * done) / total),
        speed_bps: 48 * 1024 ** 2,
        eta_secs: Math.round((total - done) / (48 * 1024 ** 2)),
        percent: (100 * done) / total,
        paused: false,
      });
      if (end) {
        clearInterval(tick);
        this.emit("download://finished", { gameId, ok: true, cancelled: false, message: "", elapsedSecs: 11, bytes: total });
      }
    }, 200);
  }
}

let instance: PreviewBackend | undefined;
export const preview = () => (instance ??= new PreviewBackend());
