/*
 * Decodes cue pictures ahead of need on a low-priority thread and holds them in a list until they
 * are collected. The constructor starts the thread, which keys a file, runs it through
 * read_still() and appends the result if the key still matches; take() empties the list under the
 * same mutex. Both sides share ownership of that list, so the thread can outlive its
 * ImagePreparer. read_still() decodes, converts through make_frame_format() and, given a canvas,
 * adds a fitted drawing.
 */
#include "stage/image_preparer.h"

#include <QFileInfo>
#include <QImageReader>

#include "platform/process_limits.h"
#include "stage/image_render.h"
#include "stage/stage_logic.h"

namespace lumetta::stage {

namespace {

std::optional<StillKey> key_of(const QString& path) {
    const QFileInfo info(path);
    if (!info.isFile()) return std::nullopt;
    return StillKey{path, info.size(), info.lastModified().toMSecsSinceEpoch()};
}

}  // namespace

bool make_frame_format(QImage& frame) {
    // RGB32 pixels carry 255 in the alpha byte, so a new label alone makes them valid
    // premultiplied pixels. Shared pixels are copied instead, which leaves the other holders'
    // image as it was.
    if (frame.format() == QImage::Format_RGB32 && frame.isDetached())
        frame.reinterpretAsFormat(FRAME_FORMAT);
    else if (frame.format() == QImage::Format_RGB32)
        frame = opaque_frame(frame);
    else
        frame.convertTo(FRAME_FORMAT);
    return !frame.isNull() && frame.format() == FRAME_FORMAT;
}

std::optional<Still> read_still(const QString& path, QSize need, QSize canvas) {
    QImageReader reader(path);
    const QByteArray format = reader.format();
    if (format.isEmpty() || format == "gif") return std::nullopt;
    if (reader.supportsAnimation() && reader.imageCount() != 1) return std::nullopt;
    const QSize stored = reader.size();
    // Multiplied in 64 bits and checked before any decoding: 8192 × 8192 pixels come to exactly
    // 256 MB and still pass.
    if (stored.isEmpty() || qint64(stored.width()) * stored.height() * 4 > MAX_FRAME_BYTES) return std::nullopt;
    int divisor = 1;
    // The divisor is worked out on the stored width and height, which an orientation turn could
    // swap.
    if (format == "jpeg" &&
        (!reader.autoTransform() || reader.transformation() == QImageIOHandler::TransformationNone)) {
        divisor = jpeg_read_divisor(stored, need);
        if (divisor > 1) reader.setScaledSize(jpeg_read_size(stored, divisor));
    }
    Still still;
    still.stored = stored;
    still.divisor = divisor;
    if (!reader.read(&still.frame) || !make_frame_format(still.frame)) return std::nullopt;
    if (!canvas.isEmpty()) {
        const QSize target = fit_size(still.frame.size(), usable_canvas(canvas), 1.0);
        if (target != still.frame.size()) {
            still.fitted = fit_frame(still.frame, target);
            if (!still.fitted.isNull()) still.fitted_for = canvas;
        }
    }
    return still;
}

ImagePreparer::ImagePreparer(QStringList paths, QSize need, QSize canvas, qint64 budget_bytes)
    : _ready(std::make_shared<Ready>()) {
    if (paths.size() > MAX_FILES) paths.resize(MAX_FILES);
    _thread.start(
        [ready = _ready, paths = std::move(paths), need, canvas, budget_bytes](const std::atomic<bool>& stop) {
            // Below the event loop and the sound: a firing meanwhile comes first.
            platform::lower_current_thread_priority();
            qint64 used = 0;
            for (const QString& path : paths) {
                // Tested before a read, so the last picture may overshoot: with 90 of 100 MB used,
                // a 40 MB one is still kept and the next is not begun.
                if (stop.load() || used >= budget_bytes) return;
                const std::optional<StillKey> key = key_of(path);
                if (!key) continue;
                std::optional<Still> still;
                try {
                    still = read_still(path, need, canvas);
                } catch (const std::exception&) {
                    continue;  // out of memory: the firing reads it
                }
                // A file changed while it was read is left for the firing.
                if (!still || key_of(path) != key) continue;
                used += still->frame.sizeInBytes() + still->fitted.sizeInBytes();
                std::lock_guard lock(ready->mutex);
                ready->items.push_back({*key, std::move(*still)});
            }
        });
}

std::vector<PreparedStill> ImagePreparer::take() {
    std::lock_guard lock(_ready->mutex);
    return std::exchange(_ready->items, {});
}

}  // namespace lumetta::stage
