/*
 * Fits the main window to the screen: room left around it, upper and lower size limits, centred,
 * with a minimum size no larger than the size chosen.
 */
#include "ui/main_geometry.h"

#include <algorithm>

namespace lumetta {

namespace {
// Rounds down where plain division rounds towards zero: -3 by 2 gives -2, not -1.
int floor_div(int a, int b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
}  // namespace

MainGeometry main_window_geometry(int W, int H) {
    MainGeometry g{};
    g.width = std::min(1180, std::max(500, W - 60));
    g.height = std::min(760, std::max(420, H - 100));
    g.left = std::max(10, floor_div(W - g.width, 2));
    g.top = std::max(10, floor_div(H - g.height, 2));
    g.min_width = std::min(820, g.width);
    g.min_height = std::min(580, g.height);
    return g;
}

}  // namespace lumetta
