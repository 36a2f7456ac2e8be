#!/usr/bin/python3
# The control service's event channel against the built program: the program runs on the
# tests' X server with its own data and runtime folders, a socat pty pair plays the button
# box, key presses and clicks go through XTest, commands through the program's own client,
# and a real WebSocket client listens. Then clients that misbehave.
#
# Needs DISPLAY (an X server), socat, xwininfo, python3-websocket and python3-pil; without
# one of them it ends with 77, which ctest reports as skipped. Every wait has a deadline and
# everything it starts is ended, also when it fails.
import base64
import ctypes
import http.client
import json
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest

SKIP_EXIT_CODE = 77
# The deadline of every single wait. Generous: the machine may be busy; nothing is timed.
WAIT = 60.0

TOKEN = "evt-0123456789abcdef"
CLICK_COLOR = (0x13, 0xA8, 0x5C)  # the clicked card's colour: nothing else on screen has it
STAGE_TITLE = "Lumetta｜舞台輸出"
CUE_FIRED_KEYS = {"type", "id", "name", "scene_id", "source", "at_ms", "cooldown_ms", "stage"}
# What a hello and a scene_changed event hold beside the status answer's fields.
LIVE_KEYS = ["sequences", "on_stage", "showing"]
S1_CUES = ["clk", "hk", "ser", "cmd", "rem", "st1", "st2", "cap", "cap2", "pic", "blink", "snd", "long", "cool", "neg"]
LONG = 600000  # a caption or image that stays until it is replaced or cleared
# Cues the flood fires, in a scene never shown, each with a long name: every event is large,
# so the kernel's buffers of a client that never reads fill after few of them.
FLOOD_CUES = 16
FLOOD_NAME_BYTES = 32 * 1024
FLOOD_ROUNDS = 40  # FLOOD_CUES firings a round, each told and ended: far past buffers and queue


def missing_tool():
    """Why this test cannot run here, or None."""
    if not os.environ.get("DISPLAY"):
        return "no DISPLAY"
    for tool in ("socat", "xwininfo"):
        if not shutil.which(tool):
            return "no " + tool
    try:
        import websocket  # noqa: F401  (python3-websocket)
        from PIL import ImageGrab  # noqa: F401  (python3-pil)
    except ImportError as error:
        return str(error)
    try:
        xlib = ctypes.CDLL("libX11.so.6")
        ctypes.CDLL("libXtst.so.6")
    except OSError as error:
        return str(error)
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = xlib.XOpenDisplay(None)
    if not display:
        return "no X server at DISPLAY"
    xlib.XCloseDisplay(display)
    return None


def until(probe, what, timeout=WAIT, interval=0.05):
    """probe()'s first true answer; fails when none came before the deadline."""
    deadline = time.monotonic() + timeout
    while True:
        answer = probe()
        if answer:
            return answer
        if time.monotonic() > deadline:
            raise AssertionError("no " + what + " within the deadline")
        time.sleep(interval)


_libc = ctypes.CDLL(None, use_errno=True)


def _die_with_test():
    # A test killed at its time-out takes the program and socat with it.
    _libc.prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def write_media(folder):
    """A picture and two sounds (0.3 s and 20 s of quiet) for the cues to put up and play."""
    import wave
    from PIL import Image

    Image.new("RGB", (64, 64), (200, 30, 30)).save(os.path.join(folder, "picture.png"))
    for name, seconds in (("short.wav", 0.3), ("long.wav", 20)):
        with wave.open(os.path.join(folder, name), "wb") as sound:
            sound.setnchannels(1)
            sound.setsampwidth(2)
            sound.setframerate(8000)
            sound.writeframes(b"\0\0" * int(8000 * seconds))


