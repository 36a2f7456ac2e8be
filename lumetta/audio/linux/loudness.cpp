#include "audio/linux/loudness.h"

#include "audio/linux/sound_cache.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace lumetta::audio {

namespace {

// The shortest span the library measures loudness over by itself.
constexpr std::int64_t GATING_BLOCK_FRAMES = RATE * 400 / 1000;

struct StateFree {
    void operator()(ebur128_state* state) const { ebur128_destroy(&state); }
};

}  // namespace

std::optional<Loudness> measure_loudness(const Pcm& pcm, const std::atomic<bool>* stop) {
    const std::int64_t total = pcm.frames();
    if (total <= 0) return std::nullopt;
    const std::unique_ptr<ebur128_state, StateFree> state(
        ebur128_init(CHANNELS, RATE, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK));
    if (!state) return std::nullopt;
    for (std::int64_t at = 0; at < total;) {
        if (stop && stop->load(std::memory_order_relaxed)) return std::nullopt;
        std::int64_t count = 0;
        const std::int16_t* samples = pcm.span(at, count);
        count = std::min(count, total - at);
        if (count <= 0) return std::nullopt;
        if (ebur128_add_frames_short(state.get(), samples, static_cast<std::size_t>(count)) != EBUR128_SUCCESS)
            return std::nullopt;
        at += count;
    }
    double lufs = -HUGE_VAL;
    if (total >= GATING_BLOCK_FRAMES) {
        if (ebur128_loudness_global(state.get(), &lufs) != EBUR128_SUCCESS) return std::nullopt;
    } else {
        // Too short for a gating block: the loudness of all of it. The library keeps the last
        // 400 ms, which here is the whole sound.
        const auto window_ms = static_cast<unsigned long>(total * 1000 / RATE);
        if (window_ms == 0 || ebur128_loudness_window(state.get(), window_ms, &lufs) != EBUR128_SUCCESS)
            return std::nullopt;
    }
    if (!std::isfinite(lufs)) return std::nullopt;
    double peak = 0;
    for (unsigned channel = 0; channel < CHANNELS; ++channel) {
        double p = 0;
        if (ebur128_true_peak(state.get(), channel, &p) != EBUR128_SUCCESS) return std::nullopt;
        peak = std::max(peak, p);
    }
    if (!(peak > 0)) return std::nullopt;
    return Loudness{lufs, 20 * std::log10(peak)};
}

FileIdentity identity_of(const FileKey& key) {
    // Whole milliseconds, as a file's time reads elsewhere.
    const std::int64_t ms = key.mtime_ns >= 0 ? key.mtime_ns / 1000000 : -((-key.mtime_ns + 999999) / 1000000);
    return FileIdentity{QString::fromUtf8(key.path), static_cast<qint64>(key.size), ms};
}

std::optional<Loudness> measure_and_remember(LoudnessCache& cache, const FileIdentity& file, const Pcm& pcm,
                                             const std::atomic<bool>* stop) {
    if (auto known = cache.find(file)) return known;
    if (!pcm.complete()) return std::nullopt;
    auto measured = measure_loudness(pcm, stop);
    if (measured) cache.put(file, *measured);
    return measured;
}

std::optional<Loudness> measure_and_remember(LoudnessCache& cache, const QString& path, const Pcm& pcm,
                                             const std::atomic<bool>* stop) {
    const auto file = file_identity(path);
    if (!file) return std::nullopt;
    return measure_and_remember(cache, *file, pcm, stop);
}

}  // namespace lumetta::audio
