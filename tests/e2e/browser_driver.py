#!/usr/bin/env python3
"""Drives a headless Chromium over its DevTools protocol for the end-to-end tests.

Reads one JSON command per line on standard input and answers each with one JSON line:
  {"op": "open", "url": U}        load U and wait for it to finish loading
  {"op": "state"}                 the page as a phone user sees it (scene label, buttons)
  {"op": "click", "text": T}      a real mouse click in the middle of the button showing T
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
  const muted = document.querySelector('.muted');
  return JSON.stringify({
    ready: document.readyState,
    url: location.href,
    scene: muted ? muted.textContent : null,
    scenes: texts('button.scene'),
    cues: texts('button.cue'),
    empty: texts('.empty'),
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
             "--remote-debugging-port=0", "--window-size=390,844", "about:blank"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            start_new_session=True)
        self.next_id = 0
        self.events = []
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
            if "method" in message:
                self.events.append(message["method"])
        raise RuntimeError(method + " got no answer")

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
            self.events.append(json.loads(self.socket.recv()).get("method"))
        return self.state()

    def state(self):
        return json.loads(self.evaluate(STATE_SCRIPT))

    def click(self, text):
        center = self.evaluate(CENTER_SCRIPT + "(" + json.dumps(text) + ")")
        if center is None:
            raise RuntimeError("no button shows " + text)
        point = json.loads(center)
        for kind in ("mousePressed", "mouseReleased"):
            self.call("Input.dispatchMouseEvent", type=kind, x=point["x"], y=point["y"],
                      button="left", clickCount=1)
        return {"clicked": text}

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
                else:
                    answer({"error": "unknown op"})
            except Exception as e:
                answer({"error": str(e)})
    finally:
        browser.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
