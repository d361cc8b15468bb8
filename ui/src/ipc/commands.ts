// One wrapper per IPC command the page uses. The wrappers add nothing: no retry, no time limit, no
// conversion; a failure reaches the caller as the rejection value the core sent.
import { invokeCommand as call } from "./bridge";
import type { Settings } from "../types";

type Lang = string;
type Json = unknown;
type Id = string;

export const commands = {
  catalog: () => call("get_catalog"),
  siteNews: (lang: Lang, game: Id) => call("site_news", { lang, game }),
  siteChangelog: (lang: Lang, game: Id) => call("site_changelog", { lang, game }),
  realmStatus: () => call("realm_status"),
  launchAt: () => call("launch_at"),
  shopCatalogue: (lang: Lang, server: Json, query: Json) => call("shop_catalogue", { lang, server, query }),
  shopItem: (lang: Lang, server: Json, slug: string) => call("shop_item", { lang, server, slug }),
  topUpTerms: (lang: Lang) => call("top_up_terms", { lang }),
  topUp: (coins: number, method: string) => call("top_up", { coins, method }),
  showPayment: (url: string) => call("show_payment", { url }),
  closePayment: () => call("close_payment"),
  buy: (lang: Lang, server: Json, item: Json, character: Json) => call("buy_item", { lang, server, item, character }),
  giftRecipient: (lang: Lang, server: Json, name: string) => call("gift_recipient", { lang, server, name }),
  gift: (lang: Lang, server: Json, item: Json, character: Json, words: string) =>
    call("gift_item", { lang, server, item, character, words }),
  votePages: (lang: Lang) => call("vote_pages", { lang }),
  friends: (lang: Lang, action: Json) => call("friends", { lang, action }),
  messages: (lang: Lang, action: Json) => call("messages", { lang, action }),
  notify: (title: string, body: string, friend: Json) => call("show_notification", { title, body, friend }),
  trayWords: (open: string, quit: string) => call("tray_words", { open, quit }),
  addons: (gameId: Id) => call("addons_list", { gameId }),
  installAddons: (gameId: Id, ids: string[]) => call("install_addons", { gameId, ids }),
  openAddonsFolder: (gameId: Id) => call("open_addons_folder", { gameId }),
  removeAddon: (gameId: Id, id: string) => call("remove_addon", { gameId, id }),
  settings: () => call<Settings>("get_settings"),
  saveSettings: (settings: Settings) => call<Settings>("set_settings", { settings }),
  defaultInstallRoot: (gameId: Id) => call("default_install_root", { gameId }),
  diskInfo: (path: string) => call("disk_info", { path }),
  status: (gameId: Id) => call("game_status", { gameId }),
  // The core tells "no folder chosen" by null, so the key is always sent.
  startJob: (gameId: Id, mode: "install" | "update" | "repair", installPath?: string | null) =>
    call("start_job", { gameId, mode, installPath: installPath ?? null }),
  pause: (gameId: Id, paused: boolean) => call("pause_job", { gameId, paused }),
  cancel: (gameId: Id) => call("cancel_job", { gameId }),
  launch: (gameId: Id) => call("launch_game", { gameId }),
  logOut: () => call("log_out"),
  idAccount: () => call("orvellin_id_account"),
  idSignIn: () => call("orvellin_id_sign_in"),
  idCancel: () => call("orvellin_id_cancel"),
  idSignOut: () => call("orvellin_id_sign_out"),
  uninstall: (gameId: Id) => call("uninstall_game", { gameId }),
  clearPartials: (gameId: Id) => call("clear_partials", { gameId }),
  checkLauncherUpdate: () => call("check_launcher_update"),
  installLauncherUpdate: () => call("install_launcher_update"),
  cancelLauncherUpdate: () => call("cancel_launcher_update"),
  restartLauncher: () => call("restart_launcher"),
  region: () => call("region_status"),
  logDirectory: () => call<string>("log_directory"),
};
