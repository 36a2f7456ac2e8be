#include "audio/linux/sound_mixer.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>

namespace lumetta::audio {

namespace {

std::atomic<Mixer::Observer> observer{nullptr};

// 0..1000 as a Q15 factor; 1000 is exactly 1, so a sound at full level leaves unchanged.
std::int32_t gain_of(int level) { return (std::clamp(level, 0, 1000) * 32768 + 500) / 1000; }

// The loudest a shape may make a sound (+24 dB); the engine gives far less.
constexpr float MOST_GAIN = 16.0f;

VoiceShape sane(VoiceShape shape) {
    shape.fade_in = std::max<std::int64_t>(shape.fade_in, 0);
    shape.fade_out = std::max<std::int64_t>(shape.fade_out, 0);
    shape.gain = std::isnan(shape.gain) ? 1.0f : std::clamp(shape.gain, 0.0f, MOST_GAIN);
    return shape;
}

// Holds the callback off while the voices change; nothing when no device runs it.
class CallbackLock {
public:
    explicit CallbackLock(SDL_AudioDeviceID device) : _device(device) {
        if (_device) SDL_LockAudioDevice(_device);
    }
    ~CallbackLock() {
        if (_device) SDL_UnlockAudioDevice(_device);
    }
    CallbackLock(const CallbackLock&) = delete;
    CallbackLock& operator=(const CallbackLock&) = delete;

private:
    SDL_AudioDeviceID _device;
};

}  // namespace

void Mixer::set_observer(Observer o) { observer.store(o); }

bool Mixer::lost() const { return _device != 0 && SDL_GetAudioDeviceStatus(_device) == SDL_AUDIO_STOPPED; }

std::optional<QString> Mixer::open(const QByteArray& device) {
    close();
    SDL_AudioSpec want{};
    want.freq = RATE;
    want.format = AUDIO_S16SYS;
    want.channels = CHANNELS;
    want.samples = BUFFER_FRAMES;
    want.callback = &Mixer::callback;
    want.userdata = this;
    SDL_AudioSpec have{};
    // No changes allowed: SDL converts to whatever the device takes.
    const SDL_AudioDeviceID id =
        SDL_OpenAudioDevice(device.isEmpty() ? nullptr : device.constData(), 0, &want, &have, 0);
    if (id == 0) return QString::fromUtf8(SDL_GetError());
    _sum.assign(static_cast<std::size_t>(std::max<int>(have.samples, BUFFER_FRAMES)) * CHANNELS, 0);
    _priority.store(-1, std::memory_order_relaxed);  // a new device, a new thread
    static_assert(sizeof(SDL_AudioDeviceID) == sizeof(_device));
    _device = id;
    SDL_PauseAudioDevice(_device, 0);
    return std::nullopt;
}

void Mixer::close() {
    if (!_device) return;
    // Waits for a callback under way; none runs after this.
    SDL_CloseAudioDevice(_device);
    _device = 0;
    for (Voice& v : _voices) {
        v.active = false;
        v.pcm.reset();
    }
}

std::optional<VoiceHandle> Mixer::start(std::shared_ptr<const Pcm> pcm, int level, const VoiceShape& shape) {
    CallbackLock lock(_device);
    int slot = -1;
    for (int i = 0; i < VOICES; ++i) {
        Voice& v = _voices[static_cast<std::size_t>(i)];
        if (v.active) continue;
        // Sounds that ended in the callback are let go here, off the audio thread.
        v.pcm.reset();
        if (slot < 0) slot = i;
    }
    if (slot < 0) return std::nullopt;
    Voice& v = _voices[static_cast<std::size_t>(slot)];
    v.pcm = std::move(pcm);
    v.position = 0;
    v.gain = gain_of(level);
    v.shape = sane(shape);
    v.played = 0;
    v.release_from = 1.0f;
    v.release_frames = v.release_left = 0;
    v.generation = ++_generation;
    // The callback is held off, so the next step it mixes is the voice's first.
    v.steps = VoiceSteps{_steps.load(std::memory_order_relaxed), -1};
    v.active = true;
    return VoiceHandle{slot, v.generation};
}

bool Mixer::owns(const VoiceHandle& voice) const {
    return voice.slot >= 0 && voice.slot < VOICES &&
           _voices[static_cast<std::size_t>(voice.slot)].generation == voice.generation;
}

std::optional<VoiceSteps> Mixer::steps(const VoiceHandle& voice) const {
    CallbackLock lock(_device);
    if (!owns(voice)) return std::nullopt;
    return _voices[static_cast<std::size_t>(voice.slot)].steps;
}

void Mixer::render(std::int16_t* out, int frames) {
    if (_device) return;
    const int most = static_cast<int>(_sum.size() / CHANNELS);
    while (frames > 0) {
        const int n = std::min(frames, most);
        mix(out, n);
        out += n * CHANNELS;
        frames -= n;
    }
}

void Mixer::set_level(const VoiceHandle& voice, int level) {
    CallbackLock lock(_device);
    if (owns(voice)) _voices[static_cast<std::size_t>(voice.slot)].gain = gain_of(level);
}

void Mixer::halt(const VoiceHandle& voice, std::int64_t fade) {
    std::shared_ptr<const Pcm> released;
    {
        CallbackLock lock(_device);
        if (!owns(voice)) return;
        Voice& v = _voices[static_cast<std::size_t>(voice.slot)];
        if (fade > 0 && v.active) {
            // Falls from where the envelope is now: a stop during the fade-in does not jump.
            float now = v.played < v.shape.fade_in ? float(v.played) / float(v.shape.fade_in) : 1.0f;
            if (v.release_left > 0) {
                if (fade >= v.release_left) return;
                now = v.release_from * float(v.release_left) / float(v.release_frames);
            }
            v.shape.fade_in = 0;
            v.release_from = now;
            v.release_frames = v.release_left = fade;
            return;
        }
        v.active = false;
        released = std::move(v.pcm);
    }
}

void Mixer::halt_all() {
    std::vector<std::shared_ptr<const Pcm>> released;
    CallbackLock lock(_device);
    for (Voice& v : _voices) {
        v.active = false;
        if (v.pcm) released.push_back(std::move(v.pcm));
    }
}

void Mixer::callback(void* self, std::uint8_t* stream, int len) {
    auto* mixer = static_cast<Mixer*>(self);
    // Once per device thread: under load a late callback is a gap in the sound. One system
    // call, then never again on this thread.
    if (mixer->_priority.load(std::memory_order_relaxed) < 0)
        mixer->_priority.store(static_cast<int>(platform::raise_current_thread_priority()), std::memory_order_release);
    auto* out = reinterpret_cast<std::int16_t*>(stream);
    int frames = len / (CHANNELS * 2);
    const int most = static_cast<int>(mixer->_sum.size() / CHANNELS);
    while (frames > 0) {
        const int n = std::min(frames, most);
        mixer->mix(out, n);
        if (const Observer o = observer.load(std::memory_order_relaxed)) o(mixer, out, n);
        out += n * CHANNELS;
        frames -= n;
    }
}

// Frames of one span with their envelope and gain; end is the sound's length when it fades
// out over its end, else -1.
void Mixer::mix_shaped(const Voice& v, const std::int16_t* src, std::int32_t* dst, int n, std::int64_t end) {
    const float base = float(v.gain) / 32768.0f * v.shape.gain;
    for (int f = 0; f < n; ++f) {
        float k = base;
        const std::int64_t played = v.played + f;
        if (played < v.shape.fade_in) k *= float(played) / float(v.shape.fade_in);
        if (end >= 0) {
            const std::int64_t left = end - 1 - (v.position + f);
            if (left < v.shape.fade_out) k *= float(std::max<std::int64_t>(left, 0)) / float(v.shape.fade_out);
        }
        if (v.release_left > 0) k *= v.release_from * float(v.release_left - f) / float(v.release_frames);
        for (int c = 0; c < CHANNELS; ++c)
            dst[f * CHANNELS + c] += static_cast<std::int32_t>(std::lrint(float(src[f * CHANNELS + c]) * k));
    }
}

void Mixer::mix(std::int16_t* out, int frames) {
    std::int32_t* sum = _sum.data();
    std::fill_n(sum, frames * CHANNELS, 0);
    const std::int64_t step = _steps.load(std::memory_order_relaxed);
    for (Voice& v : _voices) {
        if (!v.active) continue;
        // Complete first: then the count read after it is final.
        const bool complete = v.pcm->complete();
        const std::int64_t available = v.pcm->frames();
        // A sound still decoding plays a buffer only once the whole buffer is there, so it
        // never has a hole in the middle; until then it waits where it is, silent (a fade-out
        // runs on meanwhile).
        if (!complete && available - v.position < frames) {
            if (v.release_left > 0 && (v.release_left -= std::min<std::int64_t>(frames, v.release_left)) == 0)
                v.active = false;
            continue;
        }
        const bool loop = v.shape.loop && complete && available > 0;
        // The end a sound fades out over, once it is known.
        const std::int64_t end = complete && !v.shape.loop && v.shape.fade_out > 0 ? available : -1;
        const std::int64_t tail_from = end >= 0 ? end - v.shape.fade_out : std::numeric_limits<std::int64_t>::max();
        int at = 0;
        while (at < frames && v.active) {
            if (v.position >= available) {
                if (!loop) break;
                v.position = 0;  // on from the first frame, within this buffer
            }
            std::int64_t count = 0;
            const std::int16_t* src = v.pcm->span(v.position, count);
            std::int64_t n = std::min<std::int64_t>(count, frames - at);
            // Spans are cut where the envelope starts or stops changing, so that the steady
            // ones mix exactly as a sound without a shape.
            const bool rising = v.played < v.shape.fade_in;
            if (rising) n = std::min(n, v.shape.fade_in - v.played);
            const bool falling = v.position >= tail_from;
            if (!falling && v.position + n > tail_from) n = tail_from - v.position;
            if (v.release_left > 0) n = std::min(n, v.release_left);
            std::int32_t* dst = sum + at * CHANNELS;
            const int m = static_cast<int>(n);
            if (rising || falling || v.release_left > 0 || v.shape.gain != 1.0f) {
                mix_shaped(v, src, dst, m, end);
            } else if (const std::int32_t g = v.gain; g == 32768) {
                for (int i = 0; i < m * CHANNELS; ++i) dst[i] += src[i];
            } else {
                for (int i = 0; i < m * CHANNELS; ++i) dst[i] += (src[i] * g + 16384) >> 15;
            }
            at += m;
            v.position += n;
            v.played += n;
            // Faded out: the voice ends here, the rest of the buffer silent.
            if (v.release_left > 0 && (v.release_left -= n) == 0) v.active = false;
        }
        if (at > 0 && v.steps.first_sound < 0) v.steps.first_sound = step;
        if (complete && !loop && v.position >= available) v.active = false;
    }
    _steps.store(step + 1, std::memory_order_release);
    for (int i = 0; i < frames * CHANNELS; ++i)
        out[i] = static_cast<std::int16_t>(std::clamp<std::int32_t>(sum[i], -32768, 32767));
}

}  // namespace lumetta::audio
