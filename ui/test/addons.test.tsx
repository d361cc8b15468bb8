import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { AddonsPage } from "../src/addons/AddonsPage";
import { AddonDetail } from "../src/addons/AddonDetail";
import { useAddons, type Addon, type AddonOverview } from "../src/addons/useAddons";
import { fake } from "./fakeBridge";
import { render } from "./render";
import { byText, calls, click, flush, renderScreen } from "./screenFixture";

afterEach(() => {
  document.body.innerHTML = "";
});

const addon = (id: string, extra: Partial<Addon> = {}): Addon => ({
  id,
  name: id.toUpperCase(),
  author: "Автор",
  category: "bosses",
  summary: { ru: `Описание ${id}`, en: `About ${id}` },
  features: [],
  tested: false,
  command: "",
  released: "",
  icon: null,
  images: [],
  page: "",
  version: "1.0",
  url: "https://x/a.zip",
  sha256: "00",
  size: 2048,
  folders: [id],
  requires: [],
  state: "absent",
  ...extra,
});
const overview = (extra: Partial<AddonOverview> = {}): AddonOverview => ({ ready: true, addons: [], sets: [], own: [], ...extra });

// The page with a hook of its own, as the main screen holds it.
function Harness({ onInstalled, onError }: { onInstalled: () => void; onError: (t: string) => void }) {
  const hook = useAddons("duskfall", true, onError);
  return <AddonsPage game={{ name: "Duskfall", version: "3.3.5" }} addons={hook} running={false} onInstalled={onInstalled} />;
}
async function renderPage(o: AddonOverview | (() => unknown)) {
  fake().answers.set("addons_list", typeof o === "function" ? o : () => o);
  const onInstalled = vi.fn();
  const onError = vi.fn();
  const view = render(<Harness onInstalled={onInstalled} onError={onError} />);
  await flush();
  return { ...view, onInstalled, onError };
}
const categories = () => [...document.querySelectorAll("[data-category]")].map((e) => e.textContent);
const rows = () => [...document.querySelectorAll("[data-addon-row], [data-own-row]")].map((e) => e.getAttribute("data-addon-row") ?? `own:${e.getAttribute("data-own-row")}`);
function searchFor(text: string) {
  const search = document.querySelector('input[aria-label="Поиск аддонов"]') as HTMLInputElement;
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
  act(() => {
    setter.call(search, text);
    search.dispatchEvent(new Event("input", { bubbles: true }));
  });
}
const chooseCategory = (k: string) => click(document.querySelector(`[data-category="${k}"]`));

