#!/usr/bin/env python3
"""How soon the overlay page shows a fired cue: the built program with its control service,
the page /stage in a headless Chromium, cues fired over HTTP one at a time.

    overlay_latency_bench.py [BUILD_DIR] [--firings N]

For each firing the page records when the event arrived and the animation frame that drew
the caption or the picture (its shownLog); the bench also notes when it sent the trigger.
Printed: arrival -> frame and trigger -> frame, p50 / p99 / max, for a caption and for a
picture (fetched from /media and decoded each time), and as the baseline one frame's wait
(an animation frame asked for at a random moment), with the ratio of each p99 to it. Goal:
arrival -> frame p99 <= 50 ms. The load average is printed beside the figures.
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
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from bench_support import free_port, until as wait_until  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e"))

TOKEN = "overlay-bench-token-0123456789"
WAIT_S = 20




def percentile(values, p):
    ordered = sorted(values)
    if not ordered:
        return float("nan")
    index = min(len(ordered) - 1, max(0, int(round(p / 100.0 * len(ordered) + 0.5)) - 1))
    return ordered[index]


def picture(path):
    from PIL import Image
    image = Image.new("RGBA", (1280, 720))
    pixels = image.load()
    for y in range(0, 720, 2):
        for x in range(0, 1280, 2):
            colour = (x * 255 // 1280, y * 255 // 720, 160, 255 if (x // 40 + y // 40) % 2 else 180)
            for dx in (0, 1):
                for dy in (0, 1):
                    pixels[x + dx, y + dy] = colour
    image.save(path)


def until(probe, what, wait_s=WAIT_S):
    return wait_until(probe, what, wait_s, 0.005)


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    build = os.path.abspath(args[0] if args else os.path.join(SOURCE, "build"))
    firings = 200
    if "--firings" in sys.argv:
        firings = max(10, int(sys.argv[sys.argv.index("--firings") + 1]))
    program = os.path.join(build, "lumetta")
    if not os.access(program, os.X_OK) or not shutil.which("chromium"):
        print("SKIPPED: needs the built program (%s) and chromium" % program)
        return 0
    import browser_driver

    work = tempfile.mkdtemp(prefix="lumetta-overlay-bench-")
    runtime = os.path.join(work, "runtime")
    os.makedirs(runtime, mode=0o700)
    os.makedirs(os.path.join(work, "appdata", "Lumetta"))
    picture(os.path.join(work, "pic.png"))
    port = free_port()
    cue = lambda cid, **more: dict({"id": cid, "name": cid, "color": "#ffd166", "text": "", "text_size": 64,
                                    "text_position": "下方", "duration_ms": 600000, "cooldown_ms": 0,
                                    "effect": "無"}, **more)
    config = {"version": 1,
              "cues": [cue("cap", text="字幕 caption 延遲測試"), cue("pic", image=os.path.join(work, "pic.png"))],
              "settings": {"remote_enabled": True, "remote_port": port, "remote_allow_lan": False,
                           "remote_token": TOKEN, "stage_mode": "green"}}
    with open(os.path.join(work, "appdata", "Lumetta", "config.json"), "w", encoding="utf-8") as f:
        json.dump(config, f, ensure_ascii=False)
    env = dict(os.environ, APPDATA=os.path.join(work, "appdata"), XDG_RUNTIME_DIR=runtime,
               SDL_AUDIODRIVER="dummy")
    if not env.get("DISPLAY"):
        env["QT_QPA_PLATFORM"] = "offscreen"
    app = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           start_new_session=True)
    browser = None
    base = "http://127.0.0.1:%d" % port

    def status_ok():
        try:
            with urllib.request.urlopen(base + "/api/status?token=" + TOKEN, timeout=2) as r:
                return r.status == 200
        except OSError:
            return False

    try:
        until(status_ok, "the control service answers", 60)
        browser = browser_driver.Browser()
        browser.viewport(1920, 1080)
        browser.open(base + "/stage?token=" + TOKEN)
        until(lambda: browser.evaluate("document.body.dataset.conn") == "live", "the page's channel is up")

        def trigger(cid):
            request = urllib.request.Request(base + "/api/trigger?token=%s&id=%s" % (TOKEN, cid), method="POST")
            with urllib.request.urlopen(request, timeout=5) as r:
                if r.status != 202:
                    raise RuntimeError("trigger answered %d" % r.status)

        figures = {"caption": ([], []), "image": ([], [])}
        seen = 0
        for i in range(firings):
            kind, cid = ("caption", "cap") if i % 2 == 0 else ("image", "pic")
            sent = time.time() * 1000.0
            trigger(cid)
            entry = until(lambda: browser.evaluate(
                "shownLog.length > 0 && shownLog[shownLog.length - 1][1] > %f ? shownLog[shownLog.length - 1] : null"
                % (sent - 1.0)), "firing %d shown" % i)
            seen += 1
            if entry[0] != kind:
                raise RuntimeError("firing %d showed a %s, not a %s" % (i, entry[0], kind))
            arrival, frame = entry[1], entry[2]
            figures[kind][0].append(frame - arrival)
            figures[kind][1].append(frame - sent)
            time.sleep(0.05)

        frame_waits = []
        for _ in range(100):
            result = browser.call("Runtime.evaluate", returnByValue=True, awaitPromise=True, expression=(
                "new Promise((done) => setTimeout(() => { const t = performance.now(); "
                "requestAnimationFrame(() => done(performance.now() - t)); }, Math.random() * 17))"))
            frame_waits.append(result["result"]["value"])
        baseline = percentile(frame_waits, 99)

        load = os.getloadavg()
        print("overlay page latency, %d firings, load average %.2f %.2f %.2f" % (seen, *load))
        print("baseline: one animation frame's wait p50 %.2f ms, p99 %.2f ms, max %.2f ms"
              % (percentile(frame_waits, 50), baseline, max(frame_waits)))
        for kind in ("caption", "image"):
            for label, values in (("arrival -> frame", figures[kind][0]), ("trigger -> frame", figures[kind][1])):
                p99 = percentile(values, 99)
                print("%-7s %-16s p50 %7.2f ms  p99 %7.2f ms  max %7.2f ms  p99/baseline %.2f%s"
                      % (kind, label, percentile(values, 50), p99, max(values), p99 / baseline if baseline > 0 else 0,
                         ("  (goal p99 <= 50 ms: %s)" % ("met" if p99 <= 50 else "MISSED"))
                         if label.startswith("arrival") else ""))
        return 0
    finally:
        if browser:
            browser.close()
        if app.poll() is None:
            os.killpg(app.pid, signal.SIGTERM)
            try:
                app.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(app.pid, signal.SIGKILL)
                app.wait(timeout=10)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
