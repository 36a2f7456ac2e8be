/*
 * Provides global hotkeys on X by grabbing key combinations on the root window over a connection
 * of its own. Registering turns a Win32 key and its modifier flags into X keycodes and masks,
 * grabs them once for each state of the lock keys, and records them in a lookup table; waiting
 * reads key presses and maps them back to ids through that table. The connection, masks and tables
 * have no lock and belong to the thread that called open, since the error handlers find the
 * registrar through a thread-local pointer. Only the pipe behind wake is meant for other threads.
 */
#include "platform/hotkey_registrar.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <utility>

namespace lumetta::platform {

namespace {

// Win32 values, as the callers speak them.
constexpr int W_MOD_ALT = 0x1;
constexpr int W_MOD_CONTROL = 0x2;
constexpr int W_MOD_SHIFT = 0x4;
constexpr int W_MOD_WIN = 0x8;
constexpr int VK_F1 = 0x70;

class X11HotkeyRegistrar;

// Xlib's handlers are process-wide and the toolkit has its own display; each handler
// deals with the display of the registrar on the calling thread and hands the rest on.
thread_local X11HotkeyRegistrar* t_registrar = nullptr;
// Keeps two registrars from swapping the process-wide handlers at once. The saved handlers are
// atomic because the error handlers read them without taking this mutex.
std::mutex handler_mutex;
std::atomic<XErrorHandler> previous_error_handler{nullptr};
std::atomic<XIOErrorHandler> previous_io_handler{nullptr};

int on_x_error(Display* display, XErrorEvent* event);
int on_x_io_error(Display* display);

// One grab exactly as sent to the server, lock bits included, because it has to be released with
// the same arguments.
struct Grab {
    unsigned keycode;
    unsigned modifiers;
};

class X11HotkeyRegistrar final : public HotkeyRegistrar {
public:
    explicit X11HotkeyRegistrar(std::string display_name) : _display_name(std::move(display_name)) {
        // Both ends are non-blocking: emptying the pipe ends when nothing is left, and wake never
        // stalls on a full one. If no pipe can be made, open refuses.
        if (::pipe2(_wake_fds, O_CLOEXEC | O_NONBLOCK) != 0) _wake_fds[0] = _wake_fds[1] = -1;
    }

    ~X11HotkeyRegistrar() override {
        for (int fd : _wake_fds)
            if (fd >= 0) ::close(fd);
    }

    bool open() override {
        if (_display) return true;
        if (_wake_fds[0] < 0) return false;
        install_handlers();
        _display = XOpenDisplay(_display_name.c_str());
        if (!_display) return false;
        // From here on the handlers recognise errors of this connection. The pointer is per
        // thread, so keep to one open registrar on a thread.
        t_registrar = this;
        // A lost server must end this service only, never the program.
        XSetIOErrorExitHandler(_display, &X11HotkeyRegistrar::on_exit_after_io_error, this);
        _root = DefaultRootWindow(_display);
        // Has to come before the first registration, which builds its X modifiers from these
        // masks.
        read_modifier_masks();
        return true;
    }

