#pragma once
// The one dark look of every window: the palette, and a style that draws tick boxes and radio
// buttons in it (a visible tick, round radios). Toolkit dialogs (file and colour choosers,
// message boxes) take the same palette, so they read as the rest does.
#include <QPalette>

class QApplication;

namespace lumetta {

QPalette dark_palette();
// Sets the style and the palette for the whole application; call once, before any window.
void apply_dark_look(QApplication& app);

}  // namespace lumetta
