#!/usr/bin/env python3
"""Drives the launcher's real page through WebKitWebDriver, one start per scenario: the page under its
content security policy, the core behind the commands, events, the opener's scopes, clicks inside a drag
region, the engine language following the system's, and screenshots of what the player sees."""
import json
import os
import re
import shutil
import sys
import tempfile

sys.dont_write_bytecode = True  # the shared client lives in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "shell"))
from webdriver_e2e import check  # noqa: E402
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ui_support import CYRILLIC, WATCH_JOB, Run, check_job_seen, check_mirror_files, click, layout  # noqa: E402


def page_and_core(r, shots):
    d = r.d
    check(d.sync("return location.href") == "app://localhost/index.html", "the page comes from the app's origin")
    check(d.sync("return getComputedStyle(document.body).backgroundColor") == "rgb(22, 23, 29)",
          "the page's own style sheet applies under the policy")
    check(d.sync("return [...document.styleSheets].some(s => s.href && s.href.startsWith('app://localhost/assets/')"
                 " && s.cssRules.length > 0)"), "the page's own style sheet loads")
    check(d.sync("return document.getElementById('root').childElementCount") > 0, "the page's own script runs")
    sizes = d.run_async(
        "const done = arguments[arguments.length - 1];"
        "Promise.all(['/images/backdrop.webp', '/images/news/arena.webp', '/icons/duskfall.svg', '/icons/rimefall.png']"
        ".map(src => new Promise(ok => { const i = new Image(); i.onload = () => ok([i.naturalWidth, i.naturalHeight]);"
        " i.onerror = () => ok(null); i.src = src; }))).then(done);")
    check(sizes == [[1536, 2000], [2600, 1425], [176, 176], [290, 290]], "the embedded pictures decode at their sizes")
    check(d.sync("return navigator.language") == "ru-RU", "the engine's language follows the system locale")
    # Without a reachable catalog the core falls back to its built-in one, and the screen comes up.
    d.wait_for("return document.querySelector('[data-face=\"layout\"]')", "the main screen of the built-in catalog")
    check("Главная" in d.sync("return document.body.innerText"), "the main screen speaks Russian")

    s = d.invoke("get_settings")
    check(s["ok"] and s["value"]["ui_language"] == "auto", "get_settings reaches the core")

    got = d.run_async(
        "const done = arguments[arguments.length - 1];"
        "window.__ORV__.listen('addons://progress', e => done(e.payload))"
        ".then(() => window.__ORV__.invoke('test_emit', {event: 'addons://progress',"
        " payload: {id: 'dbm', downloaded: 5, total: 10}}));")
    check(got == {"id": "dbm", "downloaded": 5, "total": 10}, "an event emitted by the core arrives")

    refused = d.invoke("plugin:opener|open_url", {"url": "file:///etc/passwd"})
    check(not refused["ok"], "a file: address is refused by the opener")
    check(d.invoke("plugin:opener|open_url", {"url": "https://orvellin.net/news"})["ok"], "an https address opens")
    check(r.opened() == ["url https://orvellin.net/news"], "only the https address reached the opener")
    picked = d.invoke("plugin:dialog|open", {"options": {"directory": True, "multiple": False, "title": "x"}})
    check(picked == {"ok": True, "value": r.folder}, "the folder picker answers from the test")

    d.sync("const bar = document.createElement('div'); bar.id = 'test-bar'; bar.setAttribute('data-orv-drag-region', '');"
           "bar.style.cssText = 'position:fixed;top:0;left:0;right:0;height:56px;z-index:999;background:#333';"
           "const b = document.createElement('button'); b.id = 'in-bar'; b.textContent = 'press';"
           "b.style.cssText = 'margin:12px 200px;padding:6px 12px';"
           "b.addEventListener('click', () => { window.__clicked = (window.__clicked || 0) + 1; });"
           "bar.appendChild(b); document.body.appendChild(bar);")
    el = d.call("POST", f"/session/{d.sid}/element", {"using": "css selector", "value": "#in-bar"})
    eid = next(iter(el.values()))
    d.call("POST", f"/session/{d.sid}/element/{eid}/click", {})
    d.wait_for("return window.__clicked === 1", "the click on a button inside a drag region")
    check(True, "a button inside a drag region clicks")
    d.sync("document.getElementById('test-bar').remove()")


