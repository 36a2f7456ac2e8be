// The media layer on Linux: FFmpeg decodes a file to 48 kHz stereo PCM once (cached per
// file), SDL2_mixer plays every instance on its own channel. All SDL_mixer calls happen on
// the event-loop thread. Opening a file decodes its first sound there, so a file that holds
// none is refused at once; the rest is decoded on one worker thread, and the instance starts
// as soon as its PCM is ready. A file that fails later is reported and never starts.
#include "platform/media_control.h"

#include <QObject>
#include <QTimer>

#include <SDL.h>
#include <SDL_mixer.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libswresample/swresample.h>
}

#include <dlfcn.h>
#include <pthread.h>
#include <sys/stat.h>

#include <algorithm>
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
#include <thread>
#include <vector>

namespace lumetta::platform {

namespace {

constexpr int RATE = 48000;
constexpr int CHANNELS = 2;
constexpr int PLAY_CHANNELS = 64;
constexpr int BUFFER_FRAMES = 256;  // 5.3 ms at 48 kHz
constexpr std::int64_t CACHE_CAP_BYTES = 512LL * 1024 * 1024;
// What one SDL_mixer chunk can hold (a 32-bit byte count): about six hours.
constexpr std::int64_t MAX_FRAMES = 0xFFFFFFF0LL / (CHANNELS * 2);
constexpr int DEVICE_POLL_MS = 500;
// Files take turns on the worker, so a short sound is not held up by a long one.
constexpr auto DECODE_SLICE = std::chrono::milliseconds(20);
// Decoding runs at well over 20 times real time even on a busy machine.
constexpr qint64 DECODE_ALLOWANCE_DIVISOR = 20;
constexpr qint64 DECODE_ALLOWANCE_MS = 500;
constexpr auto WORKER_JOIN_TIMEOUT = std::chrono::milliseconds(1500);
// Packets read on the event loop while looking for a file's first sound (a video track may
// come first in the file).
constexpr int FIRST_SOUND_PACKETS = 128;
// Files whose decode failed, remembered so that playing them again fails at once.
constexpr std::size_t FAILED_FILES_KEPT = 64;

enum Code : int {
    ERR_DEVICE = 2,
    ERR_FILE = 3,
    ERR_DECODE = 4,
    ERR_ALIAS = 5,
    ERR_COMMAND = 6,
    ERR_CHANNEL = 7,
    ERR_LENGTH = 8,
};

QString av_text(int err) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, buf, sizeof buf);
    return QString::fromUtf8(buf);
}

// FFmpeg and SDL would otherwise write to the program's stderr; the program keeps no log.
void silent_av_log(void*, int, const char*, va_list) {}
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

// Interleaved signed 16-bit stereo at RATE.
struct Pcm {
    std::vector<std::int16_t> samples;
    std::int64_t frames() const { return static_cast<std::int64_t>(samples.size()) / CHANNELS; }
    std::int64_t bytes() const { return static_cast<std::int64_t>(samples.size() * sizeof(std::int16_t)); }
    qint64 length_ms() const { return (frames() * 1000 + RATE / 2) / RATE; }
};

class Decoder {
public:
    Decoder() = default;
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;
    ~Decoder() {
        swr_free(&_swr);
        avcodec_free_context(&_codec);
        avformat_close_input(&_format);
        av_packet_free(&_packet);
        av_frame_free(&_frame);
        av_channel_layout_uninit(&_in_layout);
    }