    bool register_hotkey(int id, int modifiers, int vk) override {
        // An id already in use is refused, not replaced: unregister it first.
        if (!_display || _lost || _grabs.count(id)) return false;
        // The server keeps Ctrl+Alt+F1..F12 for switching consoles (Win does not change
        // the level, Shift does); a grab of them would never fire.
        if ((modifiers & (W_MOD_CONTROL | W_MOD_ALT)) == (W_MOD_CONTROL | W_MOD_ALT) && !(modifiers & W_MOD_SHIFT) &&
            vk >= VK_F1 && vk < VK_F1 + 12)
            return false;

        const std::vector<unsigned> keycodes = keycodes_for(vk);
        if (keycodes.empty()) return false;
        unsigned base = 0;
        if (modifiers & W_MOD_SHIFT) base |= ShiftMask;
        if (modifiers & W_MOD_CONTROL) base |= ControlMask;
        if (modifiers & W_MOD_ALT) base |= _alt_mask;
        if (modifiers & W_MOD_WIN) base |= _super_mask;

        // The list is completed before anything is sent, so a combination this registrar already
        // holds is refused without touching the server.
        std::vector<Grab> grabs;
        for (unsigned keycode : keycodes) {
            if (_lookup.count({keycode, base})) return false;
            // With CapsLock and NumLock on separate modifiers and no ScrollLock modifier, one
            // keycode takes four grabs; Enter together with the keypad's Enter takes eight.
            for (unsigned locks : lock_variants(base)) grabs.push_back({keycode, base | locks});
        }

        install_handlers();
        // Starts from zero so that an error noted earlier is not charged to this hotkey.
        _batch_error = 0;
        for (const Grab& grab : grabs)
            XGrabKey(_display, static_cast<int>(grab.keycode), grab.modifiers, _root, False, GrabModeAsync,
                     GrabModeAsync);
        // The refusal (BadAccess when another client holds the combination) arrives
        // asynchronously; the round trip collects it for this hotkey alone.
        XSync(_display, False);
        if (_batch_error != 0 || _lost) {
            // Some of the variants may have been granted before one was refused. All are released,
            // so a hotkey is held in full or not at all; releasing a grab this client does not
            // hold has no effect.
            for (const Grab& grab : grabs) XUngrabKey(_display, static_cast<int>(grab.keycode), grab.modifiers, _root);
            XSync(_display, False);
            _batch_error = 0;
            return false;
        }
        // The key leaves out the lock bits, just as drain_events strips them from a press before
        // it looks here.
        for (unsigned keycode : keycodes) _lookup[{keycode, base}] = id;
        _grabs[id] = std::move(grabs);
        return true;
    }

    void unregister_hotkey(int id) override {
        auto it = _grabs.find(id);
        if (it == _grabs.end()) return;
        for (const Grab& grab : it->second) {
            if (_display && !_lost) XUngrabKey(_display, static_cast<int>(grab.keycode), grab.modifiers, _root);
        }
        // An id can have two entries, as Enter and the keypad's Enter do, so the search goes
        // through the whole table.
        for (auto entry = _lookup.begin(); entry != _lookup.end();) {
            if (entry->second == id)
                entry = _lookup.erase(entry);
            else
                ++entry;
        }
        _grabs.erase(it);
        // No reply is needed, but without the flush the release could sit in Xlib's buffer while
        // the keys stay taken.
        if (_display && !_lost) XFlush(_display);
    }

    void wait_for_presses(int timeout_ms, std::vector<int>& pressed) override {
        if (!_display || _lost) return;
        // Events that Xlib already read (during a round trip) no longer show on the socket.
        const size_t before = pressed.size();
        drain_events(pressed);
        if (pressed.size() != before || _lost) return;

        pollfd fds[2] = {{ConnectionNumber(_display), POLLIN, 0}, {_wake_fds[0], POLLIN, 0}};
        const int ready = ::poll(fds, 2, timeout_ms);
        // A time-out and an interrupted poll both end here with nothing appended, so the caller
        // has to be ready to wait again.
        if (ready <= 0) return;
        if (fds[1].revents) {
            char buffer[64];
            // Emptied completely, so that several wakes before this point end one wait and not
            // several.
            while (::read(_wake_fds[0], buffer, sizeof buffer) > 0) {
            }
        }
        // Tests for any flag, not just POLLIN: a hang-up must reach Xlib too, since its failed
        // read is what marks the connection lost.
        if (fds[0].revents) drain_events(pressed);
    }

    bool lost() const override { return _lost; }

