#pragma once
// Where sounds go on Linux: SDL's audio subsystem, the output device of the route (or the
// system default while a chosen one is missing) and the monitor device that plays every
// sound too, each with a mixer of its own. A device that goes away is opened again.
// Event-loop thread only; SDL is shut down when the last router goes.
#include "audio/linux/sound_mixer.h"
#include "audio/sound_engine.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

union SDL_Event;

namespace lumetta::audio {

// The voices one sound got: on the output, and on the monitor when one was open.
struct RoutedVoices {
    std::optional<VoiceHandle> out;
    std::optional<VoiceHandle> monitor;
};

class DeviceRouter : public QObject {
public:
    // Opened shortly after start-up, once the windows are up, so neither the first cue nor
    // the first picture of the main window waits for the device (opening it can take a
    // tenth of a second). A play before then opens it itself.
    static constexpr int DEVICE_OPEN_DELAY_MS = 250;

    DeviceRouter();
    ~DeviceRouter() override;

    void set_notice_listener(SoundEngine::NoticeListener listener) { _on_notice = std::move(listener); }
    // Taken up at once when a device is open, so a missing one is told now; what plays stops.
    void set_route(const SoundRoute& route);
    const SoundRoute& route() const { return _route; }
    QStringList output_devices();

    // Opens the devices when none are; the reason when no output can be opened.
    std::optional<QString> open_if_closed();
    // Before a play: a device that went away is opened again, a chosen device that has
    // come back is taken up again, and one that has gone is given up for the default. The
    // reason when no output can be opened.
    std::optional<QString> ready();

    // Starts the sound on the output and on the monitor (at its share of the level), in
    // that order, so both start with the next buffer of their devices. Nothing when the
    // output has no voice free; a monitor with none free just misses the sound. Both play it
    // in the same shape.
    std::optional<RoutedVoices> start(std::shared_ptr<const Pcm> pcm, int level, const VoiceShape& shape = {});
    void set_level(const RoutedVoices& voices, int level);
    // At once, or fading out over fade frames.
    void halt(const RoutedVoices& voices, std::int64_t fade = 0);
    // The mixer steps each voice started at, while its mixer still holds it.
    std::optional<VoiceSteps> out_steps(const RoutedVoices& voices) const;
    std::optional<VoiceSteps> monitor_steps(const RoutedVoices& voices) const;

    std::optional<QString> play_test_tone();
    // What the output device's thread got when it first ran the mixer (see Mixer).
    std::optional<platform::RaisedPriority> output_thread_priority() const { return _out.device_thread_priority(); }

    static QString no_voice_free();

private:
    int monitor_level(int level) const;
    bool open_devices();
    void open_monitor();
    void close_devices();
    void notice(const QString& message);
    static bool listed(const QString& name);
    static int device_event(void* self, ::SDL_Event* event);
    void watch_device();

    Mixer _out;
    Mixer _monitor;
    bool _sdl_up = false;
    SoundRoute _route;
    bool _output_fallback = false;  // the chosen output is missing: the default plays
    QString _noticed_output;        // told missing already, until it opens again
    QString _noticed_monitor;
    SoundEngine::NoticeListener _on_notice;
    std::shared_ptr<Pcm> _tone;
    QString _device_error;
};

}  // namespace lumetta::audio
