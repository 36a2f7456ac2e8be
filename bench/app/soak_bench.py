#!/usr/bin/python3
"""A long show on a busy machine: the built program on a private X server and a private
PulseAudio server with a null sink, both cores kept busy by other processes, cues fired five
times a second from mixed inputs (HTTP, the command line, a serial box, the event channel),
overlapping sounds, an animated GIF and effects, the scheduler firing every few seconds and an
event client listening.

    soak_bench.py [BUILD_DIR] [--minutes M] [--no-load]

Default 5 minutes (the CI-sized run); --minutes 60 for the hour. A looped tone plays from the
start to the end and is recorded from the null sink's monitor: every stretch of silence over
1 ms inside it is an underrun (goal 0). Printed every minute and at the end: firings sent and
refused, underruns, the program's RSS and open file descriptors (at start, at the first fifth
and at the end: growth after the first fifth <= 5 %, descriptors flat), and the event client's
message count; at the end, from the program itself: effect steps that came more than two of
their intervals late (goal 0) and the most that ever waited in each input's queue. The load average is printed beside the figures.
"""
import json
import math
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from bench_support import free_port, stop_processes, until as wait_until  # noqa: E402

TOKEN = "soak-bench-token-0123456789abcdef"
RATE = 48000
WAIT_S = 30




def until(probe, what, wait_s=WAIT_S):
    return wait_until(probe, what, wait_s, 0.02)


def write_wav(path, seconds, freq, amplitude, fade=True):
    frames = int(RATE * seconds)
    data = bytearray()
    for i in range(frames):
        level = amplitude
        if fade:
            edge = min(i, frames - 1 - i) / (RATE * 0.005)
            level *= min(1.0, edge)
        v = int(level * math.sin(2 * math.pi * freq * i / RATE))
        data += struct.pack("<hh", v, v)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVEfmt " +
                struct.pack("<IHHIIHH", 16, 1, 2, RATE, RATE * 4, 4, 16) + b"data" + struct.pack("<I", len(data)))
        f.write(data)


def write_gif(path):
    from PIL import Image
    frames = [Image.new("RGB", (640, 360), (40 * i % 255, 90, 200 - 20 * i)) for i in range(8)]
    frames[0].save(path, save_all=True, append_images=frames[1:], duration=80, loop=0)


def rss_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return -1


