#pragma once
// Checks that mixed samples are their source under an expected gain envelope, to within
// 10 ms of time: every frame may lie anywhere between the values the envelope takes within
// 10 ms of it. Where the envelope stays at 1 (or 0) with no extra gain, the frame must match
// exactly; elsewhere rounding allows one step.
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

namespace envelope_check {

constexpr std::int64_t RATE = 48000;
constexpr std::int64_t TOLERANCE_FRAMES = RATE / 100;  // 10 ms

using Samples = std::vector<std::int16_t>;  // interleaved stereo
// The source's sample at a frame (0 outside the sound) on a side.
using Source = std::function<int(std::int64_t frame, int side)>;
// The expected gain at a frame, 0..1.
using Envelope = std::function<double(std::int64_t frame)>;

inline std::int64_t frames_of_ms(std::int64_t ms) { return ms * RATE / 1000; }

// A straight line from 0 at `from` to 1 at `from + length` (a step when length is 0), held
// at either end.
inline double ramp(std::int64_t t, std::int64_t from, std::int64_t length) {
    if (length <= 0) return t >= from ? 1.0 : 0.0;
    return std::clamp(double(t - from) / double(length), 0.0, 1.0);
}

// The first frame of out[first, last) that does not fit, or -1; what is wrong with it in why.
inline std::int64_t first_misfit(const Samples& out, std::int64_t first, std::int64_t last, const Source& source,
                                 const Envelope& envelope, double factor = 1.0, QString* why = nullptr) {
    const std::int64_t frames = std::min<std::int64_t>(last, static_cast<std::int64_t>(out.size() / 2));
    for (std::int64_t t = std::max<std::int64_t>(first, 0); t < frames; ++t) {
        double lo = envelope(t), hi = lo;
        // Every millisecond of the window, and its ends: envelopes here bend at most once a
        // few milliseconds, so nothing between the points goes past them by more than 1 ms.
        for (std::int64_t d = -TOLERANCE_FRAMES; d <= TOLERANCE_FRAMES; d += RATE / 1000) {
            lo = std::min(lo, envelope(t + d));
            hi = std::max(hi, envelope(t + d));
        }
        const bool exact = lo == hi && (lo == 0.0 || (lo == 1.0 && factor == 1.0));
        const double slack = exact ? 0.0 : 1.0;
        for (int side = 0; side < 2; ++side) {
            const double s = source(t, side) * factor;
            const double a = std::clamp(std::min(s * lo, s * hi) - slack, -32768.0, 32767.0);
            const double b = std::clamp(std::max(s * lo, s * hi) + slack, -32768.0, 32767.0);
            const int v = out[static_cast<std::size_t>(2 * t + side)];
            if (v >= a && v <= b) continue;
            if (why)
                *why = QStringLiteral("frame %1 side %2: %3, expected %4..%5 (source %6, envelope %7..%8)")
                           .arg(t)
                           .arg(side)
                           .arg(v)
                           .arg(a)
                           .arg(b)
                           .arg(source(t, side))
                           .arg(lo)
                           .arg(hi);
            return t;
        }
    }
    return -1;
}

// What is wrong with the first frame of out[first, last) that does not fit, or nothing.
inline QString misfit(const Samples& out, std::int64_t first, std::int64_t last, const Source& source,
                      const Envelope& envelope, double factor = 1.0) {
    QString why;
    first_misfit(out, first, last, source, envelope, factor, &why);
    return why;
}

}  // namespace envelope_check
