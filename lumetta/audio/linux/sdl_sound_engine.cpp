#include "audio/linux/sdl_sound_engine.h"

#include "audio/linux/loudness.h"
#include "audio/loudness_gain.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace lumetta {

namespace audio {

namespace {

// The close timer's length for a sound still decoding: the container's length and a margin,
// in case the decode falls behind the playing.
constexpr qint64 DECODE_ALLOWANCE_DIVISOR = 20;
constexpr qint64 DECODE_ALLOWANCE_MS = 500;

PlayResult refused(PlayResult::Failure step, const QString& error) { return PlayResult{0, step, error}; }

std::int64_t frames_of(int ms) { return std::int64_t(ms) * RATE / 1000; }

}  // namespace

VoiceShape shape_of(const PlayOptions& options) {
    const PlayOptions b = bounded(options);
    return VoiceShape{frames_of(b.fade_in_ms), frames_of(b.fade_out_ms), b.loop,
                      static_cast<float>(std::pow(10.0, b.gain_db / 20.0))};
}

SdlSoundEngine::SdlSoundEngine(std::int64_t budget_bytes) : _cache(budget_bytes) {
    _cache.set_done_listener(
        [this](const DecodeJob* job, const std::optional<QString>& failure) { decoded(job, failure); });
}

SdlSoundEngine::~SdlSoundEngine() {
    _cache.set_done_listener(nullptr);
    _cache.set_decoded_listener(nullptr);
    for (auto& [handle, in] : _instances) _router.halt(in.voices);
}

void SdlSoundEngine::set_loudness_cache(const std::filesystem::path& file) {
    if (_loudness && _loudness->cache()->file() == file) return;
    _cache.set_decoded_listener(nullptr);
    _loudness = std::make_unique<LoudnessWorker>(std::make_shared<LoudnessCache>(file));
    _cache.set_decoded_listener(
        [this](const FileKey& key, const std::shared_ptr<const Pcm>& pcm) { _loudness->add(identity_of(key), pcm); });
}

double SdlSoundEngine::normalising_gain_db(const QString& path) const {
    if (!_normalize || !_loudness) return 0.0;
    const std::optional<FileIdentity> file = file_identity(path);
    if (!file) return 0.0;
    // Not measured yet: its own level this time, the target from its next press.
    const std::optional<Loudness> loudness = _loudness->cache()->find(*file);
    if (!loudness) return 0.0;
    return normalisation_gain_db(loudness->integrated_lufs, loudness->true_peak_dbtp, _target_lufs);
}

PlayResult SdlSoundEngine::play(const QString& path, int level, const PlayOptions& given) {
    PlayOptions options = given;
    options.gain_db += normalising_gain_db(path);
    if (auto error = _router.open_if_closed()) return refused(PlayResult::Failure::OPEN, *error);
    auto opened = _cache.open(path);
    if (auto* no = std::get_if<SoundCache::Refused>(&opened)) return refused(PlayResult::Failure::OPEN, no->error);
    auto& sound = std::get<SoundCache::Opened>(opened);

    Instance in;
    in.pcm = std::move(sound.pcm);
    in.job = std::move(sound.job);
    in.estimated_ms = sound.estimated_ms;
    in.shape = shape_of(options);
    if (auto error = _router.ready()) return refused(PlayResult::Failure::START, *error);
    auto voices = _router.start(in.pcm, std::clamp(level, 0, 1000), in.shape);
    if (!voices) return refused(PlayResult::Failure::START, DeviceRouter::no_voice_free());
    in.voices = *voices;
    in.started = true;
    const SoundHandle handle = ++_last_handle;
    _instances.emplace(handle, std::move(in));
    return PlayResult{handle, PlayResult::Failure::NONE, {}};
}

std::optional<long long> SdlSoundEngine::length_ms(SoundHandle sound) {
    auto found = _instances.find(sound);
    if (found == _instances.end()) return std::nullopt;
    const Instance& in = found->second;
    if (in.failure || in.shape.loop) return std::nullopt;
    if (in.pcm->complete()) return in.pcm->length_ms();
    // Still decoding: the container's length, and a margin in case the decode falls behind,
    // since the player closes the sound after this length.
    if (in.estimated_ms > 0) return in.estimated_ms + in.estimated_ms / DECODE_ALLOWANCE_DIVISOR + DECODE_ALLOWANCE_MS;
    return std::nullopt;
}

void SdlSoundEngine::set_volume(SoundHandle sound, int level) {
    auto found = _instances.find(sound);
    if (found != _instances.end()) _router.set_level(found->second.voices, std::clamp(level, 0, 1000));
}

void SdlSoundEngine::stop(SoundHandle sound) {
    auto found = _instances.find(sound);
    if (found == _instances.end()) return;
    // The voices fade out on their own and let go of the sound when done; the handle goes now.
    _router.halt(found->second.voices, found->second.shape.fade_out);
    _instances.erase(found);
}

void SdlSoundEngine::stop_all() {
    for (auto& [handle, in] : _instances) _router.halt(in.voices, in.shape.fade_out);
    _instances.clear();
}

SdlSoundEngine::Steps SdlSoundEngine::steps(SoundHandle sound) const {
    auto found = _instances.find(sound);
    if (found == _instances.end()) return {};
    return {_router.out_steps(found->second.voices), _router.monitor_steps(found->second.voices)};
}

void SdlSoundEngine::decoded(const DecodeJob* job, const std::optional<QString>& failure) {
    // Told after the loop: the listener stops sounds.
    std::vector<std::pair<SoundHandle, QString>> failed;
    for (auto& [handle, in] : _instances) {
        if (in.job.get() != job) continue;
        in.job.reset();
        if (!failure) continue;
        // What decoded before the damage may have played; the rest is not played with a
        // gap, and the player stops the sound on the report.
        in.failure = failure;
        _router.halt(in.voices);
        if (std::exchange(in.started, false)) failed.emplace_back(handle, *failure);
    }
    for (const auto& [handle, error] : failed) {
        // A copy: the listener may set another one while it runs.
        const FailureListener listener = _on_failure;
        if (listener && _instances.count(handle)) listener(handle, error);
    }
}

std::unique_ptr<SoundEngine> make_sdl_sound_engine(long long sound_memory_bytes) {
    return std::make_unique<SdlSoundEngine>(std::max(0LL, sound_memory_bytes));
}

}  // namespace audio

}  // namespace lumetta
