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

int note_error(Display* display, XErrorEvent* event) {
    if (display == checked_display && checked_error == 0) checked_error = event->error_code;
    return 0;
}
}  // namespace

KeyPresser::KeyPresser(const char* display) : display_(XOpenDisplay(display)) {}

KeyPresser::~KeyPresser() {
    if (display_) XCloseDisplay(display_);
}

unsigned KeyPresser::keycode(KeySym sym) const { return XKeysymToKeycode(display_, sym); }

unsigned KeyPresser::keycode_by_name(const std::string& name) const {
    XkbDescPtr desc = XkbGetMap(display_, 0, XkbUseCoreKbd);
    if (!desc) return 0;
    unsigned found = 0;
    if (XkbGetNames(display_, XkbKeyNamesMask, desc) == Success && desc->names && desc->names->keys)
    for (unsigned code = desc->min_key_code; code <= desc->max_key_code && !found; ++code)
        if (std::strncmp(desc->names->keys[code].name, name.c_str(), XkbKeyNameLength) == 0) found = code;
    XkbFreeKeyboard(desc, 0, True);
    return found;
}

void KeyPresser::key_down(unsigned code) {
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XSync(display_, False);
}

void KeyPresser::key_up(unsigned code) {
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    XSync(display_, False);
}

void KeyPresser::tap_code(std::initializer_list<KeySym> modifiers, unsigned code) {
    for (KeySym sym : modifiers) XTestFakeKeyEvent(display_, keycode(sym), True, CurrentTime);
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    for (auto it = std::rbegin(modifiers); it != std::rend(modifiers); ++it)
        XTestFakeKeyEvent(display_, keycode(*it), False, CurrentTime);
    XSync(display_, False);
}

unsigned KeyPresser::locked_modifiers() const {
    XkbStateRec state;
    XkbGetState(display_, XkbUseCoreKbd, &state);
    return state.locked_mods;
}

unsigned KeyPresser::num_lock_mask() const { return XkbKeysymToModifiers(display_, XK_Num_Lock); }

bool KeyPresser::grab(unsigned code, unsigned modifiers) {
    XSync(display_, False);
    checked_display = display_;
    checked_error = 0;
    XErrorHandler previous = XSetErrorHandler(note_error);
    XGrabKey(display_, static_cast<int>(code), modifiers, DefaultRootWindow(display_), False, GrabModeAsync,
             GrabModeAsync);
    XSync(display_, False);
    XSetErrorHandler(previous);
    checked_display = nullptr;
    return checked_error == 0;
}

void KeyPresser::ungrab(unsigned code, unsigned modifiers) {
    XUngrabKey(display_, static_cast<int>(code), modifiers, DefaultRootWindow(display_));
    XSync(display_, False);
}

PrivateXServer::~PrivateXServer() { kill(); }

namespace {
// A test that crashes or is killed by its time-out takes its server with it.
void end_with_parent(QProcess& process) {
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
}
}  // namespace

bool PrivateXServer::start() {
    end_with_parent(server_);
    server_.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                           QStringLiteral("0"), QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"),
                                           QStringLiteral("tcp")});
    if (!server_.waitForStarted(5000)) return false;
    // The server writes its display number once it accepts connections.
    QDeadlineTimer deadline(10000);
    QByteArray out;
    while (!out.contains('\n') && !deadline.hasExpired()) {
        server_.waitForReadyRead(static_cast<int>(deadline.remainingTime()));
        out += server_.readAllStandardOutput();
        if (server_.state() != QProcess::Running) return false;
    }
    if (!out.contains('\n')) return false;
    display_ = QStringLiteral(":") + QString::fromLatin1(out.trimmed());
    return true;
}

void PrivateXServer::kill() {
    if (server_.state() == QProcess::NotRunning) return;
    server_.kill();
    server_.waitForFinished(5000);
}

}  // namespace lumetta::testing