def fd_count(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


def underruns(raw_path, skip_s=1.0, tail_s=0.5):
    """Stretches of more than 1 ms of silence after the tone began, in 16-bit stereo."""
    with open(raw_path, "rb") as f:
        data = f.read()
    samples = memoryview(data).cast("h")
    n = len(samples) // 2
    start = None
    for i in range(n):
        if abs(samples[2 * i]) > 200:
            start = i
            break
    if start is None:
        return None, 0.0
    first = start + int(skip_s * RATE)
    last = n - int(tail_s * RATE)
    gaps, run = 0, 0
    limit = RATE // 1000
    seen = []
    for i in range(first, last):
        if abs(samples[2 * i]) < 40:
            run += 1
        else:
            if run > limit:
                gaps += 1
                if len(seen) < 5:
                    seen.append("%.3f s: %.1f ms" % ((i - run - start) / RATE, run * 1000.0 / RATE))
            run = 0
    if seen:
        print("  first silences: " + ", ".join(seen))
    return gaps, (last - first) / RATE


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    build = os.path.abspath(args[0] if args else os.path.join(os.path.dirname(__file__), "..", "..", "build"))
    minutes = 5.0
    if "--minutes" in sys.argv:
        minutes = max(0.5, float(sys.argv[sys.argv.index("--minutes") + 1]))
    busy = "--no-load" not in sys.argv
    program = os.path.join(build, "lumetta")
    missing = [t for t in ("pulseaudio", "parec", "socat", "Xvfb") if not shutil.which(t)]
    if not os.access(program, os.X_OK) or missing:
        print("SKIPPED: needs the built program (%s) and %s" % (program, ", ".join(missing) or "nothing else"))
        return 0
    import websocket

    work = tempfile.mkdtemp(prefix="lumetta-soak-")
    runtime = os.path.join(work, "runtime")
    os.makedirs(runtime, mode=0o700)
    os.makedirs(os.path.join(work, "appdata", "Lumetta"))
    procs = []

    def start(cmd, **kw):
        p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True, **kw)
        procs.append(p)
        return p

    try:
        # The X server and the sound server, private to this run.
        display = ":%d" % (200 + os.getpid() % 500)
        start(["Xvfb", display, "-screen", "0", "1920x1080x24", "-nolisten", "tcp"])
        until(lambda: os.path.exists("/tmp/.X11-unix/X" + display[1:]), "Xvfb")
        pulse_socket = os.path.join(work, "pulse-native")
        with open(os.path.join(work, "soak.pa"), "w") as f:
            f.write("load-module module-native-protocol-unix socket=%s auth-anonymous=1\n" % pulse_socket)
            f.write("load-module module-null-sink sink_name=soak rate=%d\n" % RATE)
            f.write("set-default-sink soak\n")
        start(["pulseaudio", "-n", "-F", os.path.join(work, "soak.pa"), "--daemonize=no", "--exit-idle-time=-1", "--realtime=yes", "--high-priority=yes",
               "--log-target=stderr"], env=dict(os.environ, HOME=work, XDG_RUNTIME_DIR=runtime))
        until(lambda: os.path.exists(pulse_socket), "pulseaudio")
        pulse = "unix:" + pulse_socket

        # The show: sounds that overlap, a picture that moves, effects, a looped tone.
        write_wav(os.path.join(work, "tone.wav"), 1.0, 440, 9000, fade=False)
        for i, freq in enumerate((523, 659, 784)):
            write_wav(os.path.join(work, "blip%d.wav" % i), 0.4, freq, 3000)
        write_gif(os.path.join(work, "anim.gif"))
        effects = ["閃光", "脈衝", "彩色邊框", "彩帶", "放大", "縮小", "旋轉", "淡入", "震動"]
        port = free_port()
        serial_port = os.path.join(work, "serial-a")
        serial_device = os.path.join(work, "serial-b")

        def cue(cid, **more):
            return dict({"id": cid, "name": cid, "color": "#7C5CFC", "duration_ms": 900, "cooldown_ms": 0,
                         "text_size": 48, "text_position": "下方"}, **more)

        cues = [cue("tone", sound=os.path.join(work, "tone.wav"), play_mode="loop", volume=60)]
        for i in range(9):
            cues.append(cue("c%d" % i, sound=os.path.join(work, "blip%d.wav" % (i % 3)), effect=effects[i],
                            text="第 %d 號 ✨" % i, image=os.path.join(work, "anim.gif") if i % 3 == 0 else "",
                            external_code="S%d" % i))
        config = {"version": 1, "cues": cues,
                  "events": [{"id": "ev", "name": "ev", "event_type": "固定間隔", "cue_id": "c4", "enabled": True,
                              "delay_seconds": 7}],
                  "settings": {"remote_enabled": True, "remote_port": port, "remote_allow_lan": False,
                               "remote_token": TOKEN, "stage_mode": "green", "serial_enabled": True,
                               "serial_port": serial_port, "serial_baud": 9600}}
        with open(os.path.join(work, "appdata", "Lumetta", "config.json"), "w", encoding="utf-8") as f:
            json.dump(config, f, ensure_ascii=False)
        start(["socat", "pty,raw,echo=0,link=" + serial_port, "pty,raw,echo=0,link=" + serial_device])
        until(lambda: os.path.exists(serial_port) and os.path.exists(serial_device), "socat")

        figures_path = os.path.join(work, "figures.json")
        env = dict(os.environ, APPDATA=os.path.join(work, "appdata"), XDG_RUNTIME_DIR=runtime, DISPLAY=display,
                   PULSE_SERVER=pulse, SDL_AUDIODRIVER="pulseaudio", QT_QPA_PLATFORM="xcb",
                   LUMETTA_BENCH_FIGURES=figures_path)
        app = start([program], env=env)
        base = "http://127.0.0.1:%d" % port

        def get(path):
            with urllib.request.urlopen(base + path, timeout=5) as r:
                return r.status

        def status_ok():
            try:
                return get("/api/status?token=" + TOKEN) == 200
            except OSError:
                return False

        until(status_ok, "the control service", 60)
        pid = app.pid  # the command execs the full program in its own process
        recording = os.path.join(work, "out.raw")
        start(["parec", "-s", pulse, "-d", "soak.monitor", "--format=s16le", "--rate=%d" % RATE, "--channels=2",
               "--latency-msec=20", recording])
        time.sleep(0.5)

        # An event client that listens throughout, as a deck would.
        heard = [0]
        listener = websocket.create_connection("ws://127.0.0.1:%d/api/events?token=%s" % (port, TOKEN), timeout=5)
        sender = websocket.create_connection("ws://127.0.0.1:%d/api/events?token=%s" % (port, TOKEN), timeout=5)
        stop_listening = threading.Event()

        def listen():
            listener.settimeout(1)
            while not stop_listening.is_set():
                try:
                    if listener.recv():
                        heard[0] += 1
                except websocket.WebSocketTimeoutException:
                    continue
                except Exception:
                    return

        listening = threading.Thread(target=listen)
        listening.start()
        serial = open(serial_device, "wb", buffering=0)

        if busy:
            for _ in range(2):
                start([sys.executable, "-c", "while True: pass"])
        cli_env = dict(env)
        get("/api/trigger?token=%s&id=tone" % TOKEN)
        time.sleep(0.5)
        samples = [("start", time.monotonic(), rss_kb(pid), fd_count(pid))]
        total_s = minutes * 60
        fifth_at = total_s / 5
        began = time.monotonic()
        sent, refused, n = 0, 0, 0
        next_minute = 60
        print("soak: %.1f min, busy loops: %s, load %s" % (minutes, "2" if busy else "none",
                                                          " ".join(open("/proc/loadavg").read().split()[:3])))
        while True:
            elapsed = time.monotonic() - began
            if elapsed >= total_s:
                break
            target = "c%d" % (n % 9)
            way = n % 4
            try:
                if way == 0:
                    get("/api/trigger?token=%s&id=%s" % (TOKEN, target))
                elif way == 1:
                    subprocess.run([program, "--trigger", target], env=cli_env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, timeout=10)
                elif way == 2:
                    serial.write(("S%d\n" % (n % 9)).encode())
                else:
                    sender.send(json.dumps({"type": "trigger", "value": target}))
                    sender.recv()
                sent += 1
            except Exception:
                refused += 1
            n += 1
            if len(samples) == 1 and elapsed >= fifth_at:
                samples.append(("first fifth", time.monotonic(), rss_kb(pid), fd_count(pid)))
            if elapsed >= next_minute:
                next_minute += 60
                print("  %3.0f s: %d sent, %d refused, RSS %d KB, %d fds, %d event messages, load %s" %
                      (elapsed, sent, refused, rss_kb(pid), fd_count(pid), heard[0],
                       " ".join(open("/proc/loadavg").read().split()[:3])))
                sys.stdout.flush()
            time.sleep(max(0.0, began + n * 0.2 - time.monotonic()))
        samples.append(("end", time.monotonic(), rss_kb(pid), fd_count(pid)))
        alive = app.poll() is None
        stop_listening.set()
        listening.join(5)
        for ws in (listener, sender):
            ws.close()
        serial.close()
        time.sleep(0.5)
        for p in procs:
            if p.args[0] == "parec":
                p.send_signal(signal.SIGINT)
                p.wait(10)
        # Quit as the session's end would: the program writes its own figures on the way out.
        if alive:
            os.killpg(app.pid, signal.SIGTERM)
            try:
                app.wait(20)
            except subprocess.TimeoutExpired:
                pass
        figures = None
        try:
            with open(figures_path, encoding="utf-8") as f:
                figures = json.load(f)
        except (OSError, ValueError):
            pass
        gaps, heard_s = underruns(recording)
        print("results (load %s):" % " ".join(open("/proc/loadavg").read().split()[:3]))
        print("  program still running: %s" % ("yes" if alive else "NO"))
        print("  firings sent %d (%.2f a second), refused %d; event client heard %d messages" %
              (sent, sent / total_s, refused, heard[0]))
        if gaps is None:
            print("  underruns: the tone was never heard (no sound reached the null sink)")
        else:
            print("  underruns (silences over 1 ms in the looped tone over %.0f s): %d (goal 0)" % (heard_s, gaps))
        if figures is None:
            print("  the program wrote no figures at quit")
        else:
            print("  effect steps %d, of them more than two intervals late %d (goal 0); latest %.0f ms after its time" %
                  (figures["effect_steps"], figures["late_effect_steps"], figures["worst_step_delay_ms"]))
            print("  most waiting at once: " + ", ".join("%s %d" % (k, v) for k, v in figures["queue_high_water"].items()) +
                  " (bounded by the queues' limits)")
        for name, _, rss, fds in samples:
            print("  %-12s RSS %7d KB, %3d open file descriptors" % (name, rss, fds))
        if len(samples) == 3:
            growth = (samples[2][2] - samples[1][2]) * 100.0 / max(1, samples[1][2])
            print("  RSS growth after the first fifth: %+.1f %% (goal <= 5 %%); descriptors %d -> %d" %
                  (growth, samples[1][3], samples[2][3]))
        return 0
    finally:
        stop_processes(procs)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
