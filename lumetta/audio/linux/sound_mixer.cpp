#include "audio/linux/sound_mixer.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace lumetta::audio {

namespace {

std::atomic<Mixer::Observer> observer{nullptr};

// 0..1000 as a Q15 factor; 1000 is exactly 1, so a sound at full level leaves unchanged.
std::int32_t gain_of(int level) { return (std::clamp(level, 0, 1000) * 32768 + 500) / 1000; }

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

std::optional<VoiceHandle> Mixer::start(std::shared_ptr<const Pcm> pcm, int level) {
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

void Mixer::halt(const VoiceHandle& voice) {
    std::shared_ptr<const Pcm> released;
    {
        CallbackLock lock(_device);
        if (!owns(voice)) return;
        Voice& v = _voices[static_cast<std::size_t>(voice.slot)];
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
        // never has a hole in the middle; until then it waits where it is, silent.
        if (!complete && available - v.position < frames) continue;
        int at = 0;
        while (at < frames && v.position < available) {
            std::int64_t count = 0;
            const std::int16_t* src = v.pcm->span(v.position, count);
            const int n = static_cast<int>(std::min<std::int64_t>(count, frames - at));
            std::int32_t* dst = sum + at * CHANNELS;
            const std::int32_t g = v.gain;
            if (g == 32768) {
                for (int i = 0; i < n * CHANNELS; ++i) dst[i] += src[i];
            } else {
                for (int i = 0; i < n * CHANNELS; ++i) dst[i] += (src[i] * g + 16384) >> 15;
            }
            at += n;
            v.position += n;
        }
        if (at > 0 && v.steps.first_sound < 0) v.steps.first_sound = step;
        if (complete && v.position >= available) v.active = false;
    }
    _steps.store(step + 1, std::memory_order_release);
    for (int i = 0; i < frames * CHANNELS; ++i)
        out[i] = static_cast<std::int16_t>(std::clamp<std::int32_t>(sum[i], -32768, 32767));
}

}  // namespace lumetta::audio
