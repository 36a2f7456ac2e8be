#pragma once
// Drawing one image frame at a new size: Lanczos scaling, a clockwise bicubic turn and an
// alpha factor, done with libvips on premultiplied pixels.
#include <QImage>
#include <QSize>
#include <QString>

namespace lumetta::stage {

// Starts the image library once (safe from any thread); false if it could not start.
bool image_library_ready();
// The library's name as the user's messages give it.
QString image_library_name();

// The pixel format every stage frame is kept and drawn in.
inline constexpr QImage::Format FRAME_FORMAT = QImage::Format_ARGB32_Premultiplied;

// Scales src (FRAME_FORMAT) to target with Lanczos; gives a null image on failure.
QImage fit_frame(const QImage& src, QSize target);
// Turns a fitted frame clockwise by degrees with bicubic resampling on a canvas large enough
// for all of it, then multiplies every pixel's alpha by alpha (clamped to 0..1). Angle 0 and
// alpha 1 give the frame back unchanged.
QImage turn_and_fade(const QImage& fitted, double degrees, double alpha);
// Both steps at once.
QImage render_frame(const QImage& src, QSize target, double degrees, double alpha);

}  // namespace lumetta::stage
