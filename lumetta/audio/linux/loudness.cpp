#include "audio/linux/loudness.h"

#include "audio/linux/sound_cache.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>

namespace lumetta::audio {

namespace {

// The shortest span the library measures loudness over by itself.
constexpr std::int64_t GATING_BLOCK_FRAMES = RATE * 400 / 1000;

}  // namespace

struct LoudnessMeter::State {
    ebur128_state* st = ebur128_init(CHANNELS, RATE, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() {
        if (st) ebur128_destroy(&st);
    }
};

LoudnessMeter::LoudnessMeter(std::shared_ptr<const Pcm> pcm) : _pcm(std::move(pcm)), _state(std::make_unique<State>()) {
    // Without memory for its state there is nothing to measure with.
    if (!_state->st || !_pcm) _done = true;
}

LoudnessMeter::~LoudnessMeter() = default;

bool LoudnessMeter::run(const std::atomic<bool>& stop, std::chrono::steady_clock::time_point deadline) {
    if (_done) return true;
    // Complete before the count: then the count is final.
    const bool complete = _pcm->complete();
    const bool caught_up = feed(_pcm->frames(), &stop, deadline);
    if (stop.load(std::memory_order_relaxed)) {
        _result.reset();
        _done = true;
    } else if (caught_up && complete) {
        conclude();
    }
    return _done;
}

bool LoudnessMeter::feed(std::int64_t end, const std::atomic<bool>* stop,
                         std::chrono::steady_clock::time_point deadline) {
    while (_measured < end) {
        if (stop && stop->load(std::memory_order_relaxed)) return false;
        std::int64_t count = 0;
        const std::int16_t* samples = _pcm->span(_measured, count);
        count = std::min(count, end - _measured);
        if (count <= 0 ||
            ebur128_add_frames_short(_state->st, samples, static_cast<std::size_t>(count)) != EBUR128_SUCCESS) {
            _measured = end;  // out of memory: no result
            _done = true;
            return false;
        }
        _measured += count;
        // After a piece, so that every call makes headway.
        if (_measured < end && std::chrono::steady_clock::now() >= deadline) return false;
    }
    return true;
}

void LoudnessMeter::conclude() {
    _done = true;
    if (_measured <= 0) return;
    double lufs = -HUGE_VAL;
    if (_measured >= GATING_BLOCK_FRAMES) {
        if (ebur128_loudness_global(_state->st, &lufs) != EBUR128_SUCCESS) return;
    } else {
        // Too short for a gating block: the loudness of all of it. The library keeps the last
        // 400 ms, which here is the whole sound.
        const auto window_ms = static_cast<unsigned long>(_measured * 1000 / RATE);
        if (window_ms == 0 || ebur128_loudness_window(_state->st, window_ms, &lufs) != EBUR128_SUCCESS) return;
    }
    if (!std::isfinite(lufs)) return;
    double peak = 0;
    for (unsigned channel = 0; channel < CHANNELS; ++channel) {
        double p = 0;
        if (ebur128_true_peak(_state->st, channel, &p) != EBUR128_SUCCESS) return;
        peak = std::max(peak, p);
    }
    if (!(peak > 0)) return;
    _result = Loudness{lufs, 20 * std::log10(peak)};
}

std::optional<Loudness> measure_loudness(const Pcm& pcm, const std::atomic<bool>* stop) {
    // The caller keeps the sound for the length of the call.
    LoudnessMeter meter(std::shared_ptr<const Pcm>(std::shared_ptr<const Pcm>(), &pcm));
    if (meter._done) return std::nullopt;
    if (!meter.feed(pcm.frames(), stop, std::chrono::steady_clock::time_point::max())) return std::nullopt;
    meter.conclude();
    return meter._result;
}

FileIdentity identity_of(const FileKey& key) {
    // Whole milliseconds, rounded down, as a file's time reads elsewhere.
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
