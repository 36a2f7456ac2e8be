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
#include <utility>

namespace lumetta::platform {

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
    // Prepares these files, in this order, ahead of their first play, behind any play; the
    // list replaces the one given before. Returns at once.
    virtual void warm(const QStringList& paths) { (void)paths; }
    // Files of the warm list still to be prepared.
    virtual int warming() const { return 0; }
};

// What decoded sound the Linux media layer keeps, at most (least recently played goes first).
constexpr long long DEFAULT_SOUND_MEMORY_BYTES = 1LL << 30;

// The platform's media layer, or nullptr where this platform has none.
std::unique_ptr<MediaControl> make_media_control(long long sound_memory_bytes = DEFAULT_SOUND_MEMORY_BYTES);

}  // namespace lumetta::platform
