#pragma once
// The loudness of decoded sound (EBU R128, by libebur128), measured on the decoder's worker
// once per version of a file and remembered in the loudness cache.
#include "audio/linux/sound_decoder.h"
#include "audio/loudness_cache.h"
#include "audio/loudness_gain.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

namespace lumetta::audio {

struct FileKey;

// Measures a sound a piece at a time, so that it can take turns with decodes on one worker:
// a three-minute sound takes about a second to measure, a decode a quarter of that. One
// thread at a time. A sound shorter than one 400 ms gating block is measured over its whole
// length, ungated.
class LoudnessMeter {
public:
    explicit LoudnessMeter(std::shared_ptr<const Pcm> pcm);
    ~LoudnessMeter();
    LoudnessMeter(const LoudnessMeter&) = delete;
    LoudnessMeter& operator=(const LoudnessMeter&) = delete;

    // Measures what has been published, until the deadline (at least a block of it, a third
    // of a second of sound, per call) or stop; true once it has ended
    // either way: measured the whole of a complete sound, or stopped (then with no result).
    // False also when it has caught up with a sound still being decoded.
    bool run(const std::atomic<bool>& stop, std::chrono::steady_clock::time_point deadline);
    bool done() const { return _done; }
    // Once done: nothing when stopped, and for a silent or empty sound.
    const std::optional<Loudness>& result() const { return _result; }

private:
    friend std::optional<Loudness> measure_loudness(const Pcm& pcm, const std::atomic<bool>* stop);
    // Adds frames up to end; false when stop or the deadline came first.
    bool feed(std::int64_t end, const std::atomic<bool>* stop, std::chrono::steady_clock::time_point deadline);
    void conclude();

    std::shared_ptr<const Pcm> _pcm;
    struct State;  // the library's, whose type has no name to declare
    std::unique_ptr<State> _state;
    std::int64_t _measured = 0;
    bool _done = false;
    std::optional<Loudness> _result;
};

// Integrated loudness and true peak of the sound published so far, in one go. Nothing when
// stop was set before the end, when the sound is silent (no loudness to speak of) or empty.
// Checks stop every third of a second of sound.
std::optional<Loudness> measure_loudness(const Pcm& pcm, const std::atomic<bool>* stop = nullptr);

// The identity of the version of the file that the sound cache decoded.
FileIdentity identity_of(const FileKey& key);

// The loudness of this version of the file: from the cache, or measured on a complete
// sound and remembered there. Nothing for a sound that is not complete (still decoding, or
// cut short by a damaged file) and what measure_loudness gives nothing for. Any thread;
// the caller saves the cache.
std::optional<Loudness> measure_and_remember(LoudnessCache& cache, const FileIdentity& file, const Pcm& pcm,
                                             const std::atomic<bool>* stop = nullptr);
// The same for the file as it is now: a file replaced while it was decoded is taken for the
// new version, so the engine passes the identity it decoded instead.
std::optional<Loudness> measure_and_remember(LoudnessCache& cache, const QString& path, const Pcm& pcm,
                                             const std::atomic<bool>* stop = nullptr);

}  // namespace lumetta::audio