    void close() override {
        if (!_display) return;
        if (!_lost) {
            for (const auto& [id, grabs] : _grabs)
                for (const Grab& grab : grabs)
                    XUngrabKey(_display, static_cast<int>(grab.keycode), grab.modifiers, _root);
        }
        _grabs.clear();
        _lookup.clear();
        // XCloseDisplay skips the round trip on a connection already marked broken.
        XCloseDisplay(_display);
        _display = nullptr;
        if (t_registrar == this) t_registrar = nullptr;
    }

    void wake() override {
        if (_wake_fds[1] < 0) return;
        const char byte = 1;
        // A full pipe already holds a wake-up.
        [[maybe_unused]] auto n = ::write(_wake_fds[1], &byte, 1);
    }

    Display* display() const { return _display; }
    void note_error(int code) {
        // Keeps the first error of a batch; register_hotkey only asks whether there was one.
        if (_batch_error == 0) _batch_error = code;
    }
    void note_lost() { _lost = true; }

private:
    static void on_exit_after_io_error(Display*, void* self) {
        // Returning here keeps the process alive; Xlib then treats the connection as dead.
        static_cast<X11HotkeyRegistrar*>(self)->note_lost();
    }

    static void install_handlers() {
        std::lock_guard lock(handler_mutex);
        // Put ours back in front if someone replaced it since; keep theirs as the next in line.
        XErrorHandler previous = XSetErrorHandler(on_x_error);
        if (previous != on_x_error) previous_error_handler = previous;
        XIOErrorHandler previous_io = XSetIOErrorHandler(on_x_io_error);
        if (previous_io != on_x_io_error) previous_io_handler = previous_io;
    }

    void read_modifier_masks() {
        // The usual assignments, which stand when the server's mapping cannot be read or does not
        // contain the key in question.
        _alt_mask = Mod1Mask;
        _super_mask = Mod4Mask;
        _num_mask = Mod2Mask;
        _scroll_mask = 0;
        XModifierKeymap* map = XGetModifierMapping(_display);
        if (!map) return;
        bool found_alt = false, found_super = false, found_num = false;
        // The rows are Shift, Lock, Control and Mod1 to Mod5, and a row's number is its bit: row 3
        // gives 1 << 3 = 8, which is Mod1Mask.
        for (int index = 0; index < 8; ++index) {
            for (int k = 0; k < map->max_keypermod; ++k) {
                const KeyCode keycode = map->modifiermap[index * map->max_keypermod + k];
                // Rows have a fixed width, and unused places in them hold zero.
                if (!keycode) continue;
                const KeySym sym = XkbKeycodeToKeysym(_display, keycode, 0, 0);
                const unsigned mask = 1u << index;
                if ((sym == XK_Alt_L || sym == XK_Alt_R) && !found_alt) {
                    _alt_mask = mask;
                    found_alt = true;
                } else if ((sym == XK_Meta_L || sym == XK_Meta_R) && !found_alt) {
                    // found_alt stays false here, so a real Alt key found later still replaces
                    // Meta.
                    _alt_mask = mask;
                } else if ((sym == XK_Super_L || sym == XK_Super_R) && !found_super) {
                    _super_mask = mask;
                    found_super = true;
                } else if (sym == XK_Num_Lock && !found_num) {
                    _num_mask = mask;
                    found_num = true;
                } else if (sym == XK_Scroll_Lock) {
                    _scroll_mask = mask;
                }
            }
        }
        XFreeModifiermap(map);
    }

    // Every combination of the lock keys, so CapsLock or NumLock being on does not
    // break a hotkey.
    std::vector<unsigned> lock_variants(unsigned base) const {
        std::vector<unsigned> locks;
        for (unsigned mask : {static_cast<unsigned>(LockMask), _num_mask, _scroll_mask}) {
            // A lock without a modifier needs no variant, and a bit the hotkey itself uses must
            // not be varied.
            if (mask == 0 || (mask & base)) continue;
            // Two lock keys can share one modifier bit; listing it twice would send the same grabs
            // twice.
            bool seen = false;
            for (unsigned other : locks) seen = seen || other == mask;
            if (!seen) locks.push_back(mask);
        }
        std::vector<unsigned> variants;
        // Each number is read as a set of bits choosing locks: for the masks 2 and 16, the subsets
        // 0 to 3 give 0, 2, 16 and 18.
        for (unsigned subset = 0; subset < (1u << locks.size()); ++subset) {
            unsigned combined = 0;
            for (size_t bit = 0; bit < locks.size(); ++bit)
                if (subset & (1u << bit)) combined |= locks[bit];
            variants.push_back(combined);
        }
        return variants;
    }

