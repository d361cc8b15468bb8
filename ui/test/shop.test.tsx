import { act, useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { I18nProvider } from "../src/i18n/I18nProvider";
import { ShopPage, SEARCH_DEBOUNCE_MS } from "../src/shop/ShopPage";
import { ModelViewer, MODEL_GIVE_UP_MS } from "../src/shop/ModelViewer";
import { BuyDialog, GiftDialog } from "../src/shop/SpendDialogs";
import { ShopItemPage } from "../src/shop/ShopItemPage";
import { siteBase } from "../src/config";
import type { Catalogue, ItemDetails, ShopItem } from "../src/shop/model";
import { fake } from "./fakeBridge";
import { press, render as renderOnce } from "./render";
import { byText, calls, click, flush } from "./screenFixture";

// Every view goes at the end of its test, so no window listener of one test hears the next.
const views: { unmount: () => void }[] = [];
const render = (...args: Parameters<typeof renderOnce>) => {
  const v = renderOnce(...args);
  views.push(v);
  return v;
};
afterEach(() => {
  views.splice(0).forEach((v) => v.unmount());
  vi.useRealTimers();
  document.body.innerHTML = "";
});

export const item = (id: number, extra: Partial<ShopItem> = {}): ShopItem => ({
  id,
  slug: `item-${id}`,
  name: `Предмет ${id}`,
  description: "",
  price: 100,
  old_price: null,
  discount_percent: null,
  amount: 1,
  image_url: "",
  category: null,
  special_offer_ends_at: null,
  model_kind: null,
  model_display_id: null,
  ...extra,
});

const servers = [
  { name: "Orvellin", value: "orv-x5" },
  { name: "Jadeholm", value: "jade-x3" },
];
const page = (server: string, items: ShopItem[], current = 1, last = 1, extra: Partial<Catalogue> = {}): Catalogue => ({
  servers,
  server,
  categories: [{ slug: "mounts", name: "Ездовые" }],
  items,
  special_offers: [item(99, { name: "Спецпредложение" })],
  pagination: { current_page: current, last_page: last },
  ...extra,
});
const ok = (data: unknown) => ({ state: "ok", data });

// The site's catalogue: each server's pages of three items, numbered by page.
function answerCatalogue(pages = 3) {
  fake().answers.set("shop_catalogue", (a) => {
    const server = (a.server as string | null) ?? "jade-x3";
    const q = a.query as { page: number };
    return ok(page(server, [1, 2, 3].map((i) => item(q.page * 10 + i)), q.page, pages));
  });
}

const cards = () => [...document.querySelectorAll("[data-item-card]")].map((e) => e.getAttribute("data-item-card"));

// The page under a language the test can switch.
function renderShop(props: { realm?: string | null; signedIn?: boolean } = {}) {
  const lang = { set: (_: string) => undefined as void };
  function Harness() {
    const [pref, setPref] = useState("ru");
    lang.set = setPref;
    return (
      <I18nProvider preference={pref}>
        <ShopPage realm={props.realm === undefined ? "Orvellin" : props.realm} signedIn={props.signedIn ?? true} onSignIn={() => undefined} />
      </I18nProvider>
    );
  }
  const view = render(<Harness />);
  return { ...view, language: (code: string) => act(() => lang.set(code)) };
}

describe("ShopPage", () => {
  it.each([
    ["no realm", null, 0],
    ["a realm no server is named after", "Frostmere", 1],
  ])("%s shows the empty shop", async (_, realm, requests) => {
    answerCatalogue();
    renderShop({ realm });
    await flush();
    expect(document.body.textContent).toContain("Товаров пока нет");
    expect(calls("shop_catalogue")).toHaveLength(requests);
  });

  it("asks once more for the matched server and keeps it for later loads", async () => {
    answerCatalogue();
    renderShop({ realm: "ORVELLIN" });
    await flush();
    expect(calls("shop_catalogue").map((c) => c.args.server)).toEqual([null, "orv-x5"]);
    expect(cards()).toEqual(["item-11", "item-12", "item-13"]);
    click(byText(document, "button", "Ездовые"));
    await flush();
    expect(calls("shop_catalogue").map((c) => c.args.server)).toEqual([null, "orv-x5", "orv-x5"]);
    expect(calls("shop_catalogue").at(-1)!.args.query).toMatchObject({ category: "mounts", page: 1 });
  });

  it("shows the signed-out block without asking the site", async () => {
    answerCatalogue();
    renderShop({ signedIn: false });
    await flush();
    expect(document.body.textContent).toContain("Магазин открыт после входа");
    expect(calls("shop_catalogue")).toHaveLength(0);
    expect(calls("top_up_terms")).toHaveLength(0);
  });

  it("appends the next page, restarts at page 1 for a filter, and a language change on page 3 holds no doubles", async () => {
    answerCatalogue(5);
    const view = renderShop();
    await flush();
    click(byText(document, "button", "Показать ещё"));
    await flush();
    click(byText(document, "button", "Показать ещё"));
    await flush();
    expect(cards()).toEqual(["item-11", "item-12", "item-13", "item-21", "item-22", "item-23", "item-31", "item-32", "item-33"]);

    view.language("en");
    await flush();
    expect(calls("shop_catalogue").at(-1)!.args).toMatchObject({ lang: "en-US", query: { page: 1 } });
    expect(cards()).toEqual(["item-11", "item-12", "item-13"]);

    click(byText(document, "button", "Show more"));
    await flush();
    click(byText(document, '[role="switch"]', "On sale"));
    await flush();
    expect(calls("shop_catalogue").at(-1)!.args.query).toMatchObject({ discounted: true, page: 1 });
    expect(cards()).toEqual(["item-11", "item-12", "item-13"]);
  });

  it("sends one search 300 ms after the last key, trimmed, and none for spaces around the same words", async () => {
    vi.useFakeTimers();
    answerCatalogue();
    renderShop();
    await flush();
    const field = document.querySelector('input[type="search"]') as HTMLInputElement;
    const type = (text: string) =>
      act(() => {
        const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
        set.call(field, text);
        field.dispatchEvent(new Event("input", { bubbles: true }));
      });
    const before = calls("shop_catalogue").length;
    for (const text of ["д", "др", "дра", " дракон "]) {
      type(text);
      act(() => vi.advanceTimersByTime(SEARCH_DEBOUNCE_MS - 50));
    }
    expect(calls("shop_catalogue")).toHaveLength(before);
    act(() => vi.advanceTimersByTime(60));
    await flush();
    expect(calls("shop_catalogue").slice(before).map((c) => (c.args.query as { search: string }).search)).toEqual(["дракон"]);
    type("дракон  ");
    act(() => vi.advanceTimersByTime(SEARCH_DEBOUNCE_MS * 2));
    await flush();
    expect(calls("shop_catalogue")).toHaveLength(before + 1);
  });

  it("shows the offer banner only while no filter is set", async () => {
    answerCatalogue();
    renderShop();
    await flush();
    expect(document.querySelector("[data-offer]")).not.toBeNull();
    click(byText(document, '[role="switch"]', "Хватает монет"));
    await flush();
    expect(document.querySelector("[data-offer]")).toBeNull();
    click(byText(document, '[role="switch"]', "Хватает монет"));
    click(byText(document, "button", "Ездовые"));
    await flush();
    expect(document.querySelector("[data-offer]")).toBeNull();
  });

  it("drops a superseded catalogue reply", async () => {
    let release: (v: unknown) => void = () => undefined;
    fake().answers.set("shop_catalogue", (a) => {
      const q = a.query as { category: string };
      if (q.category === "") return new Promise((r) => (release = r));
      return ok(page("orv-x5", [item(7)], 1, 1));
    });
    renderShop();
    await flush();
    // The first load is still out; the reply to the second must not be overwritten by it.
    fake().answers.set("shop_catalogue", () => ok(page("orv-x5", [item(7)], 1, 1)));
    release(ok(page("jade-x3", [item(1)], 1, 1)));
    await flush();
    expect(cards()).toEqual(["item-7"]);
  });

  it("shows the balance rounded down with the coin name, reloading it on focus; the latest reply counts", async () => {
    answerCatalogue();
    const answers: ((v: unknown) => void)[] = [];
    fake().answers.set("top_up_terms", () => new Promise((r) => answers.push(r)));
    renderShop();
    await flush();
    act(() => void window.dispatchEvent(new Event("focus")));
    expect(calls("top_up_terms")).toHaveLength(2);
    answers[1](ok({ balance: 1234.9, coin_name: "монет" }));
    await flush();
    answers[0](ok({ balance: 5, coin_name: "монет" }));
    await flush();
    expect(document.querySelector("[data-balance]")!.textContent).toMatch(/Баланс\s1\s234 монет/);
  });
});

describe("ModelViewer", () => {
  const wyrm = item(15, { model_kind: "creature", model_display_id: 28890 });
  const open = () => {
    const view = render(<ModelViewer item={wyrm} />);
    click(byText(view.el, "button", "3D-модель"));
    return view.el.querySelector("iframe") as HTMLIFrameElement;
  };
  const post = (data: unknown, origin: string, source: Window | null) =>
    act(() => void window.dispatchEvent(new MessageEvent("message", { data, origin, source })));
  const state = () => document.querySelector("[data-model-viewer]")!.getAttribute("data-model-viewer");

  it("counts only its frame's message from the site with the model source", async () => {
    const frame = open();
    expect(frame.className).toContain("invisible");
    post({ source: "orvellin-model", state: "ready" }, "https://evil.example", frame.contentWindow);
    post({ source: "orvellin-model", state: "ready" }, siteBase, window);
    post({ source: "other", state: "ready" }, siteBase, frame.contentWindow);
    post({ source: "orvellin-model", state: "loaded" }, siteBase, frame.contentWindow);
    expect(state()).toBe("waiting");
    post({ source: "orvellin-model", state: "ready" }, siteBase, frame.contentWindow);
    expect(state()).toBe("ready");
    expect(frame.className).not.toContain("invisible");
  });

  it("gives the model up after 12 s of silence, for good", () => {
    vi.useFakeTimers();
    open();
    act(() => vi.advanceTimersByTime(MODEL_GIVE_UP_MS));
    expect(state()).toBe("failed");
    expect(document.querySelector("iframe")).toBeNull();
    expect(byText(document, "button", "3D-модель")).toBeUndefined();
  });

  it("encodes the display id as one query value", () => {
    const view = render(<ModelViewer item={item(1, { model_kind: "helm", model_display_id: "5&kind=item#x" })} />);
    click(byText(view.el, "button", "3D-модель"));
    const src = new URL(view.el.querySelector("iframe")!.src);
    expect(src.origin + src.pathname).toBe(`${siteBase}/embed/model`);
    expect([...src.searchParams]).toEqual([
      ["kind", "helm"],
      ["id", "5&kind=item#x"],
    ]);
  });

  it("offers no model for another kind or without a display id", () => {
    for (const extra of [{ model_kind: "pet", model_display_id: 3 }, { model_kind: "item", model_display_id: null }]) {
      const view = render(<ModelViewer item={item(1, extra)} />);
      expect(view.el.querySelector('[role="group"]')).toBeNull();
    }
  });
});

const details = (extra: Partial<ItemDetails> = {}): ItemDetails => ({
  item: item(15, { price: 250 }),
  characters: [
    { char_id: 7001, char_name: "Эйлин", level: 80 },
    { char_id: 7002, char_name: "Борвик", level: 62 },
  ],
  balance: 1000,
  purchasable: true,
  similar_items: [],
  ...extra,
});
const confirmButton = () => document.querySelector("[data-confirm]") as HTMLButtonElement;

describe("BuyDialog", () => {
  const open = (onClose = vi.fn(), onSpent = vi.fn(), opensAt: string | null = null) =>
    render(<BuyDialog item={item(15)} server="orv-x5" opensAt={opensAt} coin="монет" onClose={onClose} onSpent={onSpent} />);

  it("shows the shortfall rounded up and keeps the confirm disabled", async () => {
    fake().answers.set("shop_item", () => ok(details({ balance: 100.4 })));
    open();
    await flush();
    expect(document.querySelector("[data-short]")!.textContent).toBe("Не хватает 150 монет");
    expect(confirmButton().disabled).toBe(true);
  });

  it.each([
    ["not purchasable", { purchasable: false }, null, "Сервер ещё не открыт"],
    ["not purchasable, opening later", { purchasable: false }, "2999-01-01T00:00:00Z", "Сервер ещё не открыт"],
    ["purchasable, opening later", {}, "2999-01-01T00:00:00Z", "Сервер ещё не открыт"],
    ["purchasable and open", {}, "2000-01-01T00:00:00Z", "нет персонажей"],
  ])("without characters, %s", async (_, extra, opensAt, text) => {
    fake().answers.set("shop_item", () => ok(details({ characters: [], ...extra })));
    open(vi.fn(), vi.fn(), opensAt);
    await flush();
    expect(document.querySelector('[data-dialog="buy"]')!.textContent).toContain(text);
    expect(confirmButton().disabled).toBe(true);
  });

  it("buys for the chosen character by numbers, cannot be closed meanwhile, and ends bought", async () => {
    fake().answers.set("shop_item", () => ok(details()));
    let answer: (v: unknown) => void = () => undefined;
    fake().answers.set("buy_item", () => new Promise((r) => (answer = r)));
    const onClose = vi.fn();
    const onSpent = vi.fn();
    open(onClose, onSpent);
    await flush();
    click(byText(document, "label", "Борвик")!.querySelector("input"));
    click(confirmButton());
    expect(calls("buy_item").map((c) => c.args)).toEqual([{ lang: "ru-RU", server: "orv-x5", item: 15, character: 7002 }]);
    press("Escape");
    click(document.querySelector('[data-modal-backdrop]'));
    expect(onClose).not.toHaveBeenCalled();
    answer(ok(null));
    await flush();
    expect(document.body.textContent).toContain("Покупка совершена");
    expect(document.body.textContent).toContain("персонажа Борвик");
    expect(onSpent).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["a failure", () => Promise.reject("сайт не ответил, но покупка могла пройти"), "покупка могла пройти"],
    ["signed out", () => ({ state: "signed_out" }), "Магазин открыт после входа"],
  ])("after %s shows the text, reloads the details and tells the balance to reload", async (_, reply, text) => {
    fake().answers.set("shop_item", () => ok(details()));
    fake().answers.set("buy_item", reply);
    const onSpent = vi.fn();
    open(vi.fn(), onSpent);
    await flush();
    click(confirmButton());
    await flush();
    expect(document.querySelector('[role="alert"]')!.textContent).toContain(text);
    expect(calls("shop_item")).toHaveLength(2);
    expect(onSpent).toHaveBeenCalledTimes(1);
    expect(confirmButton().disabled).toBe(false);
  });
});

describe("GiftDialog", () => {
  const typeInto = (el: Element, text: string) =>
    act(() => {
      const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
      Object.getOwnPropertyDescriptor(proto, "value")!.set!.call(el, text);
      el.dispatchEvent(new Event("input", { bubbles: true }));
    });

  it.each([
    [0, "Тарвин, Уровень 80"],
    [14, "Тарвин, Уровень 80"],
    [8, "Тарвин, Маг, Уровень 80"],
  ])("a recipient of class %s reads %s", async (cls, line) => {
    fake().answers.set("shop_item", () => ok(details()));
    fake().answers.set("gift_recipient", () => ok({ recipient: { id: 9001, name: "Тарвин", class: cls, level: 80 } }));
    render(<GiftDialog item={item(15)} server="orv-x5" coin="монет" onClose={vi.fn()} onSpent={vi.fn()} />);
    await flush();
    typeInto(document.querySelector("#gift-name")!, "Тарвин");
    click(byText(document, "button", "Найти"));
    await flush();
    expect(document.querySelector("[data-recipient]")!.textContent).toBe(line);
  });

  it("forgets the recipient on typing and sends the gift by numbers with the words as typed", async () => {
    fake().answers.set("shop_item", () => ok(details()));
    fake().answers.set("gift_recipient", () => ok({ recipient: { id: 9001, name: "Тарвин", class: 8, level: 80 } }));
    fake().answers.set("gift_item", () => ok(null));
    const onSpent = vi.fn();
    render(<GiftDialog item={item(15)} server="orv-x5" coin="монет" onClose={vi.fn()} onSpent={onSpent} />);
    await flush();
    const name = document.querySelector("#gift-name") as HTMLInputElement;
    expect(name.maxLength).toBe(50);
    typeInto(name, " Тарвин ");
    click(byText(document, "button", "Найти"));
    await flush();
    expect(calls("gift_recipient")[0].args).toEqual({ lang: "ru-RU", server: "orv-x5", name: " Тарвин " });
    typeInto(name, "Тарви");
    expect(document.querySelector("[data-recipient]")).toBeNull();
    expect(confirmButton().disabled).toBe(true);
    typeInto(name, "Тарвин");
    click(byText(document, "button", "Найти"));
    await flush();
    const words = document.querySelector("#gift-words") as HTMLTextAreaElement;
    expect(words.maxLength).toBe(200);
    typeInto(words, " С днём рождения! ");
    click(confirmButton());
    await flush();
    expect(calls("gift_item")[0].args).toEqual({ lang: "ru-RU", server: "orv-x5", item: 15, character: 9001, words: " С днём рождения! " });
    expect(document.body.textContent).toContain("Подарок отправлен");
    expect(onSpent).toHaveBeenCalledTimes(1);
  });
});

describe("ShopItemPage", () => {
  it("with a shortfall disables Buy and Gift and offers the top-up; similar items are three", async () => {
    fake().answers.set("shop_item", () => ok(details({ item: item(16, { price: 2400.2 }), similar_items: [item(1), item(2), item(3), item(4)] })));
    const onTopUp = vi.fn();
    render(
      <ShopItemPage item={item(16)} server="orv-x5" terms={{ balance: 1200, coin_name: "монет" }} onOpen={vi.fn()} onTopUp={onTopUp} onSpent={vi.fn()} />,
    );
    await flush();
    expect(document.querySelector("[data-short]")!.textContent).toMatch(/^Не хватает 1\s201 монет/);
    expect(byText(document, "button", "Купить")!.hasAttribute("disabled")).toBe(true);
    expect(byText(document, "button", "Подарить")!.hasAttribute("disabled")).toBe(true);
    click(byText(document.querySelector("[data-short]")!, "button", "Пополнить"));
    expect(onTopUp).toHaveBeenCalledTimes(1);
    expect(document.querySelectorAll("[data-item-card]")).toHaveLength(3);
  });

  it("shows the description as text with its line breaks", async () => {
    fake().answers.set("shop_item", () => ok(details({ item: item(16, { description: "<b>первая</b>\nвторая" }) })));
    render(<ShopItemPage item={item(16)} server="orv-x5" terms={null} onOpen={vi.fn()} onTopUp={vi.fn()} onSpent={vi.fn()} />);
    await flush();
    const p = byText(document, "p", "первая")!;
    expect(p.textContent).toBe("<b>первая</b>\nвторая");
    expect(p.querySelector("b")).toBeNull();
    expect(p.className).toContain("whitespace-pre-line");
  });
});
