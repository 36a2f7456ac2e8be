#include "platform/stage_window_attrs.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>
#include <QtGui/qguiapplication_platform.h>
#include <QWidget>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>
#include <cstdio>

namespace lumetta::platform {

namespace {

// The toolkit's own X connection; null on any other platform (offscreen, Wayland).
Display* toolkit_display() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->display() : nullptr;
}

// A compositing manager owns this selection for as long as it runs (EWMH).
Atom compositor_selection(Display* display) {
    char name[32];
    std::snprintf(name, sizeof name, "_NET_WM_CM_S%d", DefaultScreen(display));
    return XInternAtom(display, name, False);
}

// Opacity shows only where a compositing manager draws the windows; without one X11 keeps
// the window opaque, which counts as a refusal.
bool compositor_running() {
    Display* display = toolkit_display();
    if (!display) return false;
    const Atom selection = compositor_selection(display);
    return selection != None && XGetSelectionOwner(display, selection) != None;
}

}  // namespace

bool has_window_color_key() { return false; }

// X11 has no colour key; the caller keeps the plain background.
bool set_window_color_key(QWidget*, std::optional<QColor>) { return false; }

namespace {

// Mapped from its icon, a window is focused by the window manager (openbox does, whatever the
// window asks); withdrawn first and mapped in the normal state, it is managed as a new window,
// which _NET_WM_USER_TIME 0 keeps from the focus.
void withdraw_from_icon(Display* display, Window window) {
    XWithdrawWindow(display, window, DefaultScreen(display));
    XWMHints* hints = XGetWMHints(display, window);
    XWMHints fresh{};
    XWMHints* use = hints ? hints : &fresh;
    use->flags |= StateHint;
    use->initial_state = NormalState;
    XSetWMHints(display, window, use);
    if (hints) XFree(hints);
    const long no_user_time = 0;
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_USER_TIME", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&no_user_time), 1);
}

// A window manager forgets a withdrawn window's state: asked again once it is managed anew.
void ask_to_stay_on_top(Display* display, Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "_NET_WM_STATE", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 1;  // add
    event.xclient.data.l[1] = long(XInternAtom(display, "_NET_WM_STATE_ABOVE", False));
    event.xclient.data.l[3] = 1;  // from an application
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

}  // namespace

void show_without_focus(QWidget* window, bool in_front) {
    if (!window) return;
    if (window->isVisible() && (window->windowState() & Qt::WindowMinimized)) {
        Display* display = window->internalWinId() ? toolkit_display() : nullptr;
        const auto id = static_cast<Window>(window->internalWinId());
        if (display) withdraw_from_icon(display, id);
        // The toolkit maps it again and keeps its own state in step.
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
        if (display && (window->windowFlags() & Qt::WindowStaysOnTopHint)) ask_to_stay_on_top(display, id);
        if (display) XFlush(display);
    }
    if (!window->isVisible()) window->show();
    // Restack requests, which the window manager takes after it has placed a new window (some,
    // openbox among them, raise a window they do not focus); they never move the focus.
    if (in_front)
        window->raise();
    else
        window->lower();
}

bool set_window_opacity(QWidget* window, double opacity) {
    if (!window) return false;
    opacity = std::clamp(opacity, 0.0, 1.0);
    if (QGuiApplication::platformName() != QLatin1String("xcb") || !compositor_running()) {
        // Refused for every value, so a fade falls back as a whole; full opacity is
        // still recorded in case a compositor was running before.
        if (opacity >= 1.0) window->setWindowOpacity(1.0);
        return false;
    }
    window->setWindowOpacity(opacity);
    return true;
}

namespace {

// The window is given a 32-bit visual from the start, whatever its use: the visual is fixed
// when the X window is made, and making it again would lose what the window manager keeps
// (place, full screen, stacking). Opaque colours look the same on it, with or without a
// compositing manager. Whether one runs is followed through XFixes' notice of the selection's
// owner changing, read on the toolkit's connection by a native event filter.
class X11WindowAlpha final : public WindowAlpha, public QAbstractNativeEventFilter {
public:
    X11WindowAlpha(QWidget* window, std::function<void(bool)> changed)
        : _window(window), _changed(std::move(changed)), _display(toolkit_display()) {
        if (!_display || !window) return;
        if (!window->testAttribute(Qt::WA_WState_Created)) window->setAttribute(Qt::WA_TranslucentBackground);
        _selection = compositor_selection(_display);
        int event_base = 0, error_base = 0;
        if (_selection != None && XFixesQueryExtension(_display, &event_base, &error_base)) {
            _notify_event = event_base + XFixesSelectionNotify;
            subscribe();
            QCoreApplication::instance()->installNativeEventFilter(this);
            _filtering = true;
        }
        _last = shown();
    }

    ~X11WindowAlpha() override {
        if (_filtering && QCoreApplication::instance()) QCoreApplication::instance()->removeNativeEventFilter(this);
    }

    bool shown() const override {
        if (!_display || !_window || _selection == None || !_window->testAttribute(Qt::WA_TranslucentBackground))
            return false;
        return XGetSelectionOwner(_display, _selection) != None && has_32_bit_visual();
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t" || !message) return false;
        // An event as it came on the wire (xcb_generic_event_t): its type in the first byte,
        // the top bit telling a sent one. XFixesSelectionNotify holds the selection's atom in
        // its fourth 32-bit word.
        const auto* wire = static_cast<const unsigned char*>(message);
        if ((wire[0] & 0x7f) != _notify_event) return false;
        std::uint32_t selection = 0;
        std::memcpy(&selection, wire + 12, sizeof selection);
        if (selection != _selection || _recheck_pending) return false;
        // Told from the event loop, not from inside the toolkit's event handling.
        _recheck_pending = true;
        QTimer::singleShot(0, &_context, [this] {
            _recheck_pending = false;
            const bool now = shown();
            if (now == _last) return;
            _last = now;
            if (_changed) _changed(now);
        });
        return false;  // the toolkit follows the same selection for its own needs
    }

private:
    // Once per connection: a selection input is one mask per client and window, so a second
    // watch unsubscribing on its way out would silence the first.
    void subscribe() {
        static Display* subscribed = nullptr;
        if (subscribed == _display) return;
        subscribed = _display;
        XFixesSelectSelectionInput(_display, RootWindow(_display, DefaultScreen(_display)), _selection,
                                   XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                       XFixesSelectionClientCloseNotifyMask);
        XFlush(_display);
    }

    // The window's own depth once it exists; before, whether the screen offers the visual the
    // toolkit will pick.
    bool has_32_bit_visual() const {
        const WId id = _window->internalWinId();
        if (id && id != _depth_of) {
            XWindowAttributes attributes;
            _depth = XGetWindowAttributes(_display, Window(id), &attributes) ? attributes.depth : 0;
            _depth_of = id;
        }
        if (id) return _depth == 32;
        XVisualInfo info;
        return XMatchVisualInfo(_display, DefaultScreen(_display), 32, TrueColor, &info) != 0;
    }

    QPointer<QWidget> _window;
    std::function<void(bool)> _changed;
    Display* _display = nullptr;
    Atom _selection = None;
    int _notify_event = -1;
    bool _filtering = false;
    bool _last = false;
    bool _recheck_pending = false;
    mutable WId _depth_of = 0;
    mutable int _depth = 0;
    QObject _context;  // owns the pending recheck: none runs once this watch is gone
};

}  // namespace

std::unique_ptr<WindowAlpha> make_window_alpha(QWidget* window, std::function<void(bool)> changed) {
    return std::make_unique<X11WindowAlpha>(window, std::move(changed));
}

}  // namespace lumetta::platform
