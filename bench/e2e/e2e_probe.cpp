// The timing half of the end-to-end bench (e2e_bench.py drives it): it sends one input to
// the running program and waits for what the streamer would see and hear, on one clock
// (CLOCK_MONOTONIC) for both ends.
//
//   e2e_probe [--audio-fd FD] [--tone-fd FD] [--rate HZ] [--channels N]
//
// Reads one command a line on standard input and answers one line on standard output:
//   stage TIMEOUT_MS              find the stage window by its title, watch its damage;
//                                 answers "ok WIN W H RRGGBB" (the colour at its centre)
//   move TITLE X Y TIMEOUT_MS     place the window of that title (no blanks in it)
//   locate RRGGBB                 the centre of the tallest band of that colour on the screen
//                                 (a card's play bar): "ok X Y"
//   settle TIMEOUT_MS QUIET_MS    until the stage's centre shows its first colour again and
//                                 the sound has been quiet for QUIET_MS
//   fire EXPECT SOUND TIMEOUT_MS KIND ARGS...
//       EXPECT: RRGGBB the stage's centre must show, or "-"; SOUND: 1 to wait for the first
//       sound sample. KIND: key HOTKEY | click X Y | http PORT TARGET |
//       serial DEVICE CODE | cli PROGRAM ID | ws PORT TOKEN ID.
//       Answers "ok frame=MS damage=MS sound=MS t0=MS" from the moment the input left (each
//       "-" when not asked for or not seen; t0 is that moment on the clock, to line up with
//       other timestamps), or "timeout ..." with what was seen.
//   tone TIMEOUT_MS               the sound baseline: 20 ms of tone written to FD of --tone-fd
//                                 (a low-latency pacat into the same sink): "ok sound=MS"
//   putframe N                    the frame baseline: N full frames of the stage's size put
//                                 (MIT-SHM) into a window of the probe's own, each timed to
//                                 its damage: "ok MS MS ..."
// The sound comes as raw little-endian 16-bit PCM on FD (parec's output), each read stamped
// on arrival: a sample's time is the arrival less the samples after it in the read.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <X11/keysym.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

const char STAGE_TITLE[] = "Lumetta\xEF\xBD\x9C\xE8\x88\x9E\xE5\x8F\xB0\xE8\xBC\xB8\xE5\x87\xBA";  // Lumetta｜舞台輸出
constexpr int LOUD = 64;              // a sample above this is sound, not the null sink's zeros
constexpr int COLOUR_TOLERANCE = 40;  // per channel: JPEG texture and resampling stay well inside
constexpr int PATCH = 16;             // the stage's centre patch, in pixels

std::int64_t now_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

double ms(std::int64_t ns) { return ns / 1e6; }

std::string ms_text(std::optional<std::int64_t> ns) {
    if (!ns) return "-";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f", ms(*ns));
    return buf;
}

struct Rgb {
    int r = 0, g = 0, b = 0;
};

std::optional<Rgb> parse_rgb(const std::string& text) {
    if (text.size() != 6) return std::nullopt;
    char* end = nullptr;
    const unsigned long v = std::strtoul(text.c_str(), &end, 16);
    if (*end) return std::nullopt;
    return Rgb{int(v >> 16 & 0xff), int(v >> 8 & 0xff), int(v & 0xff)};
}

std::string rgb_text(Rgb c) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02x%02x%02x", c.r, c.g, c.b);
    return buf;
}

bool near(Rgb a, Rgb b) {
    return std::abs(a.r - b.r) <= COLOUR_TOLERANCE && std::abs(a.g - b.g) <= COLOUR_TOLERANCE &&
           std::abs(a.b - b.b) <= COLOUR_TOLERANCE;
}

// X errors (a window that went away between two requests) are counted, never fatal.
int x_errors = 0;
int on_x_error(Display*, XErrorEvent*) {
    ++x_errors;
    return 0;
}

