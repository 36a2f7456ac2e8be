#pragma once
// Plays cue sounds through the media layer's command strings. Every play opens its own
// instance under a fresh alias, so sounds overlap; each instance is closed by a one-shot
// timer after its reported length, or by stop_all.
#include "common/one_shot_timers.h"
#include "platform/media_control.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <utility>

namespace lumetta {

inline const QString SOUND_NOT_FOUND = QStringLiteral("找不到音效檔案");
inline const QString NO_MEDIA_LAYER = QStringLiteral("此平台不支援 Windows 音效播放");

// The wait before an instance is closed, from the reply to its length request.
int close_delay_ms(int code, const QString& reply);

class AudioPlayer : public QObject {
    Q_OBJECT
public:
    // Uses this platform's media layer.
    explicit AudioPlayer(QObject* root);
    // Uses the given media layer; nullptr means none (every command then fails).
    AudioPlayer(QObject* root, std::unique_ptr<platform::MediaControl> media);
    ~AudioPlayer() override;

    // Starts the sound and returns at once: nothing on success, else the message to show.
    std::optional<QString> play(const QString& path, int volume = 100);
    // Stops and closes every instance still open.
    void stop_all();
    // Where sounds go from the next play on.
    void set_route(const platform::SoundRoute& route) {
        if (_media) _media->set_route(route);
    }
    // The output devices offered now, by name.
    QStringList output_devices() { return _media ? _media->output_devices() : QStringList(); }
    // A short tone on the route's devices: nothing, or the message to show.
    std::optional<QString> play_test_tone() {
        if (!_media) return NO_MEDIA_LAYER;
        return _media->play_test_tone();
    }
    // Told what to show in yellow: a chosen device is missing and what is done instead.
    void set_notice_listener(std::function<void(const QString& message)> listener) {
        if (_media) _media->set_notice_listener(std::move(listener));
    }
    // Prepares these sounds ahead of their first play, behind any play; returns at once.
    void warm(const QStringList& paths) {
        if (_media) _media->warm(paths);
    }
    // Sounds of the last warm list still to be prepared.
    int warming() const { return _media ? _media->warming() : 0; }
    // Bytes of decoded sound kept for later plays.
    long long memory_in_use() const { return _media ? _media->memory_in_use() : 0; }
    // Told, with the message to show, when a sound that had started fails later on; its
    // instance is closed first.
    void set_failure_listener(std::function<void(const QString& message)> listener) {
        _on_failure = std::move(listener);
    }

    std::pair<int, QString> _send(const QString& command);
    void _close(const QString& alias);

    const std::set<QString>& aliases() const { return _aliases; }
    QObject* root() const { return _root; }
    // Close timers not yet fired (they stay pending after stop_all and then do nothing).
    std::size_t pending_close_timers() const { return _timers.pending_count(); }

private:
    QPointer<QObject> _root;
    std::unique_ptr<platform::MediaControl> _media;
    std::set<QString> _aliases;
    OneShotTimers _timers;
    std::function<void(const QString&)> _on_failure;
};

}  // namespace lumetta
