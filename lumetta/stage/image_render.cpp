#include "stage/image_render.h"

#ifdef __linux__
#include <sys/mman.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define LUMETTA_SSE2 1
#endif

#include "platform/media_module.h"
#include "platform/process_limits.h"
#include "stage/resample.h"
#include "stage/stage_logic.h"

namespace lumetta::stage {

namespace {

// The media module's entries, looked up once.
using ImageReady = bool (*)();
using ReduceImage = bool (*)(const QImage* src, QSize target, QImage* out);

ReduceImage reduce_entry() {
    static const auto entry = reinterpret_cast<ReduceImage>(platform::media_entry("lumetta_media_reduce_image"));
    return entry;
}

// Ringing of the kernels can push a colour above its alpha, which premultiplied pixels
// cannot hold; alpha scaling goes in the same pass.
// Only the pixels in part (all when null): the rest are clear.
void settle_pixels(QImage& image, bool clamp, double alpha, QRect part = QRect()) {
    const bool fade = alpha < 1.0;
    if (!clamp && !fade) return;
    const int factor = int(std::clamp(alpha, 0.0, 1.0) * 65536.0);
    const QRect whole = image.rect();
    part = part.isNull() ? whole : part.intersected(whole);
    for (int y = part.top(); y <= part.bottom(); ++y) {
        auto* px = reinterpret_cast<uchar*>(image.scanLine(y)) + size_t(part.left()) * 4;
        int x = part.left();
        const int end = part.right() + 1;
#ifdef LUMETTA_SSE2
        if (clamp && !fade) {
            // Four pixels at a time: every byte at most its pixel's alpha byte.
            for (; x + 4 <= end; x += 4, px += 16) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px));
                const __m128i a = _mm_srli_epi32(v, 24);
                const __m128i spread = _mm_or_si128(_mm_or_si128(a, _mm_slli_epi32(a, 8)),
                                                    _mm_or_si128(_mm_slli_epi32(a, 16), _mm_slli_epi32(a, 24)));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(px), _mm_min_epu8(v, spread));
            }
        }
#endif
        for (; x < end; ++x, px += 4) {
            uchar a = px[3];
            if (clamp) {
                px[0] = std::min(px[0], a);
                px[1] = std::min(px[1], a);
                px[2] = std::min(px[2], a);
            }
            if (fade) {
                px[0] = uchar((px[0] * factor) >> 16);
                px[1] = uchar((px[1] * factor) >> 16);
                px[2] = uchar((px[2] * factor) >> 16);
                px[3] = uchar((a * factor) >> 16);
            }
        }
    }
}

}  // namespace

bool image_library_ready() {
    static const bool ready = [] {
        auto entry = reinterpret_cast<ImageReady>(platform::media_entry("lumetta_media_image_ready"));
        return entry && entry() && reduce_entry();
    }();
    return ready;
}

QString image_library_name() { return QStringLiteral("libvips"); }

#ifdef __linux__
namespace {

// Full-frame buffers come back for the next drawing: a fresh one costs its page faults, and
// giving it back to the system costs as much again.
class FramePool {
public:
    static constexpr size_t HUGE_PAGE = size_t(2) << 20;
    static constexpr size_t KEEP = 4;
    static constexpr size_t KEEP_BYTES = size_t(96) << 20;

    struct Block {
        void* data = nullptr;
        size_t bytes = 0;
    };

    // Lives as long as the process: an image may be let go at any point of the exit.
    static FramePool& shared() {
        static FramePool* pool = new FramePool;
        return *pool;
    }

