#pragma once
// Resampling that libvips 8.14 does not offer fast enough or at all: Lanczos enlargement
// (vips enlarges with a bicubic interpolator) and a bicubic turn (vips' affine took several
// times a rotate step's 35 ms here). Both work on premultiplied 8-bit pixels, split over
// two threads.
#include <QImage>
#include <QRect>
#include <QSize>

namespace lumetta::stage {

// Lanczos (3 lobes) scaling of a FRAME_FORMAT image to target, as the common Python imaging
// library computes it: separable, normalised weights, clamped to 8 bits between passes.
// Only the pixels inside clip (all when null) are computed; the rest stay clear.
QImage lanczos_scale(const QImage& src, QSize target, QRect clip = QRect());

// Turns a FRAME_FORMAT image clockwise by degrees about its centre with bicubic
// interpolation (a = -0.5) on a canvas of rotated_extent(); uncovered pixels are clear, and
// so are those outside clip (all computed when null).
QImage bicubic_turn(const QImage& src, double degrees, QRect clip = QRect());

// Lets the wider vector kernels run where the processor has them (the default), or not, so
// both can be compared; gives whether the processor has them. Both compute the same pixels.
bool allow_wide_kernels(bool allowed);
// Whether the wider kernels run now.
bool wide_kernels_present();

}  // namespace lumetta::stage
