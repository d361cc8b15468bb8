import { describe, expect, it } from "vitest";
import { commands } from "../src/ipc/commands";
import { subscribe } from "../src/ipc/subscribe";
import { fake } from "./fakeBridge";

describe("commands", () => {
  it("has the 45 wrappers in order, each naming its command", async () => {
    const expected = [
      ["catalog", "get_catalog"], ["siteNews", "site_news"], ["siteChangelog", "site_changelog"],
      ["realmStatus", "realm_status"], ["launchAt", "launch_at"], ["shopCatalogue", "shop_catalogue"],
      ["shopItem", "shop_item"], ["topUpTerms", "top_up_terms"], ["topUp", "top_up"],
      ["showPayment", "show_payment"], ["closePayment", "close_payment"], ["buy", "buy_item"],
      ["giftRecipient", "gift_recipient"], ["gift", "gift_item"], ["votePages", "vote_pages"],
      ["friends", "friends"], ["messages", "messages"], ["notify", "show_notification"],
      ["trayWords", "tray_words"], ["addons", "addons_list"], ["installAddons", "install_addons"],
      ["openAddonsFolder", "open_addons_folder"], ["removeAddon", "remove_addon"], ["settings", "get_settings"],
      ["saveSettings", "set_settings"], ["defaultInstallRoot", "default_install_root"], ["diskInfo", "disk_info"],
      ["status", "game_status"], ["startJob", "start_job"], ["pause", "pause_job"], ["cancel", "cancel_job"],
      ["launch", "launch_game"], ["logOut", "log_out"], ["idAccount", "orvellin_id_account"],
      ["idSignIn", "orvellin_id_sign_in"], ["idCancel", "orvellin_id_cancel"], ["idSignOut", "orvellin_id_sign_out"],
      ["uninstall", "uninstall_game"], ["clearPartials", "clear_partials"],
      ["checkLauncherUpdate", "check_launcher_update"], ["installLauncherUpdate", "install_launcher_update"],
      ["cancelLauncherUpdate", "cancel_launcher_update"], ["restartLauncher", "restart_launcher"],
      ["region", "region_status"], ["logDirectory", "log_directory"],
    ];
    expect(Object.keys(commands)).toEqual(expected.map(([m]) => m));
    for (const [member] of expected) await (commands as Record<string, (...a: unknown[]) => Promise<unknown>>)[member]("a", "b", "c", "d", "e");
    expect(fake().calls.map((c) => c.cmd)).toEqual(expected.map(([, c]) => c));
  });

  it("sends the argument keys in the table's order", async () => {
    await commands.gift("ru-RU", 7, 11, 3, "привет");
    await commands.notify("t", "b", 5);
    expect(fake().calls.map((c) => Object.entries(c.args))).toEqual([
      [["lang", "ru-RU"], ["server", 7], ["item", 11], ["character", 3], ["words", "привет"]],
      [["title", "t"], ["body", "b"], ["friend", 5]],
    ]);
  });

  it("startJob always sends installPath, null without a folder", async () => {
    await commands.startJob("duskfall", "install");
    await commands.startJob("duskfall", "repair", "/games/dusk");
    const [a, b] = fake().calls.map((c) => c.args);
    expect(a).toEqual({ gameId: "duskfall", mode: "install", installPath: null });
    expect(Object.prototype.hasOwnProperty.call(a, "installPath")).toBe(true);
    expect(b.installPath).toBe("/games/dusk");
  });

  it("passes replies and failure texts through unchanged", async () => {
    const reply = { state: "ok", data: { list: [1] } };
    fake().answers.set("vote_pages", () => reply);
    fake().answers.set("launch_game", () => {
      throw "Игра уже запущена";
    });
    await expect(commands.votePages("ru-RU")).resolves.toBe(reply);
    await expect(commands.launch("duskfall")).rejects.toBe("Игра уже запущена");
  });
});

describe("subscribe", () => {
  it("delivers payloads to the given handlers only", async () => {
    const got: unknown[] = [];
    const off = subscribe({ progress: (p) => got.push(p), trayHidden: (...a: unknown[]) => got.push(a.length) });
    await Promise.resolve();
    await Promise.resolve();
    expect(fake().listenerCount()).toBe(2);
    fake().emit("download://progress", { gameId: "duskfall", done: 5 });
    fake().emit("tray://hidden", null);
    fake().emit("download://plan", {});
    expect(got).toEqual([{ gameId: "duskfall", done: 5 }, 0]);
    off();
    expect(fake().listenerCount()).toBe(0);
  });

  it("an unsubscribe before the registrations finish removes them all once they do", async () => {
    fake().holdListens = true;
    const off = subscribe({ progress: () => undefined, plan: () => undefined, finished: () => undefined });
    off();
    fake().release();
    await new Promise((r) => setTimeout(r, 0));
    expect(fake().listenerCount()).toBe(0);
  });
});
