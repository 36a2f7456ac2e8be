#pragma once
// Stage window attributes that only some systems offer: a colour key that makes every pixel
// of one colour see-through, whole-window opacity, and an alpha channel that a compositing
// manager blends.
#include <QColor>
#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace lumetta::platform {

// Whether this system has a transparent colour key for top-level windows.
bool has_window_color_key();
// Sets (or with nullopt clears) the window's transparent colour. False where unsupported.
bool set_window_color_key(QWidget* window, std::optional<QColor> key);
// Sets the opacity (0..1) of the whole window. False where the system refuses it, so the
// caller can fall back.
bool set_window_opacity(QWidget* window, double opacity);

// Shows the window, from hidden or minimised, without giving it the keyboard focus: in front
// of the other windows, or else behind them, so the window the user works in stays in front
// (behind the foreground window where the system can say so, else at the bottom). The window
// must have Qt::WA_ShowWithoutActivating.
void show_without_focus(QWidget* window, bool in_front);

// A window's own alpha channel. Where a compositing manager runs, what the window leaves at
// alpha 0 shows what lies behind it, and a window capture keeps the alpha; without one the
// channel is dropped and only opaque colours make sense. Managers start and stop while the
// program runs, so the answer is followed, not fixed.
class WindowAlpha {
public:
    virtual ~WindowAlpha() = default;
    // True while the window has the channel and a compositing manager blends it.
    virtual bool shown() const = 0;
};

// Asks for the channel: the system's window must not exist yet (the channel is chosen when it
// is made). changed is told on the event loop, once per change of shown(). The result must go
// before the window does. Where the system has no such channel, shown() stays false.
std::unique_ptr<WindowAlpha> make_window_alpha(QWidget* window, std::function<void(bool shown)> changed);

}  // namespace lumetta::platform
