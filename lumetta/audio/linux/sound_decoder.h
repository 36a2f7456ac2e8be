#pragma once
// Decoded sound for the Linux sound engine: FFmpeg turns a file into 48 kHz stereo 16-bit PCM,
// appended to a buffer that the mixer may already be playing from.
#include <QByteArray>
#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

struct AVFormatContext;
struct AVCodecContext;
struct AVPacket;
struct AVFrame;
struct SwrContext;
struct AVChannelLayout;

namespace lumetta::audio {

constexpr int RATE = 48000;
constexpr int CHANNELS = 2;
// Six hours: past this a sound is cut, as no cue needs more and memory is finite.
constexpr std::int64_t MAX_FRAMES = 6LL * 3600 * RATE;

// Interleaved signed 16-bit stereo at RATE, kept in blocks that never move, so one thread
// can append while others read what has been published: the mixer plays a sound while the
// rest of it is still being decoded.
class Pcm {
public:
    static constexpr std::int64_t BLOCK_FRAMES = 1 << 14;  // 64 KiB, a third of a second

    Pcm();
    ~Pcm();
    Pcm(const Pcm&) = delete;
    Pcm& operator=(const Pcm&) = delete;

    // The writer's side (one thread at a time). False when memory ran out; what was
    // appended before stays.
    bool append(const std::int16_t* samples, std::int64_t frames);
    void finish() { _complete.store(true, std::memory_order_release); }

    // Any thread. Read complete() before frames() to know that the count is final.
    std::int64_t frames() const { return _ready.load(std::memory_order_acquire); }
    bool complete() const { return _complete.load(std::memory_order_acquire); }
    std::int64_t bytes() const { return _bytes.load(std::memory_order_relaxed); }
    qint64 length_ms() const { return (frames() * 1000 + RATE / 2) / RATE; }

    // The samples of frame `at` onwards that lie together in memory, up to the published
    // end; `count` gets how many frames that is. `at` must be below frames().
    const std::int16_t* span(std::int64_t at, std::int64_t& count) const;

private:
    struct Table {
        std::size_t capacity = 0;
        std::unique_ptr<std::int16_t*[]> blocks;
    };
    // Readers see the newest table; older ones stay until the buffer goes, since a reader
    // may still hold one.
    std::atomic<const Table*> _table{nullptr};
    std::vector<std::unique_ptr<Table>> _tables;
    std::vector<std::unique_ptr<std::int16_t[]>> _blocks;
    std::atomic<std::int64_t> _ready{0};
    std::atomic<std::int64_t> _bytes{0};
    std::atomic<bool> _complete{false};
};

class Decoder {
public:
    // Decodes into pcm, which others may already be reading.
    explicit Decoder(std::shared_ptr<Pcm> pcm = std::make_shared<Pcm>());
    ~Decoder();
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // Gives the reason when the file cannot be decoded.
    std::optional<QString> open(const QByteArray& path);
    // Length from the container, before decoding; 0 when it does not say.
    qint64 estimated_ms() const;
    // Decodes until the first sound comes out; gives the reason when it does not. Cheap: a
    // packet or two of the sound, after any other streams' packets that come first.
    std::optional<QString> decode_first_sound();
    // Decodes until the end, a failure, the deadline or stop; true once it has ended either way.
    bool run(const std::atomic<bool>& stop, std::chrono::steady_clock::time_point deadline);

    // Why the decode stopped before the end of the file, if it did.
    const std::optional<QString>& failure() const { return _failure; }
    bool done() const { return _done; }
    // The sound decoded so far; complete once the decode has ended without failure.
    std::shared_ptr<Pcm> pcm() const { return _pcm; }

private:
    void step();
    static QString read_failure(int err);
    static QString decode_failure(int err);
    void fail(QString reason);
    bool wav_holds_samples() const;
    bool header_describes_audio() const;
    bool setup_resampler(const AVFrame* f);
    int convert(const AVFrame* f);
    int append(const std::uint8_t** in, int count);
    int drain_resampler();
    void finish();

    AVFormatContext* _format = nullptr;
    AVCodecContext* _codec = nullptr;
    AVPacket* _packet = nullptr;
    AVFrame* _frame = nullptr;
    SwrContext* _swr = nullptr;
    std::unique_ptr<AVChannelLayout> _in_layout;
    int _in_format = -1;
    int _in_rate = 0;
    int _stream = -1;
    int _packets_read = 0;
    bool _done = false;
    bool _full = false;
    std::optional<QString> _failure;
    std::vector<std::int16_t> _scratch;
    std::shared_ptr<Pcm> _pcm;
};

// Routes FFmpeg's log away from stderr (the program keeps no log); once per process.
void quiet_ffmpeg();

}  // namespace lumetta::audio
