#!/usr/bin/env python3
"""Drives a headless Chromium over its DevTools protocol for the end-to-end tests.

Reads one JSON command per line on standard input and answers each with one JSON line:
  {"op": "open", "url": U}        load U and wait for it to finish loading
  {"op": "state"}                 the page as a phone user sees it (scene label, buttons, banners)
  {"op": "click", "text": T}      a real mouse click in the middle of the button showing T
  {"op": "eval", "script": S}     the value of the script expression S (JSON-able)
  {"op": "wait", "until": C, "timeout_ms": N}
                                  the state once the script condition C over it (named s) holds,
                                  polled every 20 ms for at most N ms (30000 when not given)
  {"op": "viewport", "width": W, "height": H}
                                  the page's viewport W x H CSS pixels, one device pixel each
  {"op": "screenshot"}            {"png": base64 PNG of the viewport}, where the page draws
                                  nothing fully transparent (alpha 0)
  {"op": "pause_time"}            the page's clock stops: timers, animation frames and
                                  performance.now() wait for advance_time
  {"op": "advance_time", "ms": N} the page's clock moves on N ms, running what falls due
  {"op": "quit"}
Every wait is bounded; on any failure the answer is {"error": "..."}. The browser is
ended with the driver, however it ends.
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.request

import websocket

WAIT_S = 20

STATE_SCRIPT = """(() => {
  const texts = (selector) => Array.from(document.querySelectorAll(selector), (b) => b.textContent);
  const shown = (id) => {
    const e = document.getElementById(id);
    return e && !e.hidden ? e.textContent : null;
  };
  const label = document.getElementById('scene') || document.querySelector('.muted');
  const note = document.getElementById('note');
  return JSON.stringify({
    ready: document.readyState,
    url: location.href,
    scene: label ? label.textContent : null,
    scenes: texts('button.scene'),
    active_scenes: texts('button.scene.on'),
    cues: texts('button.cue'),
    lit: texts('button.cue.lit'),
    colors: Array.from(document.querySelectorAll('button.cue'), (b) => b.style.getPropertyValue('--c').trim()),
    cooling: Array.from(document.querySelectorAll('button.cue[data-cd]'), (b) => [b.textContent, b.dataset.cd]),
    sequences: texts('#seqs:not([hidden]) button.seq'),
    busy: texts('button.busy'),
    empty: texts('.empty'),
    paused: shown('paused'),
    connection: shown('conn'),
    conn: document.body ? document.body.dataset.conn || null : null,
    note: note ? note.textContent : null,
    body_text: document.body ? document.body.innerText : '',
    marker: window.lumettaTestMarker === undefined ? null : window.lumettaTestMarker,
    elements_inside_buttons: document.querySelectorAll('button *').length,
  });
})()"""

CENTER_SCRIPT = """((text) => {
  const button = Array.from(document.querySelectorAll('button')).find((b) => b.textContent === text);
  if (!button) return null;
  button.scrollIntoView({block: 'center'});
  const r = button.getBoundingClientRect();
  return JSON.stringify({x: r.left + r.width / 2, y: r.top + r.height / 2});
})"""


class Browser:
    def __init__(self):
        self.profile = tempfile.mkdtemp(prefix="lumetta-chromium-")
        self.process = subprocess.Popen(
            ["chromium", "--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
             "--disable-dev-shm-usage", "--user-data-dir=" + self.profile,
             "--remote-debugging-port=0", "--window-size=390,844",
             # Sounds start without a click, as in a broadcasting program's browser source;
             # colours as the files give them, for comparing pixels.
             "--autoplay-policy=no-user-gesture-required", "--force-color-profile=srgb",
             "about:blank"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            start_new_session=True)
        self.next_id = 0
        self.events = []
        self.navigations = 0  # main-frame navigations since the last open
        port = self._wait_for_port()
        page = self._until(lambda: self._page_target(port), "no page target")
        self.socket = websocket.create_connection(page, timeout=WAIT_S)
        self.call("Page.enable")
        self.call("Runtime.enable")

    def _until(self, probe, message):
        deadline = time.monotonic() + WAIT_S
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise RuntimeError("chromium ended with %s" % self.process.returncode)
            value = probe()
            if value:
                return value
            time.sleep(0.05)
        raise RuntimeError(message)

    def _wait_for_port(self):
        path = os.path.join(self.profile, "DevToolsActivePort")

        def probe():
            try:
                with open(path) as f:
                    first = f.readline().strip()
                return int(first) if first else None
            except (OSError, ValueError):
                return None
        return self._until(probe, "chromium did not open its debugging port")

    @staticmethod
    def _page_target(port):
        try:
            with urllib.request.urlopen("http://127.0.0.1:%d/json/list" % port, timeout=2) as r:
                targets = json.load(r)
        except OSError:
            return None
        pages = [t["webSocketDebuggerUrl"] for t in targets if t.get("type") == "page"]
        return pages[0] if pages else None

    def call(self, method, **params):
        self.next_id += 1
        my_id = self.next_id
        self.socket.send(json.dumps({"id": my_id, "method": method, "params": params}))
        deadline = time.monotonic() + WAIT_S
        while time.monotonic() < deadline:
            message = json.loads(self.socket.recv())
            if message.get("id") == my_id:
                if "error" in message:
                    raise RuntimeError("%s: %s" % (method, message["error"].get("message")))
                return message.get("result", {})
            self._event(message)
        raise RuntimeError(method + " got no answer")

    def _event(self, message):
        method = message.get("method")
        if not method:
            return
        if method == "Page.frameNavigated" and not message.get("params", {}).get("frame", {}).get("parentId"):
            self.navigations += 1
        self.events.append(method)
        del self.events[:-1000]  # a long session's events stay bounded

    def evaluate(self, expression):
        result = self.call("Runtime.evaluate", expression=expression, returnByValue=True)
        if "exceptionDetails" in result:
            raise RuntimeError("script failed: %s" % result["exceptionDetails"].get("text"))
        return result["result"].get("value")

    def open(self, url):
        self.events.clear()
        self.call("Page.navigate", url=url)
        deadline = time.monotonic() + WAIT_S
        while "Page.loadEventFired" not in self.events:
            if time.monotonic() > deadline:
                raise RuntimeError("the page did not finish loading")
            self._event(json.loads(self.socket.recv()))
        self.navigations = 0
        return self.state()

    def state(self):
        state = json.loads(self.evaluate(STATE_SCRIPT))
        state["navigations"] = self.navigations
        return state

    def wait(self, condition, timeout_ms):
        started = time.monotonic()
        deadline = started + min(max(timeout_ms, 0), 180000) / 1000
        script = "(() => { const s = JSON.parse(%s); return JSON.stringify({met: !!(%s), s}); })()" % (
            STATE_SCRIPT, condition)
        while True:
            answer = json.loads(self.evaluate(script))
            state = answer["s"]
            state["navigations"] = self.navigations
            if answer["met"]:
                state["waited_ms"] = round((time.monotonic() - started) * 1000)
                return state
            if time.monotonic() > deadline:
                return {"error": "not within %d ms: %s" % (timeout_ms, condition), "state": state}
            time.sleep(0.02)

    def click(self, text):
        center = self.evaluate(CENTER_SCRIPT + "(" + json.dumps(text) + ")")
        if center is None:
            raise RuntimeError("no button shows " + text)
        point = json.loads(center)
        for kind in ("mousePressed", "mouseReleased"):
            self.call("Input.dispatchMouseEvent", type=kind, x=point["x"], y=point["y"],
                      button="left", clickCount=1)
        return {"clicked": text}

    def viewport(self, width, height):
        self.call("Emulation.setDeviceMetricsOverride", width=width, height=height, deviceScaleFactor=1,
                  mobile=False)
        return {"width": width, "height": height}

    def screenshot(self):
        self.call("Emulation.setDefaultBackgroundColorOverride", color={"r": 0, "g": 0, "b": 0, "a": 0})
        return {"png": self.call("Page.captureScreenshot", format="png", fromSurface=True)["data"]}

    def pause_time(self):
        self.call("Emulation.setVirtualTimePolicy", policy="pause")
        return {"paused": True}

    def advance_time(self, ms):
        self.events.clear()
        self.call("Emulation.setVirtualTimePolicy", policy="advance", budget=ms)
        deadline = time.monotonic() + WAIT_S
        while "Emulation.virtualTimeBudgetExpired" not in self.events:
            if time.monotonic() > deadline:
                raise RuntimeError("the page's clock did not move on")
            self._event(json.loads(self.socket.recv()))
        return {"advanced": ms}

    def close(self):
        try:
            self.socket.close()
        except Exception:
            pass
        # The whole group goes: chromium's helpers outlive its main process for a moment.
        group = self.process.pid
        for sig in (signal.SIGTERM, signal.SIGKILL):
            try:
                os.killpg(group, sig)
            except ProcessLookupError:
                break
            deadline = time.monotonic() + 5
            while time.monotonic() < deadline:
                self.process.poll()
                try:
                    os.killpg(group, 0)
                except ProcessLookupError:
                    break
                time.sleep(0.05)
            else:
                continue
            break
        try:
            self.process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            pass
        shutil.rmtree(self.profile, ignore_errors=True)


def answer(value):
    sys.stdout.write(json.dumps(value, ensure_ascii=False) + "\n")
    sys.stdout.flush()


def main():
    try:
        browser = Browser()
    except Exception as e:
        answer({"error": "chromium: %s" % e})
        return 1
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    try:
        answer({"ready": True})
        for line in sys.stdin:
            try:
                command = json.loads(line)
                op = command.get("op")
                if op == "quit":
                    break
                if op == "open":
                    answer(browser.open(command["url"]))
                elif op == "state":
                    answer(browser.state())
                elif op == "click":
                    answer(browser.click(command["text"]))
                elif op == "eval":
                    answer({"value": browser.evaluate(command["script"])})
                elif op == "viewport":
                    answer(browser.viewport(int(command["width"]), int(command["height"])))
                elif op == "screenshot":
                    answer(browser.screenshot())
                elif op == "pause_time":
                    answer(browser.pause_time())
                elif op == "advance_time":
                    answer(browser.advance_time(max(0, min(int(command["ms"]), 600000))))
                elif op == "wait":
                    answer(browser.wait(command["until"], int(command.get("timeout_ms", 30000))))
                else:
                    answer({"error": "unknown op"})
            except Exception as e:
                answer({"error": str(e)})
    finally:
        browser.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
