"""What every WebDriver scenario of the launcher's page shares: one start of the launcher under a private
home, and small steps on the page."""
import base64
import hashlib
import json
import os
import shutil
import sys
import tempfile
import time
import urllib.request

sys.dont_write_bytecode = True  # the shared client lives in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "shell"))
from webdriver_e2e import check, start_driver, stop_driver  # noqa: E402,F401


SETTINGS = {"install_paths": {}, "last_game": None, "ui_language": "auto", "language": "ruRU", "max_connections": 8,
            "speed_limit_kib": 0, "minimize_on_launch": True, "close_on_launch": False, "close_to_tray": True,
            "auto_update_games": True, "keep_awake": True, "extra_launch_args": "", "notify_messages": True,
            "notify_requests": True}


class Run:
    """A WebKitWebDriver and one start of the launcher under a private home and the given locale."""

    def __init__(self, binary, tmp, lang, ui_language=None, catalog=None, home=None, site=None, extra_env=None):
        self.home = home or tempfile.mkdtemp(prefix=f"{lang}-", dir=tmp)
        if ui_language:
            data = os.path.join(self.home, "data", "com.orvellin.launcher")
            os.makedirs(data)
            with open(os.path.join(data, "settings.json"), "w") as f:
                json.dump(dict(SETTINGS, ui_language=ui_language), f)
        run = os.path.join(self.home, "run")
        os.makedirs(run, 0o700, exist_ok=True)
        self.opener_log = os.path.join(self.home, "opened.txt")
        self.folder = os.path.join(self.home, "Games")
        env = dict(os.environ, HOME=self.home, XDG_RUNTIME_DIR=run,
                   XDG_DATA_HOME=os.path.join(self.home, "data"), XDG_CACHE_HOME=os.path.join(self.home, "cache"),
                   XDG_CONFIG_HOME=os.path.join(self.home, "config"), LANG=lang, LANGUAGE="", LC_ALL="",
                   LC_MESSAGES="", ORV_TEST_OPENER_LOG=self.opener_log, ORV_TEST_FOLDER=self.folder,
                   # Refused on loopback at once: the core falls back to its built-in catalog.
                   ORVELLIN_CATALOG_URL="http://127.0.0.1:1/catalog.json")
        if catalog:
            # The test program serves this file from a loopback host that signs it.
            env["ORV_TEST_CATALOG_FILE"] = catalog
        if site is not None:
            # The signed-in world: loopback account service and site API, replies from this file (or none).
            env["ORV_TEST_SIGNED_IN_WORLD"] = "1"
            if site:
                env["ORV_TEST_SITE_FILE"] = site
        env.update(extra_env or {})
        self.proc, self.d = start_driver(env)
        self.d.start(binary)
        self.d.wait_for("return document.readyState === 'complete' && !!document.querySelector('[data-face]')",
                        "the page's first face")

    def screenshot(self, folder, name):
        # Two animation frames, so the picture holds what the last change drew.
        self.d.run_async("const done = arguments[arguments.length - 1];"
                         "requestAnimationFrame(() => requestAnimationFrame(() => done(true)));")
        png = base64.b64decode(self.d.call("GET", f"/session/{self.d.sid}/screenshot"))
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, name + ".png")
        with open(path, "wb") as f:
            f.write(png)
        check(png.startswith(b"\x89PNG"), "screenshot " + path)

    def opened(self):
        try:
            with open(self.opener_log) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def close(self):
        stop_driver(self.proc, self.d)


CYRILLIC = "return /[\u0400-\u04FF]/.test(document.body.innerText) ? document.body.innerText : ''"


def click(d, selector, text=None):
    """Clicks the first element matching `selector` (and holding `text`) through the page."""
    ok = d.sync("const [sel, text] = arguments;"
                "const el = [...document.querySelectorAll(sel)].find(e => text === null || e.textContent.includes(text));"
                "if (!el) return false; el.click(); return true;", selector, text)
    check(ok, f"found {selector} {text or ''}".strip())


def emit(d, event, payload):
    check(d.invoke("test_emit", {"event": event, "payload": payload})["ok"], "emitted " + event)


def layout(d):
    d.wait_for("return document.querySelector('[data-face=\"layout\"]') && "
               "document.querySelectorAll('[role=\"radio\"]').length === 3", "the main screen of the fixture catalog")


