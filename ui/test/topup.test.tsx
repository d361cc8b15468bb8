import { act, useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { I18nProvider } from "../src/i18n/I18nProvider";
import { quote, roundCents } from "../src/shop/quote";
import { methodName, TopUpDialog, watchTiming } from "../src/shop/TopUpDialog";
import { VotePage } from "../src/shop/VotePage";
import { siteBase } from "../src/config";
import type { TopUpTerms } from "../src/shop/model";
import { fake } from "./fakeBridge";
import { render as renderOnce } from "./render";
import { byText, calls, click, flush } from "./screenFixture";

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

const ok = (data: unknown) => ({ state: "ok", data });
const terms = (extra: Partial<TopUpTerms> = {}): TopUpTerms => ({
  limits: { min: 100, max: 50000, step: 50 },
  bonus_tiers: [
    { min: 1000, max: 4999, percent: 10 },
    { min: 5000, max: 50000, percent: 15 },
  ],
  first_bonus: { percent: 5, min_coins: 0, max_coins: 0 },
  coin_rate: 1,
  coin_name: "монет",
  default_coins: 1000,
  payment_methods: [
    { id: "wata", description: "Карты" },
    { id: "cryptocloud", description: "Крипта", coin_rate: 0.012, currency: "USD" },
  ],
  quick_amounts: [500, 1000, 5000],
  balance: 200,
  ...extra,
});

describe("quote", () => {
  it.each([
    ["a 10 % tier and a 5 % first bonus on amount plus volume", terms(), 1000, undefined, { volumeBonus: 100, firstBonus: 55, total: 1155 }],
    ["the volume bonus is truncated", terms(), 1005, undefined, { volumeBonus: 100 }],
    ["the first tier in the site's order wins", terms({ bonus_tiers: [{ min: 0, max: 9999, percent: 3 }, { min: 1000, max: 2000, percent: 50 }] }), 1000, undefined, { tierPercent: 3 }],
    ["min_coins 0 still needs one coin", terms({ bonus_tiers: [], first_bonus: { percent: 50, min_coins: 0, max_coins: 0 } }), 0, undefined, { firstBonus: 0 }],
    ["min_coins counts amount plus volume bonus", terms({ first_bonus: { percent: 10, min_coins: 1100, max_coins: 0 } }), 1000, undefined, { firstBonus: 110 }],
    ["max_coins caps the first bonus", terms({ first_bonus: { percent: 50, min_coins: 0, max_coins: 30 } }), 1000, undefined, { firstBonus: 30 }],
    ["max_coins 0 is no cap", terms({ first_bonus: { percent: 50, min_coins: 0, max_coins: 0 } }), 1000, undefined, { firstBonus: 550 }],
    ["the method's own rate and currency", terms(), 1000, { id: "x", coin_rate: 0.012, currency: "USD" }, { price: 12, currency: "USD" }],
    ["else the terms' rate and RUB", terms({ coin_rate: 1.5 }), 1000, { id: "x" }, { price: 1500, currency: "RUB" }],
    ["a price of 1.005 gives 1.01", terms({ coin_rate: 1.005, limits: { min: 1, max: 10, step: 1 } }), 1, undefined, { price: 1.01, valid: true }],
    ["an amount of 0 is invalid", terms(), 0, undefined, { valid: false }],
    ["above the maximum is invalid", terms(), 50050, undefined, { valid: false }],
    ["off the step is invalid", terms(), 1020, undefined, { valid: false }],
    ["on the step and in the limits is valid", terms(), 1050, undefined, { valid: true }],
  ])("%s", (_, t, amount, method, expected) => {
    expect(quote(t, amount, method)).toMatchObject(expected);
  });

  it("rounds cents half away from zero", () => {
    expect([roundCents(2.675), roundCents(0.125), roundCents(-1.005), roundCents(3)]).toEqual([2.68, 0.13, -1.01, 3]);
  });

  it("names known methods and upper-cases the rest", () => {
    expect([methodName("cryptocloud"), methodName("paritypay"), methodName("qiwi")]).toEqual(["Trybit", "ParityPay", "QIWI"]);
  });
});

// The dialog under a shop page that holds the terms and reloads them through the fake.
function renderDialog(initial: TopUpTerms) {
  const reloads = { count: 0 };
  function Harness() {
    const [held, setHeld] = useState(initial);
    const refresh = () => {
      reloads.count++;
      fake().answers.has("top_up_terms") &&
        Promise.resolve(fake().answers.get("top_up_terms")!({})).then((r) => setHeld((r as { data: TopUpTerms }).data));
    };
    return (
      <I18nProvider preference="ru">
        <TopUpDialog terms={held} onRefresh={refresh} onClose={() => undefined} />
      </I18nProvider>
    );
  }
  render(<Harness />);
  return reloads;
}
const amountField = () => document.querySelector("#topup-amount") as HTMLInputElement;
const payButton = () => document.querySelector("[data-pay]") as HTMLButtonElement;
const type = (text: string) =>
  act(() => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(amountField(), text);
    amountField().dispatchEvent(new Event("input", { bubbles: true }));
  });
