#pragma once
// The media layer behind the sound player. It understands six command strings, each naming
// an instance by its alias:
//   open "<path>" alias <alias>
//   setaudio <alias> volume to <0..1000>
//   play <alias> from 0
//   status <alias> length          (reply: length in milliseconds)
//   stop <alias>
//   close <alias>
// Everything is called on the event-loop thread; no command waits for a sound to end.
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace lumetta::platform {

// The devices sounds go to: one by name ("" = the system default), and a second one that
// plays every sound too ("" = none), at monitor_volume percent of the sound's level.
struct SoundRoute {
    QString output;
    QString monitor;
    int monitor_volume = 100;
    bool operator==(const SoundRoute&) const = default;
};

class MediaControl {
public:
    virtual ~MediaControl() = default;
    // Code 0 and the reply text on success; otherwise a non-zero code and a description of
    // the failure.
    virtual std::pair<int, QString> send(const QString& command) = 0;
    // Told on the event-loop thread when an instance that started fails later (while the
    // rest of its file is decoded): its alias and the layer's error text.
    using FailureListener = std::function<void(const QString& alias, const QString& error)>;
    virtual void set_failure_listener(FailureListener listener) { (void)listener; }
    // Where sounds go from the next play on; the layer keeps the choice and tries it again
    // at later plays while a chosen device is missing.
    virtual void set_route(const SoundRoute& route) { (void)route; }
    // The output devices the system offers now, by the names a route takes.
    virtual QStringList output_devices() { return {}; }
    // Plays a short tone on the route's devices; the reason when it cannot.
    virtual std::optional<QString> play_test_tone() { return QStringLiteral("此平台使用系統預設音效裝置"); }
    // Told on the event-loop thread what to show in yellow: a chosen device is missing and
    // what is done instead.
    using NoticeListener = std::function<void(const QString& message)>;
    virtual void set_notice_listener(NoticeListener listener) { (void)listener; }
    // Prepares these files, in this order, ahead of their first play, behind any play; the
    // list replaces the one given before. Returns at once.
    virtual void warm(const QStringList& paths) { (void)paths; }
    // Files of the warm list still to be prepared.
    virtual int warming() const { return 0; }
    // Bytes of decoded sound kept for later plays.
    virtual long long memory_in_use() const { return 0; }
};

// What decoded sound the Linux media layer keeps, at most (least recently played goes first).
constexpr long long DEFAULT_SOUND_MEMORY_BYTES = 1LL << 30;

// The platform's media layer, or nullptr where this platform has none.
std::unique_ptr<MediaControl> make_media_control(long long sound_memory_bytes = DEFAULT_SOUND_MEMORY_BYTES);

}  // namespace lumetta::platform
