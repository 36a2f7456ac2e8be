#pragma once
// Our own mixer on an SDL audio device: up to VOICES sounds summed at their own levels and
// clipped, in SDL's audio callback. A voice plays from a buffer that may still be growing
// (the rest of its file being decoded), which a fixed-size mixer chunk cannot do.
// Everything but the callback runs on the event-loop thread.
#include "audio/linux/sound_decoder.h"
#include "platform/process_limits.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace lumetta::audio {

// Which voice a sound got, and which use of that voice: a voice is reused once its sound
// ends, so an older handle must not stop the newer sound.
struct VoiceHandle {
    int slot = -1;
    std::uint64_t generation = 0;
};

// When a voice played, counted in the mixer's steps (one step mixes one buffer): the step
// that first took it in, and the one whose buffer first held its sound (-1: none yet).
struct VoiceSteps {
    std::int64_t queued = 0;
    std::int64_t first_sound = -1;
};

// How a voice plays beyond its level, in frames: it rises from silence over fade_in at its
// start, falls to silence over the last fade_out frames of a complete sound that is not
// looped, and a looped sound goes on from its first frame when it reaches its end. gain
// multiplies the level. The default plays the sound as it is.
struct VoiceShape {
    std::int64_t fade_in = 0;
    std::int64_t fade_out = 0;
    bool loop = false;
    float gain = 1.0f;
    bool operator==(const VoiceShape&) const = default;
};

class Mixer {
public:
    static constexpr int VOICES = 64;
    static constexpr int BUFFER_FRAMES = 256;  // 5.3 ms at 48 kHz

    Mixer() = default;
    ~Mixer() { close(); }
    Mixer(const Mixer&) = delete;
    Mixer& operator=(const Mixer&) = delete;

    // Opens the device (empty: the system default) and starts the callback; the reason
    // when it cannot. SDL's audio subsystem must be initialised.
    std::optional<QString> open(const QByteArray& device = {});
    // Stops the callback (waiting for a running one) and closes the device.
    void close();
    bool is_open() const { return _device != 0; }
    // True when SDL reports the open device as gone.
    bool lost() const;

    // Starts the sound from its beginning at a level of 0..1000; nullopt when every voice
    // is busy.
    std::optional<VoiceHandle> start(std::shared_ptr<const Pcm> pcm, int level, const VoiceShape& shape = {});
    void set_level(const VoiceHandle& voice, int level);
    // Unless the voice has since gone to another sound: silences it from the next buffer, or
    // with fade frames, fades it from where its envelope is now to silence over that many
    // frames from the next buffer on, and then lets it go. A voice already fading out keeps
    // the sooner end.
    void halt(const VoiceHandle& voice, std::int64_t fade = 0);
    void halt_all();
    // The voice's steps while it still holds this sound (ended or not).
    std::optional<VoiceSteps> steps(const VoiceHandle& voice) const;
    // Steps mixed since the mixer was made.
    std::int64_t step_count() const { return _steps.load(std::memory_order_acquire); }
    // What the device's thread got when the callback first ran on it: nothing before that.
    std::optional<platform::RaisedPriority> device_thread_priority() const {
        const int p = _priority.load(std::memory_order_acquire);
        return p < 0 ? std::nullopt : std::optional(static_cast<platform::RaisedPriority>(p));
    }

    // Mixes the next buffer into out by hand; only for a mixer without a device.
    void render(std::int16_t* out, int frames);

    // Told on the audio thread with every buffer that leaves the mixer (for measuring).
    using Observer = void (*)(const Mixer* mixer, const std::int16_t* samples, int frames);
    static void set_observer(Observer observer);

private:
    struct Voice {
        std::shared_ptr<const Pcm> pcm;  // released on the event loop, never in the callback
        std::int64_t position = 0;
        std::int32_t gain = 0;  // Q15
        bool active = false;
        std::uint64_t generation = 0;
        VoiceSteps steps;
        VoiceShape shape;
        std::int64_t played = 0;  // frames mixed since the start, over every loop
        // Fading out after a halt: the envelope's value when it began, over how many frames,
        // and how many are left (0: not fading out).
        float release_from = 1.0f;
        std::int64_t release_frames = 0;
        std::int64_t release_left = 0;
    };
    static void callback(void* self, std::uint8_t* stream, int len);
    void mix(std::int16_t* out, int frames);
    static void mix_shaped(const Voice& v, const std::int16_t* src, std::int32_t* dst, int n, std::int64_t end);
    bool owns(const VoiceHandle& voice) const;

    std::uint32_t _device = 0;
    std::array<Voice, VOICES> _voices;
    std::vector<std::int32_t> _sum = std::vector<std::int32_t>(BUFFER_FRAMES * CHANNELS);  // resized at open
    std::uint64_t _generation = 0;
    std::atomic<std::int64_t> _steps{0};
    std::atomic<int> _priority{-1};  // a platform::RaisedPriority once the callback has run
};

}  // namespace lumetta::audio
