#include "audio/linux/device_router.h"

#include <QTimer>

#include <SDL.h>

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>
#include <vector>

namespace lumetta::audio {

namespace {

void silent_sdl_log(void*, int, SDL_LogPriority, const char*) {}
void silent_alsa_log(const char*, int, const char*, int, const char*, ...) {}

// SDL loads ALSA itself, and ALSA prints every failure to stderr (no sound card, for one).
// Bound at run time so that ALSA stays optional.
void quiet_alsa() {
    void* alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
    if (!alsa) return;
    using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
    using SetHandler = int (*)(Handler);
    if (auto set = reinterpret_cast<SetHandler>(dlsym(alsa, "snd_lib_error_set_handler"))) set(silent_alsa_log);
    // Kept loaded: the handler must outlive every ALSA call.
}

// Routers alive in the process; SDL is shut down when the last one goes. Event-loop thread
// only.
int live_routers = 0;

QString describe_device_failure(const char* detail) {
    return QStringLiteral("找不到可用的音效裝置或音效伺服器（SDL：%1）").arg(QString::fromUtf8(detail));
}

// Half a second of 880 Hz at a quarter of full scale, faded in and out.
std::shared_ptr<Pcm> make_tone() {
    constexpr int frames = RATE / 2, fade = RATE / 100;
    std::vector<std::int16_t> samples(static_cast<std::size_t>(frames) * CHANNELS);
    for (int i = 0; i < frames; ++i) {
        const double envelope = std::min({1.0, double(i) / fade, double(frames - 1 - i) / fade});
        const auto v = static_cast<std::int16_t>(8192 * envelope * std::sin(2 * M_PI * 880 * i / RATE));
        samples[2 * static_cast<std::size_t>(i)] = samples[2 * static_cast<std::size_t>(i) + 1] = v;
    }
    auto pcm = std::make_shared<Pcm>();
    pcm->append(samples.data(), frames);
    pcm->finish();
    return pcm;
}

}  // namespace

DeviceRouter::DeviceRouter() {
    static std::once_flag quiet;
    std::call_once(quiet, quiet_alsa);
    ++live_routers;
    // A failure here is reported by the first play, which tries again.
    QTimer::singleShot(DEVICE_OPEN_DELAY_MS, this, [this] {
        if (!_sdl_up) open_devices();
    });
}

DeviceRouter::~DeviceRouter() {
    close_devices();
    // Closing the devices quits only the subsystems; SDL_Quit also drops SDL's D-Bus
    // connections.
    if (--live_routers == 0) SDL_Quit();
}

QString DeviceRouter::no_voice_free() {
    return QStringLiteral("沒有可用的播放聲道（同時最多 %1 個）").arg(Mixer::VOICES);
}

void DeviceRouter::set_route(const SoundRoute& route) {
    if (route == _route) return;
    _route = route;
    _noticed_output.clear();
    _noticed_monitor.clear();
    if (_sdl_up) {
        close_devices();
        open_devices();
    }
}

QStringList DeviceRouter::output_devices() {
    if (!_sdl_up) open_devices();
    QStringList names;
    const int count = _sdl_up ? SDL_GetNumAudioDevices(0) : 0;
    for (int i = 0; i < count; ++i)
        if (const char* name = SDL_GetAudioDeviceName(i, 0)) names << QString::fromUtf8(name);
    return names;
}

std::optional<QString> DeviceRouter::open_if_closed() {
    if (!_sdl_up && !open_devices()) return _device_error;
    return std::nullopt;
}

std::optional<QString> DeviceRouter::ready() {
    if (_out.lost() || _monitor.lost()) {
        close_devices();
    } else if (_sdl_up && !_route.output.isEmpty() && _output_fallback == listed(_route.output)) {
        // On the default while the chosen one is back, or on the chosen one that is gone
        // from the list (a sound server may move our stream to another device without
        // telling).
        close_devices();
    }
    if (!_sdl_up && !open_devices()) return _device_error;
    if (!_route.monitor.isEmpty() && !_monitor.is_open() && listed(_route.monitor)) open_monitor();
    return std::nullopt;
}

std::optional<RoutedVoices> DeviceRouter::start(std::shared_ptr<const Pcm> pcm, int level, const VoiceShape& shape) {
    RoutedVoices voices;
    voices.out = _out.start(pcm, level, shape);
    if (!voices.out) return std::nullopt;
    if (_monitor.is_open()) voices.monitor = _monitor.start(std::move(pcm), monitor_level(level), shape);
    return voices;
}

void DeviceRouter::set_level(const RoutedVoices& voices, int level) {
    if (voices.out) _out.set_level(*voices.out, level);
    if (voices.monitor) _monitor.set_level(*voices.monitor, monitor_level(level));
}

void DeviceRouter::halt(const RoutedVoices& voices, std::int64_t fade) {
    if (voices.out) _out.halt(*voices.out, fade);
    if (voices.monitor) _monitor.halt(*voices.monitor, fade);
}

std::optional<VoiceSteps> DeviceRouter::out_steps(const RoutedVoices& voices) const {
    return voices.out ? _out.steps(*voices.out) : std::nullopt;
}

std::optional<VoiceSteps> DeviceRouter::monitor_steps(const RoutedVoices& voices) const {
    return voices.monitor ? _monitor.steps(*voices.monitor) : std::nullopt;
}

std::optional<QString> DeviceRouter::play_test_tone() {
    if (auto error = ready()) return error;
    if (!_tone) _tone = make_tone();
    if (!start(_tone, 1000)) return no_voice_free();
    return std::nullopt;
}

int DeviceRouter::monitor_level(int level) const { return level * std::clamp(_route.monitor_volume, 0, 100) / 100; }

bool DeviceRouter::listed(const QString& name) {
    const QByteArray wanted = name.toUtf8();
    const int count = SDL_GetNumAudioDevices(0);
    for (int i = 0; i < count; ++i)
        if (const char* n = SDL_GetAudioDeviceName(i, 0); n && wanted == n) return true;
    return false;
}

void DeviceRouter::notice(const QString& message) {
    const SoundEngine::NoticeListener listener = _on_notice;
    if (listener) listener(message);
}

bool DeviceRouter::open_devices() {
    if (!_sdl_up) {
        // Set each time: SDL_Quit may have run since, for an earlier router.
        SDL_LogSetOutputFunction(silent_sdl_log, nullptr);
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        SDL_SetHint(SDL_HINT_APP_NAME, "Lumetta");
        SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "Lumetta");
        if (SDL_InitSubSystem(SDL_INIT_AUDIO | SDL_INIT_EVENTS) != 0) {
            _device_error = describe_device_failure(SDL_GetError());
            return false;
        }
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        // Told by SDL, on the thread that notices, when a device goes: no timer polls for it.
        SDL_AddEventWatch(&DeviceRouter::device_event, this);
        _sdl_up = true;
    }
    _output_fallback = false;
    if (!_route.output.isEmpty()) {
        if (_out.open(_route.output.toUtf8())) {
            _output_fallback = true;
            if (std::exchange(_noticed_output, _route.output) != _route.output)
                notice(QStringLiteral("音效輸出裝置無法使用，改用系統預設：%1").arg(_route.output));
        } else {
            _noticed_output.clear();
        }
    }
    if (!_out.is_open()) {
        if (auto error = _out.open()) {
            _device_error = describe_device_failure(error->toUtf8().constData());
            close_devices();
            return false;
        }
    }
    open_monitor();
    _device_error.clear();
    return true;
}

