#pragma once
// The frames of one animated image, held LZ4-compressed, and the worker that decodes them.
// Only the frame being drawn is ever held uncompressed (and the first frame, shared with the
// stage, until the decoder has compressed it).
// The worker may outlive its owner (see FrameDecoder): everything it writes is in state it
// holds a share of, and it uses nothing of the toolkit that is torn down at exit once it has
// been asked to stop.
#include "common/stoppable_thread.h"

#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QString>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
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
    // Why the decoder ended before the file's last frame; set before finished() turns true.
    std::optional<QString> failure() const;
    std::size_t packed_bytes() const;

    // The first frame as the event loop decoded it; compress_first() packs it later.
    void append_unpacked(const QImage& frame, int delay_ms);

    // Decoder side (any thread).
    bool append(const QImage& frame, int delay_ms);  // frame in FRAME_FORMAT; false if not held
    void compress_first();
    void finish(std::optional<QString> failure = std::nullopt);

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
    std::optional<QString> _failure;
};

// What giflib finds in a GIF file without decoding its pixels.
struct GifScan {
    // Duration of each whole frame (all its blocks there) as stated, in ms, at most
    // max_frames of them; nullopt where the frame has no graphic control block.
    std::vector<std::optional<double>> delays;
    // giflib's words when the file breaks off or holds junk before max_frames whole frames;
    // empty otherwise. A file that ends after a whole frame without its trailer counts as
    // whole, as viewers play it.
    QString damage;
};
// Reading stops early, with damage left empty, once stop (when given) is set.
GifScan scan_gif(const QString& path, int max_frames, const std::atomic<bool>* stop = nullptr);

// The first frame of a GIF decoded by giflib straight into a frame buffer, where the toolkit
// would give the same pixels without compositing anything: the frame covers the whole screen,
// is not interlaced, has no transparent colour and every pixel names a colour of its map. Null
// otherwise, and for any damage: the toolkit's reader then reads it as before.
QImage plain_first_gif_frame(const QString& path);

// A file that reads nothing more once the flag it watches is set: the toolkit's decoders then
// end at their next chunk of input instead of finishing a large frame.
class StoppableFile : public QFile {
public:
    StoppableFile(const QString& path, const std::atomic<bool>* stop) : QFile(path), _stop(stop) {}
    void watch(const std::atomic<bool>* stop) { _stop = stop; }

protected:
    qint64 readData(char* data, qint64 max_size) override;

private:
    const std::atomic<bool>* _stop;  // set before any other thread reads
};

// An image file open on the event loop; a decoder can take it over after the first frame,
// so that frame is neither read twice nor waits for an index of the whole file.
struct OpenedImage {
    explicit OpenedImage(const QString& path);
    QString path;
    std::unique_ptr<StoppableFile> file;
    std::unique_ptr<QImageReader> reader;  // none when the file would not open
    int frames_read = 0;
};

// Decodes frames [first, max_frames) of the file at path into frames on its own thread. A
// frame that cannot be read before the file's end finishes frames with a failure; the
// frames read so far stay. stop() only asks: the file reads nothing more, and the worker
// ends within the frame it is on. join_for() waits a bounded time.
class FrameDecoder {
public:
    FrameDecoder(QString path, std::shared_ptr<AnimationFrames> frames, int first, int max_frames);
    // Goes on from opened, whose reader has read the first `first` frames.
    FrameDecoder(std::unique_ptr<OpenedImage> opened, std::shared_ptr<AnimationFrames> frames, int first,
                 int max_frames);
    // Stops, waits until StoppableThread::STOP_WAIT after the first stop(), then leaves the
    // thread to end on its own.
    ~FrameDecoder() = default;
    FrameDecoder(const FrameDecoder&) = delete;
    FrameDecoder& operator=(const FrameDecoder&) = delete;

    void stop() { _thread.stop(); }
    bool join_for(std::chrono::milliseconds limit) { return _thread.join_for(limit); }  // true when ended
    bool done() const { return _thread.ended(); }

private:
    void start(std::unique_ptr<OpenedImage> opened, std::shared_ptr<AnimationFrames> frames, int first, int max_frames);
    StoppableThread _thread;
};

}  // namespace lumetta::stage
