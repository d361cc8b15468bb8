#!/usr/bin/env python3
"""The shop, the coin top-up and the vote view in the real window, signed in against the loopback account
service, with the site API fake behind the core's signed site commands."""
import copy
import json
import os
import sys
import time

sys.dont_write_bytecode = True  # the shared client lives in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ui_support import Run, check, click, layout, sign_in, site, site_log, scenario_main  # noqa: E402

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures")
WORLD = os.path.join(FIXTURES, "site.json")
NBSP = "return document.querySelector(arguments[0])?.textContent.replace(/\\s/g, ' ') ?? ''"


def type_into(d, selector, text):
    """Types into a field the way React hears it: the value through the native setter, then an input event."""
    ok = d.sync("const [sel, text] = arguments; const el = document.querySelector(sel); if (!el) return false;"
                "const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;"
                "Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, text);"
                "el.dispatchEvent(new Event('input', {bubbles: true})); return true;", selector, text)
    check(ok, "typed into " + selector)


def text_of(d, selector):
    return d.sync(NBSP, selector)


def requests(d, method, path):
    return [r for r in site_log(d) if r["method"] == method and r["path"] == path]


def shop(r, shots, world):
    d = r.d
    click(d, "nav button", "Магазин")
    d.wait_for("return document.querySelector('[data-item-card=\"frost-wyrm\"]')", "the catalogue of the realm's server")
    d.wait_for("return document.querySelector('[data-balance]')", "the balance")
    check(text_of(d, "[data-balance]") == "Баланс 1 200 монет", "the balance in coins: " + text_of(d, "[data-balance]"))
    asked = [x["path"] for x in site_log(d) if x["path"].startswith("shop")]
    check(asked == ["shop", "shop/orvellin-x5"], "a first reply for another server brings one more call: " + str(asked))
    cards = d.sync("return [...document.querySelectorAll('[data-grid] [data-item-card]')].map(e => e.dataset.itemCard)")
    check(cards == [i["slug"] for i in world["shop/orvellin-x5"]["body"]["items"]], "the matched server's items")
    check(d.sync("return !!document.querySelector('[data-offer=\"frost-wyrm\"]')"), "the special offer banner")
    r.screenshot(shots, "shop-ru")

    # An item above the balance.
    click(d, "[data-grid] [data-item-card=\"ember-drake\"]")
    d.wait_for("return document.querySelector('[data-item-page=\"ember-drake\"] [data-short]')", "the shortfall")
    check(text_of(d, "[data-short] span") == "Не хватает 1 200 монет", "the shortfall reads " + text_of(d, "[data-short] span"))
    disabled = d.sync("return ['Купить', 'Подарить'].map(t => [...document.querySelectorAll('[data-item-page] button')]"
                      ".find(b => b.textContent === t)?.disabled)")
    check(disabled == [True, True], "Buy and Gift are disabled with a shortfall")
    click(d, "button", "Назад")
    d.wait_for("return !document.querySelector('[data-item-page]')", "back to the catalogue")

    # An item the player can pay for: its page, the gift dialog, then a purchase.
    click(d, "[data-grid] [data-item-card=\"frost-wyrm\"]")
    d.wait_for("return document.querySelectorAll('[data-item-page=\"frost-wyrm\"] [data-item-card]').length === 3",
               "the item page with three similar items")
    r.screenshot(shots, "shop-item-ru")

    click(d, "[data-item-page] button", "Подарить")
    d.wait_for("return document.querySelector('[data-dialog=\"gift\"][data-phase=\"ready\"]')", "the gift dialog")
    type_into(d, "#gift-name", "Тарвин")
    click(d, "[role=dialog] button", "Найти")
    d.wait_for("return document.querySelector('[data-recipient]')", "the recipient found")
    check(text_of(d, "[data-recipient]") == "Тарвин, Маг, Уровень 80", "the recipient's line")
    found = requests(d, "GET", "shop/orvellin-x5/gift/recipient")
    check(len(found) == 1 and "name=" in found[0]["query"], "the recipient was looked up by name")
    type_into(d, "#gift-words", "С праздником!")
    r.screenshot(shots, "shop-gift-ru")
    click(d, "[role=dialog] [aria-label=\"Закрыть\"]")
    d.wait_for("return !document.querySelector('[role=dialog]')", "the gift dialog closes")

    # The purchase lowers the balance that the next terms reload reads.
    after = copy.deepcopy(world["donate"])
    after["body"]["balance"] = 300
    site(d, "POST shop/orvellin-x5/15/purchase", {"body": {"message": "ok"}, "then": {"donate": after}})
    click(d, "[data-item-page] button", "Купить")
    d.wait_for("return document.querySelector('[data-dialog=\"buy\"][data-phase=\"choosing\"]')", "the buy dialog")
    r.screenshot(shots, "shop-buy-ru")
    click(d, "[data-confirm]")
    d.wait_for("return document.body.innerText.includes('Покупка совершена')", "the purchase went through")
    bought = requests(d, "POST", "shop/orvellin-x5/15/purchase")
    check([b["body"] for b in bought] == [{"character_id": 7001}], "the purchase reached the site: " + str(bought))
    d.wait_for("return document.querySelector('[data-balance]')?.textContent.replace(/\\s/g, ' ') === 'Баланс 300 монет'",
               "the balance reloaded after the purchase")
    check(True, "the balance reloaded after the purchase")
    click(d, "[role=dialog] button", "Готово")
    site(d, "donate", world["donate"])


