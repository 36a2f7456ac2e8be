#pragma once
// Stage window attributes that only some systems offer: a colour key that makes every pixel
// of one colour see-through, and whole-window opacity.
#include <QColor>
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

}  // namespace lumetta::platform