    // Gives the reason when the file cannot be decoded.
    std::optional<QString> open(const QByteArray& path) {
        // "file:" keeps a colon in the name from being read as a protocol.
        const QByteArray url = "file:" + path;
        int err = avformat_open_input(&_format, url.constData(), nullptr, nullptr);
        if (err == AVERROR_INVALIDDATA || err == AVERROR(EINVAL))
            return QStringLiteral("無法辨識音效檔案的格式，檔案可能已損壞（FFmpeg：%1）").arg(av_text(err));
        if (err < 0) return QStringLiteral("無法讀取音效檔案（FFmpeg：%1）").arg(av_text(err));
        // Reading ahead to learn the stream's parameters decodes part of the file here, on the
        // event loop; most containers state them in their header already.
        if (!header_describes_audio()) {
            err = avformat_find_stream_info(_format, nullptr);
            if (err < 0) return QStringLiteral("無法辨識音效檔案的格式（FFmpeg：%1）").arg(av_text(err));
        }
        const AVCodec* codec = nullptr;
        _stream = av_find_best_stream(_format, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
        if (_stream < 0) return QStringLiteral("檔案中沒有聲音（FFmpeg：%1）").arg(av_text(_stream));
        if (!codec) return QStringLiteral("不支援此聲音格式");
        _codec = avcodec_alloc_context3(codec);
        _packet = av_packet_alloc();
        _frame = av_frame_alloc();
        if (!_codec || !_packet || !_frame) return QStringLiteral("記憶體不足");
        err = avcodec_parameters_to_context(_codec, _format->streams[_stream]->codecpar);
        if (err >= 0) err = avcodec_open2(_codec, codec, nullptr);
        if (err < 0) return QStringLiteral("無法開啟聲音解碼器（FFmpeg：%1）").arg(av_text(err));
        const qint64 estimate = estimated_ms();
        if (estimate > 0) {
            const auto frames = std::min<std::int64_t>(estimate * RATE / 1000 + RATE, MAX_FRAMES);
            try {
                _pcm->samples.reserve(static_cast<std::size_t>(frames) * CHANNELS);
            } catch (const std::bad_alloc&) {
                // Grows as it decodes instead.
            }
        }
        return std::nullopt;
    }

    // Length from the container, before decoding; 0 when it does not say.
    qint64 estimated_ms() const {
        const AVStream* s = _format->streams[_stream];
        if (s->duration != AV_NOPTS_VALUE && s->duration > 0)
            return av_rescale_q(s->duration, s->time_base, AVRational{1, 1000});
        if (_format->duration != AV_NOPTS_VALUE && _format->duration > 0)
            return _format->duration / (AV_TIME_BASE / 1000);
        const std::int64_t bit_rate = s->codecpar->bit_rate > 0 ? s->codecpar->bit_rate : _format->bit_rate;
        const std::int64_t bytes = _format->pb ? avio_size(_format->pb) : 0;
        if (bit_rate > 0 && bytes > 0) return bytes * 8000 / bit_rate;
        return 0;
    }

    // Decodes until the first sound comes out; gives the reason when it does not. Cheap: a
    // packet or two of the sound, after any other streams' packets that come first.
    std::optional<QString> decode_first_sound() {
        if (wav_holds_samples()) return std::nullopt;
        while (_pcm->frames() == 0 && !_done && !_failure) {
            if (_packets_read > FIRST_SOUND_PACKETS) return QStringLiteral("檔案開頭找不到可播放的聲音");
            step();
        }
        if (_failure) return _failure;
        if (_pcm->frames() == 0) return QStringLiteral("檔案中沒有可播放的聲音");
        return std::nullopt;
    }

    // Decodes until the end, a failure, the deadline or stop; true once it has ended either way.
    bool run(const std::atomic<bool>& stop, std::chrono::steady_clock::time_point deadline) {
        while (!_done && !_failure) {
            if (stop.load(std::memory_order_relaxed)) return false;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            step();
        }
        return true;
    }

    // Why the decode stopped before the end of the file, if it did.
    const std::optional<QString>& failure() const { return _failure; }
    std::shared_ptr<Pcm> pcm() const { return _pcm; }

private:
    // One frame out, or one packet in. A damaged packet or a read error ends the decode as a
    // failure: the sound is not played cut short or with a gap.
    void step() {
        if (_full) {
            finish();
            return;
        }
        int err = avcodec_receive_frame(_codec, _frame);
        if (err == 0) {
            err = convert(_frame);
            av_frame_unref(_frame);
            if (err < 0) fail(QStringLiteral("無法轉換聲音格式（FFmpeg：%1）").arg(av_text(err)));
            return;
        }
        if (err == AVERROR_EOF) {
            finish();
            return;
        }
        if (err != AVERROR(EAGAIN)) {
            fail(decode_failure(err));
            return;
        }
        err = av_read_frame(_format, _packet);
        if (err == AVERROR_EOF) {
            avcodec_send_packet(_codec, nullptr);  // what the decoder still holds comes out next
            return;
        }
        if (err < 0) {
            fail(read_failure(err));
            return;
        }
        ++_packets_read;
        if (_packet->stream_index == _stream) {
            // The demuxer marks a packet it could read only in part: a file cut short.
            if (_packet->flags & AV_PKT_FLAG_CORRUPT)
                fail(read_failure(AVERROR_INVALIDDATA));
            else if ((err = avcodec_send_packet(_codec, _packet)) < 0)
                fail(decode_failure(err));
        }
        av_packet_unref(_packet);
    }

    static QString read_failure(int err) {
        return QStringLiteral("音效檔案讀取失敗，檔案可能已損壞或不完整（FFmpeg：%1）").arg(av_text(err));
    }

    static QString decode_failure(int err) {
        return QStringLiteral("無法解碼音效檔案的聲音，檔案可能已損壞（FFmpeg：%1）").arg(av_text(err));
    }

    void fail(QString reason) {
        if (!_failure) _failure = std::move(reason);
    }

    // Any bytes of a WAV file's PCM data are sound, so one block past the header shows it
    // plays. Its first read is the costly one (the reader scans 64 KB for S/PDIF-wrapped
    // data: about 9 ms), and is left to the worker; anything odd there is reported later.
    bool wav_holds_samples() const {
        if (std::strcmp(_format->iformat->name, "wav") != 0 || !_format->pb) return false;
        const AVCodecParameters* p = _format->streams[_stream]->codecpar;
        if (p->codec_id < AV_CODEC_ID_PCM_S16LE || p->codec_id >= AV_CODEC_ID_ADPCM_IMA_QT) return false;
        const std::int64_t size = avio_size(_format->pb);
        return size > 0 && size - avio_tell(_format->pb) >= std::max(p->block_align, 1);
    }

    bool header_describes_audio() const {
        for (unsigned i = 0; i < _format->nb_streams; ++i) {
            const AVCodecParameters* p = _format->streams[i]->codecpar;
            if (p->codec_type == AVMEDIA_TYPE_AUDIO && p->codec_id != AV_CODEC_ID_NONE && p->sample_rate > 0 &&
                p->ch_layout.nb_channels > 0)
                return true;
        }
        return false;
    }

    bool setup_resampler(const AVFrame* f) {
        swr_free(&_swr);
        AVChannelLayout in{};
        if (f->ch_layout.nb_channels > 0 && f->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC)
            av_channel_layout_copy(&in, &f->ch_layout);
        else
            av_channel_layout_default(&in, f->ch_layout.nb_channels > 0 ? f->ch_layout.nb_channels
                                                                         : _codec->ch_layout.nb_channels);
        AVChannelLayout out = AV_CHANNEL_LAYOUT_STEREO;
        int err = swr_alloc_set_opts2(&_swr, &out, AV_SAMPLE_FMT_S16, RATE, &in,
                                      static_cast<AVSampleFormat>(f->format), f->sample_rate, 0, nullptr);
        if (err >= 0 && in.nb_channels == 1) {
            // The default mono upmix puts the centre at -3 dB on each side; play it at full level.
            const double matrix[2] = {1.0, 1.0};
            err = swr_set_matrix(_swr, matrix, 1);
        }
        if (err >= 0) err = swr_init(_swr);
        av_channel_layout_copy(&_in_layout, &in);
        av_channel_layout_uninit(&in);
        _in_format = f->format;
        _in_rate = f->sample_rate;
        if (err < 0) swr_free(&_swr);
        return _swr != nullptr;
    }

    // An FFmpeg error code when the frame cannot be converted.
    int convert(const AVFrame* f) {
        if (f->sample_rate <= 0 || f->nb_samples <= 0) return 0;
        const bool changed = !_swr || f->format != _in_format || f->sample_rate != _in_rate ||
                             (f->ch_layout.nb_channels > 0 ? f->ch_layout.nb_channels
                                                           : _codec->ch_layout.nb_channels) != _in_layout.nb_channels;
        if (changed) {
            if (const int err = drain_resampler(); err < 0) return err;
            if (!setup_resampler(f)) return AVERROR(EINVAL);
        }
        return append(const_cast<const std::uint8_t**>(f->extended_data), f->nb_samples);
    }

    int append(const std::uint8_t** in, int count) {
        const int room = swr_get_out_samples(_swr, count);
        if (room <= 0) return 0;
        auto& s = _pcm->samples;
        const std::size_t old = s.size();
        // A sound longer than a channel can hold, or than memory allows, is cut there.
        if (_pcm->frames() + room > MAX_FRAMES) {
            _full = true;
            return 0;
        }
        try {
            s.resize(old + static_cast<std::size_t>(room) * CHANNELS);
        } catch (const std::bad_alloc&) {
            _full = true;
            return 0;
        }
        auto* out = reinterpret_cast<std::uint8_t*>(s.data() + old);
        const int got = swr_convert(_swr, &out, room, in, count);
        s.resize(old + static_cast<std::size_t>(std::max(got, 0)) * CHANNELS);
        return std::min(got, 0);
    }

    int drain_resampler() { return _swr ? append(nullptr, 0) : 0; }

    void finish() {
        if (const int err = drain_resampler(); err < 0) fail(QStringLiteral("無法轉換聲音格式（FFmpeg：%1）").arg(av_text(err)));
        _pcm->samples.shrink_to_fit();
        _done = true;
    }

    AVFormatContext* _format = nullptr;
    AVCodecContext* _codec = nullptr;
    AVPacket* _packet = nullptr;
    AVFrame* _frame = nullptr;
    SwrContext* _swr = nullptr;
    AVChannelLayout _in_layout{};
    int _in_format = -1;
    int _in_rate = 0;
    int _stream = -1;
    int _packets_read = 0;
    bool _done = false;
    bool _full = false;
    std::optional<QString> _failure;
    std::shared_ptr<Pcm> _pcm = std::make_shared<Pcm>();
};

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

// One file being decoded. The key and estimate never change; the decoder belongs to the
// worker from queueing until the job comes back to the event loop.
struct DecodeJob {
    FileKey key;
    std::unique_ptr<Decoder> decoder;
    qint64 estimated_ms = 0;
};

// The worker thread and its queue; shared with the thread so that a worker that outlives
// its join time-out still touches only live memory.
struct Worker {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::shared_ptr<DecodeJob>> queue;
    std::atomic<bool> stop{false};
    // Set to null under the mutex when the owner goes; results are then dropped.
    std::function<void(std::shared_ptr<DecodeJob>)> deliver;
    std::promise<void> ended;
};

void work(Worker* w) {
    for (;;) {
        std::shared_ptr<DecodeJob> job;
        {
            std::unique_lock lock(w->mutex);
            w->wake.wait(lock, [&] { return w->stop.load() || !w->queue.empty(); });
            if (w->stop.load()) return;
            job = w->queue.front();
            w->queue.pop_front();
        }
        const bool done = job->decoder->run(w->stop, std::chrono::steady_clock::now() + DECODE_SLICE);
        std::lock_guard lock(w->mutex);
        if (w->stop.load() || !w->deliver) return;
        if (done)
            w->deliver(std::move(job));
        else
            w->queue.push_back(std::move(job));
    }
}

void run_worker(std::shared_ptr<Worker> w) {
    pthread_setname_np(pthread_self(), "LumettaAudio");
    work(w.get());
    w->ended.set_value();
}

struct Instance {
    QString alias;
    std::shared_ptr<const Pcm> pcm;       // null while the file is still decoding
    std::shared_ptr<DecodeJob> job;       // the decode it waits for, if any
    std::optional<QString> failure;       // why its file could not be decoded in full
    qint64 estimated_ms = 0;
    int volume = MIX_MAX_VOLUME;
    bool start_pending = false;
    int channel = -1;
    std::uint64_t generation = 0;
    Mix_Chunk chunk{};
};

// Media layers alive in the process; SDL is shut down when the last one goes. Event-loop
// thread only.
int live_layers = 0;

class SdlMediaControl final : public QObject, public MediaControl {
public:
    static constexpr int DEVICE_OPEN_DELAY_MS = 250;

