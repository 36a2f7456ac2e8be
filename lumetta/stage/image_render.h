#pragma once
// Drawing one image frame at a new size: Lanczos scaling, a clockwise bicubic turn and an
// alpha factor, done with libvips on premultiplied pixels.
#include "common/stoppable_thread.h"

#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

namespace lumetta::stage {

// Starts the image library once (safe from any thread); false if it could not start.
bool image_library_ready();
// The library's name as the user's messages give it.
QString image_library_name();

// The pixel format every stage frame is kept and drawn in.
inline constexpr QImage::Format FRAME_FORMAT = QImage::Format_ARGB32_Premultiplied;
// Frames are held as 32-bit pixels; a file that decodes small (1 bit a pixel) may not grow
// past this when converted.
inline constexpr qint64 MAX_FRAME_BYTES = 256LL * 1024 * 1024;

// A FRAME_FORMAT image of size (uninitialised), in huge pages where the system allows: a fresh
// full-frame buffer otherwise takes a page fault per 4 KB, which costs tens of ms a frame
// here. Large buffers let go are kept (a few, up to 96 MB) for the next frames. Null when out
// of memory.
QImage new_frame(QSize size);
// A FRAME_FORMAT copy of an RGB32 image, whose pixels are opaque already.
QImage opaque_frame(const QImage& rgb32);

// Scales src (FRAME_FORMAT) to target with Lanczos; gives a null image on failure. Down to
// half size and above, only the part inside clip (all when null) is computed.
QImage fit_frame(const QImage& src, QSize target, QRect clip = QRect());
// Turns a fitted frame clockwise by degrees with bicubic resampling on a canvas large enough
// for all of it, then multiplies every pixel's alpha by alpha (clamped to 0..1). Angle 0 and
// alpha 1 give the frame back unchanged. Only the turned pixels inside clip are computed.
QImage turn_and_fade(const QImage& fitted, double degrees, double alpha, QRect clip = QRect());

// The last fitted picture, reused by a drawing that changes only the angle or alpha.
struct FitCache {
    quint64 generation = 0;  // which source frame
    QSize size;
    QRect clip;
    QImage image;
};

// One drawing as the stage makes it: src fitted to canvas times scale, turned by angle,
// faded by alpha, centred on the canvas; pixels the canvas cannot show are skipped.
// generation names the source frame for the cache (which may be null).
// fitted_from, when given, is the size the picture is fitted as (src may be a reduced copy of it).
QImage draw_on_canvas(const QImage& src, quint64 generation, QSize canvas, double scale, double angle, double alpha,
                      FitCache* cache, QSize fitted_from = QSize());

// fit_frame(src, target) on a thread of its own, so the event loop never waits for a large
// reduction: result() is nothing until it is done. The fit itself cannot be cut short; stop()
// only drops a result not begun yet. The destructor waits until StoppableThread::STOP_WAIT
// after the first stop(), then leaves the thread to end on its own (it holds its own state).
class BackgroundFit {
public:
    BackgroundFit(QImage src, QSize target);
    BackgroundFit(const BackgroundFit&) = delete;
    BackgroundFit& operator=(const BackgroundFit&) = delete;

    // The fitted image once the thread is done (null if the fit failed), else nothing.
    std::optional<QImage> result() const;
    void stop() { _thread.stop(); }
    bool join_for(std::chrono::milliseconds limit) { return _thread.join_for(limit); }  // true when ended

private:
    struct Result {
        mutable std::mutex mutex;
        QImage image;
    };
    std::shared_ptr<Result> _result;
    StoppableThread _thread;  // last: stopped and waited for before the rest goes
};

}  // namespace lumetta::stage