def show_config(port, serial_port, media):
    def cue(cue_id, name, color, scene="s1", **fields):
        # Without other fields an effect only: nothing of it stays on stage.
        record = {"id": cue_id, "name": name, "color": color, "effect": "閃光", "duration_ms": 300,
                  "cooldown_ms": 0, "scene_id": scene}
        record.update(fields)
        return record

    def caption(cue_id, duration_ms=LONG, **fields):
        return cue(cue_id, cue_id, "#ff0000", effect="無", text=cue_id.upper(), duration_ms=duration_ms, **fields)

    def sound(cue_id, file):
        return cue(cue_id, cue_id, "#00ff00", effect="無", sound=os.path.join(media, file))

    cues = [
        cue("clk", "點我", "#%02x%02x%02x" % CLICK_COLOR),
        cue("hk", "熱鍵", "#4a7dff", hotkey="Ctrl+F7"),
        cue("ser", "按鈕盒", "#ff7a45", external_code="Btn1"),
        cue("cmd", "命令列", "#ffcc00"),
        cue("rem", "遠端", "#aa66ff", external_code="R-Code"),
        cue("st1", "步驟一", "#00bcd4"),
        cue("st2", "步驟二", "#8bc34a"),
        caption("cap"),
        caption("cap2"),
        caption("pic", image=os.path.join(media, "picture.png")),
        caption("blink", duration_ms=300),
        sound("snd", "short.wav"),
        sound("long", "long.wav"),
        cue("cool", "冷卻", "#123456", cooldown_ms=LONG),
        cue("neg", "負冷卻", "#654321", cooldown_ms=-5),
        cue("other", "第二幕的", "#ff0000", scene="s2", external_code="Btn1"),
    ]
    for n in range(FLOOD_CUES):
        cue_id = "f%d" % n
        cues.append(cue(cue_id, cue_id + "-" + "洪" * (FLOOD_NAME_BYTES // 3), "#808080", scene="s3"))
    return {
        "version": 1,
        "cues": cues,
        "scenes": [{"id": "s1", "name": "第一幕", "color": "#4a7dff"},
                   {"id": "s2", "name": "第二幕", "color": "#ff7a45"},
                   {"id": "s3", "name": "洪水", "color": "#808080"}],
        # Offsets 0, 100 and 200 ms: the steps fire in this order.
        "sequences": [{"id": "q1", "name": "開場", "hotkey": "",
                       "steps": [{"cue_id": "st1", "delay_ms": 0}, {"cue_id": "st2", "delay_ms": 100},
                                 {"cue_id": "st1", "delay_ms": 100}]},
                      {"id": "q2", "name": "換場", "hotkey": "", "steps": [{"cue_id": "other", "delay_ms": 0}]},
                      {"id": "q3", "name": "空轉", "hotkey": "", "steps": [{"cue_id": "gone", "delay_ms": 0}]}],
        "events": [],
        "settings": {
            "stage_mode": "green", "topmost": False, "active_scene_id": "s1", "detection_enabled": True,
            "serial_enabled": True, "serial_port": serial_port, "serial_baud": 9600,
            "remote_enabled": True, "remote_port": port, "remote_allow_lan": False, "remote_token": TOKEN,
            # Beside the main window, which the screen's middle holds: the cards stay clear.
            "stage_geometry": "480x270+0+810",
        },
    }


class XInput:
    """A second X connection that presses keys and clicks through XTest, as a user would."""

    def __init__(self):
        self.xlib = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        x, t = self.xlib, self.xtst
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x.XStringToKeysym.restype = ctypes.c_ulong
        x.XStringToKeysym.argtypes = [ctypes.c_char_p]
        x.XKeysymToKeycode.restype = ctypes.c_ubyte
        x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        t.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        t.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        t.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
        self.display = x.XOpenDisplay(None)
        if not self.display:
            raise AssertionError("cannot open the X display")

    def key(self, name, *held):
        """Taps the key while the held keys (modifiers) are down."""
        codes = []
        for each in held + (name,):
            code = self.xlib.XKeysymToKeycode(self.display, self.xlib.XStringToKeysym(each.encode()))
            if not code:
                raise AssertionError("no key for " + each)
            codes.append(code)
        for code in codes:
            self.xtst.XTestFakeKeyEvent(self.display, code, 1, 0)
        for code in reversed(codes):
            self.xtst.XTestFakeKeyEvent(self.display, code, 0, 0)
        self.xlib.XSync(self.display, 0)

    def click(self, x, y):
        self.xtst.XTestFakeMotionEvent(self.display, -1, x, y, 0)
        self.xlib.XSync(self.display, 0)
        self.xtst.XTestFakeButtonEvent(self.display, 1, 1, 0)
        self.xtst.XTestFakeButtonEvent(self.display, 1, 0, 0)
        self.xlib.XSync(self.display, 0)

    def close(self):
        if self.display:
            self.xlib.XCloseDisplay(self.display)
            self.display = None


def viewable_window(title):
    """(x, y, width, height) on the screen of the viewable top window with this title, or None."""
    tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, timeout=WAIT).stdout
    for line in tree.decode("utf-8", "replace").splitlines():
        found = re.match(r'\s*(0x[0-9a-f]+) "(.*)": \(.*\)\s+(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)', line)
        if not found or found.group(2) != title:
            continue
        info = subprocess.run(["xwininfo", "-id", found.group(1)], capture_output=True, timeout=WAIT).stdout
        if b"Map State: IsViewable" in info:
            return tuple(int(found.group(n)) for n in (5, 6, 3, 4))
    return None


def card_point(color):
    """The screen point of a card's play button in this colour, once the main window shows it."""
    from PIL import ImageGrab

    main = viewable_window("Lumetta")
    if not main:
        return None
    x0, y0, width, height = main
    stage = viewable_window(STAGE_TITLE)
    image = ImageGrab.grab(bbox=(x0, y0, x0 + width, y0 + height), xdisplay=os.environ["DISPLAY"]).convert("RGB")
    data, pattern = image.tobytes(), bytes(color)
    full_rows = []  # (y, [x, ...]) of rows the colour fills a wide stretch of
    for y in range(image.height):
        row = data[y * image.width * 3:(y + 1) * image.width * 3]
        xs, at = [], row.find(pattern)
        while at >= 0:
            if at % 3 == 0:
                xs.append(at // 3)
            at = row.find(pattern, at + 1)
        if len(xs) >= 40:
            full_rows.append((y, xs))
    # The tallest band of such rows is the play button (the strip above it is 6 rows).
    bands, band = [], []
    for y, xs in full_rows:
        if band and y != band[-1][0] + 1:
            bands.append(band)
            band = []
        band.append((y, xs))
    if band:
        bands.append(band)
    if not bands:
        return None
    tallest = max(bands, key=len)
    if len(tallest) < 10:
        return None
    y, xs = tallest[len(tallest) // 2]
    point = (x0 + xs[len(xs) // 2], y0 + y)
    if stage and stage[0] <= point[0] < stage[0] + stage[2] and stage[1] <= point[1] < stage[1] + stage[3]:
        return None
    return point


class Show:
    """socat's pty pair and the program, started with their own folders; end() ends them."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="lumetta-events-")
        self.socat = self.program = None
        self.device = -1
        self.log_path = os.path.join(self.root, "program.log")
        self.port = free_port()
        try:
            self._start()
        except BaseException:
            self.end()
            raise

    def _start(self):
        self.port_path = os.path.join(self.root, "port")
        device_path = os.path.join(self.root, "device")
        self.socat = subprocess.Popen(
            ["socat", "-d", "pty,raw,echo=0,link=" + self.port_path, "pty,raw,echo=0,link=" + device_path],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, preexec_fn=_die_with_test)
        until(lambda: os.path.exists(self.port_path) and os.path.exists(device_path), "socat pty pair")
        self.device = os.open(device_path, os.O_WRONLY | os.O_NOCTTY)

        self.appdata = os.path.join(self.root, "appdata")
        self.runtime = os.path.join(self.root, "runtime")
        os.makedirs(os.path.join(self.appdata, "Lumetta"))
        os.makedirs(self.runtime)
        os.chmod(self.runtime, 0o700)  # as a session's runtime folder is
        with open(os.path.join(self.appdata, "Lumetta", "config.json"), "w", encoding="utf-8") as f:
            json.dump(show_config(self.port, self.port_path, self.root), f, ensure_ascii=False, indent=2)
        write_media(self.root)
        # Sounds play to a file, at the pace of a sound card.
        self.env = dict(os.environ, APPDATA=self.appdata, XDG_RUNTIME_DIR=self.runtime, QT_QPA_PLATFORM="xcb",
                        SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=os.path.join(self.root, "audio.raw"))
        self.client = os.path.join(os.environ["LUMETTA_BUILD_DIR"], "lumetta")
        with open(self.log_path, "wb") as log:
            self.program = subprocess.Popen([self.client], env=self.env, stdout=log, stderr=subprocess.STDOUT,
                                            preexec_fn=_die_with_test)

        def answers():
            if self.program.poll() is not None:
                raise AssertionError("the program ended at start with %s:\n%s" % (self.program.returncode, self.log()))
            try:
                return self.get("/api/status?token=" + TOKEN)[0] == 200
            except OSError:
                return False

        try:
            until(answers, "answer from the control service", interval=0.1)
        except AssertionError as error:
            raise AssertionError("%s; the program said:\n%s" % (error, self.log())) from None

    def log(self):
        try:
            with open(self.log_path, "rb") as f:
                return f.read()[-8000:].decode("utf-8", "replace")
        except OSError:
            return ""

    def request(self, method, path):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=WAIT)
        try:
            connection.request(method, path)
            response = connection.getresponse()
            return response.status, response.read()
        finally:
            connection.close()

    def get(self, path):
        return self.request("GET", path)

    def status(self):
        code, body = self.get("/api/status?token=" + TOKEN)
        assert code == 200, (code, body)
        return json.loads(body)

    def command(self, *arguments):
        """The program's own client as a desktop shortcut runs it: (exit code, stdout, stderr)."""
        run = subprocess.run([self.client, *arguments], env=self.env, capture_output=True, timeout=WAIT)
        return run.returncode, run.stdout.decode(), run.stderr.decode()

    def serial_line(self, text):
        os.write(self.device, text.encode())

    def end(self):
        """Ends what was started; the program's exit code (None when it had to be killed)."""
        code = None
        if self.program and self.program.poll() is None:
            self.program.terminate()  # as the session does at log-out: it saves and closes
            try:
                code = self.program.wait(WAIT)
            except subprocess.TimeoutExpired:
                self.program.kill()
                self.program.wait(10)
        elif self.program:
            code = self.program.returncode
        if self.device >= 0:
            os.close(self.device)
            self.device = -1
        if self.socat and self.socat.poll() is None:
            self.socat.kill()
            self.socat.wait(10)
        shutil.rmtree(self.root, ignore_errors=True)
        return code


SHOW = None


class Channel:
    """A WebSocket client of /api/events; every read is bounded by WAIT."""

    def __init__(self, token=TOKEN, **options):
        import websocket

        self.ws = websocket.create_connection("ws://127.0.0.1:%d/api/events?token=%s" % (SHOW.port, token),
                                              timeout=WAIT, **options)
        self.received = []

    def next(self):
        """The next message, parsed; fails when the connection closes instead."""
        import websocket

        opcode, data = self.ws.recv_data()
        if opcode != websocket.ABNF.OPCODE_TEXT:
            raise AssertionError("expected a text message, got opcode %d %r" % (opcode, data[:200]))
        message = json.loads(data.decode("utf-8"))
        self.received.append(message)
        return message

    def expect(self, **fields):
        message = self.next()
        for key, value in fields.items():
            if message.get(key) != value:
                raise AssertionError("expected %s, got %s" % (fields, short(message)))
        return message

    def close_code(self):
        """Reads up to the server's close frame: its code (None when the connection just ended)."""
        import websocket

        while True:
            # Frame by frame: the library's own reading answers a close, and the answer may
            # meet a connection the server has already shut, losing the code it read.
            try:
                frame = self.ws.recv_frame()
            except (websocket.WebSocketConnectionClosedException, ConnectionError):
                return None
            opcode = frame.opcode
            if opcode == websocket.ABNF.OPCODE_CLOSE:
                return struct.unpack("!H", frame.data[:2])[0] if len(frame.data) >= 2 else None
            if opcode == websocket.ABNF.OPCODE_TEXT:
                self.received.append(json.loads(frame.data.decode("utf-8")))

    def send(self, message):
        self.ws.send(json.dumps(message, ensure_ascii=False))

    def send_frame(self, payload, opcode, fin=1):
        import websocket

        frame = websocket.ABNF.create_frame(payload, opcode, fin)
        self.ws.send_frame(frame)

    def close(self):
        try:
            self.ws.close(timeout=5)
        except Exception:
            self.ws.shutdown()


def short(message):
    text = json.dumps(message, ensure_ascii=False)
    return text if len(text) < 400 else text[:400] + "..."


def upgrade_request(path, extra_headers=()):
    key = base64.b64encode(os.urandom(16)).decode()
    lines = ["GET %s HTTP/1.1" % path, "Host: 127.0.0.1:%d" % SHOW.port, "Upgrade: websocket",
             "Connection: Upgrade", "Sec-WebSocket-Key: " + key, "Sec-WebSocket-Version: 13", *extra_headers]
    return ("\r\n".join(lines) + "\r\n\r\n").encode()


def raw_answer(request):
    """Sends raw request bytes: (status code, headers, body) of the answer."""
    with socket.create_connection(("127.0.0.1", SHOW.port), timeout=WAIT) as s:
        s.sendall(request)
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = s.recv(4096)
            if not chunk:
                break
            data += chunk
        head, _, body = data.partition(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        headers = {k.strip().lower(): v.strip() for k, _, v in (line.partition(":") for line in lines[1:])}
        length = int(headers.get("content-length", "0"))
        while len(body) < length:
            chunk = s.recv(4096)
            if not chunk:
                break
            body += chunk
        return int(lines[0].split()[1]), headers, body


class SilentChannel:
    """A client that upgrades and then never reads, with a tiny receive buffer."""

    def __init__(self):
        self.socket = socket.socket()
        self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1024)
        self.socket.settimeout(WAIT)
        self.socket.connect(("127.0.0.1", SHOW.port))
        self.socket.sendall(upgrade_request("/api/events?token=" + TOKEN))
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = self.socket.recv(1)  # byte by byte: nothing after the head is taken now
            if not chunk:
                raise AssertionError("the upgrade was refused")
            data += chunk
        if not data.startswith(b"HTTP/1.1 101"):
            raise AssertionError("no upgrade: %r" % data)

    def read_to_end(self):
        """Every text message it was sent, and how it ended: a close code, 'eof' or 'reset'."""
        data, ended = b"", None
        deadline = time.monotonic() + WAIT
        while ended is None:
            if time.monotonic() > deadline:
                raise AssertionError("the silent client was never closed")
            try:
                chunk = self.socket.recv(1 << 16)
                if not chunk:
                    ended = "eof"
                data += chunk
            except ConnectionResetError:
                ended = "reset"
            except socket.timeout:
                raise AssertionError("the silent client was never closed")
        messages, at = [], 0
        while at + 2 <= len(data):
            opcode, length, at_payload = data[at] & 0x0F, data[at + 1] & 0x7F, at + 2
            if length == 126:
                length, at_payload = struct.unpack("!H", data[at + 2:at + 4])[0], at + 4
            elif length == 127:
                length, at_payload = struct.unpack("!Q", data[at + 2:at + 10])[0], at + 10
            if at_payload + length > len(data):
                break  # cut in the middle of a message
            payload = data[at_payload:at_payload + length]
            if opcode == 1:
                messages.append(json.loads(payload.decode("utf-8")))
            elif opcode == 8:
                ended = struct.unpack("!H", payload[:2])[0] if len(payload) >= 2 else "close"
            at = at_payload + length
        return messages, ended

    def close(self):
        self.socket.close()


class EventChannel(unittest.TestCase):
    maxDiff = None

    def open(self, **options):
        client = Channel(**options)
        self.addCleanup(client.close)
        return client

    def hello(self):
        """A new client's hello, and the client gone again."""
        client = Channel()
        try:
            return client.expect(type="hello")
        finally:
            client.close()

    def fired(self, client, cue_id, source, scene_id="s1", cooldown_ms=0, ends=True):
        """A cue_fired as it should be; with ends, the cue_ended of a firing that leaves nothing on stage."""
        message = client.expect(type="cue_fired", id=cue_id, source=source)
        self.assertEqual(set(message), CUE_FIRED_KEYS, short(message))
        self.assertEqual((message["scene_id"], message["cooldown_ms"]), (scene_id, cooldown_ms))
        self.assertIsInstance(message["at_ms"], int)
        if ends:
            self.assertEqual(client.next(), {"type": "cue_ended", "id": cue_id})
        return message

    def assert_state(self, message, kind):
        """A hello or scene_changed holds every status field (in its order), then the live ones."""
        status = SHOW.status()
        fields = {k: v for k, v in message.items() if k not in ["type"] + LIVE_KEYS}
        if kind == "hello":
            self.assertEqual(list(message)[:2], ["type", "ok"])
            self.assertEqual(fields, status)
            self.assertEqual(list(message)[1:], list(status) + LIVE_KEYS)
        else:
            del status["ok"]
            self.assertEqual(fields, status)
            self.assertEqual(sorted(message), sorted(["type"] + list(status) + LIVE_KEYS))

    def test_01_hello_comes_first_with_the_status(self):
        client = self.open()
        hello = client.next()
        self.assertEqual(hello["type"], "hello")
        self.assert_state(hello, "hello")
        self.assertEqual(hello["ok"], True)
        self.assertEqual(hello["app"], "Lumetta")
        self.assertEqual((hello["scene_id"], hello["scene"]), ("s1", "第一幕"))
        self.assertEqual(hello["detection_enabled"], True)
        self.assertEqual([c["id"] for c in hello["cues"]], S1_CUES)
        self.assertEqual(hello["cues"][1], {"id": "hk", "name": "熱鍵", "color": "#4a7dff"})
        self.assertEqual([s["id"] for s in hello["scenes"]], ["s1", "s2", "s3"])
        self.assertEqual(hello["scenes"][1], {"id": "s2", "name": "第二幕", "color": "#ff7a45"})
        # The active scene's sequences only: q2 fires a cue of another scene, q3 none at all.
        self.assertEqual(hello["sequences"], [{"id": "q1", "name": "開場"}])
        self.assertEqual(hello["on_stage"], [])

    def test_02_every_source_in_order(self):
        listener = self.open()
        other = self.open()
        listener.expect(type="hello")
        other.expect(type="hello")

        # A key press on the X server the program grabbed it on (with Ctrl: a bare key would
        # type in the program's own window, which may have the keyboard).
        keyboard = XInput()
        self.addCleanup(keyboard.close)
        keyboard.key("F7", "Control_L")
        self.fired(listener, "hk", "hotkey")

        # A line from the button box: the code matched without case or space around it.
        SHOW.serial_line("  bTN1 \n")
        self.fired(listener, "ser", "serial")

        # The program's own client, by id and by the active scene's code.
        self.assertEqual(SHOW.command("--trigger", "cmd"), (0, "", ""))
        self.fired(listener, "cmd", "command")
        self.assertEqual(SHOW.command("--trigger", "r-code"), (0, "", ""))
        self.fired(listener, "rem", "command")

        # The HTTP routes, by id and by code.
        code, body = SHOW.get("/api/trigger?token=%s&id=rem" % TOKEN)
        self.assertEqual((code, json.loads(body)), (202, {"ok": True, "queued": "trigger", "value": "rem"}))
        self.fired(listener, "rem", "remote")
        code, body = SHOW.get("/api/trigger?token=%s&code=R-CODE" % TOKEN)
        self.assertEqual(code, 202)
        self.fired(listener, "rem", "remote")

        # The channel itself: the reply to the message before the firing it causes.
        listener.send({"type": "trigger", "value": "rem"})
        listener.expect(type="queued", queued="trigger", value="rem")
        self.fired(listener, "rem", "remote")

        # A sequence fired from the channel: its steps, in step order, come from the sequence.
        listener.send({"type": "trigger", "value": "q1"})
        listener.expect(type="queued", queued="trigger", value="q1")
        for step in ("st1", "st2", "st1"):
            self.fired(listener, step, "sequence")

        # A click on the card in the main window.
        point = until(lambda: card_point(CLICK_COLOR), "card of the clicked cue on screen")
        keyboard.click(*point)
        self.fired(listener, "clk", "click")

        # Scene switches from the channel, the HTTP route and the client. Each comes with the
        # new state, which a client that joins then finds in its hello.
        listener.send({"type": "scene", "value": "s2"})
        listener.expect(type="queued", queued="scene", value="s2")
        changed = listener.expect(type="scene_changed", scene_id="s2", scene="第二幕")
        self.assert_state(changed, "scene_changed")
        self.assertEqual([c["id"] for c in changed["cues"]], ["other"])
        self.assertEqual(changed["sequences"], [{"id": "q2", "name": "換場"}])
        self.assertEqual(changed["on_stage"], [])
        hello = self.hello()
        self.assertEqual({k: v for k, v in hello.items() if k not in ("type", "ok")},
                         {k: v for k, v in changed.items() if k != "type"})
        # The same code now fires the active scene's cue.
        SHOW.serial_line("BTN1\n")
        self.fired(listener, "other", "serial", scene_id="s2")
        code, _ = SHOW.get("/api/scene?token=%s&id=s1" % TOKEN)
        self.assertEqual(code, 202)
        changed = listener.expect(type="scene_changed", scene_id="s1", scene="第一幕")
        self.assertEqual(changed["sequences"], [{"id": "q1", "name": "開場"}])
        self.assertEqual(SHOW.command("--scene", "s2"), (0, "", ""))
        listener.expect(type="scene_changed", scene_id="s2", scene="第二幕")
        self.assertEqual(SHOW.command("--scene", "s1"), (0, "", ""))
        listener.expect(type="scene_changed", scene_id="s1", scene="第一幕")

        # Pausing detection and taking it up again from the client.
        self.assertEqual(SHOW.command("--toggle-detection"), (0, "", ""))
        listener.expect(type="detection_changed", detection_enabled=False)
        self.assertEqual(SHOW.status()["detection_enabled"], False)
        self.assertEqual(SHOW.command("--toggle-detection"), (0, "", ""))
        listener.expect(type="detection_changed", detection_enabled=True)

        # Stopping everything.
        self.assertEqual(SHOW.command("--stop-all"), (0, "", ""))
        listener.expect(type="stage_cleared")
        listener.expect(type="sounds_stopped")

        # One more firing: the other client has then had everything, in the same order.
        SHOW.serial_line("btn1\n")
        self.fired(listener, "ser", "serial")
        events = [m for m in listener.received if m["type"] not in ("queued", "error")]
        for _ in range(len(events) - len(other.received)):
            other.next()
        self.assertEqual(other.received, events)

    def test_03_firings_end_with_what_they_left_on_stage(self):
        client = self.open()
        self.assertEqual(client.expect(type="hello")["on_stage"], [])

        def trigger(cue_id):
            client.send({"type": "trigger", "value": cue_id})
            client.expect(type="queued", queued="trigger", value=cue_id)

        def stop_all():
            client.send({"type": "stop_all"})
            self.assertEqual(client.next(), {"type": "queued", "queued": "stop_all"})

        def on_stage():
            # A hello is written on the serving thread; once the engine has answered a command
            # it has finished with the firing and recorded what it left on stage.
            self.assertEqual(SHOW.command("--status")[0], 0)
            return self.hello()["on_stage"]

        # A caption stays until another takes its place: that firing ends before the next is told.
        trigger("cap")
        self.fired(client, "cap", "remote", ends=False)
        self.assertEqual(on_stage(), ["cap"])
        trigger("cap2")
        self.assertEqual(client.next(), {"type": "cue_ended", "id": "cap"})
        self.fired(client, "cap2", "remote", ends=False)
        self.assertEqual(on_stage(), ["cap2"])
        # A picture with its caption; a new caption leaves the picture up, so it has not ended.
        trigger("pic")
        self.assertEqual(client.next(), {"type": "cue_ended", "id": "cap2"})
        self.fired(client, "pic", "remote", ends=False)
        self.assertEqual(on_stage(), ["pic"])
        trigger("cap")
        self.fired(client, "cap", "remote", ends=False)
        self.assertEqual(on_stage(), ["pic", "cap"])
        # Stopping ends both, then says so.
        stop_all()
        self.assertEqual([client.next() for _ in range(4)],
                         [{"type": "cue_ended", "id": "pic"}, {"type": "cue_ended", "id": "cap"},
                          {"type": "stage_cleared"}, {"type": "sounds_stopped"}])
        self.assertEqual(on_stage(), [])
        # A caption whose time runs out.
        trigger("blink")
        self.fired(client, "blink", "remote", ends=False)
        self.assertEqual(client.next(), {"type": "cue_ended", "id": "blink"})
        # A sound alone: nothing on stage, so the firing ends at once; the sound at its end.
        trigger("snd")
        self.fired(client, "snd", "remote")
        self.assertEqual(client.next(), {"type": "sound_ended", "id": "snd"})
        # A long sound ends when everything is stopped.
        trigger("long")
        self.fired(client, "long", "remote")
        stop_all()
        self.assertEqual([client.next() for _ in range(3)],
                         [{"type": "sound_ended", "id": "long"}, {"type": "stage_cleared"},
                          {"type": "sounds_stopped"}])

    def test_04_cooling_down_and_paused_detection_fire_nothing(self):
        client = self.open()
        client.expect(type="hello")
        client.send({"type": "trigger", "value": "cool"})
        client.expect(type="queued", queued="trigger", value="cool")
        self.fired(client, "cool", "remote", cooldown_ms=LONG)
        # Still cooling down: only the next cue fires. A cooldown below zero is none.
        for cue_id in ("cool", "neg"):
            client.send({"type": "trigger", "value": cue_id})
        client.expect(type="queued", queued="trigger", value="cool")
        client.expect(type="queued", queued="trigger", value="neg")
        self.fired(client, "neg", "remote", cooldown_ms=0)

        # Paused: triggers and scene switches are taken and dropped, from every route; stopping
        # still works, and as it comes after them in the one queue, they have been dropped by then.
        self.assertEqual(SHOW.command("--toggle-detection"), (0, "", ""))
        client.expect(type="detection_changed", detection_enabled=False)
        self.assertEqual(self.hello()["detection_enabled"], False)
        code, _ = SHOW.get("/api/trigger?token=%s&id=rem" % TOKEN)
        self.assertEqual(code, 202)
        code, _ = SHOW.get("/api/scene?token=%s&id=s2" % TOKEN)
        self.assertEqual(code, 202)
        client.send({"type": "trigger", "value": "q1"})
        client.expect(type="queued", queued="trigger", value="q1")
        client.send({"type": "scene", "value": "s2"})
        client.expect(type="queued", queued="scene", value="s2")
        client.send({"type": "stop_all"})
        client.expect(type="queued", queued="stop_all")
        self.assertEqual(client.next(), {"type": "stage_cleared"})
        self.assertEqual(client.next(), {"type": "sounds_stopped"})
        self.assertEqual(SHOW.command("--trigger", "rem"), (3, "", "偵測已暫停，未觸發\n"))
        self.assertEqual(SHOW.status()["scene_id"], "s1")
        self.assertEqual(SHOW.command("--toggle-detection"), (0, "", ""))
        client.expect(type="detection_changed", detection_enabled=True)
        client.send({"type": "trigger", "value": "rem"})
        client.expect(type="queued", queued="trigger", value="rem")
        self.fired(client, "rem", "remote")

    def test_05_messages_are_answered_in_order(self):
        client = self.open()
        client.expect(type="hello")
        import websocket

        # Exactly the largest message taken: 4 KiB.
        padded = '{"type": "dance", "pad": "%s"}'
        padded = padded % ("x" * (4096 - len(padded % "")))
        self.assertEqual(len(padded), 4096)
        cases = [
            ("not json", "invalid message"),
            ("[1, 2]", "invalid message"),
            ('"trigger"', "invalid message"),
            ('{"type": "trigger"', "invalid message"),
            ("[" * 2000 + "]" * 2000, "invalid message"),
            ("{}", "missing type"),
            ('{"type": 5}', "missing type"),
            ('{"type": null, "value": "rem"}', "missing type"),
            ('{"type": "dance"}', "unknown type"),
            ('{"type": "TRIGGER", "value": "rem"}', "unknown type"),
            ('{"type": "stop-all"}', "unknown type"),
            (padded, "unknown type"),
            ('{"type": "trigger"}', "missing value"),
            ('{"type": "trigger", "value": ""}', "missing value"),
            ('{"type": "trigger", "value": true}', "missing value"),
            ('{"type": "scene", "value": ["s1"]}', "missing value"),
            ('{"type": "scene", "value": 1.5}', "missing value"),
        ]
        for text, _ in cases:
            client.ws.send(text)
        client.send_frame(b"\x00\x01binary", websocket.ABNF.OPCODE_BINARY)
        # Taken, though they match nothing: the server does not look values up.
        client.send({"type": "trigger", "value": "nosuch"})
        client.send({"type": "scene", "value": 12})
        for text, error in cases:
            message = client.next()
            self.assertEqual(message, {"type": "error", "error": error}, text[:80])
        client.expect(type="error", error="binary messages are not accepted")
        self.assertEqual(client.next(), {"type": "queued", "queued": "trigger", "value": "nosuch"})
        self.assertEqual(client.next(), {"type": "queued", "queued": "scene", "value": "12"})
        # Still served after all that.
        client.send({"type": "trigger", "value": "rem"})
        client.expect(type="queued", queued="trigger", value="rem")
        self.fired(client, "rem", "remote")

    def test_06_refused_before_the_upgrade(self):
        port = SHOW.port
        invalid_token = (403, {"ok": False, "error": "invalid token"})
        other_origin = (403, {"ok": False, "error": "origin not allowed"})
        cases = [
            ("no token", "/api/events", [], invalid_token),
            ("empty token", "/api/events?token=", [], invalid_token),
            ("wrong token", "/api/events?token=evt-0123456789abcdeF", [], invalid_token),
            ("token and more", "/api/events?token=%s0" % TOKEN, [], invalid_token),
            ("token cut short", "/api/events?token=%s" % TOKEN[:-1], [], invalid_token),
            ("other site", "/api/events?token=" + TOKEN, ["Origin: http://evil.example"], other_origin),
            ("other port", "/api/events?token=" + TOKEN, ["Origin: http://127.0.0.1:%d" % (port + 1)], other_origin),
            ("https", "/api/events?token=" + TOKEN, ["Origin: https://127.0.0.1:%d" % port], other_origin),
            ("null origin", "/api/events?token=" + TOKEN, ["Origin: null"], other_origin),
            ("origin with a path", "/api/events?token=" + TOKEN, ["Origin: http://127.0.0.1:%d/" % port], other_origin),
        ]
        for name, path, headers, (status, body) in cases:
            with self.subTest(name):
                code, answer_headers, answer = raw_answer(upgrade_request(path, headers))
                self.assertEqual((code, json.loads(answer)), (status, body))
                self.assertNotIn("upgrade", answer_headers)
        # No upgrade asked for.
        code, _, answer = raw_answer(("GET /api/events?token=%s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n"
                                      % (TOKEN, port)).encode())
        self.assertEqual((code, json.loads(answer)), (400, {"ok": False, "error": "websocket upgrade required"}))
        # The page's own origin, in any letter case, and none at all are let in.
        for origin in ("http://127.0.0.1:%d" % port, "HTTP://127.0.0.1:%d" % port):
            self.open(origin=origin).expect(type="hello")
        self.open(suppress_origin=True).expect(type="hello")

    def test_07_the_sixty_fifth_client_is_refused(self):
        import websocket

        # Handshakes that fail and clients that go before the answer: more of them than there
        # are places, and none may keep one.
        for _ in range(40):
            # No key; a version we do not speak.
            for headers, status in (("Sec-WebSocket-Version: 13", 400),
                                    ("Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 8", 426)):
                request = ("GET /api/events?token=%s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\n"
                           "Connection: Upgrade\r\n%s\r\n\r\n" % (TOKEN, SHOW.port, headers))
                self.assertEqual(raw_answer(request.encode())[0], status)
        for _ in range(80):
            with socket.create_connection(("127.0.0.1", SHOW.port), timeout=WAIT) as s:
                s.sendall(upgrade_request("/api/events?token=" + TOKEN))
        clients = []
        try:
            for _ in range(64):
                # A client of an earlier test may still be leaving: its place comes free soon.
                def joined():
                    try:
                        return Channel()
                    except websocket.WebSocketBadStatusException as refused:
                        if refused.status_code != 503:
                            raise
                        return None

                clients.append(until(joined, "place for one of 64 clients"))
                clients[-1].expect(type="hello")
            code, headers, body = raw_answer(upgrade_request("/api/events?token=" + TOKEN))
            self.assertEqual((code, json.loads(body)), (503, {"ok": False, "error": "too many event clients"}))
            self.assertNotIn("upgrade", headers)
            # Every one of them is still served.
            clients[0].send({"type": "trigger", "value": "rem"})
            clients[0].expect(type="queued", queued="trigger", value="rem")
            for client in clients:
                self.fired(client, "rem", "remote")
            # One leaves: its place is free again.
            clients.pop().close()

            def let_in():
                code, _, _ = raw_answer(upgrade_request("/api/events?token=" + TOKEN))
                return code == 101

            until(let_in, "place left by a client that closed")
        finally:
            for client in clients:
                client.close()

    def test_08_bad_frames_close_the_connection(self):
        import websocket

        text, continuation = websocket.ABNF.OPCODE_TEXT, websocket.ABNF.OPCODE_CONT
        cases = [
            ("one byte over 4 KiB", [(b"x" * 4097, text, 1)], 1009),
            ("far over", [(b"{" * 100000, text, 1)], 1009),
            ("over in fragments", [(b"x" * 3000, text, 0), (b"x" * 3000, continuation, 1)], 1009),
            ("not UTF-8", [(b'{"type": "trigger", "value": "\xff"}', text, 1)], 1007),
            ("overlong form", [(b'{"value": "\xc0\xaf"}', text, 1)], 1007),
            ("surrogate", [(b'{"value": "\xed\xa0\x80"}', text, 1)], 1007),
            ("cut short", [(b'{"value": "\xe4\xb8', text, 1)], 1007),
            ("bad byte in a later fragment", [(b'{"value": "', text, 0), (b"\xfe\"}", continuation, 1)], 1007),
        ]
        for name, frames, code in cases:
            with self.subTest(name):
                client = self.open()
                client.expect(type="hello")
                for payload, opcode, fin in frames:
                    client.send_frame(payload, opcode, fin)
                self.assertEqual(client.close_code(), code)
        # The service goes on.
        self.open().expect(type="hello")

    def test_09_a_client_that_never_reads_is_closed_and_the_others_get_everything(self):
        silent = SilentChannel()
        self.addCleanup(silent.close)
        sender = self.open()
        sender.expect(type="hello")
        watcher = self.open()
        watcher.expect(type="hello")
        expected = []
        # Bursts of distinct cues: a burst is sent once the last one has been carried out, so
        # none of it can be merged with an equal trigger still waiting.
        for _ in range(FLOOD_ROUNDS):
            burst = ["f%d" % n for n in range(FLOOD_CUES)]
            for cue_id in burst:
                sender.send({"type": "trigger", "value": cue_id})
            replies, fired = [], []
            while len(fired) < 2 * len(burst):
                message = sender.next()
                (replies if message["type"] == "queued" else fired).append(message)
            self.assertEqual(replies, [{"type": "queued", "queued": "trigger", "value": v} for v in burst])
            self.assertEqual([(m["type"], m["id"]) for m in fired],
                             [(kind, v) for v in burst for kind in ("cue_fired", "cue_ended")])
            self.assertTrue(all(m["name"].startswith(m["id"] + "-洪") for m in fired if m["type"] == "cue_fired"))
            expected += [(kind, v) for v in burst for kind in ("cue_fired", "cue_ended")]
            # The watcher reads as it goes, and misses nothing.
            for kind, cue_id in expected[-2 * len(burst):]:
                watcher.expect(type=kind, id=cue_id)
        messages, ended = silent.read_to_end()
        self.assertIn(ended, (1008, "eof", "reset"))
        self.assertEqual(messages[0]["type"], "hello")
        got = [(m["type"], m["id"]) for m in messages[1:]]
        # What it was sent before it was closed came in order and whole, and it was closed
        # once 256 messages waited for it.
        self.assertEqual(got, expected[:len(got)])
        self.assertLessEqual(len(got), len(expected) - 256)
        # Its place is free again, and the service goes on.
        self.open().expect(type="hello")


def main():
    global SHOW
    why = missing_tool()
    if why:
        print("SKIPPED: " + why, file=sys.stderr)
        return SKIP_EXIT_CODE
    if not os.environ.get("LUMETTA_BUILD_DIR"):
        print("LUMETTA_BUILD_DIR is not set", file=sys.stderr)
        return 1
    SHOW = Show()
    try:
        suite = unittest.defaultTestLoader.loadTestsFromTestCase(EventChannel)
        result = unittest.TextTestRunner(verbosity=2, stream=sys.stdout).run(suite)
    finally:
        log = SHOW.log()
        code = SHOW.end()
    ok = result.wasSuccessful()
    if code != 0:
        print("the program did not end cleanly at SIGTERM: exit code %s" % code, file=sys.stderr)
        ok = False
    if not ok:
        print("---- the program's output ----\n" + log, file=sys.stderr)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
