#!/usr/bin/python3
"""What the streamer sees and hears after a press, through the whole built program: the
program on a private X server (3840x1080, no window manager; the stage 1920x1080 on the right
half, the main window moved to the left) and a private PulseAudio server with a null sink.

    e2e_bench.py [BUILD_DIR] [--rounds N] [--verbose] [--program-log FILE]

Build first: cmake --build build --target e2e_probe (or benches). The probe (bench/e2e,
e2e_probe) sends each input and times, on one clock (CLOCK_MONOTONIC), the stage window's
first damage that leaves the cue's colour at its centre (read back from the window) and the
first loud sample recorded from the null sink's monitor (parec, 1 ms latency asked: a
sample's time is its read's arrival less the samples after it, so the monitor's own delay
is included: an upper bound). Inputs: a hotkey (XTest), a serial line (socat pty), an HTTP
trigger (a connection per request), `lumetta --trigger` (from the spawn), a card click
(XTest, the card found by its colour on the screen) and a command on the event channel
(already open). Cues: a still
picture with a caption seen before, a sound decoded ahead, and for the hotkey alone a
1920x1080 PNG, a 4000x3000 JPEG and a sound, each a file the program has not read before.
Printed per input, output and cue: n, median, p90, p99 and max in ms, the p99's ratio to a
baseline measured in the same run (a full frame of the stage's size put by a client of the
probe's own; a tone written to a low-latency pacat into the same sink), the 1-minute load
average over the cell's trials and the goal. Default 30 rounds a cell (a few minutes); the
stage and the sound are cleared (`lumetta --stop-all`) and seen clear between trials.
--verbose prints every trial with its start (t0, CLOCK_MONOTONIC ms), to line up with
timestamps a build of the program may print to --program-log.
"""
import argparse
import json
import math
import os
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import urllib.request
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from bench_support import free_port, stop_processes, until as wait_until  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
TOKEN = "e2e-bench-token-0123456789abcdef"
RATE = 48000
WAIT_S = 30
TRIAL_MS = 5000
SCREEN = (3840, 1080)
STAGE_GEOMETRY = "1920x1080+1920+0"

# Far from the stage's green and from each other: each new picture's colour.
COLOURS = [(200, 30, 40), (30, 40, 210), (220, 200, 40), (230, 230, 230), (150, 40, 160), (40, 40, 40),
           (230, 120, 20), (20, 170, 200)]
CACHED_COLOUR = (190, 60, 120)
IMG_CARD = "#e0119d"  # card colours: the click finds the cards by them
SND_CARD = "#11b5e0"

INPUTS = ["hotkey", "serial", "http", "command", "click", "event channel"]
GOALS = {("frame", "cached image"): 16.7, ("frame", "new 1920x1080 PNG"): 33.0,
         ("frame", "new 4000x3000 JPEG"): 100.0, ("sound", "warmed sound"): 10.0,
         ("sound", "sound not warmed"): 50.0}


def hotkey_pool():
    keys = [chr(c) for c in range(ord("A"), ord("Z") + 1)] + [str(d) for d in range(10)]
    pool = ["%s+%s" % (mods, k) for mods in ("Ctrl+Alt", "Ctrl+Shift", "Ctrl+Alt+Shift") for k in keys]
    pool += ["Ctrl+Shift+F%d" % n for n in range(1, 13)]
    # Ctrl+Alt+Shift+F10 and F12 are the program's own system hotkeys.
    pool += ["Ctrl+Alt+Shift+F%d" % n for n in (1, 2, 3, 4, 5, 6, 7, 8, 9, 11)]
    return pool




def until(probe, what, wait_s=WAIT_S):
    return wait_until(probe, what, wait_s, 0.02)


def percentile(values, p):
    ordered = sorted(values)
    if not ordered:
        return float("nan")
    index = min(len(ordered) - 1, max(0, int(math.ceil(p / 100.0 * len(ordered))) - 1))
    return ordered[index]


def write_tone(path, seconds, freq, amplitude=12000):
    # No fade-in: the first samples are loud, so the onset is the sound's start.
    frames = int(RATE * seconds)
    data = bytearray()
    for i in range(frames):
        v = int(amplitude * math.sin(2 * math.pi * freq * (i + 0.25 * RATE / freq) / RATE))
        data += struct.pack("<hh", v, v)
    tmp = path + ".part"
    with open(tmp, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVEfmt " +
                struct.pack("<IHHIIHH", 16, 1, 2, RATE, RATE * 4, 4, 16) + b"data" + struct.pack("<I", len(data)))
        f.write(data)
    os.rename(tmp, path)