    SdlMediaControl() {
        static std::once_flag quiet;
        std::call_once(quiet, [] {
            av_log_set_callback(silent_av_log);
            quiet_alsa();
        });
        ++live_layers;
        _worker = std::make_shared<Worker>();
        _worker->deliver = [this](std::shared_ptr<DecodeJob> job) {
            QMetaObject::invokeMethod(this, [this, job] { decoded(job); }, Qt::QueuedConnection);
        };
        _worker_ended = _worker->ended.get_future();
        _worker_thread = std::thread(run_worker, _worker);
        _poll.setTimerType(Qt::PreciseTimer);
        QObject::connect(&_poll, &QTimer::timeout, this, [this] { watch_device(); });
        // Opened shortly after start-up, once the windows are up, so neither the first cue nor
        // the first picture of the main window waits for the device (opening it can take a
        // tenth of a second). A play before then opens it itself; a failure is reported by
        // the first play, which tries again.
        QTimer::singleShot(DEVICE_OPEN_DELAY_MS, this, [this] {
            if (!_device_open) open_device();
        });
    }

    ~SdlMediaControl() override {
        _poll.stop();
        {
            std::lock_guard lock(_worker->mutex);
            _worker->stop = true;
            _worker->deliver = nullptr;
            _worker->queue.clear();
        }
        _worker->wake.notify_all();
        // The decoder checks the flag between packets, so this is quick; a worker that does
        // not answer in time is left to end on its own.
        if (_worker_ended.wait_for(WORKER_JOIN_TIMEOUT) == std::future_status::ready)
            _worker_thread.join();
        else
            _worker_thread.detach();
        for (auto& [alias, instance] : _instances) halt(*instance);
        _instances.clear();
        close_device();
        // Closing the device quits only the subsystems; SDL_Quit also drops SDL's D-Bus
        // connections. The worker never calls SDL, so one left running does not matter here.
        if (--live_layers == 0) {
            Mix_Quit();
            SDL_Quit();
        }
    }