const result = () => document.querySelector("[data-topup-result]")?.getAttribute("data-topup-result");

describe("TopUpDialog", () => {
  it("keeps digits only, at most nine, and disables Pay for an amount out of the rule", () => {
    renderDialog(terms());
    expect(amountField().value).toBe("1000");
    expect(payButton().disabled).toBe(false);
    for (const bad of ["0", "50050", "1020"]) {
      type(bad);
      expect([bad, payButton().disabled, amountField().getAttribute("aria-invalid")]).toEqual([bad, true, "true"]);
    }
    expect((document.querySelector("[data-rule]") as HTMLElement).style.color).toBe("rgb(var(--ui-brass))");
    type("12a3-4567890123");
    expect(amountField().value).toBe("123456789");
  });

  it("shows the quote of the amount and the quick amounts with their tier", () => {
    renderDialog(terms());
    expect(document.querySelector("[data-total]")!.textContent).toMatch(/^1\s155 монет$/);
    const quick = [...document.querySelectorAll("[aria-pressed]")].map((b) => [b.textContent, b.getAttribute("aria-pressed")]);
    expect(quick).toEqual([
      ["500", "false"],
      ["1\u00a0000+10%", "true"],
      ["5\u00a0000+15%", "false"],
    ]);
    click(byText(document, "label", "Trybit")!.querySelector("input"));
    expect(document.querySelector("[data-summary] [data-price]")!.textContent).toMatch(/12.*\$|\$.*12/);
  });

  it("opens the payment window, and when it closes watches the balance until the coins arrive", async () => {
    vi.useFakeTimers();
    let closeWindow: (v: unknown) => void = () => undefined;
    fake().answers.set("top_up", () => ok("https://pay.example.org/c/1"));
    fake().answers.set("show_payment", () => new Promise((r) => (closeWindow = r)));
    let balance = 200;
    fake().answers.set("top_up_terms", () => ok(terms({ balance })));
    const reloads = renderDialog(terms());
    click(payButton());
    await flush();
    expect(calls("top_up")[0].args).toEqual({ coins: 1000, method: "wata" });
    expect(calls("show_payment")[0].args).toEqual({ url: "https://pay.example.org/c/1" });
    expect(result()).toBe("window");
    closeWindow(null);
    await flush();
    expect(result()).toBe("closed");
    expect(reloads.count).toBe(1);
    await act(async () => void vi.advanceTimersByTime(watchTiming.everyMs * 2));
    await flush();
    expect(reloads.count).toBe(3);
    balance = 1355;
    await act(async () => void vi.advanceTimersByTime(watchTiming.everyMs));
    await flush();
    expect(result()).toBe("credited");
    expect(document.body.textContent).toMatch(/Сейчас на счёте 1\s355 монет/);
    const after = reloads.count;
    await act(async () => void vi.advanceTimersByTime(watchTiming.everyMs * 10));
    expect(reloads.count).toBe(after);
  });

  it("gives the watch up after 25 reloads, leaving the closed view with another try", async () => {
    vi.useFakeTimers();
    fake().answers.set("top_up", () => ok("https://pay.example.org/c/1"));
    fake().answers.set("show_payment", () => null);
    fake().answers.set("top_up_terms", () => ok(terms()));
    const reloads = renderDialog(terms());
    click(payButton());
    await flush();
    for (let i = 0; i < 40; i++) await act(async () => void vi.advanceTimersByTime(watchTiming.everyMs));
    expect(reloads.count).toBe(watchTiming.reloads);
    expect(result()).toBe("closed");
    click(byText(document, "button", "Оплатить ещё раз"));
    await flush();
    expect(calls("show_payment")).toHaveLength(2);
  });

  it.each([
    ["without methods the site's checkout opens in the browser", terms({ payment_methods: [] }), undefined, `${siteBase}/dashboard/donate/checkout?coins=1000`],
    ["a payment window that cannot open falls back to the browser silently", terms(), "окно оплаты не открылось: нет окна", "https://pay.example.org/c/2"],
  ])("%s", async (_, t, windowFails, opened) => {
    fake().answers.set("top_up", () => ok("https://pay.example.org/c/2"));
    fake().answers.set("show_payment", () => Promise.reject(windowFails));
    renderDialog(t);
    click(payButton());
    await vi.waitFor(() => expect(result()).toBe("browser"));
    expect(calls("plugin:opener|open_url").map((c) => c.args.url)).toEqual([opened]);
    expect(result()).toBe("browser");
    expect(document.querySelector('[role="alert"]')).toBeNull();
  });

  it("switching to the browser is not undone by the closing window's answer", async () => {
    let closeWindow: (v: unknown) => void = () => undefined;
    fake().answers.set("top_up", () => ok("https://pay.example.org/c/3"));
    fake().answers.set("show_payment", () => new Promise((r) => (closeWindow = r)));
    fake().answers.set("close_payment", () => {
      closeWindow(null);
      return null;
    });
    const reloads = renderDialog(terms());
    click(payButton());
    await flush();
    click(byText(document, "button", "Открыть в браузере"));
    await flush();
    expect(calls("plugin:opener|open_url").map((c) => c.args.url)).toEqual(["https://pay.example.org/c/3"]);
    expect(calls("close_payment")).toHaveLength(1);
    expect(result()).toBe("browser");
    expect(reloads.count).toBe(0);
  });

  it.each([
    ["signed out", () => ({ state: "signed_out" }), "Магазин открыт после входа"],
    ["a failure", () => Promise.reject("платёжная система не дала страницу оплаты"), "платёжная система не дала страницу оплаты"],
  ])("%s keeps the form filled in with the text", async (_, reply, text) => {
    fake().answers.set("top_up", reply);
    renderDialog(terms());
    type("2500");
    click(payButton());
    await flush();
    expect(document.querySelector('[role="alert"]')!.textContent).toBe(text);
    expect(amountField().value).toBe("2500");
    expect(calls("show_payment")).toHaveLength(0);
  });
});