def write_pictures(work, rounds):
    from PIL import Image, ImageChops
    Image.new("RGB", (1920, 1080), CACHED_COLOUR).save(os.path.join(work, "cached.png"))
    # Texture: smooth noise of a few levels, so the files are not trivially small, while the
    # centre keeps its colour well within the probe's tolerance.
    small = Image.effect_noise((500, 375), 24).convert("RGB")
    texture = small.resize((4000, 3000), Image.BILINEAR)
    texture_png = small.resize((1920, 1080), Image.BILINEAR)
    pictures = []
    for i in range(rounds):
        colour = COLOURS[i % len(COLOURS)]
        png = os.path.join(work, "new-%03d.png" % i)
        jpg = os.path.join(work, "new-%03d.jpg" % i)
        # colour + noise - 128: the noise's mean is 128.
        ImageChops.add(Image.new("RGB", (1920, 1080), colour), texture_png, 1.0, -128).save(png)
        ImageChops.add(Image.new("RGB", (4000, 3000), colour), texture, 1.0, -128).save(jpg, quality=90)
        pictures.append((png, jpg, colour))
    return pictures


class Probe:
    """The probe process: one command a line, one answer a line, every answer with a deadline."""

    def __init__(self, path, env, audio_fd, tone_fd):
        self.proc = subprocess.Popen([path, "--audio-fd", str(audio_fd), "--tone-fd", str(tone_fd), "--rate", str(RATE),
                                      "--channels", "2"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env,
                                     pass_fds=(audio_fd, tone_fd), start_new_session=True)
        self.buffer = b""
        if self.read_line(10) != "ready":
            raise RuntimeError("the probe did not start")

    def read_line(self, wait_s):
        deadline = time.monotonic() + wait_s
        fd = self.proc.stdout.fileno()
        while b"\n" not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0:
                raise RuntimeError("the probe did not answer within %.0f s" % wait_s)
            ready, _, _ = select.select([fd], [], [], left)
            if ready:
                chunk = os.read(fd, 4096)
                if not chunk:
                    raise RuntimeError("the probe ended")
                self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return line.decode()

    def ask(self, command, wait_s=WAIT_S):
        self.proc.stdin.write((command + "\n").encode())
        self.proc.stdin.flush()
        return self.read_line(wait_s)


def parse_answer(answer):
    words = answer.split()
    fields = {}
    for w in words[1:]:
        if "=" in w:
            k, v = w.split("=", 1)
            fields[k] = None if v == "-" else v
    return words[0] if words else "", fields


def main():
    parser = argparse.ArgumentParser(description="press -> stage frame and first sound sample, end to end")
    parser.add_argument("build", nargs="?", default=os.path.join(SOURCE, "build"))
    parser.add_argument("--rounds", type=int, default=30)
    parser.add_argument("--verbose", action="store_true", help="print every trial's answer")
    parser.add_argument("--program-log", help="where the program's standard error goes (default: nowhere)")
    options = parser.parse_args()
    rounds = max(3, options.rounds)
    verbose = options.verbose
    build = os.path.abspath(options.build)
    program = os.path.join(build, "lumetta")
    probe_path = os.path.join(build, "bench", "e2e", "e2e_probe")
    missing = [t for t in ("Xvfb", "pulseaudio", "parec", "socat") if not shutil.which(t)]
    if not os.access(program, os.X_OK) or not os.access(probe_path, os.X_OK) or missing:
        print("SKIPPED: needs the built program (%s), the probe (%s) and %s"
              % (program, probe_path, ", ".join(missing) or "nothing else"))
        return 0
    pool = hotkey_pool()
    media_rounds = min(rounds, (len(pool) - 2) // 3)

    work = tempfile.mkdtemp(prefix="lumetta-e2e-")
    runtime = os.path.join(work, "runtime")
    os.makedirs(runtime, mode=0o700)
    os.makedirs(os.path.join(work, "appdata", "Lumetta"))
    procs = []

    def start(cmd, **kw):
        kw.setdefault("stdout", subprocess.DEVNULL)
        kw.setdefault("stderr", subprocess.DEVNULL)
        p = subprocess.Popen(cmd, start_new_session=True, **kw)
        procs.append(p)
        return p

    def on_term(signum, frame):
        raise KeyboardInterrupt()

    signal.signal(signal.SIGTERM, on_term)
    # Even when started where Ctrl+C was ignored (a background job of a script).
    signal.signal(signal.SIGINT, signal.default_int_handler)
    probe = None
    try:
        print("writing the media (%d new pictures of each size)..." % media_rounds)
        sys.stdout.flush()
        pictures = write_pictures(work, media_rounds)
        write_tone(os.path.join(work, "warm.wav"), 0.25, 1000)
        cold = [os.path.join(work, "cold-%03d.wav" % i) for i in range(media_rounds)]

        display = ":%d" % (200 + os.getpid() % 500)
        start(["Xvfb", display, "-screen", "0", "%dx%dx24" % SCREEN, "-nolisten", "tcp"])
        until(lambda: os.path.exists("/tmp/.X11-unix/X" + display[1:]), "Xvfb")
        pulse_socket = os.path.join(work, "pulse-native")
        with open(os.path.join(work, "e2e.pa"), "w") as f:
            f.write("load-module module-native-protocol-unix socket=%s auth-anonymous=1\n" % pulse_socket)
            f.write("load-module module-null-sink sink_name=e2e rate=%d\n" % RATE)
            f.write("set-default-sink e2e\n")
        start(["pulseaudio", "-n", "-F", os.path.join(work, "e2e.pa"), "--daemonize=no", "--exit-idle-time=-1",
               "--realtime=yes", "--high-priority=yes", "--log-target=stderr"],
              env=dict(os.environ, HOME=work, XDG_RUNTIME_DIR=runtime))
        until(lambda: os.path.exists(pulse_socket), "pulseaudio")
        pulse = "unix:" + pulse_socket

        port = free_port()
        serial_port = os.path.join(work, "serial-a")
        serial_device = os.path.join(work, "serial-b")
        keys = iter(pool)

        def cue(cid, **more):
            return dict({"id": cid, "name": cid, "color": "#7C5CFC", "duration_ms": 600000, "cooldown_ms": 0,
                         "effect": "無", "text_size": 48, "text_position": "下方", "hotkey": next(keys)}, **more)

        cues = [cue("img", name="快取圖片", image=os.path.join(work, "cached.png"), text="字幕 caption 延遲",
                    color=IMG_CARD, external_code="IMG"),
                cue("snd", name="預熱音效", sound=os.path.join(work, "warm.wav"), color=SND_CARD, external_code="SND")]
        for i, (png, jpg, _) in enumerate(pictures):
            cues.append(cue("png%d" % i, image=png))
            cues.append(cue("jpg%d" % i, image=jpg))
            cues.append(cue("cold%d" % i, sound=cold[i]))
        hotkey = {c["id"]: c["hotkey"] for c in cues}
        config = {"version": 1, "cues": cues,
                  "settings": {"remote_enabled": True, "remote_port": port, "remote_allow_lan": False,
                               "remote_token": TOKEN, "stage_mode": "green", "serial_enabled": True,
                               "serial_port": serial_port, "serial_baud": 9600, "stage_geometry": STAGE_GEOMETRY,
                               "stage_shown": True}}
        with open(os.path.join(work, "appdata", "Lumetta", "config.json"), "w", encoding="utf-8") as f:
            json.dump(config, f, ensure_ascii=False)
        start(["socat", "pty,raw,echo=0,link=" + serial_port, "pty,raw,echo=0,link=" + serial_device])
        until(lambda: os.path.exists(serial_port) and os.path.exists(serial_device), "socat")

        env = dict(os.environ, APPDATA=os.path.join(work, "appdata"), XDG_RUNTIME_DIR=runtime, DISPLAY=display,
                   PULSE_SERVER=pulse, SDL_AUDIODRIVER="pulseaudio", QT_QPA_PLATFORM="xcb")
        program_log = open(options.program_log, "wb") if options.program_log else subprocess.DEVNULL
        app = start([program], env=env, stderr=program_log)
        base = "http://127.0.0.1:%d" % port

        def status_ok():
            try:
                with urllib.request.urlopen(base + "/api/status?token=" + TOKEN, timeout=5) as r:
                    return r.status == 200
            except OSError:
                return False

        until(status_ok, "the control service", 60)
        recorder = start(["parec", "-s", pulse, "-d", "e2e.monitor", "--raw", "--format=s16le", "--rate=%d" % RATE,
                          "--channels=2", "--latency-msec=1"], stdout=subprocess.PIPE)
        # The sound baseline: a plain client asking for 5 ms, into the same sink.
        tone = start(["pacat", "-s", pulse, "-d", "e2e", "--raw", "--format=s16le", "--rate=%d" % RATE, "--channels=2",
                      "--latency-msec=5"], stdin=subprocess.PIPE)
        probe = Probe(probe_path, env, recorder.stdout.fileno(), tone.stdin.fileno())
        procs.append(probe.proc)

        answer = probe.ask("move Lumetta 10 10 20000")
        if not answer.startswith("ok"):
            raise RuntimeError("main window: " + answer)
        answer = probe.ask("stage 20000")
        if not answer.startswith("ok"):
            raise RuntimeError("stage: " + answer)
        print("stage window %s, %sx%s, background #%s" % tuple(answer.split()[1:5]))
        # The sounds named at start are decoded a second after it; the rest of the files
        # were not there then (the cold sounds are written just before their trial).
        time.sleep(2.5)

        def clear():
            subprocess.run([program, "--stop-all"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           timeout=10)
            return probe.ask("settle 5000 40")

        cards = {}
        for cid, colour in (("img", IMG_CARD), ("snd", SND_CARD)):
            answer = probe.ask("locate " + colour[1:])
            cards[cid] = answer.split()[1:3] if answer.startswith("ok") else None
            if verbose:
                print("  card %s: %s" % (cid, answer))

        def input_args(way, cid, code):
            if way == "hotkey":
                return "key " + hotkey[cid]
            if way == "serial":
                return "serial %s %s" % (serial_device, code)
            if way == "http":
                return "http %d /api/trigger?token=%s&id=%s" % (port, TOKEN, cid)
            if way == "command":
                return "cli %s %s" % (program, cid)
            if way == "click":
                if not cards.get(cid):
                    return None
                return "click %s %s" % tuple(cards[cid])
            return "ws %d %s %s" % (port, TOKEN, cid)

        results = {}
        loads = {}
        unavailable = {}
        failures = {}

        def trial(way, cid, code, output, kind, expect, record=True):
            cell = (way, output, kind)
            if way in unavailable:
                return
            args = input_args(way, cid, code)
            if args is None:
                unavailable[way] = "the card was not found on the screen"
                return
            settled = clear()
            if not settled.startswith("ok"):
                failures.setdefault(cell, []).append("before: " + settled)
            want_sound = 1 if output == "sound" else 0
            answer = probe.ask("fire %s %d %d %s" % (expect, want_sound, TRIAL_MS, args), TRIAL_MS / 1000 + 15)
            status, fields = parse_answer(answer)
            if verbose:
                print("  %-13s %-6s %-19s %s" % (way, output, kind, answer))
            if status == "err":
                unavailable[way] = answer[4:]
                return
            if not record:
                return
            value = fields.get(output)
            if status == "ok" and value is not None:
                results.setdefault(cell, []).append(float(value))
                loads.setdefault(cell, []).append(os.getloadavg()[0])
            else:
                failures.setdefault(cell, []).append(answer)

        image_colour = "%02x%02x%02x" % CACHED_COLOUR
        # Warming: each input and cue once, not counted (the first image loads the image
        # library, the first sound opens the device).
        for way in INPUTS:
            trial(way, "img", "IMG", "frame", "cached image", image_colour, record=False)
            trial(way, "snd", "SND", "sound", "warmed sound", "-", record=False)
        load_start = os.getloadavg()
        print("%d rounds (new media: %d), load average at the start %.2f %.2f %.2f" % (rounds, media_rounds,
                                                                                        *load_start))
        sys.stdout.flush()
        began = time.monotonic()
        for r in range(rounds):
            for way in INPUTS:
                trial(way, "img", "IMG", "frame", "cached image", image_colour)
                trial(way, "snd", "SND", "sound", "warmed sound", "-")
            if r < media_rounds:
                png, jpg, colour = pictures[r]
                expect = "%02x%02x%02x" % colour
                # The program reads its cues' pictures ahead: touched now, each is a file it
                # has not read in this version.
                os.utime(png)
                os.utime(jpg)
                trial("hotkey", "png%d" % r, "", "frame", "new 1920x1080 PNG", expect)
                trial("hotkey", "jpg%d" % r, "", "frame", "new 4000x3000 JPEG", expect)
                write_tone(cold[r], 0.25, 700 + 10 * r)
                trial("hotkey", "cold%d" % r, "", "sound", "sound not warmed", "-")
        clear()
        elapsed = time.monotonic() - began
        # The baselines, once the program has had its turn.
        base_sound = []
        for _ in range(rounds):
            probe.ask("settle 5000 40")
            status, fields = parse_answer(probe.ask("tone %d" % TRIAL_MS, TRIAL_MS / 1000 + 15))
            if status == "ok" and fields.get("sound") is not None:
                base_sound.append(float(fields["sound"]))
        # The first put also sets the shared memory up: not counted.
        answer = probe.ask("putframe %d" % (rounds + 1), 60)
        base_frame = [float(v) for v in answer.split()[2:] if v != "-"] if answer.startswith("ok") else []
        alive = app.poll() is None
        load_end = os.getloadavg()

        print()
        print("press -> stage frame (first damage leaving the cue's colour on the stage) and press -> first")
        print("sound sample (the null sink's monitor, its own latency included: an upper bound), in ms;")
        print("load: 1-minute load average over the cell's trials; %.0f s of trials, program still running: %s"
              % (elapsed, "yes" if alive else "NO"))
        baselines = {"frame": base_frame, "sound": base_sound}
        print("baselines, same run: frame = one full %s frame put by a client of its own (MIT-SHM) to its damage;"
              % STAGE_GEOMETRY.split("+")[0])
        print("sound = 20 ms of tone written to pacat (5 ms latency asked) to the first sample on the same monitor")
        for name in ("frame", "sound"):
            values = baselines[name]
            if values:
                print("  baseline %-5s n %d, median %.2f, p90 %.2f, p99 %.2f, max %.2f ms" % (
                    name, len(values), percentile(values, 50), percentile(values, 90), percentile(values, 99),
                    max(values)))
            else:
                print("  baseline %-5s not measured" % name)
        print("%-13s %-6s %-19s %4s %8s %8s %8s %8s %6s %6s  %s" % ("input", "output", "cue", "n", "median", "p90",
                                                                   "p99", "max", "p99/b", "load", "goal p99"))
        cells = [(way, "frame", "cached image") for way in INPUTS] + [(way, "sound", "warmed sound") for way in INPUTS]
        cells += [("hotkey", "frame", "new 1920x1080 PNG"), ("hotkey", "frame", "new 4000x3000 JPEG"),
                  ("hotkey", "sound", "sound not warmed")]
        for cell in cells:
            way, output, kind = cell
            goal = GOALS[(output, kind)]
            values = results.get(cell, [])
            if way in unavailable:
                print("%-13s %-6s %-19s  n/a: %s" % (way, output, kind, unavailable[way]))
                continue
            if not values:
                print("%-13s %-6s %-19s    0  (nothing measured)" % cell)
            else:
                p99 = percentile(values, 99)
                base = percentile(baselines[output], 99) if baselines[output] else 0
                print("%-13s %-6s %-19s %4d %8.2f %8.2f %8.2f %8.2f %6s %6.2f  <= %.1f %s" % (
                    way, output, kind, len(values), percentile(values, 50), percentile(values, 90), p99,
                    max(values), "%.1f" % (p99 / base) if base > 0 else "-", sum(loads[cell]) / len(loads[cell]),
                    goal, "met" if p99 <= goal else "MISSED"))
            for failure in failures.get(cell, [])[:3]:
                print("    not counted: %s" % failure)
            if len(failures.get(cell, [])) > 3:
                print("    (%d more not counted)" % (len(failures[cell]) - 3))
        print("load average at the end %.2f %.2f %.2f" % load_end)
        return 0
    except KeyboardInterrupt:
        print("interrupted")
        return 130
    finally:
        if probe is not None and probe.proc.poll() is None:
            try:
                probe.proc.stdin.close()
            except OSError:
                pass
        stop_processes(procs)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
