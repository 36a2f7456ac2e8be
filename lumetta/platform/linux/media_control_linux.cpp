// The media layer on Linux: FFmpeg decodes a file to 48 kHz stereo PCM, kept per file within
// a memory budget; our mixer plays every instance on its own voice of an SDL device. All
// SDL calls but the mixer's callback happen on the event-loop thread.
//
// Opening a file decodes its first sound there, so a file that holds none is refused at
// once; the rest is decoded on one worker thread while it already plays. A file that fails
// later is stopped and reported. Files given to warm() are decoded one at a time behind
// any play, so that their first press comes from memory.
#include "platform/media_control.h"

#include "platform/linux/sound_decoder.h"
#include "platform/linux/sound_mixer.h"

#include <QObject>
#include <QTimer>

#include <SDL.h>

#include <dlfcn.h>
#include <pthread.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

namespace lumetta::platform {

namespace {

using sound::Decoder;
using sound::Mixer;
using sound::Pcm;
using sound::VoiceHandle;

// Files take turns on the worker, so a short sound is not held up by a long one.
constexpr auto DECODE_SLICE = std::chrono::milliseconds(20);
// The close timer's length for a sound still decoding: the container's length and a margin,
// in case the decode falls behind the playing.
constexpr qint64 DECODE_ALLOWANCE_DIVISOR = 20;
constexpr qint64 DECODE_ALLOWANCE_MS = 500;
constexpr auto WORKER_JOIN_TIMEOUT = std::chrono::milliseconds(1500);
// Files whose decode failed, remembered so that playing them again fails at once.
constexpr std::size_t FAILED_FILES_KEPT = 64;
// A warm list longer than any board; the rest is left to the first press.
constexpr int WARM_FILES_MAX = 4096;

enum Code : int {
    ERR_DEVICE = 2,
    ERR_FILE = 3,
    ERR_DECODE = 4,
    ERR_ALIAS = 5,
    ERR_COMMAND = 6,
    ERR_CHANNEL = 7,
    ERR_LENGTH = 8,
};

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

// What identifies one version of a file: a changed or replaced file is decoded again.
struct FileKey {
    QByteArray path;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t mtime_ns = 0;
    auto tie() const { return std::tie(path, device, inode, size, mtime_ns); }
    bool operator<(const FileKey& o) const { return tie() < o.tie(); }
};

// Stats the file; the reason when it is no regular file.
std::optional<QString> key_of(const QByteArray& path, FileKey& key) {
    struct stat st {};
    if (::stat(path.constData(), &st) != 0)
        return QStringLiteral("無法讀取音效檔案（%1）").arg(QString::fromLocal8Bit(strerror(errno)));
    if (!S_ISREG(st.st_mode)) return QStringLiteral("這不是音效檔案，而是資料夾或特殊檔案");
    key = FileKey{path, st.st_dev, st.st_ino, st.st_size,
                  static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
    return std::nullopt;
}

// One file being decoded. The key, sound and estimate never change. The decoder belongs to
// whoever holds the job out of the queues: the event loop before queueing (and for a warm
// job not yet begun), the worker while it runs a slice, the event loop again once delivered.
struct DecodeJob {
    FileKey key;
    std::shared_ptr<Pcm> pcm = std::make_shared<Pcm>();
    std::unique_ptr<Decoder> decoder;
    std::optional<QString> failure;       // set by the worker when a warm file cannot be opened
    std::atomic<qint64> estimated_ms{0};  // set before queueing, or by the worker as it begins
    // Someone is waiting for it: it takes turns with the other presses, ahead of warming.
    std::atomic<bool> pressed{false};
};

// The worker thread and its queues; shared with the thread so that a worker that outlives
// its join time-out still touches only live memory.
struct Worker {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::shared_ptr<DecodeJob>> presses;
    std::deque<std::shared_ptr<DecodeJob>> warm;
    std::atomic<bool> stop{false};
    // Set to null under the mutex when the owner goes; results are then dropped.
    std::function<void(std::shared_ptr<DecodeJob>)> deliver;
    std::promise<void> ended;
};

void work(Worker* w) {
    for (;;) {
        std::shared_ptr<DecodeJob> job;
        bool pressed = false;
        {
            std::unique_lock lock(w->mutex);
            w->wake.wait(lock, [&] { return w->stop.load() || !w->presses.empty() || !w->warm.empty(); });
            if (w->stop.load()) return;
            pressed = !w->presses.empty();
            auto& queue = pressed ? w->presses : w->warm;
            job = queue.front();
            queue.pop_front();
        }
        bool done = false;
        if (!job->decoder) {
            // A warm file, begun here, so the event loop never waits for it.
            auto decoder = std::make_unique<Decoder>(job->pcm);
            auto failure = decoder->open(job->key.path);
            if (!failure) job->estimated_ms = decoder->estimated_ms();
            job->decoder = std::move(decoder);
            if (failure) {
                job->failure = std::move(failure);
                done = true;
            }
        }
        if (!done) done = job->decoder->run(w->stop, std::chrono::steady_clock::now() + DECODE_SLICE);
        std::lock_guard lock(w->mutex);
        if (w->stop.load() || !w->deliver) return;
        if (done)
            w->deliver(std::move(job));
        else if (job->pressed.load())
            w->presses.push_back(std::move(job));
        else
            w->warm.push_front(std::move(job));  // one warm file at a time, to its end
    }
}

void run_worker(std::shared_ptr<Worker> w) {
    pthread_setname_np(pthread_self(), "LumettaAudio");
    work(w.get());
    w->ended.set_value();
}

struct Instance {
    QString alias;
    std::shared_ptr<const Pcm> pcm;  // may still be growing while job is set
    std::shared_ptr<DecodeJob> job;  // the decode it depends on, if any
    std::optional<QString> failure;  // why its file could not be decoded in full
    qint64 estimated_ms = 0;
    int level = 1000;
    bool started = false;  // played and not stopped since
    std::optional<VoiceHandle> voice;
    std::optional<VoiceHandle> monitor_voice;
};

// Media layers alive in the process; SDL is shut down when the last one goes. Event-loop
// thread only.
int live_layers = 0;

class SdlMediaControl final : public QObject, public MediaControl {
public:
    static constexpr int DEVICE_OPEN_DELAY_MS = 250;

    explicit SdlMediaControl(std::int64_t budget) : _budget(budget) {
        static std::once_flag quiet;
        std::call_once(quiet, [] {
            sound::quiet_ffmpeg();
            quiet_alsa();
        });
        ++live_layers;
        _worker = std::make_shared<Worker>();
        _worker->deliver = [this](std::shared_ptr<DecodeJob> job) {
            QMetaObject::invokeMethod(
                this, [this, job] { decoded(job); }, Qt::QueuedConnection);
        };
        _worker_ended = _worker->ended.get_future();
        _worker_thread = std::thread(run_worker, _worker);
        // Opened shortly after start-up, once the windows are up, so neither the first cue nor
        // the first picture of the main window waits for the device (opening it can take a
        // tenth of a second). A play before then opens it itself; a failure is reported by
        // the first play, which tries again.
        QTimer::singleShot(DEVICE_OPEN_DELAY_MS, this, [this] {
            if (!_sdl_up) open_device();
        });
    }

    ~SdlMediaControl() override {
        {
            std::lock_guard lock(_worker->mutex);
            _worker->stop = true;
            _worker->deliver = nullptr;
            _worker->presses.clear();
            _worker->warm.clear();
        }
        _worker->wake.notify_all();
        // The decoder checks the flag between packets, so this is quick; a worker that does
        // not answer in time is left to end on its own.
        if (_worker_ended.wait_for(WORKER_JOIN_TIMEOUT) == std::future_status::ready)
            _worker_thread.join();
        else
            _worker_thread.detach();
        close_device();
        _instances.clear();
        // Closing the device quits only the subsystems; SDL_Quit also drops SDL's D-Bus
        // connections. The worker never calls SDL, so one left running does not matter here.
        if (--live_layers == 0) SDL_Quit();
    }

    void set_failure_listener(FailureListener listener) override { _on_failure = std::move(listener); }
    void set_notice_listener(NoticeListener listener) override { _on_notice = std::move(listener); }

    void set_route(const SoundRoute& route) override {
        if (route == _route) return;
        _route = route;
        _noticed_output.clear();
        _noticed_monitor.clear();
        // Taken up at once when a device is open, so a missing one is told now; what
        // plays stops.
        if (_sdl_up) {
            close_device();
            open_device();
        }
    }

    QStringList output_devices() override {
        if (!_sdl_up) open_device();
        QStringList names;
        const int count = _sdl_up ? SDL_GetNumAudioDevices(0) : 0;
        for (int i = 0; i < count; ++i)
            if (const char* name = SDL_GetAudioDeviceName(i, 0)) names << QString::fromUtf8(name);
        return names;
    }

    std::optional<QString> play_test_tone() override {
        if (!ready_devices()) return _device_error;
        if (!_tone) _tone = make_tone();
        if (!_out.start(_tone, 1000)) return QStringLiteral("沒有可用的播放聲道（同時最多 %1 個）").arg(Mixer::VOICES);
        if (_monitor.is_open()) _monitor.start(_tone, monitor_level(1000));
        return std::nullopt;
    }

    std::pair<int, QString> send(const QString& command) override {
        const QString text = command.trimmed();
        const int space = text.indexOf(u' ');
        const QString verb = (space < 0 ? text : text.left(space)).toLower();
        const QStringList words = text.split(u' ', Qt::SkipEmptyParts);
        if (verb == u"open") return open(text);
        if (words.size() < 2) return unknown(command);
        auto found = _instances.find(words[1]);
        if (found == _instances.end()) return {ERR_ALIAS, QStringLiteral("找不到音效實例「%1」").arg(words[1])};
        Instance& in = *found->second;
        if (verb == u"setaudio" && words.size() == 5 && words[2].toLower() == u"volume" &&
            words[3].toLower() == u"to") {
            bool ok = false;
            const int level = words[4].toInt(&ok);
            if (!ok) return unknown(command);
            in.level = std::clamp(level, 0, 1000);
            // Takes effect on a playing voice too; the player sets it before the start.
            if (in.voice) _out.set_level(*in.voice, in.level);
            if (in.monitor_voice) _monitor.set_level(*in.monitor_voice, monitor_level(in.level));
            return {0, QString()};
        }
        if (verb == u"play") return play(in);
        if (verb == u"status" && words.size() == 3 && words[2].toLower() == u"length") {
            if (in.failure) return {ERR_DECODE, *in.failure};
            if (in.pcm->complete()) return {0, QString::number(in.pcm->length_ms())};
            // Still decoding: the container's length, and a margin in case the decode falls
            // behind, since the player closes the sound after this length.
            if (in.estimated_ms > 0)
                return {0, QString::number(in.estimated_ms + in.estimated_ms / DECODE_ALLOWANCE_DIVISOR +
                                           DECODE_ALLOWANCE_MS)};
            return {ERR_LENGTH, QStringLiteral("聲音長度不明")};
        }
        if (verb == u"stop") {
            in.started = false;
            halt(in);
            return {0, QString()};
        }
        if (verb == u"close") {
            halt(in);
            _instances.erase(found);
            return {0, QString()};
        }
        return unknown(command);
    }

    void warm(const QStringList& paths) override {
        std::vector<std::shared_ptr<DecodeJob>> wanted;
        std::set<FileKey> listed;
        for (const QString& path : paths) {
            if (static_cast<int>(listed.size()) >= WARM_FILES_MAX) break;
            FileKey key;
            // Files that cannot be read are left for a press to report.
            if (path.isEmpty() || key_of(path.toUtf8(), key)) continue;
            if (!listed.insert(key).second) continue;
            if (_cache.count(key) || _failed.count(key)) continue;
            if (auto pending = _pending.find(key); pending != _pending.end()) continue;
            auto job = std::make_shared<DecodeJob>();
            job->key = key;
            wanted.push_back(std::move(job));
        }
        std::vector<std::shared_ptr<DecodeJob>> dropped;
        {
            std::lock_guard lock(_worker->mutex);
            // Files no longer listed and not begun are of no more use; one begun is finished.
            for (auto it = _worker->warm.begin(); it != _worker->warm.end();) {
                if (!(*it)->decoder && !listed.count((*it)->key)) {
                    dropped.push_back(*it);
                    it = _worker->warm.erase(it);
                } else {
                    ++it;
                }
            }
            if (!cache_full())
                for (auto& job : wanted) _worker->warm.push_back(job);
        }
        for (const auto& job : dropped) forget_pending(job);
        if (!cache_full())
            for (auto& job : wanted) _pending[job->key] = job;
        _worker->wake.notify_one();
    }

    int warming() const override {
        int count = 0;
        for (const auto& [key, job] : _pending)
            if (!job->pressed.load()) ++count;
        return count;
    }

    long long memory_in_use() const override { return _cache_bytes; }

private:
    static std::pair<int, QString> unknown(const QString& command) {
        return {ERR_COMMAND, QStringLiteral("無法識別的指令：%1").arg(command)};
    }

    bool cache_full() const { return _cache_bytes >= _budget; }

    // Half a second of 880 Hz at a quarter of full scale, faded in and out.
    static std::shared_ptr<Pcm> make_tone() {
        constexpr int frames = sound::RATE / 2, fade = sound::RATE / 100;
        std::vector<std::int16_t> samples(static_cast<std::size_t>(frames) * sound::CHANNELS);
        for (int i = 0; i < frames; ++i) {
            const double envelope = std::min({1.0, double(i) / fade, double(frames - 1 - i) / fade});
            const auto v = static_cast<std::int16_t>(8192 * envelope * std::sin(2 * M_PI * 880 * i / sound::RATE));
            samples[2 * static_cast<std::size_t>(i)] = samples[2 * static_cast<std::size_t>(i) + 1] = v;
        }
        auto pcm = std::make_shared<Pcm>();
        pcm->append(samples.data(), frames);
        pcm->finish();
        return pcm;
    }

    void forget_pending(const std::shared_ptr<DecodeJob>& job) {
        auto it = _pending.find(job->key);
        if (it != _pending.end() && it->second == job) _pending.erase(it);
    }

    // open "<path>" alias <alias>
    std::pair<int, QString> open(const QString& text) {
        const int at = text.lastIndexOf(QStringLiteral(" alias "));
        if (at < 0) return unknown(text);
        const QString alias = text.mid(at + 7).trimmed();
        QString path = text.mid(4, at - 4).trimmed();
        if (path.size() >= 2 && path.startsWith(u'"') && path.endsWith(u'"')) path = path.mid(1, path.size() - 2);
        if (alias.isEmpty() || alias.contains(u' ') || path.isEmpty()) return unknown(text);
        if (_instances.count(alias)) return {ERR_ALIAS, QStringLiteral("音效實例「%1」已經開啟").arg(alias)};

        if (!_sdl_up && !open_device()) return {ERR_DEVICE, _device_error};

        FileKey key;
        if (auto error = key_of(path.toUtf8(), key)) return {ERR_FILE, *error};
        if (auto failed = _failed.find(key); failed != _failed.end()) return {ERR_DECODE, failed->second};

        auto instance = std::make_unique<Instance>();
        instance->alias = alias;
        if (auto cached = cache_lookup(key)) {
            instance->pcm = cached;
        } else if (auto job = take_pending(key)) {
            instance->job = job;
            instance->pcm = job->pcm;
            instance->estimated_ms = job->estimated_ms;
        } else {
            // The header and the first sound are decoded here, so that a file with nothing to
            // play is refused before the player announces it; the rest is the worker's, and
            // plays as it comes.
            auto fresh = std::make_shared<DecodeJob>();
            fresh->key = key;
            fresh->pressed = true;
            auto decoder = std::make_unique<Decoder>(fresh->pcm);
            if (auto error = decoder->open(key.path)) return {ERR_DECODE, *error};
            if (auto error = decoder->decode_first_sound()) return {ERR_DECODE, *error};
            fresh->estimated_ms = decoder->estimated_ms();
            fresh->decoder = std::move(decoder);
            _pending[key] = fresh;
            {
                std::lock_guard lock(_worker->mutex);
                _worker->presses.push_back(fresh);
            }
            _worker->wake.notify_one();
            instance->job = fresh;
            instance->pcm = fresh->pcm;
            instance->estimated_ms = fresh->estimated_ms;
        }
        _instances.emplace(alias, std::move(instance));
        return {0, QString()};
    }

    // The decode under way for this file, moved ahead of warming; null when there is none
    // or it is a warm file not begun yet (then the press decodes it itself, and so refuses
    // a bad file at once).
    std::shared_ptr<DecodeJob> take_pending(const FileKey& key) {
        auto it = _pending.find(key);
        if (it == _pending.end()) return nullptr;
        std::shared_ptr<DecodeJob> job = it->second;
        {
            std::lock_guard lock(_worker->mutex);
            auto queued = std::find(_worker->warm.begin(), _worker->warm.end(), job);
            if (queued != _worker->warm.end()) {
                _worker->warm.erase(queued);
                if (!job->decoder) {
                    _pending.erase(it);
                    return nullptr;
                }
                _worker->presses.push_back(job);
            }
            job->pressed = true;
        }
        _worker->wake.notify_one();
        return job;
    }

    std::pair<int, QString> play(Instance& in) {
        halt(in);
        if (in.failure) return {ERR_DECODE, *in.failure};
        if (!ready_devices()) return {ERR_DEVICE, _device_error};
        in.voice = _out.start(in.pcm, in.level);
        if (!in.voice) return {ERR_CHANNEL, QStringLiteral("沒有可用的播放聲道（同時最多 %1 個）").arg(Mixer::VOICES)};
        // Right after the first, so both start with the same buffer of their devices. A
        // monitor with no voice free just misses this sound.
        if (_monitor.is_open()) in.monitor_voice = _monitor.start(in.pcm, monitor_level(in.level));
        in.started = true;
        return {0, QString()};
    }

    int monitor_level(int level) const { return level * std::clamp(_route.monitor_volume, 0, 100) / 100; }

    void halt(Instance& in) {
        if (in.voice) _out.halt(*in.voice);
        if (in.monitor_voice) _monitor.halt(*in.monitor_voice);
        in.voice.reset();
        in.monitor_voice.reset();
    }

    // Before a play: a device that went away is opened again, a chosen device that has come
    // back is taken up again, and one that has gone is given up for the default. False when
    // no output can be opened.
    bool ready_devices() {
        if (_out.lost() || _monitor.lost()) {
            close_device();
        } else if (_sdl_up && !_route.output.isEmpty() && _output_fallback == listed(_route.output)) {
            // On the default while the chosen one is back, or on the chosen one that is
            // gone from the list (a sound server may move our stream to another device
            // without telling).
            close_device();
        }
        if (!_sdl_up && !open_device()) return false;
        if (!_route.monitor.isEmpty() && !_monitor.is_open() && listed(_route.monitor)) open_monitor();
        return true;
    }

    static bool listed(const QString& name) {
        const QByteArray wanted = name.toUtf8();
        const int count = SDL_GetNumAudioDevices(0);
        for (int i = 0; i < count; ++i)
            if (const char* n = SDL_GetAudioDeviceName(i, 0); n && wanted == n) return true;
        return false;
    }

    void notice(const QString& message) {
        const NoticeListener listener = _on_notice;
        if (listener) listener(message);
    }

    void decoded(const std::shared_ptr<DecodeJob>& job) {
        forget_pending(job);
        const std::optional<QString> failure = job->failure ? job->failure : job->decoder->failure();
        job->decoder.reset();
        bool used = job->pressed.load();
        for (auto& [alias, in] : _instances)
            if (in->job == job) used = true;
        if (failure) {
            remember_failure(job->key, *failure);
        } else if (job->pcm->frames() > 0) {
            if (!cache_store(job->key, job->pcm, used) && !used) stop_warming();
        }
        // Told after the loop: the listener closes instances.
        std::vector<std::pair<QString, QString>> failed;
        for (auto& [alias, in] : _instances) {
            if (in->job != job) continue;
            in->job.reset();
            if (in->estimated_ms == 0) in->estimated_ms = job->estimated_ms;
            if (!failure) continue;
            // What decoded before the damage may have played; the rest is not played with a
            // gap, and the player closes the instance on the report.
            in->failure = failure;
            halt(*in);
            if (std::exchange(in->started, false)) failed.emplace_back(alias, *failure);
        }
        for (const auto& [alias, error] : failed) {
            // A copy: the listener may set another one while it runs.
            const FailureListener listener = _on_failure;
            if (listener && _instances.count(alias)) listener(alias, error);
        }
    }

    void stop_warming() {
        std::vector<std::shared_ptr<DecodeJob>> dropped;
        {
            std::lock_guard lock(_worker->mutex);
            for (auto it = _worker->warm.begin(); it != _worker->warm.end();) {
                if (!(*it)->decoder) {
                    dropped.push_back(*it);
                    it = _worker->warm.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (const auto& job : dropped) forget_pending(job);
    }

    void remember_failure(const FileKey& key, const QString& reason) {
        if (_failed.size() >= FAILED_FILES_KEPT) _failed.erase(_failed.begin());
        _failed[key] = reason;
    }

    std::shared_ptr<const Pcm> cache_lookup(const FileKey& key) {
        auto it = _cache.find(key);
        if (it == _cache.end()) return nullptr;
        it->second.last_use = ++_use_counter;
        return it->second.pcm;
    }

    // Keeps the sound, making room by dropping the least recently played ones when evict is
    // set; false when it was not kept for want of room.
    bool cache_store(const FileKey& key, std::shared_ptr<const Pcm> pcm, bool evict) {
        // Older versions of the same file are of no more use.
        for (auto it = _cache.begin(); it != _cache.end();) {
            if (it->first.path == key.path) {
                _cache_bytes -= it->second.pcm->bytes();
                it = _cache.erase(it);
            } else {
                ++it;
            }
        }
        if (pcm->bytes() > _budget) return false;  // plays, but is not kept
        if (_cache_bytes + pcm->bytes() > _budget && !evict) return false;
        while (_cache_bytes + pcm->bytes() > _budget && !_cache.empty()) {
            auto oldest = std::min_element(_cache.begin(), _cache.end(), [](const auto& a, const auto& b) {
                return a.second.last_use < b.second.last_use;
            });
            _cache_bytes -= oldest->second.pcm->bytes();
            _cache.erase(oldest);
        }
        _cache_bytes += pcm->bytes();
        // Warmed but not played yet: older than anything played.
        _cache[key] = CacheEntry{std::move(pcm), evict ? ++_use_counter : 0};
        return true;
    }

    bool open_device() {
        if (!_sdl_up) {
            // Set each time: SDL_Quit may have run since, for an earlier media layer.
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
            SDL_AddEventWatch(&SdlMediaControl::device_event, this);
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
                close_device();
                return false;
            }
        }
        open_monitor();
        _device_error.clear();
        return true;
    }

    void open_monitor() {
        if (_route.monitor.isEmpty() || _monitor.is_open()) return;
        if (_monitor.open(_route.monitor.toUtf8())) {
            if (std::exchange(_noticed_monitor, _route.monitor) != _route.monitor)
                notice(QStringLiteral("同時輸出的音效裝置無法使用，暫時略過：%1").arg(_route.monitor));
        } else {
            _noticed_monitor.clear();
        }
    }

    static QString describe_device_failure(const char* detail) {
        return QStringLiteral("找不到可用的音效裝置或音效伺服器（SDL：%1）").arg(QString::fromUtf8(detail));
    }

    void close_device() {
        if (!_sdl_up) return;
        // Waits for a watch under way, so none runs for this layer afterwards.
        SDL_DelEventWatch(&SdlMediaControl::device_event, this);
        _out.close();
        _monitor.close();
        SDL_QuitSubSystem(SDL_INIT_AUDIO | SDL_INIT_EVENTS);
        _sdl_up = false;
        for (auto& [alias, in] : _instances) {
            in->voice.reset();
            in->monitor_voice.reset();
        }
    }

    // Any thread. Only hands the news to the event loop.
    static int device_event(void* self, SDL_Event* event) {
        if (event->type == SDL_AUDIODEVICEREMOVED && !event->adevice.iscapture)
            QMetaObject::invokeMethod(
                static_cast<SdlMediaControl*>(self), [self] { static_cast<SdlMediaControl*>(self)->watch_device(); },
                Qt::QueuedConnection);
        return 1;
    }

    // A lost device (unplugged, sound server gone) is reopened; what was playing is lost.
    void watch_device() {
        // Nothing else reads SDL's queue; keep it from filling up.
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        if (!_out.lost() && !_monitor.lost()) return;
        close_device();
        open_device();
    }

    struct CacheEntry {
        std::shared_ptr<const Pcm> pcm;
        std::uint64_t last_use = 0;
    };

    const std::int64_t _budget;
    std::shared_ptr<Worker> _worker;
    std::thread _worker_thread;
    std::future<void> _worker_ended;
    Mixer _out;
    Mixer _monitor;
    bool _sdl_up = false;
    SoundRoute _route;
    bool _output_fallback = false;  // the chosen output is missing: the default plays
    QString _noticed_output;        // told missing already, until it opens again
    QString _noticed_monitor;
    NoticeListener _on_notice;
    std::shared_ptr<Pcm> _tone;
    QString _device_error;
    std::map<QString, std::unique_ptr<Instance>> _instances;
    std::map<FileKey, std::shared_ptr<DecodeJob>> _pending;
    std::map<FileKey, CacheEntry> _cache;
    std::map<FileKey, QString> _failed;
    FailureListener _on_failure;
    std::int64_t _cache_bytes = 0;
    std::uint64_t _use_counter = 0;
};

}  // namespace

std::unique_ptr<MediaControl> make_media_control(long long sound_memory_bytes) {
    return std::make_unique<SdlMediaControl>(std::max(0LL, sound_memory_bytes));
}

}  // namespace lumetta::platform
