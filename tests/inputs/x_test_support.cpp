/*
 * Injects fake key, motion and button events into an X server over a second client connection, and
 * can start an Xvfb to serve as that server. Methods that send input end with XSync, so the server
 * has processed the events when they return, though the windows receiving them may not have. A
 * grab is checked through a temporary global error handler, because Xlib reports a refusal as an
 * asynchronous error. A private server's display string is set once start() has returned true.
 */
#include "x_test_support.h"

#include <QDeadlineTimer>

#include <X11/Xlib.h>

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <csignal>
#include <cstring>
#include <sys/prctl.h>

namespace lumetta::testing {

namespace {
Display* checked_display = nullptr;
int checked_error = 0;

// Xlib takes a plain function as handler, so the display under check and its error live in
// globals. The first error is kept; errors from another connection are ignored.
int note_error(Display* display, XErrorEvent* event) {
    if (display == checked_display && checked_error == 0) checked_error = event->error_code;
    return 0;
}
}  // namespace

KeyPresser::KeyPresser(const char* display) : _display(XOpenDisplay(display)) {}

KeyPresser::~KeyPresser() {
    if (_display) XCloseDisplay(_display);
}

unsigned KeyPresser::keycode(KeySym sym) const { return XKeysymToKeycode(_display, sym); }

unsigned KeyPresser::keycode_by_name(const std::string& name) const {
    XkbDescPtr desc = XkbGetMap(_display, 0, XkbUseCoreKbd);
    if (!desc) return 0;
    unsigned found = 0;
    // An XKB key name is four bytes, with no ending NUL when all are used, as in "FK13"; hence the
    // bounded comparison. The result stays 0 when nothing matches.
    if (XkbGetNames(_display, XkbKeyNamesMask, desc) == Success && desc->names && desc->names->keys)
        for (unsigned code = desc->min_key_code; code <= desc->max_key_code && !found; ++code)
            if (std::strncmp(desc->names->keys[code].name, name.c_str(), XkbKeyNameLength) == 0) found = code;
    XkbFreeKeyboard(desc, 0, True);
    return found;
}

void KeyPresser::key_down(unsigned code) {
    XTestFakeKeyEvent(_display, code, True, CurrentTime);
    XSync(_display, False);
}

void KeyPresser::key_up(unsigned code) {
    XTestFakeKeyEvent(_display, code, False, CurrentTime);
    XSync(_display, False);
}

void KeyPresser::tap_code(std::initializer_list<KeySym> modifiers, unsigned code) {
    for (KeySym sym : modifiers) XTestFakeKeyEvent(_display, keycode(sym), True, CurrentTime);
    XTestFakeKeyEvent(_display, code, True, CurrentTime);
    XTestFakeKeyEvent(_display, code, False, CurrentTime);
    // Released in reverse order of pressing, as fingers would: Ctrl, Shift, key, then Shift, Ctrl.
    for (auto it = std::rbegin(modifiers); it != std::rend(modifiers); ++it)
        XTestFakeKeyEvent(_display, keycode(*it), False, CurrentTime);
    XSync(_display, False);
}

void KeyPresser::click(int x, int y) {
    XTestFakeMotionEvent(_display, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(_display, 1, True, CurrentTime);
    XTestFakeButtonEvent(_display, 1, False, CurrentTime);
    XSync(_display, False);
}

unsigned KeyPresser::locked_modifiers() const {
    XkbStateRec state;
    XkbGetState(_display, XkbUseCoreKbd, &state);
    return state.locked_mods;
}

unsigned long KeyPresser::focus_window() const {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(_display, &focus, &revert);
    return focus;
}

unsigned KeyPresser::num_lock_mask() const { return XkbKeysymToModifiers(_display, XK_Num_Lock); }

bool KeyPresser::grab(unsigned code, unsigned modifiers) {
    // Errors of earlier requests must reach the old handler first, or they would count as a
    // refused grab.
    XSync(_display, False);
    checked_display = _display;
    checked_error = 0;
    XErrorHandler previous = XSetErrorHandler(note_error);
    XGrabKey(_display, static_cast<int>(code), modifiers, DefaultRootWindow(_display), False, GrabModeAsync,
             GrabModeAsync);
    // XGrabKey returns before the server has judged it. This round trip brings a refusal back
    // while note_error is still installed.
    XSync(_display, False);
    XSetErrorHandler(previous);
    checked_display = nullptr;
    return checked_error == 0;
}

void KeyPresser::ungrab(unsigned code, unsigned modifiers) {
    XUngrabKey(_display, static_cast<int>(code), modifiers, DefaultRootWindow(_display));
    XSync(_display, False);
}

PrivateXServer::~PrivateXServer() { kill(); }

namespace {
// A test that crashes or is killed by its time-out takes its server with it.
void end_with_parent(QProcess& process) {
    // Runs in the child between fork and exec; the setting survives the exec, so it holds for the
    // server itself.
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
}
}  // namespace

bool PrivateXServer::start() {
    end_with_parent(_server);
    _server.start(QStringLiteral("Xvfb"),
                  {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                   QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    if (!_server.waitForStarted(5000)) return false;
    // The server writes its display number once it accepts connections.
    QDeadlineTimer deadline(10000);
    QByteArray out;
    // The number may arrive in pieces, so output is gathered up to its newline: "99\n" gives
    // ":99".
    while (!out.contains('\n') && !deadline.hasExpired()) {
        _server.waitForReadyRead(static_cast<int>(deadline.remainingTime()));
        out += _server.readAllStandardOutput();
        if (_server.state() != QProcess::Running) return false;
    }
    if (!out.contains('\n')) return false;
    _display = QStringLiteral(":") + QString::fromLatin1(out.trimmed());
    return true;
}

void PrivateXServer::kill() {
    if (_server.state() == QProcess::NotRunning) return;
    _server.kill();
    _server.waitForFinished(5000);
}

}  // namespace lumetta::testing
