#pragma once
// Keyboard and X server helpers for tests and benches that drive the real X11 grab.
#include <QProcess>
#include <QString>

#include <initializer_list>
#include <string>

struct _XDisplay;

namespace lumetta::testing {

// Xlib's own headers clash with Qt's, so the few values the tests need are restated.
using KeySym = unsigned long;
inline constexpr unsigned SHIFT_MASK = 1u << 0;
inline constexpr unsigned LOCK_MASK = 1u << 1;
inline constexpr unsigned CONTROL_MASK = 1u << 2;
inline constexpr unsigned MOD1_MASK = 1u << 3;

// A second X connection that presses keys through XTest, as a keyboard would.
class KeyPresser {
public:
    explicit KeyPresser(const char* display = nullptr);
    ~KeyPresser();
    KeyPresser(const KeyPresser&) = delete;
    KeyPresser& operator=(const KeyPresser&) = delete;

    bool ok() const { return _display != nullptr; }
    _XDisplay* display() const { return _display; }
    unsigned keycode(KeySym sym) const;
    // The key's XKB name ("FK13"), for keys whose symbol the keymap lacks.
    unsigned keycode_by_name(const std::string& name) const;

    void key_down(unsigned keycode);
    void key_up(unsigned keycode);
    // Holds the modifiers, taps the key, lets the modifiers go.
    void tap_code(std::initializer_list<KeySym> modifiers, unsigned keycode);
    void tap(std::initializer_list<KeySym> modifiers, KeySym key) { tap_code(modifiers, keycode(key)); }
    // A left click at a point of the screen, as a user would make it.
    void click(int x, int y);
    // The window that has the keyboard focus on the server: where a key pressed now goes.
    unsigned long focus_window() const;
    // Lock modifiers (LockMask, the NumLock mask ...) that are on now.
    unsigned locked_modifiers() const;
    unsigned num_lock_mask() const;

    // A passive grab of this connection on the root window; false when refused.
    bool grab(unsigned keycode, unsigned modifiers);
    void ungrab(unsigned keycode, unsigned modifiers);

private:
    _XDisplay* _display = nullptr;
};

// An Xvfb of the test's own, on a display number the server picks. Keys pressed there
// reach no other test's windows.
class PrivateXServer {
public:
    ~PrivateXServer();
    bool start();
    void kill();
    QString display() const { return _display; }

private:
    QProcess _server;
    QString _display;
};

}  // namespace lumetta::testing
