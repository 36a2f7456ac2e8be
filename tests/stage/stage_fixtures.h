#pragma once
// Real image files for the stage tests, written with Qt, giflib and the ffmpeg program.
#include <QColor>
#include <QImage>
#include <QSize>
#include <QString>
#include <optional>
#include <vector>

namespace lumetta::test {

bool write_image(const QString& path, QSize size, const QColor& colour, const char* format = nullptr);

struct GifFrame {
    int colour_index;             // into the file's palette
    std::optional<int> delay_cs;  // hundredths of a second; none = no control block
};
// Palette colour i (i < 255) is gif_colour(i); index 255 is pure red.
QColor gif_colour(int index);
bool write_gif(const QString& path, QSize size, const std::vector<GifFrame>& frames);

// Animated WebP of ffmpeg's moving test pattern; false when ffmpeg cannot make it.
bool write_animated_webp(const QString& path, QSize size, int frames, int fps);

struct WebpFrame {
    QColor colour;    // the whole frame, alpha too
    int duration_ms;  // as the file states it
};
// Lossless animated WebP written by the Python imaging library. With damaged_frame >= 0 the
// pixel data of that frame is overwritten with junk, the container left whole.
bool write_webp(const QString& path, QSize size, const std::vector<WebpFrame>& frames, int damaged_frame = -1);

// Colour near the centre of an image.
QColor centre_colour(const QImage& image);
bool near(const QColor& a, const QColor& b, int tolerance = 3);

}  // namespace lumetta::test