def start_install(d):
    """Starts the install of the active game from its install dialog; gives the folder it proposed."""
    click(d, "[data-main-button]")
    d.wait_for("const b = document.querySelector('[data-install-start]'); return b && !b.disabled", "the install dialog")
    root = d.sync("return document.getElementById('install-folder').value")
    click(d, "[data-install-start]")
    return root


def fixture_views(r, shots):
    d = r.d
    layout(d)
    check(d.sync("return !!document.querySelector('[role=\"radiogroup\"][data-compact]')"), "three games: a compact rail")
    check(d.sync("return document.querySelector('[role=\"radio\"][aria-checked=\"true\"] .sr-only').textContent")
          .startswith("Duskfall"), "the catalog's default game is active")
    d.wait_for("return document.querySelector('[data-carousel]')", "the news from the catalog")
    check(d.sync("return getComputedStyle(document.documentElement).getPropertyValue('--ui-accent').trim()")
          == "155 107 214", "the active game's accent is on the page root")
    check("Установить" in d.sync("return document.querySelector('[data-main-button]').textContent"),
          "a game that is not installed offers the install")
    r.screenshot(shots, "home-ru")

    click(d, "nav button", "Игры")
    d.wait_for("return document.querySelectorAll('[data-game-card]').length === 3", "the games grid")
    r.screenshot(shots, "games-ru")
    click(d, "[data-game-card=\"mop\"]")
    d.wait_for("return document.querySelector('[data-view=\"home\"]') && "
               "document.querySelector('[data-backdrop=\"mop\"]')", "the card opens its game on the home view")
    r.screenshot(shots, "game-not-installed-ru")

    # An install from the loopback mirrors cancelled from the page on the way: its note, and the install
    # offered again.
    start_install(d)
    d.wait_for("return parseFloat(document.querySelector('[data-progress-panel=\"downloading\"] [data-percent]')?.textContent) > 0",
               "the download's percent")
    click(d, "[data-action=\"job\"] [aria-label=\"Отменить\"]")
    d.wait_for("return document.querySelector('[data-job-note=\"cancelled\"]') && "
               "document.querySelector('[data-main-button=\"action.install\"]')", "the cancelled note above the install")
    check(not d.invoke("game_status", {"gameId": "mop"})["value"]["busy"], "the cancelled job is over")
    r.screenshot(shots, "game-cancelled-ru")

    # Then the whole install, through the dialog again: what the page shows of it.
    d.sync(WATCH_JOB)
    root = start_install(d)
    d.wait_for("return document.querySelector('[data-progress-panel=\"planning\"]')", "the planning panel")
    d.wait_for("return parseFloat(document.querySelector('[data-progress-panel=\"downloading\"] [data-percent]')?.textContent) > 0",
               "the download's percent")
    shown = d.sync("return [document.querySelector('[data-percent]')?.textContent ?? '',"
                   " document.querySelector('[role=\"radio\"][aria-checked=\"true\"]').title]")
    check(re.fullmatch(r"\d{1,3}\.\d%", shown[0]) is not None, f"the percent with one decimal: {shown[0]}")
    check(f"Загружается, {int(float(shown[0].rstrip('%')))}%" in shown[1], f"the tab reads the job's percent: {shown}")
    r.screenshot(shots, "game-installing-ru")

    d.wait_for("return document.body.innerText.includes('Загрузка завершена — можно играть')", "the finished toast")
    d.wait_for("return document.querySelector('[data-main-button=\"action.play\"]')", "Play after the finish")
    check_job_seen(d)
    status = d.invoke("game_status", {"gameId": "mop"})["value"]
    check(status["installed"] and status["ours"] and not status["busy"] and status["installedVersion"] == "5.4.8",
          f"the core has the game installed: {status}")
    check_mirror_files(d, root)
    r.screenshot(shots, "game-installed-ru")

    click(d, "[aria-label=\"Меню игры\"]")
    d.wait_for("return document.querySelectorAll('[role=\"menuitem\"]').length === 3", "the game menu")
    check("Удалить игру" in d.sync("return document.querySelector('[role=\"menu\"]').innerText"),
          "a client the launcher installed can be deleted")
    r.screenshot(shots, "game-menu-ru")
    d.sync("window.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape'}))")
    d.wait_for("return !document.querySelector('[role=\"menu\"]')", "Escape closes the game menu")