// The sound monitor: a reader thread that stamps every read and finds the first loud sample
// after the armed moment, and when the sound was last loud.
class SoundWatch {
public:
    SoundWatch(int fd, int rate, int channels) : _fd(fd), _rate(rate), _channels(channels) {
        if (pipe2(_wake, O_CLOEXEC | O_NONBLOCK) != 0) _wake[0] = _wake[1] = -1;
        if (_fd >= 0) _thread = std::thread([this] { run(); });
    }
    ~SoundWatch() {
        _stop = true;
        // Closing the read end is not enough to end a blocked read(); the orchestrator ends
        // parec, which ends the read. Detach rather than wait without bound.
        if (_thread.joinable()) _thread.detach();
    }
    bool present() const { return _fd >= 0; }
    int wake_fd() const { return _wake[0]; }
    void drain_wake() {
        char buf[64];
        while (read(_wake[0], buf, sizeof buf) > 0) {
        }
    }
    void arm(std::int64_t after) {
        std::lock_guard lock(_mutex);
        _armed = after;
        _heard.reset();
    }
    std::optional<std::int64_t> heard() {
        std::lock_guard lock(_mutex);
        return _heard;
    }
    // How long the sound has been quiet; nothing when no read has come yet.
    std::optional<std::int64_t> quiet_for(std::int64_t at) {
        std::lock_guard lock(_mutex);
        if (!_reads) return std::nullopt;
        return at - _last_loud;
    }
    bool ended() const { return _ended; }

private:
    void run() {
        std::vector<unsigned char> buf(1 << 16);
        std::size_t held = 0;
        const std::size_t frame = 2 * std::size_t(_channels);
        while (!_stop) {
            const ssize_t n = read(_fd, buf.data() + held, buf.size() - held);
            if (n <= 0) {
                if (n < 0 && errno == EINTR) continue;
                break;
            }
            const std::int64_t arrival = now_ns();
            held += std::size_t(n);
            const std::size_t frames = held / frame;
            std::optional<std::size_t> first, last;
            for (std::size_t i = 0; i < frames; ++i) {
                for (int c = 0; c < _channels; ++c) {
                    const unsigned char* p = buf.data() + i * frame + 2 * std::size_t(c);
                    const int s = std::int16_t(std::uint16_t(p[0] | p[1] << 8));
                    if (std::abs(s) > LOUD) {
                        if (!first) first = i;
                        last = i;
                    }
                }
            }
            {
                std::lock_guard lock(_mutex);
                ++_reads;
                if (last) _last_loud = arrival - std::int64_t(frames - 1 - *last) * 1000000000 / _rate;
                if (first && _armed && !_heard && arrival > _armed)
                    _heard = arrival - std::int64_t(frames - 1 - *first) * 1000000000 / _rate;
            }
            if (first && _wake[1] >= 0) {
                const char one = 1;
                (void)!write(_wake[1], &one, 1);
            }
            const std::size_t used = frames * frame;
            std::memmove(buf.data(), buf.data() + used, held - used);
            held -= used;
        }
        _ended = true;
    }

    int _fd, _rate, _channels;
    int _wake[2] = {-1, -1};
    std::thread _thread;
    std::atomic<bool> _stop{false}, _ended{false};
    std::mutex _mutex;
    std::int64_t _armed = 0;
    std::optional<std::int64_t> _heard;
    std::int64_t _last_loud = 0;
    std::uint64_t _reads = 0;
};

