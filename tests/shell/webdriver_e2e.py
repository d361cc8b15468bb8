#!/usr/bin/env python3
"""Drives the real window through WebKitWebDriver: a command and its reply, an emitted event,
refused calls, a framed page that cannot use the bridge, the content security policy, the navigation lock, web storage across a restart and the hand-over of a
second start."""
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

DRIVER = "/usr/bin/WebKitWebDriver"
REFUSED = "вызов отклонён"  # the bridge's answer to a call it does not route
WAIT = 60  # generous: the first start of the web process can be slow on a loaded machine


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Driver:
    def __init__(self, port):
        self.base = f"http://127.0.0.1:{port}"
        self.sid = None

    def call(self, method, path, body=None, timeout=WAIT):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as r:
                return json.loads(r.read() or b"{}").get("value")
        except urllib.error.HTTPError as e:
            raise AssertionError(f"{method} {path}: {e.code} {e.read()[:500]!r}")

    def start(self, binary):
        caps = {"capabilities": {"alwaysMatch": {
            "browserName": "orvellin-test",
            "webkitgtk:browserOptions": {"binary": binary, "args": ["--automation"]}}}}
        self.sid = self.call("POST", "/session", caps)["sessionId"]

    def stop(self):
        if self.sid:
            self.call("DELETE", f"/session/{self.sid}")
            self.sid = None

    def sync(self, script, *args):
        return self.call("POST", f"/session/{self.sid}/execute/sync", {"script": script, "args": list(args)})

    def run_async(self, script, *args):
        return self.call("POST", f"/session/{self.sid}/execute/async", {"script": script, "args": list(args)})

    def invoke(self, cmd, args=None):
        return self.run_async(
            "const done = arguments[arguments.length - 1];"
            "window.__ORV__.invoke(arguments[0], arguments[1]).then("
            "  v => done({ok: true, value: v}), e => done({ok: false, error: e}));",
            cmd, args or {})

    def wait_for(self, script, what):
        deadline = time.time() + WAIT
        while time.time() < deadline:
            try:
                v = self.sync(script)
                if v:
                    return v
            except AssertionError:
                pass
            time.sleep(0.1)
        raise AssertionError("timed out waiting for " + what)


