#pragma once
// Plays cue sounds through the sound engine. Every play starts its own instance under a
// fresh handle, so sounds overlap; each instance is closed by a one-shot timer after its
// reported length, or by stop or stop_all. A sound the engine loops reports no length and
// plays until it is stopped.
#include "audio/sound_engine.h"
#include "common/one_shot_timers.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>

namespace lumetta {

inline const QString SOUND_NOT_FOUND = QStringLiteral("找不到音效檔案");
inline const QString NO_MEDIA_LAYER = QStringLiteral("此平台不支援 Windows 音效播放");

// The wait before an instance is closed, from its reported length (nothing: unknown).
int close_delay_ms(std::optional<long long> length_ms);

class AudioPlayer : public QObject {
    Q_OBJECT
public:
    // Uses this platform's sound engine.
    explicit AudioPlayer(QObject* root);
    // Uses the given engine; nullptr means none (every play then fails).
    AudioPlayer(QObject* root, std::unique_ptr<SoundEngine> engine);
    ~AudioPlayer() override;

    // Starts the sound, shaped by the options, and returns at once: nothing on success (with
    // its handle in started, when given), else the message to show.
    std::optional<QString> play(const QString& path, int volume = 100, SoundHandle* started = nullptr,
                                const PlayOptions& options = {});
    // Stops and closes one instance if it is still open, fading it out over its own
    // fade_out_ms; its end is told once the fade is over.
    void stop(SoundHandle sound);
    // Stops and closes every instance still open, as stop does.
    void stop_all();
    // Started, not stopped or closed, and its end not told yet.
    bool playing(SoundHandle sound) const { return _handles.count(sound) && _sounding.count(sound); }
    // What the engine offers beyond playing files; nothing without an engine.
    SoundCapabilities capabilities() const { return _engine ? _engine->capabilities() : SoundCapabilities{}; }
    // Where sounds go from the next play on.
    void set_route(const SoundRoute& route) {
        if (_engine) _engine->set_route(route);
    }
    // The output devices offered now, by name.
    QStringList output_devices() { return _engine ? _engine->output_devices() : QStringList(); }
    // A short tone on the route's devices: nothing, or the message to show.
    std::optional<QString> play_test_tone() {
        if (!_engine) return NO_MEDIA_LAYER;
        return _engine->play_test_tone();
    }
    // Told what to show in yellow: a chosen device is missing and what is done instead.
    void set_notice_listener(std::function<void(const QString& message)> listener) {
        if (_engine) _engine->set_notice_listener(std::move(listener));
    }
    // Every sound at one loudness from the next play on (see SoundEngine::set_loudness).
    void set_loudness(bool normalize, int target_lufs) {
        if (_engine) _engine->set_loudness(normalize, target_lufs);
    }
    void set_loudness_cache(const std::filesystem::path& file) {
        if (_engine) _engine->set_loudness_cache(file);
    }
    // Prepares these sounds ahead of their first play, behind any play; returns at once.
    void warm(const QStringList& paths) {
        if (_engine) _engine->warm(paths);
    }
    // Sounds of the last warm list still to be prepared.
    int warming() const { return _engine ? _engine->warming() : 0; }
    // Bytes of decoded sound kept for later plays.
    long long memory_in_use() const { return _engine ? _engine->memory_in_use() : 0; }
    // Told, with the message to show, when a sound that had started fails later on; its
    // instance is closed first.
    void set_failure_listener(std::function<void(const QString& message)> listener) {
        _on_failure = std::move(listener);
    }

    // Told once per started sound when it ends: at its reported length, when a stop's fade-out
    // is over, or when it is closed earlier (a failure).
    void set_ended_listener(std::function<void(SoundHandle sound)> listener) { _on_ended = std::move(listener); }

    // Closes one instance if it is still open.
    void _close(SoundHandle sound);

    const std::set<SoundHandle>& handles() const { return _handles; }
    SoundEngine* engine() const { return _engine.get(); }
    QObject* root() const { return _root; }
    // Close timers not yet fired (they stay pending after stop_all and then do nothing).
    std::size_t pending_close_timers() const { return _timers.pending_count(); }

private:
    QPointer<QObject> _root;
    std::unique_ptr<SoundEngine> _engine;
    std::set<SoundHandle> _handles;
    OneShotTimers _timers;
    OneShotTimers _end_timers;  // tell each sound's end at its length
    std::function<void(const QString&)> _on_failure;
    std::function<void(SoundHandle)> _on_ended;
    std::set<SoundHandle> _sounding;          // started and not yet told as ended
    std::map<SoundHandle, int> _fade_out_ms;  // open instances that fade out when stopped

    void _ended(SoundHandle sound);
    void _end_after_fade(SoundHandle sound);
};

}  // namespace lumetta
