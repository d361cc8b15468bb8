#!/usr/bin/env python3
"""The main screen's dialogs and the addons view in the real window: an install through the install
dialog from loopback mirrors, paused and resumed on the game page and uninstalled from its menu, settings
that survive a restart, clearing partial downloads, an automatic launcher update whose installer is badly
signed, and an addon installed and removed against a loopback list."""
import json
import os
import sys
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ui_support import (WATCH_JOB, Run, check, check_job_seen, check_mirror_files, click, layout,  # noqa: E402
                        scenario_main)

CATALOG = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures", "catalog.json")
SET_VALUE = ("const [sel, v] = arguments; const el = document.querySelector(sel);"
             "Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, v);"
             "el.dispatchEvent(new Event('input', {bubbles: true})); return el.value;")


def until(cond, what, seconds=60):
    deadline = time.time() + seconds
    while time.time() < deadline:
        if cond():
            check(True, what)
            return
        time.sleep(0.1)
    check(False, what)


def toast(d, text):
    d.wait_for(f"return [...document.querySelectorAll('[role=\"status\"]')].some(e => e.textContent.includes({json.dumps(text)}))",
               "the toast " + text)


def open_install(r, shots):
    d = r.d
    click(d, "[data-main-button]")
    d.wait_for("return document.querySelector('[data-install-dialog]')", "the install dialog")
    d.wait_for("const b = document.querySelector('[data-install-start]'); return b && !b.disabled", "the disk check")
    space = d.sync("return document.querySelector('[data-space]').getAttribute('data-space')")
    r.screenshot(shots, f"install-dialog-{space}")
    return space