def top_up(r, shots, world):
    d = r.d
    d.sync("window.dispatchEvent(new Event('focus'))")
    d.wait_for("return document.querySelector('[data-balance]')?.textContent.replace(/\\s/g, ' ') === 'Баланс 1 200 монет'",
               "the balance back at 1200")
    click(d, "[data-shop] > div button", "Пополнить")
    d.wait_for("return document.querySelector('[data-topup-form]')", "the top-up form")
    check(text_of(d, "[data-total]") == "1 102 монет", "1000 coins, 5 % for the volume, 5 % first bonus on 1050: " + text_of(d, "[data-total]"))
    r.screenshot(shots, "topup-ru")
    before = len(r.opened())
    click(d, "[data-pay]")
    d.wait_for("return document.querySelector('[data-topup-result]')", "a result view")
    paid = requests(d, "POST", "donate")
    check([p["body"] for p in paid] == [{"coins": 1000, "payment_method": "wata"}], "the top-up reached the site")
    url = world["POST donate"]["body"]["redirect_url"]
    credited = copy.deepcopy(world["donate"])
    credited["body"]["balance"] = 2355
    if d.sync("return document.querySelector('[data-topup-result]').dataset.topupResult") == "window":
        check("Оплата открыта в отдельном окне" in d.sync("return document.body.innerText"), "the payment window's view")
        r.screenshot(shots, "topup-window-ru")
        check(d.invoke("close_payment")["ok"], "close_payment")
        d.wait_for("return document.querySelector('[data-topup-result=\"closed\"]')", "the closed view")
        check("Окно оплаты закрыто" in d.sync("return document.body.innerText"), "closing the window gives pay.closed")
        # The watch reloads the balance every 5 s.
        site(d, "donate", credited)
    else:
        # Without a payment window in the core the page takes the browser, silently.
        d.wait_for("return document.querySelector('[data-topup-result=\"browser\"]')", "the browser view")
        check(not d.sync("return document.querySelector('[role=dialog] [role=alert]')"), "no message for the fallback")
        check(r.opened()[before:] == ["url " + url], "the payment page went to the browser")
        r.screenshot(shots, "topup-browser-ru")
        # In the browser case the balance reloads when the window regains focus.
        site(d, "donate", credited)
        d.sync("window.dispatchEvent(new Event('focus'))")
    d.wait_for("return document.querySelector('[data-topup-result=\"credited\"]')", "the coins credited")
    check("Сейчас на счёте 2 355 монет" in d.sync("return document.body.innerText.replace(/\\s/g, ' ')"),
          "the credited view names the balance")
    r.screenshot(shots, "topup-credited-ru")
    click(d, "[role=dialog] button", "Готово")


def vote(r, shots, world):
    d = r.d
    click(d, "nav button", "Голосование")
    d.wait_for("return document.querySelectorAll('[data-platform]').length === 2", "the vote cards")
    names = d.sync("return [...document.querySelectorAll('[data-platform] h3')].map(e => e.textContent)")
    check(names == [p["name"] for p in world["vote"]["body"]["platforms"]], "the cards in the order received")
    r.screenshot(shots, "vote-ru")
    before = len(r.opened())
    click(d, "[aria-label=\"Проголосовать на TopServers\"]")
    want = "url " + world["vote"]["body"]["platforms"][0]["url"]
    deadline = time.time() + 30
    while r.opened()[before:] != [want] and time.time() < deadline:
        time.sleep(0.1)
    check(r.opened()[before:] == [want], "the vote page's address reached the opener")


def scenarios(binary, tmp, shots):
    with open(WORLD) as f:
        world = json.load(f)
    r = Run(binary, tmp, "ru_RU.UTF-8", catalog=os.path.join(FIXTURES, "catalog.json"), site=WORLD)
    try:
        layout(r.d)
        click(r.d, "nav button", "Магазин")
        r.d.wait_for("return document.body.innerText.includes('Магазин открыт после входа')", "the signed-out shop")
        check(not site_log(r.d), "nothing reaches the site while signed out")
        sign_in(r)
        layout(r.d)
        shop(r, shots, world)
        top_up(r, shots, world)
        vote(r, shots, world)
    finally:
        r.close()


def main():
    return scenario_main("orv-ui-shop-", scenarios)


if __name__ == "__main__":
    sys.exit(main())