describe("VotePage", () => {
  const platforms = [
    { id: 2, name: "Рейтинг MMO", description: "", url: "https://b.example/vote" },
    { id: 1, name: "TopServers", description: "Голос раз в сутки", url: "https://a.example/vote" },
  ];
  function renderVote(signedIn: boolean) {
    const set = { lang: (_: string) => undefined as void, signedIn: (_: boolean) => undefined as void };
    function Harness() {
      const [pref, setPref] = useState("ru");
      const [s, setS] = useState(signedIn);
      set.lang = setPref;
      set.signedIn = setS;
      return (
        <I18nProvider preference={pref}>
          <VotePage signedIn={s} onSignIn={() => undefined} />
        </I18nProvider>
      );
    }
    render(<Harness />);
    return set;
  }

  it("lists the platforms in the order received and opens one in the browser", async () => {
    fake().answers.set("vote_pages", () => ok({ platforms }));
    renderVote(true);
    await flush();
    const cards = [...document.querySelectorAll("[data-platform]")];
    expect(cards.map((c) => c.querySelector("h3")!.textContent)).toEqual(["Рейтинг MMO", "TopServers"]);
    expect(cards[0].querySelectorAll("p")).toHaveLength(0);
    const button = cards[1].querySelector("button")!;
    expect(button.getAttribute("aria-label")).toBe("Проголосовать на TopServers");
    click(button);
    await flush();
    expect(calls("plugin:opener|open_url").map((c) => c.args.url)).toEqual(["https://a.example/vote"]);
    expect(document.querySelectorAll("ol li")).toHaveLength(3);
  });

  it("asks nothing while signed out, switches to the sign-in block on a sign-out, and reloads for a language", async () => {
    fake().answers.set("vote_pages", () => ok({ platforms }));
    const set = renderVote(false);
    await flush();
    expect(document.body.textContent).toContain("Голосование открыто после входа");
    expect(calls("vote_pages")).toHaveLength(0);
    act(() => set.signedIn(true));
    await flush();
    act(() => set.lang("fr"));
    await flush();
    expect(calls("vote_pages").map((c) => c.args.lang)).toEqual(["ru-RU", "fr-FR"]);
    act(() => set.signedIn(false));
    await flush();
    expect(document.body.textContent).toContain("Se connecter");
    expect(calls("vote_pages")).toHaveLength(2);
  });

  it("shows a failure with a retry", async () => {
    fake().answers.set("vote_pages", () => Promise.reject("сетевая ошибка: нет связи"));
    renderVote(true);
    await flush();
    expect(document.body.textContent).toContain("сетевая ошибка: нет связи");
    fake().answers.set("vote_pages", () => ok({ platforms: [] }));
    click(byText(document, "button", "Повторить"));
    await flush();
    expect(document.body.textContent).toContain("Площадки для голосования пока не добавлены");
  });
});
