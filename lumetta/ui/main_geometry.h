#pragma once

namespace lumetta {

struct MainGeometry {
    int width, height, left, top, min_width, min_height;
    bool operator==(const MainGeometry&) const = default;
};

// The main window's size and place on a screen of W by H pixels.
MainGeometry main_window_geometry(int screen_width, int screen_height);

}  // namespace lumetta