// A blocking loopback connection with a deadline on connect.
int connect_loopback(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    timeval tv{2, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(std::uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool send_all(int fd, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        const ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += std::size_t(n);
    }
    return true;
}

// A client text frame, masked as every client's must be.
std::string ws_frame(const std::string& payload, unsigned char opcode = 0x1) {
    std::string f;
    f += char(0x80 | opcode);
    const unsigned char mask[4] = {0x12, 0x34, 0x56, 0x78};
    if (payload.size() < 126) {
        f += char(0x80 | payload.size());
    } else {
        f += char(0x80 | 126);
        f += char(payload.size() >> 8);
        f += char(payload.size() & 0xff);
    }
    f.append(reinterpret_cast<const char*>(mask), 4);
    for (std::size_t i = 0; i < payload.size(); ++i) f += char(payload[i] ^ mask[i % 4]);
    return f;
}

// Opens the event channel: the handshake is read to its end (bounded), so the trial that
// follows times only the command.
int ws_open(int port, const std::string& token) {
    const int fd = connect_loopback(port);
    if (fd < 0) return -1;
    const std::string request = "GET /api/events?token=" + token +
                                " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    if (!send_all(fd, request)) {
        close(fd);
        return -1;
    }
    std::string answer;
    char c;
    while (answer.size() < 8192 && answer.find("\r\n\r\n") == std::string::npos) {
        if (recv(fd, &c, 1, 0) != 1) break;
        answer += c;
    }
    if (answer.rfind("HTTP/1.1 101", 0) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void drain_socket(int fd) {
    char buf[4096];
    while (recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
    }
}

struct Hotkey {
    std::vector<KeyCode> modifiers;
    KeyCode key = 0;
};

std::optional<Hotkey> parse_hotkey(Display* dpy, const std::string& text) {
    Hotkey h;
    std::stringstream parts(text);
    std::string part;
    std::vector<std::string> names;
    while (std::getline(parts, part, '+')) names.push_back(part);
    if (names.empty()) return std::nullopt;
    for (std::size_t i = 0; i + 1 < names.size(); ++i) {
        KeySym sym = NoSymbol;
        if (names[i] == "Ctrl") sym = XK_Control_L;
        if (names[i] == "Alt") sym = XK_Alt_L;
        if (names[i] == "Shift") sym = XK_Shift_L;
        if (names[i] == "Win") sym = XK_Super_L;
        const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(dpy, sym);
        if (!code) return std::nullopt;
        h.modifiers.push_back(code);
    }
    std::string key = names.back();
    if (key.size() == 1) key[0] = char(std::tolower(static_cast<unsigned char>(key[0])));
    const KeySym sym = XStringToKeysym(key.c_str());
    h.key = sym == NoSymbol ? 0 : XKeysymToKeycode(dpy, sym);
    if (!h.key) return std::nullopt;
    return h;
}

class Probe {
public:
    Probe(Display* dpy, SoundWatch& sound, int tone_fd, int rate, int channels)
        : _dpy(dpy), _sound(sound), _tone_fd(tone_fd), _rate(rate), _channels(channels) {
        int error_base = 0;
        _has_damage = XDamageQueryExtension(dpy, &_damage_event, &error_base);
    }

    std::string handle(const std::string& line) {
        std::stringstream in(line);
        std::string cmd;
        in >> cmd;
        if (cmd == "stage") {
            int timeout = 0;
            in >> timeout;
            return find_stage(timeout);
        }
        if (cmd == "move") {
            std::string title;
            int x = 0, y = 0, timeout = 0;
            in >> title >> x >> y >> timeout;
            return move(title, x, y, timeout);
        }
        if (cmd == "locate") {
            std::string colour;
            in >> colour;
            return locate(colour);
        }
        if (cmd == "settle") {
            int timeout = 0, quiet = 0;
            in >> timeout >> quiet;
            return settle(timeout, quiet);
        }
        if (cmd == "tone") {
            int timeout = 0;
            in >> timeout;
            return tone(timeout);
        }
        if (cmd == "putframe") {
            int n = 0;
            in >> n;
            return put_frames(std::clamp(n, 1, 1000));
        }
        if (cmd == "fire") {
            std::string expect, kind;
            int sound = 0, timeout = 0;
            in >> expect >> sound >> timeout >> kind;
            std::vector<std::string> args;
            std::string a;
            while (in >> a) args.push_back(a);
            return fire(expect, sound != 0, timeout, kind, args);
        }
        return "err unknown command";
    }

private:
    std::optional<Window> find_window(Window w, const std::string& title, Atom name_atom, Atom utf8, int depth) {
        if (depth > 4) return std::nullopt;
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(_dpy, w, name_atom, 0, 256, False, utf8, &type, &format, &count, &after, &data) ==
                Success &&
            data) {
            const bool match = std::string(reinterpret_cast<char*>(data), count) == title;
            XFree(data);
            if (match) {
                XWindowAttributes attrs{};
                if (XGetWindowAttributes(_dpy, w, &attrs) && attrs.map_state == IsViewable) return w;
            }
        }
        Window root, parent, *children = nullptr;
        unsigned int n = 0;
        if (!XQueryTree(_dpy, w, &root, &parent, &children, &n)) return std::nullopt;
        std::optional<Window> found;
        for (unsigned int i = 0; i < n && !found; ++i)
            found = find_window(children[i], title, name_atom, utf8, depth + 1);
        if (children) XFree(children);
        return found;
    }

    std::optional<Rgb> centre_colour() {
        XWindowAttributes attrs{};
        if (!_stage || !XGetWindowAttributes(_dpy, _stage, &attrs)) return std::nullopt;
        const int x = attrs.width / 2 - PATCH / 2, y = attrs.height / 2 - PATCH / 2;
        const int before = x_errors;
        XImage* image = XGetImage(_dpy, _stage, x, y, PATCH, PATCH, AllPlanes, ZPixmap);
        XSync(_dpy, False);
        if (!image || x_errors != before) {
            if (image) XDestroyImage(image);
            return std::nullopt;
        }
        long r = 0, g = 0, b = 0;
        for (int j = 0; j < PATCH; ++j)
            for (int i = 0; i < PATCH; ++i) {
                const unsigned long p = XGetPixel(image, i, j);
                r += long(p >> 16 & 0xff);
                g += long(p >> 8 & 0xff);
                b += long(p & 0xff);
            }
        XDestroyImage(image);
        const int n = PATCH * PATCH;
        return Rgb{int(r / n), int(g / n), int(b / n)};
    }

    std::string find_stage(int timeout_ms) {
        if (!_has_damage) return "err the X server has no DAMAGE extension";
        const Atom name = XInternAtom(_dpy, "_NET_WM_NAME", False);
        const Atom utf8 = XInternAtom(_dpy, "UTF8_STRING", False);
        const std::int64_t deadline = now_ns() + std::int64_t(timeout_ms) * 1000000;
        std::string why = "no stage window";
        while (now_ns() < deadline) {
            usleep(50000);
            const auto w = find_window(DefaultRootWindow(_dpy), STAGE_TITLE, name, utf8, 0);
            if (!w) continue;
            if (_stage != *w) {
                if (_damage) XDamageDestroy(_dpy, _damage);
                _stage = *w;
                _damage = XDamageCreate(_dpy, _stage, XDamageReportRawRectangles);
                XSync(_dpy, False);
            }
            // The window may still be placed and drawn: its centre must hold still for a while.
            const auto first = centre_colour();
            usleep(300000);
            drain_x(0);
            const auto bg = centre_colour();
            XWindowAttributes attrs{};
            if (!first || !bg || !XGetWindowAttributes(_dpy, _stage, &attrs)) {
                why = "the stage could not be read";
                continue;
            }
            if (rgb_text(*first) != rgb_text(*bg)) {
                why = "the stage did not hold still";
                continue;
            }
            _background = *bg;
            char buf[96];
            std::snprintf(buf, sizeof buf, "ok 0x%lx %d %d %s", _stage, attrs.width, attrs.height,
                          rgb_text(*bg).c_str());
            return buf;
        }
        return "err " + why + " within the time";
    }

    // Without a window manager any client may place a window: the bench keeps the main window
    // and the stage apart, so the stage is read as a capture would see it.
    std::string move(const std::string& title, int x, int y, int timeout_ms) {
        const Atom name = XInternAtom(_dpy, "_NET_WM_NAME", False);
        const Atom utf8 = XInternAtom(_dpy, "UTF8_STRING", False);
        const std::int64_t deadline = now_ns() + std::int64_t(timeout_ms) * 1000000;
        while (now_ns() < deadline) {
            if (auto w = find_window(DefaultRootWindow(_dpy), title, name, utf8, 0)) {
                XMoveWindow(_dpy, *w, x, y);
                XSync(_dpy, False);
                return "ok";
            }
            usleep(50000);
        }
        return "err no window " + title + " within the time";
    }

    std::string locate(const std::string& colour_text) {
        const auto colour = parse_rgb(colour_text);
        if (!colour) return "err bad colour";
        const Window root = DefaultRootWindow(_dpy);
        XWindowAttributes attrs{};
        XGetWindowAttributes(_dpy, root, &attrs);
        XImage* image = XGetImage(_dpy, root, 0, 0, unsigned(attrs.width), unsigned(attrs.height), AllPlanes, ZPixmap);
        if (!image) return "err the screen could not be read";
        const unsigned long want = (unsigned long)(colour->r) << 16 | (unsigned long)(colour->g) << 8 | colour->b;
        // Rows holding a run of the colour, grouped into bands; the tallest band wins.
        int best_top = -1, best_height = 0, top = -1;
        std::vector<std::pair<int, int>> span(attrs.height, {-1, -1});
        for (int y = 0; y <= attrs.height; ++y) {
            int count = 0, left = -1, right = -1;
            if (y < attrs.height)
                for (int x = 0; x < attrs.width; ++x)
                    if ((XGetPixel(image, x, y) & 0xffffff) == want) {
                        ++count;
                        if (left < 0) left = x;
                        right = x;
                    }
            if (y < attrs.height) span[y] = {left, right};
            if (count >= 20 && top < 0) top = y;
            if ((count < 20 || y == attrs.height) && top >= 0) {
                if (y - top > best_height) {
                    best_top = top;
                    best_height = y - top;
                }
                top = -1;
            }
        }
        XDestroyImage(image);
        if (best_top < 0) return "err the colour is not on the screen";
        const int y = best_top + best_height / 2;
        const int x = (span[y].first + span[y].second) / 2;
        return "ok " + std::to_string(x) + " " + std::to_string(y);
    }

    // Reads every pending X event; the arrival of the last damage to the stage, if any.
    std::optional<std::int64_t> drain_x(std::int64_t) {
        std::optional<std::int64_t> damaged;
        while (XPending(_dpy)) {
            XEvent ev;
            XNextEvent(_dpy, &ev);
            if (ev.type == _damage_event + XDamageNotify) damaged = now_ns();
        }
        return damaged;
    }

    std::string settle(int timeout_ms, int quiet_ms) {
        const std::int64_t deadline = now_ns() + std::int64_t(timeout_ms) * 1000000;
        const std::int64_t quiet = std::int64_t(quiet_ms) * 1000000;
        std::string why;
        while (now_ns() < deadline) {
            drain_x(0);
            const auto centre = centre_colour();
            const bool clear = !_stage || (centre && near(*centre, _background));
            const auto silent = _sound.present() ? _sound.quiet_for(now_ns()) : std::optional<std::int64_t>(quiet);
            if (clear && silent && *silent >= quiet) return "ok";
            why = !clear ? "the stage still shows " + (centre ? rgb_text(*centre) : std::string("nothing"))
                         : "the sound is not quiet";
            usleep(5000);
        }
        return "err not settled: " + why;
    }

    // Sends the input; the moment it left, or nothing when it could not be sent.
    std::optional<std::int64_t> send_input(const std::string& kind, const std::vector<std::string>& args,
                                           std::string& error, std::vector<int>& sockets, pid_t& child) {
        if (kind == "key" && args.size() == 1) {
            const auto hotkey = parse_hotkey(_dpy, args[0]);
            if (!hotkey) {
                error = "unknown key " + args[0];
                return std::nullopt;
            }
            for (KeyCode m : hotkey->modifiers) XTestFakeKeyEvent(_dpy, m, True, CurrentTime);
            XSync(_dpy, False);
            const std::int64_t t0 = now_ns();
            XTestFakeKeyEvent(_dpy, hotkey->key, True, CurrentTime);
            XFlush(_dpy);
            XTestFakeKeyEvent(_dpy, hotkey->key, False, CurrentTime);
            for (auto it = hotkey->modifiers.rbegin(); it != hotkey->modifiers.rend(); ++it)
                XTestFakeKeyEvent(_dpy, *it, False, CurrentTime);
            XFlush(_dpy);
            return t0;
        }
        if (kind == "click" && args.size() == 2) {
            XTestFakeMotionEvent(_dpy, -1, std::atoi(args[0].c_str()), std::atoi(args[1].c_str()), CurrentTime);
            XSync(_dpy, False);
            const std::int64_t t0 = now_ns();
            XTestFakeButtonEvent(_dpy, 1, True, CurrentTime);
            XFlush(_dpy);
            XTestFakeButtonEvent(_dpy, 1, False, CurrentTime);
            XFlush(_dpy);
            return t0;
        }
        if (kind == "http" && args.size() == 2) {
            // A client that connects for each request, as a deck's HTTP action does.
            const std::int64_t t0 = now_ns();
            const int fd = connect_loopback(std::atoi(args[0].c_str()));
            if (fd < 0 || !send_all(fd, "POST " + args[1] + " HTTP/1.1\r\nHost: 127.0.0.1:" + args[0] +
                                            "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")) {
                if (fd >= 0) close(fd);
                error = "the request could not be sent";
                return std::nullopt;
            }
            sockets.push_back(fd);
            return t0;
        }
        if (kind == "serial" && args.size() == 2) {
            int& fd = _serial[args[0]];
            if (fd <= 0) fd = open(args[0].c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
            if (fd < 0) {
                error = "the serial device could not be opened";
                return std::nullopt;
            }
            const std::string line = args[1] + "\n";
            const std::int64_t t0 = now_ns();
            if (write(fd, line.data(), line.size()) != ssize_t(line.size())) {
                error = "the serial line could not be written";
                return std::nullopt;
            }
            return t0;
        }
        if (kind == "cli" && args.size() == 2) {
            std::string option = "--trigger";
            char* argv[] = {const_cast<char*>(args[0].c_str()), option.data(), const_cast<char*>(args[1].c_str()),
                            nullptr};
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
            const std::int64_t t0 = now_ns();
            const int failed = posix_spawn(&child, args[0].c_str(), &actions, nullptr, argv, environ);
            posix_spawn_file_actions_destroy(&actions);
            if (failed) {
                child = 0;
                error = "the command could not be started";
                return std::nullopt;
            }
            return t0;
        }
        if (kind == "ws" && args.size() == 3) {
            // The channel is open before the press, as a deck keeps it.
            const int fd = ws_open(std::atoi(args[0].c_str()), args[1]);
            if (fd < 0) {
                error = "the event channel could not be opened";
                return std::nullopt;
            }
            sockets.push_back(fd);
            const std::string frame = ws_frame(R"({"type": "trigger", "value": ")" + args[2] + "\"}");
            const std::int64_t t0 = now_ns();
            if (!send_all(fd, frame)) {
                error = "the command could not be sent";
                return std::nullopt;
            }
            return t0;
        }
        error = "unknown input " + kind;
        return std::nullopt;
    }

    std::string fire(const std::string& expect_text, bool want_sound, int timeout_ms, const std::string& kind,
                     const std::vector<std::string>& args) {
        std::optional<Rgb> expect;
        if (expect_text != "-") {
            expect = parse_rgb(expect_text);
            if (!expect) return "err bad colour";
            if (!_stage) return "err no stage yet";
        }
        if (want_sound && !_sound.present()) return "err no sound monitor";
        drain_x(0);
        _sound.drain_wake();
        // Armed a little before the input leaves: no sound can come before it anyway.
        _sound.arm(now_ns());
        std::vector<int> sockets;
        pid_t child = 0;
        std::string error;
        const auto t0 = send_input(kind, args, error, sockets, child);
        if (!t0) {
            for (int fd : sockets) close(fd);
            return "err " + error;
        }
        const std::int64_t deadline = *t0 + std::int64_t(timeout_ms) * 1000000;
        std::optional<std::int64_t> frame, damage, sound;
        std::optional<Rgb> last_seen;
        const int xfd = ConnectionNumber(_dpy);
        while (true) {
            if (auto d = drain_x(0)) {
                if (!damage) damage = *d - *t0;
                if (expect && !frame) {
                    last_seen = centre_colour();
                    if (last_seen && near(*last_seen, *expect)) frame = *d - *t0;
                }
            }
            if (want_sound && !sound)
                if (auto s = _sound.heard()) sound = *s - *t0;
            if (child > 0 && waitpid(child, nullptr, WNOHANG) == child) child = 0;
            for (int fd : sockets) drain_socket(fd);
            const bool done = (!expect || frame) && (!want_sound || sound);
            const std::int64_t left = deadline - now_ns();
            if (done || left <= 0) break;
            pollfd fds[2] = {{xfd, POLLIN, 0}, {_sound.wake_fd(), POLLIN, 0}};
            poll(fds, _sound.wake_fd() >= 0 ? 2 : 1, int(std::min<std::int64_t>(left / 1000000 + 1, 20)));
            _sound.drain_wake();
        }
        for (int fd : sockets) {
            if (kind == "ws") send_all(fd, ws_frame("", 0x8));
            close(fd);
        }
        if (child > 0) {
            // The command ends on its own within its own time-outs; bounded here all the same.
            const std::int64_t until = now_ns() + 5000000000LL;
            while (waitpid(child, nullptr, WNOHANG) == 0 && now_ns() < until) usleep(2000);
            if (waitpid(child, nullptr, WNOHANG) == 0) {
                kill(child, SIGKILL);
                waitpid(child, nullptr, 0);
            }
        }
        const bool met = (!expect || frame) && (!want_sound || sound);
        std::string answer = met ? "ok" : "timeout";
        answer += " frame=" + ms_text(frame) + " damage=" + ms_text(damage) + " sound=" + ms_text(sound) +
                  " t0=" + ms_text(*t0);
        if (!met && expect && !frame) answer += " seen=" + (last_seen ? rgb_text(*last_seen) : std::string("-"));
        return answer;
    }

    // What a plain client's sound takes through the same server, sink and monitor.
    std::string tone(int timeout_ms) {
        if (_tone_fd < 0 || !_sound.present()) return "err no tone writer or no sound monitor";
        // Little-endian 16-bit, as the monitor is read.
        std::vector<std::int16_t> samples;
        const int frames = _rate / 50;
        for (int i = 0; i < frames; ++i) {
            const auto v = std::int16_t(12000 * std::sin(2 * M_PI * 1000.0 * (i + _rate / 4000.0) / _rate));
            samples.insert(samples.end(), std::size_t(_channels), v);
        }
        const std::size_t bytes = samples.size() * sizeof(std::int16_t);
        _sound.drain_wake();
        _sound.arm(now_ns());
        const std::int64_t t0 = now_ns();
        if (write(_tone_fd, samples.data(), bytes) != ssize_t(bytes)) return "err the tone could not be written";
        const std::int64_t deadline = t0 + std::int64_t(timeout_ms) * 1000000;
        while (now_ns() < deadline) {
            if (const auto heard = _sound.heard()) return "ok sound=" + ms_text(*heard - t0);
            pollfd fd{_sound.wake_fd(), POLLIN, 0};
            poll(&fd, 1, 20);
            _sound.drain_wake();
        }
        return "timeout sound=-";
    }

    // What one full frame takes from a client to the server and back as damage.
    std::string put_frames(int n) {
        XWindowAttributes stage{};
        if (!_stage || !XGetWindowAttributes(_dpy, _stage, &stage)) return "err no stage yet";
        const int w = stage.width, h = stage.height, screen = DefaultScreen(_dpy);
        Visual* visual = DefaultVisual(_dpy, screen);
        const int depth = DefaultDepth(_dpy, screen);
        XSetWindowAttributes attrs{};
        attrs.override_redirect = True;
        const Window win = XCreateWindow(_dpy, DefaultRootWindow(_dpy), 0, 0, unsigned(w), unsigned(h), 0, depth,
                                         InputOutput, visual, CWOverrideRedirect, &attrs);
        XMapRaised(_dpy, win);
        const GC gc = XCreateGC(_dpy, win, 0, nullptr);
        const Damage damage = XDamageCreate(_dpy, win, XDamageReportRawRectangles);
        XShmSegmentInfo shm{};
        XImage* image = nullptr;
        const bool use_shm = XShmQueryExtension(_dpy);
        if (use_shm) {
            image = XShmCreateImage(_dpy, visual, unsigned(depth), ZPixmap, nullptr, &shm, unsigned(w), unsigned(h));
            if (image) {
                shm.shmid = shmget(IPC_PRIVATE, std::size_t(image->bytes_per_line) * std::size_t(h), IPC_CREAT | 0600);
                shm.shmaddr = image->data = static_cast<char*>(shmat(shm.shmid, nullptr, 0));
                shm.readOnly = False;
                XShmAttach(_dpy, &shm);
                shmctl(shm.shmid, IPC_RMID, nullptr);
            }
        }
        XSync(_dpy, False);
        usleep(200000);
        drain_x(0);
        std::string answer = image ? "ok" : "err no image";
        for (int i = 0; image && i < n; ++i) {
            const Rgb c = {40 * i % 256, 255 - 30 * i % 256, 90};
            const std::uint32_t pixel = std::uint32_t(c.r) << 16 | std::uint32_t(c.g) << 8 | std::uint32_t(c.b);
            for (int y = 0; y < h; ++y) {
                auto* row =
                    reinterpret_cast<std::uint32_t*>(image->data + std::size_t(y) * std::size_t(image->bytes_per_line));
                std::fill(row, row + w, pixel);
            }
            std::optional<std::int64_t> seen;
            const std::int64_t t0 = now_ns();
            XShmPutImage(_dpy, win, gc, image, 0, 0, 0, 0, unsigned(w), unsigned(h), False);
            XFlush(_dpy);
            const std::int64_t deadline = t0 + 1000000000;
            while (!seen && now_ns() < deadline) {
                while (!seen && XPending(_dpy)) {
                    XEvent ev;
                    XNextEvent(_dpy, &ev);
                    if (ev.type == _damage_event + XDamageNotify &&
                        reinterpret_cast<XDamageNotifyEvent*>(&ev)->drawable == win)
                        seen = now_ns();
                }
                if (seen) break;
                pollfd fd{ConnectionNumber(_dpy), POLLIN, 0};
                poll(&fd, 1, 20);
            }
            answer += ' ';
            answer += ms_text(seen ? std::optional<std::int64_t>(*seen - t0) : std::nullopt);
            XSync(_dpy, False);
            usleep(20000);
            drain_x(0);
        }
        if (image) {
            XShmDetach(_dpy, &shm);
            XDestroyImage(image);
            shmdt(shm.shmaddr);
        }
        XDamageDestroy(_dpy, damage);
        XFreeGC(_dpy, gc);
        XDestroyWindow(_dpy, win);
        XSync(_dpy, False);
        drain_x(0);
        return answer;
    }

    Display* _dpy;
    SoundWatch& _sound;
    int _tone_fd;
    int _rate, _channels;
    bool _has_damage = false;
    int _damage_event = 0;
    Window _stage = 0;
    Damage _damage = 0;
    Rgb _background;
    std::map<std::string, int> _serial;
};

}  // namespace

int main(int argc, char** argv) {
    int audio_fd = -1, tone_fd = -1, rate = 48000, channels = 2;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string opt = argv[i];
        if (opt == "--audio-fd") audio_fd = std::atoi(argv[i + 1]);
        if (opt == "--tone-fd") tone_fd = std::atoi(argv[i + 1]);
        if (opt == "--rate") rate = std::max(1, std::atoi(argv[i + 1]));
        if (opt == "--channels") channels = std::clamp(std::atoi(argv[i + 1]), 1, 8);
    }
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        std::printf("err no X display\n");
        return 1;
    }
    XSetErrorHandler(on_x_error);
    int event_base, error_base, major, minor;
    if (!XTestQueryExtension(dpy, &event_base, &error_base, &major, &minor)) {
        std::printf("err the X server has no XTEST extension\n");
        return 1;
    }
    SoundWatch sound(audio_fd, rate, channels);
    Probe probe(dpy, sound, tone_fd, rate, channels);
    std::printf("ready\n");
    std::fflush(stdout);
    std::string line;
    // Lines are short commands from the orchestrator; an over-long one is refused.
    while (std::getline(std::cin, line)) {
        if (line == "quit") break;
        const std::string answer = line.size() > 4096 ? "err line too long" : probe.handle(line);
        std::printf("%s\n", answer.c_str());
        std::fflush(stdout);
    }
    XCloseDisplay(dpy);
    // The sound reader may sit in a read of a pipe whose writer is not ours to end.
    std::_Exit(0);
}