def install_and_settings(binary, tmp, shots):
    r = Run(binary, tmp, "ru_RU.UTF-8", catalog=CATALOG, extra_env={"ORV_TEST_MIRROR": "mop"})
    home = r.home
    d = r.d
    try:
        layout(d)
        # The default game first: its dialog only for the picture, then Cancel.
        spaces = {open_install(r, shots)}
        click(d, "[role=\"dialog\"] footer button", "Отмена")
        d.wait_for("return !document.querySelector('[data-install-dialog]')", "Cancel closes the install dialog")

        click(d, "[role=\"radio\"]", "Mistvale")
        d.wait_for("return document.querySelector('[data-backdrop=\"mop\"]')", "Mistvale is active")
        spaces.add(open_install(r, shots))
        root = d.invoke("default_install_root", {"gameId": "mop"})["value"]
        check(d.sync("return document.getElementById('install-folder').value") == root, "the proposed folder is the core's")
        tiles = d.sync("return [...document.querySelectorAll('[data-stat-tile]')].map(e => e.lastChild.textContent)")
        check(tiles[0].startswith("~60") and tiles[1] != "—" and tiles[2] != "—", f"real disk figures: {tiles}")
        d.sync(WATCH_JOB)
        click(d, "[data-install-start]")
        d.wait_for("return !document.querySelector('[data-install-dialog]')", "Start closes the dialog")
        until(lambda: d.invoke("get_settings")["value"]["install_paths"].get("mop") == root, "start_job carried the folder")
        # Paused and resumed from the page while the files arrive from the loopback mirrors.
        d.wait_for("return parseFloat(document.querySelector('[data-progress-panel=\"downloading\"] [data-percent]')?.textContent) > 0",
                   "the download's percent")
        click(d, "[data-action=\"job\"] button", "Пауза")
        d.wait_for("return document.querySelector('[data-progress-panel] span')?.textContent === 'Пауза' && "
                   "[...document.querySelectorAll('[data-action=\"job\"] button')].some(b => b.textContent.includes('Продолжить'))",
                   "the page shows the pause")
        check(d.invoke("game_status", {"gameId": "mop"})["value"]["busy"], "the paused job is still the game's")
        r.screenshot(shots, "game-paused")
        click(d, "[data-action=\"job\"] button", "Продолжить")
        d.wait_for("return document.querySelector('[data-progress-panel] span')?.textContent !== 'Пауза'", "the job resumes")
        toast(d, "Загрузка завершена — можно играть")
        d.wait_for("return document.querySelector('[data-main-button=\"action.play\"]')", "Play after the install")
        seen = check_job_seen(d)
        check(any(label == "Пауза" for _, _, label in seen), f"the pause in what the page showed: {seen}")
        status = d.invoke("game_status", {"gameId": "mop"})["value"]
        check(status["installed"] and status["ours"] and not status["busy"], f"the game is installed: {status}")
        check_mirror_files(d, root)
        check(True, "install dialogs seen with space " + ", ".join(sorted(spaces)))

        # Partial downloads in the game's folder, cleared from the storage tab.
        os.makedirs(os.path.join(root, "Data"), exist_ok=True)
        part = os.path.join(root, "Data", "common.MPQ.orvpart")
        with open(part, "wb") as f:
            f.write(b"\0" * (3 * 1024 * 1024))
        click(d, "[aria-label=\"Настройки\"]")
        d.wait_for("return document.querySelector('[data-settings-panel=\"download\"]')", "the settings dialog")
        d.sync(SET_VALUE, "#settings-connections", "24")
        d.sync(SET_VALUE, "#settings-speed", "2048")
        check(d.sync("return document.querySelector('[data-connections-value]').textContent") == "24", "the slider's value shows")
        r.screenshot(shots, "settings-download")
        for tab in ["game", "notifications", "storage", "about"]:
            click(d, f"[data-settings-tab=\"{tab}\"]")
            d.wait_for(f"return document.querySelector('[data-settings-panel=\"{tab}\"]')", "the tab " + tab)
            if tab == "game":
                click(d, "[role=\"group\"] button", "Закрыть лаунчер")
            if tab == "storage":
                click(d, "[data-clear-partials=\"mop\"]")
                toast(d, "Освобождено 3,0 МБ незавершённых загрузок")
                check(not os.path.exists(part), "the partial file is gone")
            if tab == "about":
                d.wait_for("return document.querySelector('[data-logs]')", "the logs folder")
            r.screenshot(shots, f"settings-{tab}")
        click(d, "[data-settings-save]")
        toast(d, "Настройки сохранены")
        d.wait_for("return !document.querySelector('[data-settings-panel]')", "Save closes the dialog")

        # The launcher's own install goes from the game menu, after the player confirms.
        click(d, "[aria-label=\"Меню игры\"]")
        click(d, "[role=\"menuitem\"]", "Удалить игру")
        d.wait_for("return document.querySelector('[role=\"dialog\"]')?.textContent.includes('Удалить «Mistvale»?')",
                   "the uninstall confirmation")
        click(d, "[role=\"dialog\"] footer button", "Удалить")
        toast(d, "Игра удалена")
        d.wait_for("return document.querySelector('[data-main-button=\"action.install\"]')", "Install after the uninstall")
        check_mirror_files(d, root, present=False)
        check("mop" not in d.invoke("get_settings")["value"]["install_paths"], "the game's folder is forgotten")
        check(not d.invoke("game_status", {"gameId": "mop"})["value"]["installed"], "the core has it uninstalled")
    finally:
        r.close()

    r = Run(binary, tmp, "ru_RU.UTF-8", catalog=CATALOG, home=home)
    try:
        layout(r.d)
        s = r.d.invoke("get_settings")["value"]
        check(s["max_connections"] == 24 and s["speed_limit_kib"] == 2048 and s["close_on_launch"], "the saved settings survive a restart")
        click(r.d, "[aria-label=\"Настройки\"]")
        r.d.wait_for("return document.getElementById('settings-connections')?.value === '24'", "the dialog shows the stored value")
    finally:
        r.close()


