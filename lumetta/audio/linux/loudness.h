#pragma once
// The loudness of decoded sound (EBU R128, by libebur128), measured on the decoder's worker
// once per version of a file and remembered in the loudness cache.
#include "audio/linux/sound_decoder.h"
#include "audio/loudness_cache.h"
#include "audio/loudness_gain.h"

#include <QString>

#include <atomic>
#include <optional>

namespace lumetta::audio {

struct FileKey;

// Integrated loudness and true peak of the sound published so far. Nothing when stop was
// set before the end, when the sound is silent (no loudness to speak of) or empty. A
// sound shorter than one 400 ms gating block is measured over its whole length, ungated.
// Reads the sound a block (a third of a second) at a time, checking stop between blocks.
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