    Block take(size_t bytes) {
        {
            std::lock_guard lock(_mutex);
            // The smallest kept block that is big enough.
            auto best = _kept.end();
            for (auto it = _kept.begin(); it != _kept.end(); ++it)
                if (it->bytes >= bytes && (best == _kept.end() || it->bytes < best->bytes)) best = it;
            if (best != _kept.end()) {
                const Block block = *best;
                _kept_bytes -= block.bytes;
                _kept.erase(best);
                return block;
            }
        }
        const size_t rounded = (bytes + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
        void* data = std::aligned_alloc(HUGE_PAGE, rounded);
        if (!data) return {};
        madvise(data, rounded, MADV_HUGEPAGE);  // a hint; ordinary pages when refused
        return {data, rounded};
    }

    void give(Block block) {
        {
            std::lock_guard lock(_mutex);
            if (_kept.size() < KEEP && _kept_bytes + block.bytes <= KEEP_BYTES) {
                _kept.push_back(block);
                _kept_bytes += block.bytes;
                return;
            }
        }
        std::free(block.data);
    }

private:
    std::mutex _mutex;
    std::vector<Block> _kept;
    size_t _kept_bytes = 0;
};

}  // namespace
#endif

QImage new_frame(QSize size) {
    if (size.isEmpty()) return {};
    const size_t stride = size_t(size.width()) * 4;
    const size_t bytes = stride * size_t(size.height());
    if (bytes / stride != size_t(size.height()) || stride > size_t(INT32_MAX)) return {};
#ifdef __linux__
    if (bytes < FramePool::HUGE_PAGE) return QImage(size, FRAME_FORMAT);
    const FramePool::Block block = FramePool::shared().take(bytes);
    if (!block.data) return {};
    auto* owned = new FramePool::Block(block);
    return QImage(
        static_cast<uchar*>(block.data), size.width(), size.height(), qsizetype(stride), FRAME_FORMAT,
        [](void* info) {
            auto* b = static_cast<FramePool::Block*>(info);
            FramePool::shared().give(*b);
            delete b;
        },
        owned);
#else
    return QImage(size, FRAME_FORMAT);
#endif
}

QImage opaque_frame(const QImage& rgb32) {
    if (rgb32.format() != QImage::Format_RGB32) return {};
    QImage out = new_frame(rgb32.size());
    if (out.isNull()) return {};
    const size_t row = size_t(rgb32.width()) * 4;
    for (int y = 0; y < rgb32.height(); ++y) std::memcpy(out.scanLine(y), rgb32.constScanLine(y), row);
    return out;
}

QImage fit_frame(const QImage& src_in, QSize target, QRect clip) {
    if (src_in.isNull() || target.isEmpty() || !image_library_ready()) return {};
    const QImage src = src_in.format() == FRAME_FORMAT ? src_in : src_in.convertToFormat(FRAME_FORMAT);
    if (src.size() == target) return src;
    // vips enlarges with a bicubic interpolator, and its Lanczos reduction is slower than ours
    // while the window has few taps: down to half size with the narrow kernels, to a quarter
    // with the wide ones.
    const int down_to = wide_kernels_present() ? 5 : 2;
    if (target.width() * down_to >= src.width() && target.height() * down_to >= src.height()) {
        QImage result = lanczos_scale(src, target, clip);
        settle_pixels(result, true, 1.0, clip);
        return result;
    }
    QImage result;
    if (!reduce_entry()(&src, target, &result)) return {};
    settle_pixels(result, true, 1.0);
    return result;
}

QImage turn_and_fade(const QImage& fitted, double degrees, double alpha, QRect clip) {
    if (fitted.isNull()) return {};
    if (degrees == 0.0 && alpha >= 1.0) return fitted;
    QImage result;
    if (degrees != 0.0) {
        result = bicubic_turn(fitted, degrees, clip);
        if (result.isNull()) return {};
        settle_pixels(result, true, alpha, clip);
    } else {
        result = fitted.copy();
        settle_pixels(result, false, alpha);
    }
    return result;
}

QImage draw_on_canvas(const QImage& src, quint64 generation, QSize canvas_in, double scale, double angle, double alpha,
                      FitCache* cache, QSize fitted_from) {
    if (src.isNull()) return {};
    const QSize canvas = usable_canvas(canvas_in);
    const QSize target = fit_size(fitted_from.isEmpty() ? src.size() : fitted_from, canvas, scale);
    const QPoint centre = canvas_centre(canvas);
    // The part of an image of this size, centred on the canvas, that the canvas shows.
    const auto visible_part = [&](QSize size) {
        const QRect placed(centre.x() - size.width() / 2, centre.y() - size.height() / 2, size.width(), size.height());
        const QRect part = placed.intersected(QRect(QPoint(0, 0), canvas)).translated(-placed.topLeft());
        return part == QRect(QPoint(0, 0), size) ? QRect() : part;
    };
    // A turn brings every part of the fitted picture into view.
    const QRect fit_clip = angle == 0.0 ? visible_part(target) : QRect();
    FitCache local;
    FitCache& fit = cache ? *cache : local;
    if (fit.image.isNull() || fit.generation != generation || fit.size != target || fit.clip != fit_clip) {
        fit.image = fit_frame(src, target, fit_clip);
        fit.generation = generation;
        fit.size = target;
        fit.clip = fit_clip;
    }
    const QRect turn_clip = angle == 0.0 ? QRect() : visible_part(rotated_extent(target, angle));
    return turn_and_fade(fit.image, angle, alpha, turn_clip);
}

BackgroundFit::BackgroundFit(QImage src, QSize target) : _result(std::make_shared<Result>()) {
    // The thread holds shares of the source and of the result it writes, nothing of its owner's.
    _thread.start([result = _result, src = std::move(src), target](const std::atomic<bool>& stop) {
        // Below the event loop's priority: on a busy machine its steps come first, and a step
        // that comes before this copy makes do with a stand-in.
        platform::lower_current_thread_priority();
        QImage image;
        try {
            if (!stop.load()) image = fit_frame(src, target);
        } catch (const std::exception&) {
            image = QImage();  // out of memory: the stage makes do without
        }
        std::lock_guard lock(result->mutex);
        result->image = std::move(image);
    });
}

std::optional<QImage> BackgroundFit::result() const {
    // Written before the thread counts as ended.
    if (!_thread.ended()) return std::nullopt;
    std::lock_guard lock(_result->mutex);
    return _result->image;
}

}  // namespace lumetta::stage