def start_driver(env):
    """Starts WebKitWebDriver with `env` on a free port; returns its process and a client once it is ready."""
    port = free_port()
    proc = subprocess.Popen([DRIVER, f"--port={port}"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)
    d = Driver(port)
    deadline = time.time() + WAIT
    while True:
        try:
            if d.call("GET", "/status", timeout=2).get("ready"):
                return proc, d
        except Exception:
            pass
        if time.time() > deadline:
            proc.kill()
            raise AssertionError("WebKitWebDriver did not start")
        time.sleep(0.1)


def stop_driver(proc, d):
    """Ends the session (if any) and the driver process, whatever state they are in."""
    try:
        d.stop()
    except Exception:
        pass
    proc.terminate()
    try:
        proc.wait(10)
    except subprocess.TimeoutExpired:
        proc.kill()


def check(cond, what):
    if not cond:
        raise AssertionError(what)
    print("ok:", what)


def main():
    if not os.environ.get("DISPLAY"):
        print("no display: skipped")
        return 77
    binary = sys.argv[1]
    tmp = tempfile.mkdtemp(prefix="orv-e2e-")
    run = os.path.join(tmp, "run")
    os.mkdir(run, 0o700)
    env = dict(os.environ, XDG_RUNTIME_DIR=run, XDG_DATA_HOME=os.path.join(tmp, "data"),
               XDG_CACHE_HOME=os.path.join(tmp, "cache"), XDG_CONFIG_HOME=os.path.join(tmp, "config"))
    driver_proc, d = start_driver(env)
    try:
        d.start(binary)
        d.wait_for("return location.href.startsWith('app://localhost/') && document.readyState === 'complete'"
                   " && !!window.__ORV__", "the app's page")

        r = d.invoke("echo", {"gameId": "duskfall", "n": [1, 2]})
        check(r == {"ok": True, "value": {"gameId": "duskfall", "n": [1, 2]}}, "a command answers with its value")

        check(d.invoke("plugin:app|version") == {"ok": True, "value": "1.0.16"}, "the version is 1.0.16")
        status = d.wait_for("const t = document.getElementById('status').textContent;"
                            "return t.startsWith('Orvellin 1') ? t : null", "the page's own call")
        check(status == "Orvellin 1.0.16", "the page's script reached the bridge")

        r = d.invoke("no_such_command")
        check(r == {"ok": False, "error": "команда no_such_command не найдена"}, "an unknown command is refused by name")
        r = d.invoke("plugin:window|set_size", {"width": 10})
        check(r == {"ok": False, "error": "команда plugin:window|set_size не разрешена окну main"},
              "a framework command outside the capability is refused")

        got = d.run_async(
            "const done = arguments[arguments.length - 1]; const got = [];"
            "window.__ORV__.listen('test://ping', e => { got.push(e.payload); if (got.length === 3) done(got); })"
            ".then(async () => { for (const i of [0, 1, 2]) await window.__ORV__.invoke('emit',"
            " {event: 'test://ping', payload: {i}}); });")
        check(got == [{"i": 0}, {"i": 1}, {"i": 2}], "emitted events arrive in order")

        csp = d.run_async(
            "const done = arguments[arguments.length - 1];"
            "document.addEventListener('securitypolicyviolation',"
            "  e => setTimeout(() => done({blocked: true, directive: e.violatedDirective, ran: !!window.__inlineRan}), 50),"
            "  {once: true});"
            "const s = document.createElement('script'); s.textContent = 'window.__inlineRan = true;';"
            "document.head.appendChild(s);"
            "setTimeout(() => done({blocked: false, ran: !!window.__inlineRan}), 5000);")
        check(csp["blocked"] and not csp["ran"] and csp["directive"].startswith("script-src"),
              "the content security policy blocks an inline script")

        # A loopback https frame inside the app page: its script finds no bridge, cannot reach the
        # page's, and a call it posts straight to the message handler (without the key) is refused.
        frame_url = d.invoke("frame_url")["value"]
        report = d.run_async(
            "const done = arguments[arguments.length - 1];"
            "window.addEventListener('message', e => { if (e.origin === new URL(arguments[0]).origin) done(e.data); });"
            "const f = document.createElement('iframe'); f.src = arguments[0]; document.body.appendChild(f);"
            "setTimeout(() => done('no report from the frame'), 30000);", frame_url)
        check(isinstance(report, dict), "the framed page ran its script: %r" % (report,))
        check(report["bridge"] is False and report["parent"] == "unreachable", "a frame gets no bridge")
        direct = report["direct"]
        check(direct == {"ok": False, "error": REFUSED},
              "a frame's own call to the handler is refused: %r" % (direct,))
        r = d.invoke("echo", {"after": "frame"})
        check(r == {"ok": True, "value": {"after": "frame"}}, "the top page's call still works beside the frame")

        for away in ["about:blank", "data:text/html,<title>away</title>"]:
            d.sync("window.__stay = false; setTimeout(() => { window.__stay = true; }, 1500);"
                   "location.href = arguments[0];", away)
            d.wait_for("return window.__stay === true", "the page to stay")
            check(d.sync("return location.href").startswith("app://localhost/"),
                  "the main window stays on its own origin: " + away.split(":")[0])

        d.sync("localStorage.setItem('orv-e2e', 'kept'); window.__second = null;"
               "window.__ORV__.listen('test://second-instance', e => { window.__second = e.payload; });")
        second = subprocess.run([binary, "--from-second"], env=env, timeout=WAIT,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        check(second.returncode == 0, "a second start exits with 0")
        args = d.wait_for("return window.__second", "the hand-over")
        check("--from-second" in args, "the running one got the second start's arguments")

        d.stop()
        d.start(binary)
        d.wait_for("return location.href.startsWith('app://localhost/') && document.readyState === 'complete'",
                   "the page after a restart")
        check(d.sync("return localStorage.getItem('orv-e2e')") == "kept", "web storage survives a restart")
        d.stop()
        return 0
    finally:
        stop_driver(driver_proc, d)
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
