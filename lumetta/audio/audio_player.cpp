#include "audio/audio_player.h"

#include "common/ids.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>

namespace lumetta {

namespace {

constexpr long long CLOSE_MARGIN_MS = 1500;
constexpr long long CLOSE_MIN_MS = 3000;
constexpr long long CLOSE_MAX_MS = 3600000;
constexpr int CLOSE_UNKNOWN_MS = 600000;

QString new_alias() { return QStringLiteral("cue_") + QString::fromStdString(new_id().substr(0, 10)); }

}  // namespace

int close_delay_ms(int code, const QString& reply) {
    if (code != 0) return CLOSE_UNKNOWN_MS;
    static const QRegularExpression whole(QStringLiteral("^[+-]?[0-9]+$"));
    const QString text = reply.trimmed();
    if (!whole.match(text).hasMatch()) return CLOSE_UNKNOWN_MS;
    // Any count too long for 64 bits is past the cap anyway.
    const QString digits = text.startsWith(u'+') || text.startsWith(u'-') ? text.mid(1) : text;
    long long length = 0;
    if (digits.size() > 15) {
        length = text.startsWith(u'-') ? -CLOSE_MAX_MS * 10 : CLOSE_MAX_MS * 10;
    } else {
        length = text.toLongLong();
    }
    return static_cast<int>(std::clamp(length + CLOSE_MARGIN_MS, CLOSE_MIN_MS, CLOSE_MAX_MS));
}

AudioPlayer::AudioPlayer(QObject* root) : AudioPlayer(root, platform::make_media_control()) {}

AudioPlayer::AudioPlayer(QObject* root, std::unique_ptr<platform::MediaControl> media)
    : _root(root), _media(std::move(media)) {
    if (!_media) return;
    _media->set_failure_listener([this](const QString& alias, const QString& error) {
        if (_aliases.count(alias) == 0) return;  // stopped or closed meanwhile
        _close(alias);
        if (_on_failure) _on_failure(QStringLiteral("無法播放音效：") + error);
    });
}

AudioPlayer::~AudioPlayer() {
    // Pending close timers die with the player; the media layer closes what is left.
    _timers.cancel_all();
    if (_media) _media->set_failure_listener(nullptr);
}

std::pair<int, QString> AudioPlayer::_send(const QString& command) {
    if (!_media) return {1, NO_MEDIA_LAYER};
    return _media->send(command);
}

std::optional<QString> AudioPlayer::play(const QString& path, int volume) {
    if (path.isEmpty() || !QFileInfo::exists(path)) return SOUND_NOT_FOUND;

    const QString alias = new_alias();
    const auto [open_code, open_text] = _send(QStringLiteral("open \"") + path + QStringLiteral("\" alias ") + alias);
    if (open_code != 0) return QStringLiteral("無法開啟音效：") + open_text;
    _aliases.insert(alias);

    const int level = std::clamp(volume, 0, 100) * 10;
    _send(QStringLiteral("setaudio %1 volume to %2").arg(alias, QString::number(level)));

    const auto [play_code, play_text] = _send(QStringLiteral("play %1 from 0").arg(alias));
    if (play_code != 0) {
        _send(QStringLiteral("close ") + alias);
        _aliases.erase(alias);
        return QStringLiteral("無法播放音效：") + play_text;
    }

    const auto [length_code, length_text] = _send(QStringLiteral("status %1 length").arg(alias));
    _timers.after(close_delay_ms(length_code, length_text), [this, alias] { _close(alias); });
    return std::nullopt;
}

void AudioPlayer::_close(const QString& alias) {
    if (_aliases.count(alias) == 0) return;
    _send(QStringLiteral("close ") + alias);
    _aliases.erase(alias);
}

void AudioPlayer::stop_all() {
    const std::set<QString> open = _aliases;
    for (const QString& alias : open) {
        _send(QStringLiteral("stop ") + alias);
        _close(alias);
    }
}

}  // namespace lumetta
