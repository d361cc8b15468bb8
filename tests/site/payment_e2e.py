#!/usr/bin/env python3
"""Drives the payment window in the real window through WebKitWebDriver from the main page: a loopback
payment page probes for the bridge, frames the site's host, opens pop-ups and tries addresses it must
not reach, then goes back to the site; a redirect to the site, close_payment and a second payment."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "shell"))
from webdriver_e2e import WAIT, check, start_driver, stop_driver  # noqa: E402


def reports(log, what):
    out = []
    for target in log["pay"]:
        if not target.startswith("/report?"):
            continue
        q = urllib.parse.parse_qs(target.split("?", 1)[1])
        if q.get("what") == [what]:
            out.append(json.loads(q["v"][0]) if "v" in q else True)
    return out


def x_payment_windows():
    """Mapped X windows whose title names a loopback payment host, as the X server lists them."""
    out = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True, errors="replace").stdout
    return [line for line in out.splitlines() if "127.0.0.1" in line and "Orvellin" in line and "1x1" not in line]


def main():
    if not os.environ.get("DISPLAY"):
        print("no display: skipped")
        return 77
    binary = sys.argv[1]
    tmp = tempfile.mkdtemp(prefix="orv-pay-e2e-")
    run = os.path.join(tmp, "run")
    os.mkdir(run, 0o700)
    env = dict(os.environ, XDG_RUNTIME_DIR=run, XDG_DATA_HOME=os.path.join(tmp, "data"),
               XDG_CACHE_HOME=os.path.join(tmp, "cache"), XDG_CONFIG_HOME=os.path.join(tmp, "config"))
    driver_proc, d = start_driver(env)
    try:
        d.start(binary)
        d.wait_for("return location.href.startsWith('app://localhost/') && document.readyState === 'complete'"
                   " && !!window.__ORV__", "the app's page")

        def value(cmd, args=None):
            r = d.invoke(cmd, args)
            assert r["ok"], (cmd, r)
            return r["value"]

        def show(url):
            """Starts show_payment; its answer lands in window.__pay[n]."""
            return d.sync("window.__pay = window.__pay || []; const n = window.__pay.length; window.__pay.push(null);"
                          "window.__ORV__.invoke('show_payment', {url: arguments[0]}).then("
                          "  v => { window.__pay[n] = {ok: true, value: v}; }, e => { window.__pay[n] = {ok: false, error: e}; });"
                          "return n;", url)

        def answer(n, what):
            return d.wait_for("return window.__pay[%d]" % n, what)

        def windows():
            return {w["label"]: w for w in value("windows")}

        def wait_windows(cond, what):
            deadline = time.time() + WAIT
            while time.time() < deadline:
                w = windows()
                if cond(w):
                    return w
                time.sleep(0.1)
            raise AssertionError("timed out waiting for " + what + ": %r" % (windows(),))

        a = value("addresses")
        pay, site, plain = a["pay"], a["site"], a["plain"]

        # An address the HTTPS rule refuses opens nothing.
        n = show("http://pay.example/checkout")
        check(answer(n, "the refusal") == {"ok": False, "error": "небезопасный адрес (требуется HTTPS): http://pay.example/checkout"},
              "plain http to a public host is refused")

        probe = pay + "/probe.html?" + urllib.parse.urlencode({"site": site, "plain": plain})
        n = show(probe)
        deadline = time.time() + WAIT
        while len(reports(value("log"), "stayed")) < 4:
            if time.time() > deadline:
                raise AssertionError("the probe did not finish: %r" % (value("log"),))
            time.sleep(0.2)
        log = value("log")
        bridge = reports(log, "bridge")
        check(bridge == [{"orv": "undefined", "handlers": 0, "orvHandler": False, "asset": "refused"}],
              "the payment page finds no bridge, no handler and none of the app's files: %r" % (bridge,))
        check(reports(log, "framed") == [True] and "/frame.html" in log["site"],
              "a frame on the site's host loads and leaves the payment open")
        check(reports(log, "popups") == [{"allowed": True, "site": False}], "a pop-up elsewhere opens, one to the site does not")
        check("/popup" not in log["site"], "the site's pop-up never reached the site")
        check(reports(log, "stayed") == [plain + "/plain", "data:text/html,<p>data", "javascript:void(0)",
                                         "app://localhost/index.html"],
              "plain http, data:, javascript: and the app's scheme leave the page where it was")
        # The top frame is judged at its response, so a refused plain http page may have been asked for.
        print("the plain http host saw:", log["plain"])
        w = wait_windows(lambda w: "payment-0-popup-1" in w and reports(value("log"), "popup"), "the pop-up")
        check(w["payment-0"]["title"] == "127.0.0.1 · Orvellin" and w["payment-0"]["url"].startswith(probe.split("?")[0]),
              "the payment window shows the probe under its host's title: %r" % (w["payment-0"],))
        check(w["payment-0-popup-1"]["url"] == pay + "/popup.html", "the pop-up has a window of its own")
        check(d.sync("return window.__pay[%d]" % n) is None, "show_payment still waits")
        if shutil.which("xwininfo"):
            check(len(x_payment_windows()) >= 2, "the X server shows the payment window and its pop-up")

        value("release")
        check(answer(n, "the return to the site") == {"ok": True, "value": None}, "the site's host ends the payment with null")
        w = wait_windows(lambda w: set(w) == {"main"}, "only main")
        check("/return?paid=1" in value("log")["site"], "the return address was asked for, not shown")
        if shutil.which("xwininfo"):
            deadline = time.time() + WAIT
            while x_payment_windows() and time.time() < deadline:
                time.sleep(0.1)
            check(not x_payment_windows(), "no payment window stands on the X server")

        n = show(pay + "/redirect")
        check(answer(n, "the redirect") == {"ok": True, "value": None}, "a redirect to the site ends the payment")
        check("/return?via=redirect" in value("log")["site"], "the redirect led to the site")

        first = show(pay + "/popup.html")
        wait_windows(lambda w: "payment-2" in w, "payment-2")
        second = show(pay + "/popup.html")
        check(answer(first, "the first payment") == {"ok": True, "value": None}, "a second payment closes the first")
        w = wait_windows(lambda w: "payment-3" in w, "payment-3")
        check("payment-2" not in w, "payment-2 is gone")
        check(value("close_payment") is None, "close_payment answers null")
        check(answer(second, "the second payment") == {"ok": True, "value": None}, "close_payment ends the payment")
        wait_windows(lambda w: set(w) == {"main"}, "only main after close_payment")
        check(value("close_payment") is None and set(windows()) == {"main"}, "close_payment with none open keeps main")
        d.stop()
        return 0
    finally:
        stop_driver(driver_proc, d)
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
