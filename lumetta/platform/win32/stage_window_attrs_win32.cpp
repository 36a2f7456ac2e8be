#include "platform/stage_window_attrs.h"

#include <QVariant>
#include <QWidget>
#include <algorithm>

#include <windows.h>

namespace lumetta::platform {

namespace {

// The colour key and the opacity share one layered-window call, so both are kept on the
// widget and always set together (Qt's own opacity call would drop the key).
constexpr const char* KEY_PROPERTY = "lumetta_color_key";
constexpr const char* ALPHA_PROPERTY = "lumetta_opacity";

bool apply(QWidget* window) {
    HWND hwnd = reinterpret_cast<HWND>(window->winId());
    if (!hwnd) return false;
    const QVariant key = window->property(KEY_PROPERTY);
    const QVariant alpha_value = window->property(ALPHA_PROPERTY);
    const double alpha = alpha_value.isValid() ? alpha_value.toDouble() : 1.0;
    const bool keyed = key.isValid() && key.value<QColor>().isValid();
    LONG_PTR style = GetWindowLongPtrW(hwnd, GWL_EXSTYLE);
    if (!keyed && alpha >= 1.0) {
        if (style & WS_EX_LAYERED) SetWindowLongPtrW(hwnd, GWL_EXSTYLE, style & ~WS_EX_LAYERED);
        return true;
    }
    if (!(style & WS_EX_LAYERED)) SetWindowLongPtrW(hwnd, GWL_EXSTYLE, style | WS_EX_LAYERED);
    DWORD flags = LWA_ALPHA;
    COLORREF colour = 0;
    if (keyed) {
        const QColor c = key.value<QColor>();
        colour = RGB(c.red(), c.green(), c.blue());
        flags |= LWA_COLORKEY;
    }
    const BYTE level = BYTE(std::clamp(alpha, 0.0, 1.0) * 255.0 + 0.5);
    return SetLayeredWindowAttributes(hwnd, colour, level, flags) != 0;
}

}  // namespace

bool has_window_color_key() { return true; }

bool set_window_color_key(QWidget* window, std::optional<QColor> key) {
    if (!window) return false;
    window->setProperty(KEY_PROPERTY, key ? QVariant::fromValue(*key) : QVariant());
    return apply(window);
}

void show_without_focus(QWidget* window, bool in_front) {
    if (!window) return;
    HWND hwnd = reinterpret_cast<HWND>(window->winId());
    if (!hwnd) return;
    // The toolkit follows a restored window's state from the system's own messages; it shows
    // a hidden one with SW_SHOWNOACTIVATE.
    if (window->windowState() & Qt::WindowMinimized)
        ShowWindow(hwnd, SW_SHOWNOACTIVATE);
    else if (!window->isVisible())
        window->show();
    // Qt's raise may activate the window; SWP_NOACTIVATE never does.
    HWND after = HWND_BOTTOM;
    if (in_front) {
        after = (window->windowFlags() & Qt::WindowStaysOnTopHint) ? HWND_TOPMOST : HWND_TOP;
    } else if (HWND front = GetForegroundWindow();
               front && front != hwnd && !(GetWindowLongPtrW(front, GWL_EXSTYLE) & WS_EX_TOPMOST)) {
        after = front;  // right behind the window the user works in
    }
    SetWindowPos(hwnd, after, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOOWNERZORDER);
}

bool set_window_opacity(QWidget* window, double opacity) {
    if (!window) return false;
    window->setProperty(ALPHA_PROPERTY, std::clamp(opacity, 0.0, 1.0));
    return apply(window);
}

namespace {

// A per-pixel alpha window here is a layered window drawn by UpdateLayeredWindow, which
// cannot carry the colour key: the stage keeps the key.
class NoWindowAlpha final : public WindowAlpha {
public:
    bool shown() const override { return false; }
};

}  // namespace

std::unique_ptr<WindowAlpha> make_window_alpha(QWidget*, std::function<void(bool)>) {
    return std::make_unique<NoWindowAlpha>();
}

}  // namespace lumetta::platform
