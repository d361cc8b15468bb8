#!/usr/bin/env python3
"""The social column in the real window, signed in against the loopback account service and site: the
friends of the site grouped by presence, a new message raising the badge, the chat with its exchange,
a friend request, the menus and dialogs, a sign-out with the site silent, and the one-time tray notice."""
import json
import os
import sys
import time

sys.dont_write_bytecode = True  # the shared client lives in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ui_support import Run, check, click, emit, layout, sign_in, site, site_log, scenario_main  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
CATALOG = os.path.join(HERE, "fixtures", "catalog.json")
SITE = os.path.join(HERE, "fixtures", "social.json")


def type_into(d, selector, value):
    ok = d.sync("const [sel, value] = arguments; const el = document.querySelector(sel); if (!el) return false;"
                "Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, value);"
                "el.dispatchEvent(new Event('input', {bubbles: true})); return true;", selector, value)
    check(ok, "typed into " + selector)


def escape(d):
    d.sync("window.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape'}))")


def requests(d, method, path):
    return [rq for rq in site_log(d) if rq["method"] == method and rq["path"] == path]


def toasts(d):
    return d.invoke("test_toasts")["value"]


def wait_toasts(d, count):
    deadline = time.time() + 60
    while len(toasts(d)) < count:
        check(time.time() < deadline, f"{count} notification(s) shown")
        time.sleep(0.1)
    return toasts(d)


def column_and_chat(r, shots):
    d = r.d
    layout(d)
    d.wait_for("return document.querySelector('[data-account=\"signed-out\"]')", "the signed-out account block")
    check("Войдите в аккаунт, чтобы видеть друзей" in d.sync(
        "return document.querySelector('[data-social-column]').innerText"), "signed out: the column asks for a sign-in")
    r.screenshot(shots, "social-signed-out")

    sign_in(r)
    layout(d)
    d.wait_for("return document.querySelectorAll('[data-social-column] [data-friend]').length === 5", "the site's friends")
    groups = d.sync("return [...document.querySelectorAll('[data-group]')].map(g => [g.dataset.group,"
                    " [...g.querySelectorAll('[data-friend]')].map(f => f.dataset.friend)])")
    check(groups == [["online", ["11", "15", "12", "13"]], ["offline", ["14"]]], f"grouped by presence: {groups}")
    check("Играет: Duskfall" in d.sync("return document.querySelector('[data-friend=\"11\"]').innerText"),
          "a friend's game by its catalog name")
    check(d.sync("return document.querySelector('[data-request=\"21\"]')?.innerText.includes('Евгений')"),
          "the incoming request")
    check(requests(d, "PUT", "friends/presence")[0]["body"]["state"] == "online", "the first sync says online")
    r.screenshot(shots, "social-signed-in")

    # A new message on the site: the next unread poll raises the badge.
    new = {"id": 103, "mine": False, "body": "Ты где? <b>Ждём</b>", "at": "2026-12-19T09:58:00Z"}
    site(d, "GET messages/11", {"body": {"messages": [new], "more": False}})
    site(d, "messages/unread", {"body": {"unread": {"11": 1}}})
    d.wait_for("return document.querySelector('[data-friend=\"11\"] [data-unread]')?.textContent === '1'",
               "the unread badge")
    site(d, "messages/unread", {"body": {"unread": {}}})
    site(d, "GET messages/11", {"body": {"messages": [{"id": 101, "mine": False, "body": "Привет! Идёшь вечером в рейд?",
                                                       "at": "2026-12-18T18:05:00Z"}, new], "more": False}})
    click(d, "[data-friend=\"11\"]")
    d.wait_for("return document.querySelector('[data-chat=\"11\"] [data-message=\"103\"]')", "the chat with the message")
    check(d.sync("return document.querySelectorAll('[data-message=\"103\"]').length") == 1, "the message shows once")
    check(d.sync("return document.querySelector('[data-message=\"103\"]').innerText").startswith("Ты где? <b>Ждём</b>"),
          "the site's text stays text")
    check(d.sync("return document.querySelector('[data-chat]').getAttribute('aria-label')") == "Переписка: Ария",
          "the chat is labelled with the friend")
    d.wait_for("return !document.querySelector('[data-friend=\"11\"] [data-unread]')", "the badge goes once seen")
    check(d.sync("return document.activeElement === document.querySelector('[data-chat] input')"),
          "the message field has the focus")

    type_into(d, "[data-chat] input", "  Иду!  ")
    click(d, "[data-chat] button[type=\"submit\"]")
    d.wait_for("return document.querySelector('[data-chat] [data-message=\"104\"]') &&"
               " document.querySelector('[data-chat] input').value === ''", "the reply in the log")
    sent = requests(d, "POST", "messages/11")
    check(len(sent) == 1 and sent[0]["body"]["body"] == "Иду!" and len(sent[0]["body"]["key"]) == 36,
          f"the reply reached the site once, trimmed, with its key: {sent}")
    r.screenshot(shots, "social-chat")
    escape(d)
    d.wait_for("return !document.querySelector('[data-chat]')", "Escape closes the chat")

    # The friend's context menu at the pointer.
    d.sync("const row = document.querySelector('[data-friend=\"12\"]'); const b = row.getBoundingClientRect();"
           "row.dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, cancelable: true,"
           " clientX: b.left + 40, clientY: b.top + b.height / 2}));")
    d.wait_for("return document.querySelector('[data-friend-menu]')", "the friend's menu")
    box = d.sync("const b = document.querySelector('[data-friend-menu]').getBoundingClientRect();"
                 "return [b.width, b.height, b.right <= innerWidth - 8, b.bottom <= innerHeight - 8]")
    check(box == [216, 172, True, True], f"the menu is 216 x 172 and inside the window: {box}")
    r.screenshot(shots, "social-context-menu")
    escape(d)
    d.wait_for("return !document.querySelector('[data-friend-menu]')", "Escape closes the friend's menu")

    # A friend request from the add dialog.
    click(d, "[data-social-column] button[aria-label=\"Добавить друга\"]")
    d.wait_for("return document.querySelector('[data-friend-dialog]')", "the friend dialog")
    type_into(d, "[data-friend-dialog] input", " Zoya#4242 ")
    click(d, "[data-friend-dialog] button[type=\"submit\"]")
    d.wait_for("return document.querySelector('[data-friend-dialog] [role=\"status\"]')?.innerText.includes('Zoya#4242')",
               "the request is sent")
    added = requests(d, "POST", "friends")
    check([rq["body"] for rq in added] == [{"orvtag": "Zoya#4242"}], f"one request with the trimmed tag: {added}")
    d.wait_for("return document.querySelector('[data-friend-dialog]').innerText.includes('Zoya#4242')"
               " && document.querySelectorAll('[data-friend-dialog] [aria-label^=\"Отозвать\"]').length === 2",
               "the new outgoing request")
    r.screenshot(shots, "social-friend-dialog")
    escape(d)

    # The account menu and the tag chooser.
    click(d, "[data-account=\"signed-in\"] > button")
    d.wait_for("return document.querySelectorAll('[data-account] [role=\"menuitemradio\"]').length === 4",
               "the account menu")
    r.screenshot(shots, "social-account-menu")
    click(d, "[data-account] [role=\"menuitem\"]", "Igrok#1001")
    d.wait_for("return document.querySelector('[data-tag-chooser=\"showing\"]')", "the tag chooser")
    r.screenshot(shots, "social-tag-chooser")
    escape(d)

    # A presence change is sent at once.
    click(d, "[data-account=\"signed-in\"] > button")
    click(d, "[data-account] [role=\"menuitemradio\"]", "Невидимка")
    d.wait_for("return document.querySelector('[data-account=\"signed-in\"] [data-presence=\"invisible\"]')",
               "the invisible dot")

    # Sign-out while the site stays silent: the offline sync is waited for a moment only.
    site(d, "PUT friends/presence", {"never_answer": True})
    click(d, "[data-account=\"signed-in\"] > button")
    click(d, "[data-account] [aria-label=\"Выйти из аккаунта Orvellin\"]")
    click(d, "[role=\"dialog\"] button", "Выйти")
    d.wait_for("return document.querySelector('[data-account=\"signed-out\"]')", "signed out with the site silent")
    states = [rq["body"]["state"] for rq in requests(d, "PUT", "friends/presence")]
    check("offline" in states, f"the sign-out told the site offline first: {states}")


