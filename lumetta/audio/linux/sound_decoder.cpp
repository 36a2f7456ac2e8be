#include "audio/linux/sound_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

namespace lumetta::audio {

namespace {

// Packets read on the event loop while looking for a file's first sound (a video track may
// come first in the file).
constexpr int FIRST_SOUND_PACKETS = 128;
constexpr std::size_t FIRST_TABLE_BLOCKS = 64;
constexpr std::int64_t FIRST_LEAD_FRAMES = RATE / 4;  // 22 s before the table first grows

QString av_text(int err) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, buf, sizeof buf);
    return QString::fromUtf8(buf);
}

void silent_av_log(void*, int, const char*, va_list) {}

}  // namespace

void quiet_ffmpeg() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_callback(silent_av_log); });
}

// ---- Pcm ----

Pcm::Pcm() = default;
Pcm::~Pcm() = default;

bool Pcm::append(const std::int16_t* samples, std::int64_t frames) {
    std::int64_t ready = _ready.load(std::memory_order_relaxed);
    while (frames > 0) {
        const auto block = static_cast<std::size_t>(ready / BLOCK_FRAMES);
        const std::int64_t offset = ready % BLOCK_FRAMES;
        if (block == _blocks.size()) {
            try {
                _blocks.push_back(std::unique_ptr<std::int16_t[]>(new std::int16_t[BLOCK_FRAMES * CHANNELS]));
                const Table* current = _table.load(std::memory_order_relaxed);
                if (!current || current->capacity <= block) {
                    // A bigger table with the same blocks; readers move to it with the next
                    // count they read.
                    auto grown = std::make_unique<Table>();
                    grown->capacity = current ? current->capacity * 2 : FIRST_TABLE_BLOCKS;
                    grown->blocks = std::make_unique<std::int16_t*[]>(grown->capacity);
                    for (std::size_t i = 0; i < block; ++i) grown->blocks[i] = current->blocks[i];
                    _tables.push_back(std::move(grown));
                    _table.store(_tables.back().get(), std::memory_order_release);
                }
            } catch (const std::bad_alloc&) {
                if (_blocks.size() > block) _blocks.pop_back();
                return false;
            }
            _table.load(std::memory_order_relaxed)->blocks[block] = _blocks.back().get();
            _bytes.fetch_add(BLOCK_FRAMES * CHANNELS * 2, std::memory_order_relaxed);
        }
        const std::int64_t n = std::min(frames, BLOCK_FRAMES - offset);
        std::memcpy(_blocks[block].get() + offset * CHANNELS, samples, static_cast<std::size_t>(n) * CHANNELS * 2);
        samples += n * CHANNELS;
        frames -= n;
        ready += n;
        _ready.store(ready, std::memory_order_release);
    }
    return true;
}

const std::int16_t* Pcm::span(std::int64_t at, std::int64_t& count) const {
    const std::int64_t ready = _ready.load(std::memory_order_acquire);
    const Table* table = _table.load(std::memory_order_acquire);
    const std::int64_t offset = at % BLOCK_FRAMES;
    count = std::min(ready - at, BLOCK_FRAMES - offset);
    return table->blocks[static_cast<std::size_t>(at / BLOCK_FRAMES)] + offset * CHANNELS;
}

// ---- Decoder ----

Decoder::Decoder(std::shared_ptr<Pcm> pcm) : _in_layout(std::make_unique<AVChannelLayout>()), _pcm(std::move(pcm)) {}

Decoder::~Decoder() {
    swr_free(&_swr);
    avcodec_free_context(&_codec);
    avformat_close_input(&_format);
    av_packet_free(&_packet);
    av_frame_free(&_frame);
    av_channel_layout_uninit(_in_layout.get());
}

std::optional<QString> Decoder::open(const QByteArray& path) {
    // "file:" keeps a colon in the name from being read as a protocol.
    const QByteArray url = "file:" + path;
    int err = avformat_open_input(&_format, url.constData(), nullptr, nullptr);
    if (err == AVERROR_INVALIDDATA || err == AVERROR(EINVAL))
        return QStringLiteral("無法辨識音效檔案的格式，檔案可能已損壞（FFmpeg：%1）").arg(av_text(err));
    if (err < 0) return QStringLiteral("無法讀取音效檔案（FFmpeg：%1）").arg(av_text(err));
    // Reading ahead to learn the stream's parameters decodes part of the file here; most
    // containers state them in their header already.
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
    return std::nullopt;
}

qint64 Decoder::estimated_ms() const {
    const AVStream* s = _format->streams[_stream];
    if (s->duration != AV_NOPTS_VALUE && s->duration > 0)
        return av_rescale_q(s->duration, s->time_base, AVRational{1, 1000});
    if (_format->duration != AV_NOPTS_VALUE && _format->duration > 0) return _format->duration / (AV_TIME_BASE / 1000);
    const std::int64_t bit_rate = s->codecpar->bit_rate > 0 ? s->codecpar->bit_rate : _format->bit_rate;
    const std::int64_t bytes = _format->pb ? avio_size(_format->pb) : 0;
    if (bit_rate > 0 && bytes > 0) return bytes * 8000 / bit_rate;
    return 0;
}

std::optional<QString> Decoder::decode_first_sound() {
    if (wav_holds_samples()) return std::nullopt;
    while (_pcm->frames() == 0 && !_done && !_failure) {
        if (_packets_read > FIRST_SOUND_PACKETS) return QStringLiteral("檔案開頭找不到可播放的聲音");
        step();
    }
    if (_failure) return _failure;
    if (_pcm->frames() == 0) return QStringLiteral("檔案中沒有可播放的聲音");
    // A lead for the mixer, so the sound starts even when the worker is slow to get the
    // processor on a busy machine (an encoder's first frame is often silence alone). A
    // fraction of a millisecond for compressed sound.
    const int limit = _packets_read + FIRST_SOUND_PACKETS;
    while (_pcm->frames() < FIRST_LEAD_FRAMES && !_done && !_failure && _packets_read < limit) step();
    return _failure;
}