def launcher_update(binary, tmp, shots):
    r = Run(binary, tmp, "ru_RU.UTF-8", catalog=CATALOG, extra_env={"ORV_TEST_UPDATE": "1"})
    d = r.d
    try:
        d.wait_for("return document.querySelector('[data-update-dialog=\"auto\"]')", "the update offer in automatic mode")
        d.wait_for("return /^\\d+%$/.test(document.querySelector('[data-update-percent]')?.textContent ?? '')", "the download's percent")
        r.screenshot(shots, "update-downloading")
        check("Быстрее загрузка.\nНовые настройки." in d.sync("return document.querySelector('[data-update-notes]').innerText"),
              "the notes keep their line breaks")
        check(d.sync("return document.querySelector('[data-update-dialog=\"auto\"]')?.getAttribute('data-phase')") == "downloading",
              "the picture shows the download")
        toast(d, "Не удалось обновить лаунчер")
        d.wait_for("return !document.querySelector('[data-update-dialog]')", "the failed automatic update closes its dialog")
    finally:
        r.close()


def addons(binary, tmp, shots):
    r = Run(binary, tmp, "ru_RU.UTF-8", catalog=CATALOG, extra_env={"ORV_TEST_ADDONS": "1"})
    d = r.d
    try:
        layout(d)
        client = os.path.join(r.home, "Games", "duskfall")
        os.makedirs(client)
        open(os.path.join(client, "Emf.exe"), "wb").close()
        s = d.invoke("get_settings")["value"]
        s["install_paths"] = {"duskfall": client}
        check(d.invoke("set_settings", {"settings": s})["ok"], "the client's folder is recorded")
        click(d, "nav button", "Аддоны")
        d.wait_for("return document.querySelectorAll('[data-addon-row]').length === 3", "the listed addons")
        check("Подобраны под клиент 7.2.1" in d.sync("return document.querySelector('[data-addons-note]').textContent"),
              "the client is located")
        r.screenshot(shots, "addons-view")
        click(d, "[data-addon-row=\"bosscore\"] button", "BossCore")
        d.wait_for("return document.querySelector('[data-addon-detail=\"bosscore\"]')", "the detail dialog")
        check("Боссы" in d.sync("return document.querySelector('[role=\"dialog\"] header').textContent"), "the category eyebrow")
        r.screenshot(shots, "addon-detail")
        d.sync("window.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape'}))")
        d.wait_for("return !document.querySelector('[data-addon-detail]')", "Escape closes the detail")

        # Every status the row shows, in order.
        d.sync("window.__seen = []; const row = document.querySelector('[data-addon-row=\"bagsort\"]');"
               "new MutationObserver(() => { const s = row.querySelector('[data-addon-status]')?.textContent ?? '';"
               " if (window.__seen.at(-1) !== s) window.__seen.push(s); }).observe(row, {subtree: true, childList: true, characterData: true});")
        click(d, "[aria-label=\"Установить BagSort\"]")
        d.wait_for("return document.querySelector('[data-addon-row=\"bagsort\"] [data-addon-actions=\"installed\"]')", "BagSort installed")
        toast(d, "Готово. Аддоны включаются в игре")
        seen = [s for s in d.sync("return window.__seen") if s]
        percents = [i for i, s in enumerate(seen) if s.endswith("%")]
        check(percents and int(seen[percents[0]].rstrip("%")) < 100, f"a percent while the archive arrives: {seen}")
        check("Устанавливаем…" in seen[percents[-1]:], f"then the working label: {seen}")
        folder = os.path.join(client, "Interface", "AddOns", "BagSort")
        check(os.path.isfile(os.path.join(folder, "BagSort.toc")), "the addon is in the client's AddOns folder")
        click(d, "[aria-label=\"Удалить BagSort\"]")
        d.wait_for("return document.querySelector('[aria-label=\"Установить BagSort\"]')", "BagSort removed")
        check(not os.path.exists(folder), "its folder is gone")
    finally:
        r.close()


def scenarios(binary, tmp, shots):
    install_and_settings(binary, tmp, shots)
    launcher_update(binary, tmp, shots)
    addons(binary, tmp, shots)


def main():
    return scenario_main("orv-ui-dialogs-", scenarios)


if __name__ == "__main__":
    sys.exit(main())
