#pragma once
// The frames of one animated image, held LZ4-compressed, and the worker that decodes them.
// Only the frame being drawn is ever held uncompressed (and the first frame, shared with the
// stage, until the decoder has compressed it).
#include <QImage>
#include <QString>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace lumetta::stage {

class AnimationFrames {
public:
    enum class Status { ready, pending, beyond };

    // Event-loop side.
    Status status(int index) const;
    int delay_ms(int index) const;  // 0 when the frame is not there
    // Decompresses frame index into buffer, reusing buffer's memory when the size fits.
    bool unpack(int index, QImage& buffer) const;
    int count() const;
    bool finished() const;
    std::size_t packed_bytes() const;

    // The first frame as the event loop decoded it; compress_first() packs it later.
    void append_unpacked(const QImage& frame, int delay_ms);

    // Decoder side (any thread).
    void append(const QImage& frame, int delay_ms);  // frame in FRAME_FORMAT
    void compress_first();
    void finish();

private:
    struct Packed {
        std::vector<char> bytes;
        QImage unpacked;  // only until compressed
        int width = 0, height = 0, delay_ms = 0;
    };
    static std::shared_ptr<Packed> pack(const QImage& frame, int delay_ms);
    mutable std::mutex _mutex;
    std::vector<std::shared_ptr<const Packed>> _frames;
    std::size_t _packed_bytes = 0;
    bool _finished = false;
};

// Frame durations stated in a GIF file, in ms, read with giflib: one entry per frame (at most
// max_frames), nullopt where the frame has no graphic control block. nullopt for a file that
// giflib cannot read.
std::optional<std::vector<std::optional<double>>> read_gif_delays(const QString& path,
                                                                   int max_frames);

// Decodes frames [first, max_frames) of the file at path into frames on its own thread.
// stop() only asks; join_for() waits a bounded time.
class FrameDecoder {
public:
    FrameDecoder(QString path, std::shared_ptr<AnimationFrames> frames, int first, int max_frames);
    ~FrameDecoder();  // stops, waits up to 200 ms, then leaves the thread to end on its own
    FrameDecoder(const FrameDecoder&) = delete;
    FrameDecoder& operator=(const FrameDecoder&) = delete;

    void stop();
    bool join_for(std::chrono::milliseconds limit);  // true when the thread has ended
    bool done() const;

private:
    struct Shared {
        std::atomic<bool> stop{false};
        std::mutex mutex;
        std::condition_variable ended_cv;
        bool ended = false;
    };
    std::shared_ptr<Shared> _shared;
    std::thread _thread;
};

}  // namespace lumetta::stage
