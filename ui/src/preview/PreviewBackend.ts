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

const sampleCatalog = {
  version: 1,
  links: { website: "https://orvellin.net", discord: "https://discord.gg/orvellin" },
  games: [
    {
      id: "duskfall",
      name: { ru: "Сумеречье", en: "Duskfall" },
      icon: "/icons/duskfall.svg",
      accent: "#96A8CC",
      stage: "open_beta",
      client: { version: "3.3.5", size: 17_800_000_000 },
    },
    {
      id: "rimefall",
      name: { ru: "Иней", en: "Rimefall" },
      icon: "/icons/rimefall.png",
      accent: "#7FB7C9",
      stage: "soon",
      client: { version: "1.12.1", size: 5_400_000_000 },
    },
  ],
};

const sampleNews = ["arena", "transfer", "voidstorm"].map((slug, i) => ({
  id: i + 1,
  slug,
  title: { arena: "Арена сезона", transfer: "Перенос персонажей", voidstorm: "Буря пустоты" }[slug],
  image: `/images/news/${slug}.webp`,
  date: `2026-12-${10 + i}`,
}));

export class PreviewBackend {
  private listeners: Listener[] = [];
  private settings: Settings = { ...sampleSettings };
  private statuses: Record<string, unknown> = {
    duskfall: { installed: false, version: null, job: null },
    rimefall: { installed: false, version: null, job: null },
  };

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
        return later(this.statuses[String(args.gameId)] ?? { installed: false });
      case "default_install_root":
        return later(`/home/player/Games/${String(args.gameId)}`);
      case "disk_info":
        return later({ path: args.path, free: 420 * 1024 ** 3, total: 1000 * 1024 ** 3 });
      case "site_news":
        return later(sampleNews);
      case "realm_status":
        return later({ online: true, players: 1284 });
      case "launch_at":
        return later(null);
      case "start_job":
        this.simulateJob(String(args.gameId));
        return later(null);
      case "orvellin_id_sign_in":
        return later({ state: "signed_in", name: "Путник" }, 2500);
      case "log_directory":
        return later("/home/player/.local/share/com.orvellin.launcher/logs");
      case "region_status":
        return later({ russia: false });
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
    setTimeout(() => this.emit("download://plan", { gameId, files: 2140, bytes: total }), 1200);
    let done = 0;
    const tick = setInterval(() => {
      done = Math.min(total, done + total / 50);
      this.emit("download://progress", { gameId, phase: "downloading", done, total, speed: 48 * 1024 ** 2 });
      if (done >= total) {
        clearInterval(tick);
        this.emit("download://finished", { gameId, ok: true, cancelled: false, message: null, elapsedSecs: 11, bytes: total });
      }
    }, 200);
  }
}

let instance: PreviewBackend | undefined;
export const preview = () => (instance ??= new PreviewBackend());
