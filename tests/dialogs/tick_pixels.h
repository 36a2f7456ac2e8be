#pragma once
// Reads a tick box's indicator off its own picture: what a user sees of its state.
#include <QAbstractButton>
#include <QColor>
#include <QImage>

namespace lumetta::test {

// Pixels of this colour in the indicator's column (the box's first 20 pixels).
inline int indicator_pixels(QAbstractButton* box, const QColor& colour) {
    const QImage image = box->grab().toImage();
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < std::min(20, image.width()); ++x)
            if (image.pixelColor(x, y).rgb() == colour.rgb()) ++count;
    return count;
}

// Near-white pixels there: the tick.
inline int tick_pixels(QAbstractButton* box) {
    const QImage image = box->grab().toImage();
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < std::min(20, image.width()); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() > 220 && c.green() > 220 && c.blue() > 220) ++count;
        }
    return count;
}

// Unticked: a PANEL_2 square, no white; ticked: ACCENT with a white tick on it.
inline bool indicator_reads_clearly(QAbstractButton* box, const QColor& panel_2, const QColor& accent) {
    const bool was = box->isChecked();
    box->setChecked(false);
    const bool off =
        indicator_pixels(box, panel_2) >= 64 && tick_pixels(box) == 0 && indicator_pixels(box, accent) == 0;
    box->setChecked(true);
    const bool on = indicator_pixels(box, accent) >= 40 && tick_pixels(box) >= 4;
    box->setChecked(was);
    return off && on;
}

}  // namespace lumetta::test