describe("addons view", () => {
  it("shows only categories with members, and the player's own addons only under installed", async () => {
    await renderPage(
      overview({
        addons: [addon("dbm"), addon("bag", { category: "bags", state: "installed" }), addon("odd", { category: "weird", state: "theirs" })],
        own: [{ name: "MyBars", version: "2", folders: ["MyBars", "MyBars_Opt"] }],
      }),
    );
    expect(categories()).toEqual(["Все (3)", "Установленные (3)", "Боссы (1)", "Сумки (1)"]);
    expect(rows()).toEqual(["dbm", "bag", "odd"]);
    chooseCategory("installed");
    expect(rows()).toEqual(["bag", "odd", "own:MyBars"]);
    expect(document.querySelector('[data-own-row="MyBars"]')!.textContent).toContain("MyBars, MyBars_Opt");
    // A search matches the localized summary of a listed addon, and only the name of an own one.
    searchFor("  MYBARS ");
    expect(rows()).toEqual(["own:MyBars"]);
    searchFor("описание bag");
    expect(rows()).toEqual(["bag"]);
    chooseCategory("all");
    searchFor("nothing");
    expect(categories()[0]).toBe("Все (3)");
    expect(document.querySelector("[data-addons-empty]")!.textContent).toContain("Ничего не нашлось по «nothing»");
  });

  it.each([
    ["no listed addons, only own ones", () => overview({ own: [{ name: "Mine", version: "", folders: ["Mine"] }] }), "[data-addons-none]"],
    [
      "a failed first load",
      () => {
        throw "список аддонов недоступен";
      },
      "[data-addons-failed]",
    ],
    ["a load still running", () => new Promise(() => undefined), "[data-addons-loading]"],
  ])("%s", async (_, answer, shown) => {
    await renderPage(answer);
    expect(document.querySelector(shown)).not.toBeNull();
    expect(document.querySelector("[data-own-row]")).toBeNull();
    if (shown === "[data-addons-failed]") {
      expect(document.body.textContent).toContain("список аддонов недоступен");
      fake().answers.set("addons_list", () => overview({ addons: [addon("dbm")] }));
      click(byText(document, "button", "Повторить"));
      await flush();
      expect(rows()).toEqual(["dbm"]);
    }
  });

  it("runs one operation at a time and shows its progress until the reload after it", async () => {
    let finish!: () => void;
    fake().answers.set("install_addons", () => new Promise<void>((r) => (finish = r)));
    const { onInstalled } = await renderPage(overview({ addons: [addon("dbm"), addon("bag", { state: "outdated" })] }));
    click(byText(document, "button", "Установить"));
    expect(calls("install_addons").map((c) => c.args)).toEqual([{ gameId: "duskfall", ids: ["dbm"] }]);
    const status = () => document.querySelector('[data-addon-row="dbm"] [data-addon-status]')?.textContent;
    expect(status()).toBe("Устанавливаем…");
    act(() => fake().emit("addons://progress", { id: "dbm", downloaded: 0, total: 0 }));
    expect(status()).toBe("0%");
    act(() => fake().emit("addons://progress", { id: "dbm", downloaded: 1536, total: 2048 }));
    expect(status()).toBe("75%");
    // Every other button waits; a second operation started anyway calls nothing.
    const update = byText(document, "button", "Обновить все") as HTMLButtonElement;
    expect(update.disabled).toBe(true);
    act(() => update.removeAttribute("disabled"));
    click(update);
    expect(calls("install_addons")).toHaveLength(1);
    act(() => fake().emit("addons://progress", { id: "dbm", downloaded: 4096, total: 2048 }));
    expect(status()).toBe("Устанавливаем…");
    fake().answers.set("addons_list", () => overview({ addons: [addon("dbm", { state: "installed" }), addon("bag", { state: "outdated" })] }));
    await act(async () => finish());
    await flush();
    expect(status()).toBeUndefined();
    expect(document.querySelector('[data-addon-row="dbm"]')!.textContent).toContain("Установлен");
    expect(onInstalled).toHaveBeenCalledTimes(1);
  });

  it("update-all sends every outdated id at once; sets install only their absent members", async () => {
    const { onInstalled, onError } = await renderPage(
      overview({
        addons: [addon("a", { state: "outdated" }), addon("b", { state: "outdated" }), addon("c"), addon("d", { state: "theirs" })],
        sets: [
          { id: "raid", name: { ru: "Рейд" }, addons: ["a", "c", "missing"] },
          { id: "done", name: "Готово", addons: ["a", "d"] },
        ],
      }),
    );
    const setButton = (id: string) => document.querySelector(`[data-addon-set="${id}"] button`) as HTMLButtonElement;
    expect(setButton("done").disabled).toBe(true);
    expect(setButton("done").getAttribute("aria-label")).toBe("Установленные: Готово");
    expect(document.querySelector('[data-addon-set="raid"]')!.textContent).toContain("A, C");
    click(byText(document, "button", "Обновить все: 2"));
    await flush();
    click(setButton("raid"));
    await flush();
    expect(calls("install_addons").map((c) => c.args.ids)).toEqual([["a", "b"], ["c"]]);
    expect(onInstalled).toHaveBeenCalledTimes(2);
    fake().answers.set("remove_addon", () => {
      throw "не удалось удалить a.lua: занято";
    });
    click(document.querySelector('[aria-label="Удалить A"]'));
    await flush();
    expect(onError).toHaveBeenCalledWith("не удалось удалить a.lua: занято");
    expect(calls("addons_list")).toHaveLength(4);
  });

  it("without a located client every action waits and the note says why", async () => {
    await renderPage(overview({ ready: false, addons: [addon("a"), addon("b", { state: "installed" })] }));
    expect((document.querySelector('[aria-label="Установить A"]') as HTMLButtonElement).disabled).toBe(true);
    expect((document.querySelector('[aria-label="Удалить B"]') as HTMLButtonElement).disabled).toBe(true);
    expect(document.querySelector("[data-addons-note]")!.className).toContain("text-ui-brass");
    expect(byText(document, "button", "Папка аддонов")).toBeUndefined();
  });
});