def tray_notice(binary, tmp):
    r = Run(binary, tmp, "ru_RU.UTF-8", catalog=CATALOG)
    home = r.home
    try:
        layout(r.d)
        emit(r.d, "tray://hidden", None)
        shown = wait_toasts(r.d, 1)
        check(shown[0]["title"] == "Лаунчер работает в трее", f"the tray notice: {shown}")
        check(r.d.sync("return localStorage.getItem('tray-told')") == "1", "the notice is remembered")
        emit(r.d, "tray://hidden", None)
        r.d.invoke("get_settings")
        check(len(toasts(r.d)) == 1, "a second hide shows nothing")
    finally:
        r.close()
    r = Run(binary, tmp, "ru_RU.UTF-8", catalog=CATALOG, home=home)
    try:
        layout(r.d)
        emit(r.d, "tray://hidden", None)
        # The page handles the event before it answers any later call.
        r.d.invoke("get_settings")
        check(toasts(r.d) == [], "no tray notice after a restart")
    finally:
        r.close()


def scenarios(binary, tmp, shots):
    r = Run(binary, tmp, "ru_RU.UTF-8", catalog=CATALOG, site=SITE)
    try:
        column_and_chat(r, shots)
    finally:
        r.close()
    tray_notice(binary, tmp)


def main():
    return scenario_main("orv-ui-social-", scenarios)


if __name__ == "__main__":
    sys.exit(main())
