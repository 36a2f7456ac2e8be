#include "platform/stage_window_attrs.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>
#include <QWidget>
#include <algorithm>

#include <X11/Xlib.h>
#include <cstdio>

namespace lumetta::platform {

namespace {

// Opacity shows only where a compositing manager draws the windows; without one X11 keeps
// the window opaque, which counts as a refusal.
bool compositor_running() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->display()) return false;
    Display* display = x11->display();
    char name[32];
    std::snprintf(name, sizeof name, "_NET_WM_CM_S%d", DefaultScreen(display));
    const Atom selection = XInternAtom(display, name, False);
    return selection != None && XGetSelectionOwner(display, selection) != None;
}

}  // namespace

bool has_window_color_key() { return false; }

// X11 has no colour key; the caller keeps the plain background.
bool set_window_color_key(QWidget*, std::optional<QColor>) { return false; }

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

}  // namespace lumetta::platform