def sign_in(r):
    """Signs in to the loopback account service as the player does: the sign-in through the bridge, the
    address it opens followed as the browser would, then a reload, so the page starts signed in."""
    d = r.d
    before = len(r.opened())
    d.sync("window.__signIn = null; window.__ORV__.invoke('orvellin_id_sign_in')"
           ".then(v => { window.__signIn = {ok: true, value: v}; }, e => { window.__signIn = {ok: false, error: e}; });")
    deadline = time.time() + 60
    while True:
        urls = [line[4:] for line in r.opened()[before:] if line.startswith("url ") and "/authorize?" in line]
        if urls:
            break
        check(time.time() < deadline, "the sign-in opened the account service's address")
        time.sleep(0.1)
    with urllib.request.urlopen(urls[0], timeout=60) as reply:
        reply.read()
    done = d.wait_for("return window.__signIn", "the sign-in's answer")
    check(done["ok"] and done["value"]["displayName"], "signed in as " + str(done.get("value")))
    d.sync("location.reload()")
    d.wait_for("return document.readyState === 'complete' && !!document.querySelector('[data-face=\"layout\"]')",
               "the main screen after the reload")


def site(d, path, reply):
    """Scripts the site's reply for a path below /api/v1/: {"status", "body", "then": {path: reply}}."""
    check(d.invoke("test_site", {"path": path, "reply": reply})["ok"], "scripted the site's " + path)


def site_log(d):
    """What reached the site: [{method, path, query, body}], in order."""
    return d.invoke("test_site_log")["value"]


# The install job as the page shows it: every distinct "phase|percent|label" of the progress panel, in
# order, into window.__job (an empty entry while no panel is up).
WATCH_JOB = ("window.__job = []; const note = () => { const p = document.querySelector('[data-progress-panel]');"
             " const s = p ? [p.getAttribute('data-progress-panel'), p.querySelector('[data-percent]')?.textContent ?? '',"
             " p.querySelector('span').textContent].join('|') : '';"
             " if (window.__job.at(-1) !== s) window.__job.push(s); };"
             "new MutationObserver(note).observe(document.body, {subtree: true, childList: true, characterData: true,"
             " attributes: true, attributeFilter: ['data-progress-panel']}); note();")

PHASE_LABELS = {"planning": "Подготовка", "verifying": "Проверка файлов", "downloading": "Загрузка",
                "extracting": "Распаковка", "finalizing": "Завершение"}


def check_job_seen(d):
    """What the page showed of a real job: phases in the job's order under their own words (the pause's
    word while paused), percents within 0..100 that never go back, and some percent on the way."""
    seen = [s.split("|") for s in d.sync("return window.__job") if s]
    order = ["planning", "verifying", "downloading", "finalizing"]
    steps = [order.index(phase) for phase, _, _ in seen if phase in order]
    percents = [float(percent.rstrip("%")) for _, percent, _ in seen if percent]

    def verdict(ok, what):
        check(ok, what if ok else f"{what}: {seen}")

    verdict(all(phase in PHASE_LABELS and label in (PHASE_LABELS[phase], "Пауза") for phase, _, label in seen),
            "every phase under its own words")
    verdict(seen and seen[0][0] == "planning" and steps == sorted(steps), "the phases in the job's order")
    verdict(all(0 <= v <= 100 for v in percents), "no percent outside 0..100")
    verdict(percents == sorted(percents), "the percent never goes back")
    verdict(any(0 < v < 100 for v in percents), f"a percent on the way ({len(percents)} seen)")
    return seen


def check_mirror_files(d, root, present=True):
    """The mirrored game's files in `root`, each as the manifest has it (or none of them)."""
    for f in d.invoke("test_mirror_files")["value"]:
        path = os.path.join(root, f["path"])
        if not present:
            check(not os.path.exists(path), "gone: " + f["path"])
            continue
        with open(path, "rb") as fh:
            data = fh.read()
        check(len(data) == f["size"] and hashlib.sha256(data).hexdigest() == f["sha256"], "on disk as served: " + f["path"])


def scenario_main(prefix, scenarios):
    """A scenario script's entry: skipped (77) without a display; else scenarios(binary, tmp, shots) runs in a
    scratch folder that goes afterwards. The arguments are the test program and the screenshots folder."""
    if not os.environ.get("DISPLAY"):
        print("no display: skipped")
        return 77
    binary, shots = sys.argv[1], sys.argv[2]
    tmp = tempfile.mkdtemp(prefix=prefix)
    try:
        scenarios(binary, tmp, shots)
        return 0
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