bool Decoder::run(const std::atomic<bool>& stop, std::chrono::steady_clock::time_point deadline) {
    while (!_done && !_failure) {
        if (stop.load(std::memory_order_relaxed)) return false;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        step();
    }
    return true;
}

// One frame out, or one packet in. A damaged packet or a read error ends the decode as a
// failure: the sound is not played on with a gap.
void Decoder::step() {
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

QString Decoder::read_failure(int err) {
    return QStringLiteral("音效檔案讀取失敗，檔案可能已損壞或不完整（FFmpeg：%1）").arg(av_text(err));
}

QString Decoder::decode_failure(int err) {
    return QStringLiteral("無法解碼音效檔案的聲音，檔案可能已損壞（FFmpeg：%1）").arg(av_text(err));
}

void Decoder::fail(QString reason) {
    if (!_failure) _failure = std::move(reason);
}

// Any bytes of a WAV file's PCM data are sound, so one block past the header shows it
// plays. Its first read is the costly one (the reader scans 64 KB for S/PDIF-wrapped data:
// about 9 ms), and is left to the worker; anything odd there is reported later.
bool Decoder::wav_holds_samples() const {
    if (std::strcmp(_format->iformat->name, "wav") != 0 || !_format->pb) return false;
    const AVCodecParameters* p = _format->streams[_stream]->codecpar;
    if (p->codec_id < AV_CODEC_ID_PCM_S16LE || p->codec_id >= AV_CODEC_ID_ADPCM_IMA_QT) return false;
    const std::int64_t size = avio_size(_format->pb);
    return size > 0 && size - avio_tell(_format->pb) >= std::max(p->block_align, 1);
}

bool Decoder::header_describes_audio() const {
    for (unsigned i = 0; i < _format->nb_streams; ++i) {
        const AVCodecParameters* p = _format->streams[i]->codecpar;
        if (p->codec_type == AVMEDIA_TYPE_AUDIO && p->codec_id != AV_CODEC_ID_NONE && p->sample_rate > 0 &&
            p->ch_layout.nb_channels > 0)
            return true;
    }
    return false;
}

bool Decoder::setup_resampler(const AVFrame* f) {
    swr_free(&_swr);
    AVChannelLayout in{};
    if (f->ch_layout.nb_channels > 0 && f->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_copy(&in, &f->ch_layout);
    else
        av_channel_layout_default(
            &in, f->ch_layout.nb_channels > 0 ? f->ch_layout.nb_channels : _codec->ch_layout.nb_channels);
    AVChannelLayout out = AV_CHANNEL_LAYOUT_STEREO;
    int err = swr_alloc_set_opts2(&_swr, &out, AV_SAMPLE_FMT_S16, RATE, &in, static_cast<AVSampleFormat>(f->format),
                                  f->sample_rate, 0, nullptr);
    if (err >= 0 && in.nb_channels == 1) {
        // The default mono upmix puts the centre at -3 dB on each side; play it at full level.
        const double matrix[2] = {1.0, 1.0};
        err = swr_set_matrix(_swr, matrix, 1);
    }
    if (err >= 0) err = swr_init(_swr);
    av_channel_layout_uninit(_in_layout.get());
    av_channel_layout_copy(_in_layout.get(), &in);
    av_channel_layout_uninit(&in);
    _in_format = f->format;
    _in_rate = f->sample_rate;
    if (err < 0) swr_free(&_swr);
    return _swr != nullptr;
}

// An FFmpeg error code when the frame cannot be converted.
int Decoder::convert(const AVFrame* f) {
    if (f->sample_rate <= 0 || f->nb_samples <= 0) return 0;
    const int channels = f->ch_layout.nb_channels > 0 ? f->ch_layout.nb_channels : _codec->ch_layout.nb_channels;
    const bool changed =
        !_swr || f->format != _in_format || f->sample_rate != _in_rate || channels != _in_layout->nb_channels;
    if (changed) {
        if (const int err = drain_resampler(); err < 0) return err;
        if (!setup_resampler(f)) return AVERROR(EINVAL);
    }
    return append(const_cast<const std::uint8_t**>(f->extended_data), f->nb_samples);
}

int Decoder::append(const std::uint8_t** in, int count) {
    const int room = swr_get_out_samples(_swr, count);
    if (room <= 0) return 0;
    // A sound longer than anyone needs, or than memory allows, is cut there.
    if (_pcm->frames() + room > MAX_FRAMES) {
        _full = true;
        return 0;
    }
    try {
        _scratch.resize(static_cast<std::size_t>(room) * CHANNELS);
    } catch (const std::bad_alloc&) {
        _full = true;
        return 0;
    }
    auto* out = reinterpret_cast<std::uint8_t*>(_scratch.data());
    const int got = swr_convert(_swr, &out, room, in, count);
    if (got > 0 && !_pcm->append(_scratch.data(), got)) _full = true;
    return std::min(got, 0);
}

int Decoder::drain_resampler() { return _swr ? append(nullptr, 0) : 0; }

void Decoder::finish() {
    if (const int err = drain_resampler(); err < 0)
        fail(QStringLiteral("無法轉換聲音格式（FFmpeg：%1）").arg(av_text(err)));
    _scratch = {};
    _done = true;
    if (!_failure) _pcm->finish();
}

}  // namespace lumetta::audio
