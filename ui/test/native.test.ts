import { describe, expect, it } from "vitest";
import { appVersion, openExternal, openLocal, pickFolder, revealInFolder, windowActions } from "../src/ipc/native";
import { fake } from "./fakeBridge";

describe("native operations", () => {
  it("ask the framework with the expected commands and arguments", async () => {
    fake().answers.set("plugin:app|version", () => "1.0.16");
    await windowActions.minimize();
    await windowActions.quit();
    await windowActions.attention();
    await openExternal("https://orvellin.net/");
    await openLocal("/logs");
    await revealInFolder("/games/dusk/Dusk.exe");
    expect(await appVersion()).toBe("1.0.16");
    expect(fake().calls).toEqual([
      { cmd: "plugin:window|minimize", args: {} },
      { cmd: "plugin:process|exit", args: { code: 0 } },
      { cmd: "plugin:window|request_user_attention", args: { value: 2 } },
      { cmd: "plugin:opener|open_url", args: { url: "https://orvellin.net/" } },
      { cmd: "plugin:opener|open_path", args: { path: "/logs" } },
      { cmd: "plugin:opener|reveal_item_in_dir", args: { paths: ["/games/dusk/Dusk.exe"] } },
      { cmd: "plugin:app|version", args: {} },
    ]);
  });

  it("do nothing for empty addresses and paths", async () => {
    await openExternal("");
    await openLocal("");
    await revealInFolder("");
    expect(fake().calls).toEqual([]);
  });

  it("pickFolder answers the chosen folder, or none when cancelled", async () => {
    fake().answers.set("plugin:dialog|open", () => "/games");
    expect(await pickFolder("Куда", "/home")).toBe("/games");
    expect(fake().calls[0].args).toEqual({ options: { directory: true, multiple: false, title: "Куда", defaultPath: "/home" } });
    fake().answers.set("plugin:dialog|open", () => null);
    expect(await pickFolder("Куда")).toBeUndefined();
  });

  it("report the framework's refusal as a rejection", async () => {
    fake().answers.set("plugin:opener|open_url", () => {
      throw "адрес вне разрешённых";
    });
    await expect(openExternal("file:///etc/passwd")).rejects.toBe("адрес вне разрешённых");
  });
});