    // Letters map to the lower-case symbol, which is the one a key carries without Shift. Function
    // keys are consecutive in both systems: 0x7C is 12 past F1 and gives XK_F13. NoSymbol leads to
    // a refused registration.
    static KeySym keysym_for(int vk) {
        if (vk >= '0' && vk <= '9') return XK_0 + (vk - '0');
        if (vk >= 'A' && vk <= 'Z') return XK_a + (vk - 'A');
        if (vk >= VK_F1 && vk < VK_F1 + 24) return XK_F1 + (vk - VK_F1);
        switch (vk) {
            case 0x08:
                return XK_BackSpace;
            case 0x09:
                return XK_Tab;
            case 0x0D:
                return XK_Return;
            case 0x1B:
                return XK_Escape;
            case 0x20:
                return XK_space;
            case 0x21:
                return XK_Prior;
            case 0x22:
                return XK_Next;
            case 0x23:
                return XK_End;
            case 0x24:
                return XK_Home;
            case 0x25:
                return XK_Left;
            case 0x26:
                return XK_Up;
            case 0x27:
                return XK_Right;
            case 0x28:
                return XK_Down;
            case 0x2D:
                return XK_Insert;
            case 0x2E:
                return XK_Delete;
            default:
                return NoSymbol;
        }
    }

    // An empty result means that the current keymap has no such key. The symbol is tried first;
    // the XKB name is a last resort for F13 to F24.
    std::vector<unsigned> keycodes_for(int vk) {
        std::vector<unsigned> keycodes;
        const KeySym sym = keysym_for(vk);
        if (sym == NoSymbol) return keycodes;
        const bool high_function_key = vk >= VK_F1 + 12 && vk < VK_F1 + 24;
        if (KeyCode keycode = XKeysymToKeycode(_display, sym)) {
            // F13 and up only where they are a key's own symbol, not a shifted level of F1 ...
            if (!high_function_key || XkbKeycodeToKeysym(_display, keycode, 0, 0) == sym) keycodes.push_back(keycode);
        }
        // Windows gives the keypad's Enter the same virtual-key code.
        if (vk == 0x0D)
            if (KeyCode keypad = XKeysymToKeycode(_display, XK_KP_Enter);
                keypad && keycodes.size() == 1 && keypad != keycodes[0])
                keycodes.push_back(keypad);
        // Common keymaps give F13-F24 other symbols (XF86Tools ...); the keys still carry
        // their XKB names FK13-FK24.
        if (keycodes.empty() && high_function_key) {
            // For 0x7C this is 12 + 1, so the name asked for is FK13.
            if (unsigned keycode = keycode_by_xkb_name("FK" + std::to_string(vk - VK_F1 + 1)))
                keycodes.push_back(keycode);
        }
        return keycodes;
    }