void DeviceRouter::open_monitor() {
    if (_route.monitor.isEmpty() || _monitor.is_open()) return;
    if (_monitor.open(_route.monitor.toUtf8())) {
        if (std::exchange(_noticed_monitor, _route.monitor) != _route.monitor)
            notice(QStringLiteral("同時輸出的音效裝置無法使用，暫時略過：%1").arg(_route.monitor));
    } else {
        _noticed_monitor.clear();
    }
}

void DeviceRouter::close_devices() {
    if (!_sdl_up) return;
    // Waits for a watch under way, so none runs for this router afterwards.
    SDL_DelEventWatch(&DeviceRouter::device_event, this);
    // Closing lets every voice go; one taken again later gets a new generation, so the
    // handles that sounds still hold cannot stop the newer sound.
    _out.close();
    _monitor.close();
    SDL_QuitSubSystem(SDL_INIT_AUDIO | SDL_INIT_EVENTS);
    _sdl_up = false;
}

// Any thread. Only hands the news to the event loop.
int DeviceRouter::device_event(void* self, SDL_Event* event) {
    if (event->type == SDL_AUDIODEVICEREMOVED && !event->adevice.iscapture)
        QMetaObject::invokeMethod(
            static_cast<DeviceRouter*>(self), [self] { static_cast<DeviceRouter*>(self)->watch_device(); },
            Qt::QueuedConnection);
    return 1;
}

// A lost device (unplugged, sound server gone) is reopened; what was playing is lost.
void DeviceRouter::watch_device() {
    // Nothing else reads SDL's queue; keep it from filling up.
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    if (!_out.lost() && !_monitor.lost()) return;
    close_devices();
    open_devices();
}

}  // namespace lumetta::audio
