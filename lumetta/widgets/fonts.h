#pragma once
#include <QFont>

namespace lumetta {

// The UI font: Microsoft JhengHei UI where it exists, the Traditional Chinese Noto elsewhere
// (named explicitly, or Japanese glyph forms appear), emoji from the colour emoji font.
QFont ui_font(int point_size, bool bold = false);
// Key names and small Latin badges.
QFont latin_font(int point_size, bool bold = false);
// Code examples.
QFont mono_font(int point_size);

}  // namespace lumetta
