#include "audio/audio_player.h"

#include <QFileInfo>
#include <algorithm>
#include <utility>

namespace lumetta {

namespace {

constexpr long long CLOSE_MARGIN_MS = 1500;
constexpr long long CLOSE_MIN_MS = 3000;
constexpr long long CLOSE_MAX_MS = 3600000;
constexpr int CLOSE_UNKNOWN_MS = 600000;

}  // namespace

int close_delay_ms(std::optional<long long> length_ms) {
    if (!length_ms) return CLOSE_UNKNOWN_MS;
    // Clamped before the margin is added, so the largest counts cannot overflow.
    const long long length = std::clamp(*length_ms, -CLOSE_MAX_MS, CLOSE_MAX_MS);
    return static_cast<int>(std::clamp(length + CLOSE_MARGIN_MS, CLOSE_MIN_MS, CLOSE_MAX_MS));
}

AudioPlayer::AudioPlayer(QObject* root) : AudioPlayer(root, make_sound_engine()) {}

AudioPlayer::AudioPlayer(QObject* root, std::unique_ptr<SoundEngine> engine) : _root(root), _engine(std::move(engine)) {
    if (!_engine) return;
    _engine->set_failure_listener([this](SoundHandle sound, const QString& error) {
        if (_handles.count(sound) == 0) return;  // stopped or closed meanwhile
        _close(sound);
        if (_on_failure) _on_failure(QStringLiteral("無法播放音效：") + error);
    });
}

AudioPlayer::~AudioPlayer() {
    // Pending close timers die with the player; the engine lets go of what is left.
    _timers.cancel_all();
    _end_timers.cancel_all();
    if (_engine) _engine->set_failure_listener(nullptr);
}

std::optional<QString> AudioPlayer::play(const QString& path, int volume, SoundHandle* started_handle,
                                         const PlayOptions& options) {
    if (path.isEmpty() || !QFileInfo::exists(path)) return SOUND_NOT_FOUND;
    if (!_engine) return QStringLiteral("無法開啟音效：") + NO_MEDIA_LAYER;

    const int level = std::clamp(volume, 0, 100) * 10;
    const PlayOptions shape = bounded(options);
    const PlayResult started = _engine->play(path, level, shape);
    switch (started.failure) {
        case PlayResult::Failure::OPEN:
            return QStringLiteral("無法開啟音效：") + started.error;
        case PlayResult::Failure::START:
            return QStringLiteral("無法播放音效：") + started.error;
        case PlayResult::Failure::NONE:
            break;
    }
    const SoundHandle sound = started.handle;
    _handles.insert(sound);
    _sounding.insert(sound);
    if (shape.fade_out_ms > 0) _fade_out_ms[sound] = shape.fade_out_ms;
    if (started_handle) *started_handle = sound;
    const std::optional<long long> length = _engine->length_ms(sound);
    // Looped by the engine: it plays until stopped. An engine that cannot loop plays it once
    // and tells its length.
    if (shape.loop && !length) return std::nullopt;
    _timers.after(close_delay_ms(length), [this, sound] { _close(sound); });
    // Closing waits a margin past the length; the end is told at the length itself.
    if (length)
        _end_timers.after(static_cast<int>(std::clamp(*length, 0LL, CLOSE_MAX_MS)), [this, sound] { _ended(sound); });
    return std::nullopt;
}

void AudioPlayer::_ended(SoundHandle sound) {
    if (_sounding.erase(sound) == 0) return;
    if (const auto listener = _on_ended) listener(sound);
}

// A stopped sound sounds on for its fade-out; its end is told after that (unless it ended by
// itself first, at its length).
void AudioPlayer::_end_after_fade(SoundHandle sound) {
    const auto fade = _fade_out_ms.find(sound);
    if (fade == _fade_out_ms.end()) return _ended(sound);
    const int ms = fade->second;
    _fade_out_ms.erase(fade);
    if (_sounding.count(sound)) _end_timers.after(ms, [this, sound] { _ended(sound); });
}

void AudioPlayer::_close(SoundHandle sound) {
    if (_handles.count(sound) == 0) return;
    _engine->stop(sound);
    _handles.erase(sound);
    _fade_out_ms.erase(sound);
    _ended(sound);
}

void AudioPlayer::stop(SoundHandle sound) {
    if (_handles.erase(sound) == 0) return;
    _engine->stop(sound);
    _end_after_fade(sound);
}

void AudioPlayer::stop_all() {
    const std::set<SoundHandle> open = std::exchange(_handles, {});
    for (const SoundHandle sound : open) _engine->stop(sound);
    for (const SoundHandle sound : open) _end_after_fade(sound);
}

}  // namespace lumetta
