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
#include <memory>
#include <utility>

namespace lumetta::platform {

class MediaControl {
public:
    virtual ~MediaControl() = default;
    // Code 0 and the reply text on success; otherwise a non-zero code and a description of
    // the failure.
    virtual std::pair<int, QString> send(const QString& command) = 0;
};

// The platform's media layer, or nullptr where this platform has none.
std::unique_ptr<MediaControl> make_media_control();

}  // namespace lumetta::platform
