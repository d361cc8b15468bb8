export interface Settings {
  install_paths: Record<string, string>;
  last_game: string | null;
  ui_language: string;
  language: string;
  max_connections: number;
  speed_limit_kib: number;
  minimize_on_launch: boolean;
  close_on_launch: boolean;
  close_to_tray: boolean;
  auto_update_games: boolean;
  keep_awake: boolean;
  extra_launch_args: string;
  notify_messages: boolean;
  notify_requests: boolean;
}

// A text the server sends in several languages, or one plain text.
export type Localized = string | Record<string, string | undefined> | null | undefined;

export type ToastEntry = {
  id: number;
  tone: "ok" | "error";
} & ({ key: string; vars?: Record<string, unknown>; text?: undefined } | { text: string; key?: undefined; vars?: undefined });