def foreign_client(binary, tmp, home, catalog):
    """A client the launcher did not install, recorded for the default game: after a restart the page
    offers to forget it, not to delete it."""
    folder = os.path.join(home, "Games", "duskfall")
    os.makedirs(folder)
    open(os.path.join(folder, "Emf.exe"), "wb").close()
    stored = os.path.join(home, "data", "com.orvellin.launcher", "settings.json")
    with open(stored) as f:
        settings = json.load(f)
    settings["install_paths"]["duskfall"] = folder
    with open(stored, "w") as f:
        json.dump(settings, f)
    r = Run(binary, tmp, "ru_RU.UTF-8", catalog=catalog, home=home)
    try:
        d = r.d
        layout(d)
        click(d, "[role=\"radio\"]", "Duskfall")
        d.wait_for("return document.querySelector('[data-backdrop=\"duskfall\"]') && "
                   "document.querySelector('[data-main-button=\"action.play\"]')", "Play for the recorded client")
        click(d, "[aria-label=\"Меню игры\"]")
        d.wait_for("return document.querySelectorAll('[role=\"menuitem\"]').length === 3", "the game menu")
        check("Убрать из лаунчера" in d.sync("return document.querySelector('[role=\"menu\"]').innerText"),
              "a client the launcher did not install is forgotten, not deleted")
    finally:
        r.close()


def english(binary, tmp, shots, catalog):
    r = Run(binary, tmp, "ru_RU.UTF-8", catalog=catalog)
    home = r.home
    try:
        layout(r.d)
        click(r.d, "[aria-haspopup=\"menu\"][aria-label^=\"Язык\"]")
        click(r.d, "[role=\"menuitemradio\"]", "English")
        r.d.wait_for("return document.body.innerText.includes('Not installed')", "the page in English")
        r.d.wait_for("return document.querySelector('[data-carousel]')", "the news")
        check(r.d.sync(CYRILLIC) == "", "no visible Cyrillic after English is picked")
        r.screenshot(shots, "home-en")
    finally:
        r.close()
    r = Run(binary, tmp, "ru_RU.UTF-8", catalog=catalog, home=home)
    try:
        layout(r.d)
        r.d.wait_for("return document.querySelector('[data-carousel]')", "the news")
        check(r.d.sync(CYRILLIC) == "", "no visible Cyrillic after a restart either")
    finally:
        r.close()


def main():
    if not os.environ.get("DISPLAY"):
        print("no display: skipped")
        return 77
    binary, shots = sys.argv[1], sys.argv[2]
    tmp = tempfile.mkdtemp(prefix="orv-ui-e2e-")
    try:
        r = Run(binary, tmp, "ru_RU.UTF-8")
        try:
            page_and_core(r, shots)
            r.screenshot(shots, "builtin-ru")
        finally:
            r.close()
        catalog = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures", "catalog.json")
        r = Run(binary, tmp, "ru_RU.UTF-8", catalog=catalog, extra_env={"ORV_TEST_MIRROR": "mop"})
        try:
            fixture_views(r, shots)
        finally:
            r.close()
        foreign_client(binary, tmp, r.home, catalog)
        english(binary, tmp, shots, catalog)
        # The last two: the player's own choice of language wins over the system's.
        for lang, pref, code, text in [("en_US.UTF-8", None, "en", "Home"), ("fr_FR.UTF-8", None, "fr", "Accueil"),
                                       ("ru_RU.UTF-8", "es", "es", "Inicio"), ("ru_RU.UTF-8", "ptBR", "pt", "Início")]:
            r = Run(binary, tmp, lang, pref)
            try:
                r.d.wait_for(f"return document.body.innerText.includes({json.dumps(text)})", text)
                check(True, f"under {lang} with the preference {pref} the page speaks {code}")
                r.screenshot(shots, f"builtin-{code}")
            finally:
                r.close()
        return 0
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
