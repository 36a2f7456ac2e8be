/*
 * Names the window colours as "#RRGGBB" text rather than QColor objects, so that one constant
 * serves both to construct a QColor and to fill a placeholder in a style sheet, as the cue dialogs
 * do.
 */
#pragma once
// The palette every window uses.

namespace lumetta::palette {

inline constexpr const char* BG = "#0B0D12";
inline constexpr const char* PANEL = "#121620";
inline constexpr const char* PANEL_2 = "#191E2A";
inline constexpr const char* TEXT = "#F5F7FB";
inline constexpr const char* MUTED = "#929AAA";
inline constexpr const char* ACCENT = "#7C5CFC";
inline constexpr const char* GREEN = "#33D69F";
inline constexpr const char* RED = "#FF6577";
inline constexpr const char* BORDER = "#262C3A";
inline constexpr const char* YELLOW = "#FFD166";

inline constexpr const char* ACCENT_PRESSED = "#9279FF";
inline constexpr const char* SMALL_BUTTON = "#252B39";
inline constexpr const char* INSET = "#171B28";

}  // namespace lumetta::palette