    void set_failure_listener(FailureListener listener) override { _on_failure = std::move(listener); }

    std::pair<int, QString> send(const QString& command) override {
        const QString text = command.trimmed();
        const int space = text.indexOf(u' ');
        const QString verb = (space < 0 ? text : text.left(space)).toLower();
        const QStringList words = text.split(u' ', Qt::SkipEmptyParts);
        if (verb == u"open") return open(text);
        if (words.size() < 2) return unknown(command);
        auto found = _instances.find(words[1]);
        if (found == _instances.end())
            return {ERR_ALIAS, QStringLiteral("找不到音效實例「%1」").arg(words[1])};
        Instance& in = *found->second;
        if (verb == u"setaudio" && words.size() == 5 && words[2].toLower() == u"volume" &&
            words[3].toLower() == u"to") {
            bool ok = false;
            const int level = words[4].toInt(&ok);
            if (!ok) return unknown(command);
            in.volume = (std::clamp(level, 0, 1000) * MIX_MAX_VOLUME + 500) / 1000;
            // Takes effect on a playing channel too; the player sets it before the start.
            in.chunk.volume = static_cast<Uint8>(in.volume);
            return {0, QString()};
        }
        if (verb == u"play") return play(in);
        if (verb == u"status" && words.size() == 3 && words[2].toLower() == u"length") {
            if (in.failure) return {ERR_DECODE, *in.failure};
            if (in.pcm) return {0, QString::number(in.pcm->length_ms())};
            // Not decoded yet: the container's length, plus time for the decode still to come,
            // since the sound starts only then and the player closes it after this length.
            if (in.estimated_ms > 0)
                return {0, QString::number(in.estimated_ms + in.estimated_ms / DECODE_ALLOWANCE_DIVISOR + DECODE_ALLOWANCE_MS)};
            return {ERR_LENGTH, QStringLiteral("聲音長度不明")};
        }
        if (verb == u"stop") {
            in.start_pending = false;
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

private:
    static std::pair<int, QString> unknown(const QString& command) {
        return {ERR_COMMAND, QStringLiteral("無法識別的指令：%1").arg(command)};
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

        if (!_device_open && !open_device()) return {ERR_DEVICE, _device_error};

        const QByteArray local = path.toUtf8();
        struct stat st {};
        if (::stat(local.constData(), &st) != 0)
            return {ERR_FILE, QStringLiteral("無法讀取音效檔案（%1）").arg(QString::fromLocal8Bit(strerror(errno)))};
        if (!S_ISREG(st.st_mode)) return {ERR_FILE, QStringLiteral("這不是音效檔案，而是資料夾或特殊檔案")};
        FileKey key{local, st.st_dev, st.st_ino, st.st_size,
                    static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};

        if (auto failed = _failed.find(key); failed != _failed.end()) return {ERR_DECODE, failed->second};

        auto instance = std::make_unique<Instance>();
        instance->alias = alias;
        if (auto cached = cache_lookup(key)) {
            instance->pcm = cached;
        } else if (auto pending = _pending.find(key); pending != _pending.end()) {
            instance->job = pending->second;
            instance->estimated_ms = pending->second->estimated_ms;
        } else {
            // The header and the first sound are decoded here, so that a file with nothing to
            // play is refused before the player announces it; the rest is the worker's, so a
            // play never holds up the event loop for long.
            auto decoder = std::make_unique<Decoder>();
            if (auto error = decoder->open(local)) return {ERR_DECODE, *error};
            if (auto error = decoder->decode_first_sound()) return {ERR_DECODE, *error};
            auto job = std::make_shared<DecodeJob>();
            job->key = key;
            job->estimated_ms = decoder->estimated_ms();
            job->decoder = std::move(decoder);
            _pending[key] = job;
            instance->job = job;
            instance->estimated_ms = job->estimated_ms;
            {
                std::lock_guard lock(_worker->mutex);
                _worker->queue.push_back(job);
            }
            _worker->wake.notify_one();
        }
        _instances.emplace(alias, std::move(instance));
        return {0, QString()};
    }

    std::pair<int, QString> play(Instance& in) {
        halt(in);
        if (in.failure) return {ERR_DECODE, *in.failure};
        if (!in.pcm) {
            // Starts when the worker hands back the decoded file.
            in.start_pending = true;
            return {0, QString()};
        }
        return start(in);
    }

    std::pair<int, QString> start(Instance& in) {
        in.start_pending = false;
        if (!_device_open && !open_device()) return {ERR_DEVICE, _device_error};
        if (in.pcm->frames() == 0) return {ERR_DECODE, QStringLiteral("檔案中沒有可播放的聲音")};
        in.chunk.allocated = 0;
        in.chunk.abuf = reinterpret_cast<Uint8*>(const_cast<std::int16_t*>(in.pcm->samples.data()));
        in.chunk.alen = static_cast<Uint32>(in.pcm->bytes());
        // Chunk volume, set before the channel starts, so the first buffer is already at level.
        in.chunk.volume = static_cast<Uint8>(in.volume);
        const int channel = Mix_PlayChannel(-1, &in.chunk, 0);
        if (channel < 0)
            return {ERR_CHANNEL, QStringLiteral("沒有可用的播放聲道（SDL_mixer：%1）").arg(QString::fromUtf8(Mix_GetError()))};
        in.channel = channel;
        in.generation = ++_generation;
        _channel_owner[channel] = in.generation;
        return {0, QString()};
    }

    // Stops the instance's channel, unless the channel has since been given to another sound.
    void halt(Instance& in) {
        if (in.channel >= 0 && _device_open && _channel_owner[in.channel] == in.generation) {
            Mix_HaltChannel(in.channel);
            _channel_owner[in.channel] = 0;
        }
        in.channel = -1;
    }

    void decoded(const std::shared_ptr<DecodeJob>& job) {
        auto it = _pending.find(job->key);
        if (it != _pending.end() && it->second == job) _pending.erase(it);
        auto pcm = job->decoder->pcm();
        const std::optional<QString> failure = job->decoder->failure();
        job->decoder.reset();
        if (failure)
            remember_failure(job->key, *failure);
        else if (pcm->frames() > 0)
            cache_store(job->key, pcm);
        // Told after the loop: the listener closes instances.
        std::vector<std::pair<QString, QString>> failed;
        for (auto& [alias, in] : _instances) {
            if (in->job != job) continue;
            in->job.reset();
            const bool waiting = std::exchange(in->start_pending, false);
            if (failure) {
                // What decoded before the damage is not played: the player closes the
                // instance on the report anyway, and a sound cut short is no cue.
                in->failure = failure;
                if (waiting) failed.emplace_back(alias, *failure);
                continue;
            }
            in->pcm = pcm;
            if (!waiting) continue;
            if (const auto [code, error] = start(*in); code != 0) failed.emplace_back(alias, error);
        }
        for (const auto& [alias, error] : failed) {
            // A copy: the listener may set another one while it runs.
            const FailureListener listener = _on_failure;
            if (listener && _instances.count(alias)) listener(alias, error);
        }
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

    void cache_store(const FileKey& key, std::shared_ptr<const Pcm> pcm) {
        // Older versions of the same file are of no more use.
        for (auto it = _cache.begin(); it != _cache.end();) {
            if (it->first.path == key.path) {
                _cache_bytes -= it->second.pcm->bytes();
                it = _cache.erase(it);
            } else {
                ++it;
            }
        }
        if (pcm->bytes() > CACHE_CAP_BYTES) return;  // plays, but is not kept
        while (_cache_bytes + pcm->bytes() > CACHE_CAP_BYTES && !_cache.empty()) {
            auto oldest = std::min_element(_cache.begin(), _cache.end(), [](const auto& a, const auto& b) {
                return a.second.last_use < b.second.last_use;
            });
            _cache_bytes -= oldest->second.pcm->bytes();
            _cache.erase(oldest);
        }
        _cache_bytes += pcm->bytes();
        _cache[key] = CacheEntry{std::move(pcm), ++_use_counter};
    }

    bool open_device() {
        // Set each time: SDL_Quit may have run since, for an earlier media layer.
        SDL_LogSetOutputFunction(silent_sdl_log, nullptr);
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        SDL_SetHint(SDL_HINT_APP_NAME, "Lumetta");
        SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "Lumetta");
        if (SDL_InitSubSystem(SDL_INIT_AUDIO | SDL_INIT_EVENTS) != 0) {
            _device_error = describe_device_failure(SDL_GetError());
            return false;
        }
        if (Mix_OpenAudioDevice(RATE, AUDIO_S16SYS, CHANNELS, BUFFER_FRAMES, nullptr, 0) != 0) {
            _device_error = describe_device_failure(Mix_GetError());
            SDL_QuitSubSystem(SDL_INIT_AUDIO | SDL_INIT_EVENTS);
            return false;
        }
        Mix_AllocateChannels(PLAY_CHANNELS);
        Mix_Volume(-1, MIX_MAX_VOLUME);
        _channel_owner.assign(PLAY_CHANNELS, 0);
        SDL_FlushEvents(SDL_AUDIODEVICEADDED, SDL_AUDIODEVICEREMOVED);
        _device_open = true;
        _device_error.clear();
        _poll.start(DEVICE_POLL_MS);
        return true;
    }

    static QString describe_device_failure(const char* detail) {
        return QStringLiteral("找不到可用的音效裝置或音效伺服器（SDL：%1）").arg(QString::fromUtf8(detail));
    }

    void close_device() {
        if (!_device_open) return;
        _poll.stop();
        Mix_HaltChannel(-1);
        Mix_CloseAudio();
        SDL_QuitSubSystem(SDL_INIT_AUDIO | SDL_INIT_EVENTS);
        _device_open = false;
        for (auto& [alias, in] : _instances) in->channel = -1;
        _channel_owner.assign(PLAY_CHANNELS, 0);
    }

    // A lost device (unplugged, sound server gone) is reopened; what was playing is lost.
    void watch_device() {
        if (!_device_open) return;
        bool lost = false;
        SDL_Event events[16];
        int n = 0;
        while ((n = SDL_PeepEvents(events, 16, SDL_GETEVENT, SDL_AUDIODEVICEREMOVED, SDL_AUDIODEVICEREMOVED)) > 0) {
            for (int i = 0; i < n; ++i)
                if (!events[i].adevice.iscapture) lost = true;
        }
        // Nothing else reads this queue; keep it from filling up.
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        if (!lost) return;
        close_device();
        open_device();
    }

    struct CacheEntry {
        std::shared_ptr<const Pcm> pcm;
        std::uint64_t last_use = 0;
    };

    std::shared_ptr<Worker> _worker;
    std::thread _worker_thread;
    std::future<void> _worker_ended;
    QTimer _poll;
    bool _device_open = false;
    QString _device_error;
    std::vector<std::uint64_t> _channel_owner = std::vector<std::uint64_t>(PLAY_CHANNELS, 0);
    std::uint64_t _generation = 0;
    std::map<QString, std::unique_ptr<Instance>> _instances;
    std::map<FileKey, std::shared_ptr<DecodeJob>> _pending;
    std::map<FileKey, CacheEntry> _cache;
    std::map<FileKey, QString> _failed;
    FailureListener _on_failure;
    std::int64_t _cache_bytes = 0;
    std::uint64_t _use_counter = 0;
};

}  // namespace

std::unique_ptr<MediaControl> make_media_control() { return std::make_unique<SdlMediaControl>(); }

}  // namespace lumetta::platform