    // Gives 0 when no key has the name, which cannot be mistaken for a key because X keycodes
    // start at 8.
    unsigned keycode_by_xkb_name(const std::string& name) {
        // XkbGetKeyboard asks by keymap name, which Xvfb refuses; the names alone do.
        XkbDescPtr desc = XkbGetMap(_display, 0, XkbUseCoreKbd);
        if (!desc) return 0;
        XkbGetNames(_display, XkbKeyNamesMask | XkbKeyAliasesMask, desc);
        unsigned found = 0;
        auto matches = [](const char* key_name, const std::string& wanted) {
            // XKB names have four bytes and no terminator when full, as with "FK13", so the
            // comparison must be bounded.
            return std::strncmp(key_name, wanted.c_str(), XkbKeyNameLength) == 0;
        };
        auto find_real = [&](const std::string& wanted) -> unsigned {
            if (!desc->names || !desc->names->keys) return 0;
            // The counter is wider than a KeyCode, which would wrap round and never pass a maximum
            // of 255.
            for (unsigned keycode = desc->min_key_code; keycode <= desc->max_key_code; ++keycode)
                if (matches(desc->names->keys[keycode].name, wanted)) return keycode;
            return 0;
        };
        found = find_real(name);
        // An alias holds only another key's name, so that name is looked up in turn.
        if (!found && desc->names && desc->names->key_aliases) {
            for (int i = 0; i < desc->names->num_key_aliases && !found; ++i) {
                const XkbKeyAliasRec& alias = desc->names->key_aliases[i];
                if (matches(alias.alias, name))
                    found = find_real(std::string(alias.real, strnlen(alias.real, XkbKeyNameLength)));
            }
        }
        XkbFreeKeyboard(desc, 0, True);
        return found;
    }

    void drain_events(std::vector<int>& pressed) {
        // Runs until Xlib's queue is empty, because events left in it would not wake the next
        // poll.
        while (!_lost && XPending(_display) > 0) {
            XEvent event;
            XNextEvent(_display, &event);
            if (event.type == KeyPress) {
                // Drops lock and mouse-button bits. With the default masks, Ctrl+Alt under NumLock
                // arrives as 4 + 8 + 16 = 28 and is looked up as 12.
                const unsigned modifiers = event.xkey.state & (ShiftMask | ControlMask | _alt_mask | _super_mask);
                auto it = _lookup.find({event.xkey.keycode, modifiers});
                if (it != _lookup.end()) pressed.push_back(it->second);
            } else if (event.type == MappingNotify) {
                // Xlib caches the keymap, so keysym lookups would otherwise go on using the old
                // layout.
                XRefreshKeyboardMapping(&event.xmapping);
                if (event.xmapping.request == MappingModifier) read_modifier_masks();
            }
        }
    }

    std::string _display_name;
    Display* _display = nullptr;
    Window _root = 0;
    int _wake_fds[2] = {-1, -1};
    bool _lost = false;
    int _batch_error = 0;
    unsigned _alt_mask = Mod1Mask;
    unsigned _super_mask = Mod4Mask;
    unsigned _num_mask = Mod2Mask;
    unsigned _scroll_mask = 0;
    std::map<int, std::vector<Grab>> _grabs;
    std::map<std::pair<unsigned, unsigned>, int> _lookup;  // (keycode, modifiers) -> id
};

int on_x_error(Display* display, XErrorEvent* event) {
    if (t_registrar && t_registrar->display() == display) {
        // Noted and swallowed: Xlib's default handler would end the program over a refused grab.
        t_registrar->note_error(event->error_code);
        return 0;
    }
    XErrorHandler next = previous_error_handler.load();
    return next ? next(display, event) : 0;
}

int on_x_io_error(Display* display) {
    if (t_registrar && t_registrar->display() == display) {
        t_registrar->note_lost();
        // Xlib next calls the exit handler set in open, which returns instead of ending the
        // process.
        return 0;
    }
    XIOErrorHandler next = previous_io_handler.load();
    return next ? next(display) : 0;
}

}  // namespace

std::unique_ptr<HotkeyRegistrar> make_hotkey_registrar(const char* display) {
    const char* name = display ? display : std::getenv("DISPLAY");
    // An empty name counts as no display, and an empty argument does not fall back to the
    // variable.
    if (!name || !*name) return nullptr;
    return std::make_unique<X11HotkeyRegistrar>(name);
}

}  // namespace lumetta::platform