describe("addon detail", () => {
  const actions = { still: false, working: false, percent: null, onInstall: () => undefined, onRemove: () => undefined };

  it("drops pictures that fail, and shows no tabs once all have failed", async () => {
    render(<AddonDetail addon={addon("dbm", { images: ["https://x/1.png", "https://x/2.png"] })} needs={[]} onClose={() => undefined} {...actions} />);
    const tabs = () => [...document.querySelectorAll('[role="tab"]')].map((e) => e.textContent);
    expect(tabs()).toEqual(["Об аддоне", "Снимки 2"]);
    click(byText(document, '[role="tab"]', "Снимки"));
    expect(document.querySelector("[data-shot-counter]")!.textContent).toBe("1 / 2");
    act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowLeft" })));
    expect(document.querySelector("[data-shot-counter]")!.textContent).toBe("2 / 2");
    expect((document.querySelector("[data-addon-shots] img") as HTMLImageElement).alt).toBe("DBM, снимок 2");
    for (const src of ["https://x/1.png", "https://x/2.png"])
      act(() => void document.querySelector(`img[src="${src}"]`)!.dispatchEvent(new Event("error")));
    expect(tabs()).toEqual([]);
    expect(document.querySelector("[data-addon-about]")).not.toBeNull();
  });

  it.each([
    ["weird", "2024-03-05", "addons.cat.weird", "1.0, 5 марта 2024 г."],
    ["bags", "скоро", "Сумки", "1.0"],
  ])("category %s, released %s", async (category, released, eyebrow, version) => {
    render(<AddonDetail addon={addon("dbm", { category, released, command: "/dbm", page: "https://author.example/dbm" })} needs={["Core"]} onClose={() => undefined} {...actions} />);
    expect(document.querySelector('[role="dialog"] header')!.textContent).toContain(eyebrow);
    expect(document.querySelector("[data-addon-version]")!.textContent).toBe(version);
    expect(document.querySelector("[data-addon-about]")!.textContent).toContain("Core");
    click(byText(document, "button", "Страница аддона"));
    // The author's page leaves only through the opener.
    await vi.waitFor(() => expect(calls("plugin:opener|open_url").map((c) => c.args)).toEqual([{ url: "https://author.example/dbm" }]), { timeout: 20000 });
  });
});

describe("addons in the main screen", () => {
  it("loads when the view opens and shows the success toast after an install", async () => {
    fake().answers.set("addons_list", () => overview({ addons: [addon("dbm")] }));
    await renderScreen();
    expect(calls("addons_list")).toEqual([]);
    click(byText(document, "nav button", "Аддоны"));
    await flush();
    expect(calls("addons_list").map((c) => c.args)).toEqual([{ gameId: "duskfall" }]);
    click(document.querySelector('[aria-label="Установить DBM"]'));
    await flush();
    expect([...document.querySelectorAll('[role="status"]')].map((e) => e.textContent)).toContain("Готово. Аддоны включаются в игре на экране выбора персонажа.");
  });
});
