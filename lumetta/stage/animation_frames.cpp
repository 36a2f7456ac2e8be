#include "stage/animation_frames.h"

#include <QFile>
#include <QImageReader>
#include <gif_lib.h>
#include <lz4.h>

#include <cstring>

#include "stage/image_render.h"
#include "stage/stage_logic.h"

namespace lumetta::stage {

AnimationFrames::Status AnimationFrames::status(int index) const {
    std::lock_guard lock(_mutex);
    if (index >= 0 && index < int(_frames.size())) return Status::ready;
    return _finished ? Status::beyond : Status::pending;
}

int AnimationFrames::delay_ms(int index) const {
    std::lock_guard lock(_mutex);
    if (index < 0 || index >= int(_frames.size())) return 0;
    return _frames[index]->delay_ms;
}

bool AnimationFrames::unpack(int index, QImage& buffer) const {
    std::shared_ptr<const Packed> frame;
    {
        std::lock_guard lock(_mutex);
        if (index < 0 || index >= int(_frames.size())) return false;
        frame = _frames[index];
    }
    if (!frame->unpacked.isNull()) {
        buffer = frame->unpacked;  // shared, never written through
        return true;
    }
    // A buffer still shared with a drawn rendition would be detached by bits(); a fresh
    // one is the same cost then.
    if (buffer.width() != frame->width || buffer.height() != frame->height ||
        buffer.format() != FRAME_FORMAT || buffer.isDetached() == false) {
        buffer = QImage(frame->width, frame->height, FRAME_FORMAT);
        if (buffer.isNull()) return false;
    }
    const int raw = int(buffer.sizeInBytes());
    const int n = LZ4_decompress_safe(frame->bytes.data(), reinterpret_cast<char*>(buffer.bits()),
                                      int(frame->bytes.size()), raw);
    return n == raw;
}

int AnimationFrames::count() const {
    std::lock_guard lock(_mutex);
    return int(_frames.size());
}

bool AnimationFrames::finished() const {
    std::lock_guard lock(_mutex);
    return _finished;
}

std::size_t AnimationFrames::packed_bytes() const {
    std::lock_guard lock(_mutex);
    return _packed_bytes;
}

std::shared_ptr<AnimationFrames::Packed> AnimationFrames::pack(const QImage& frame, int delay_ms) {
    auto packed = std::make_shared<Packed>();
    packed->width = frame.width();
    packed->height = frame.height();
    packed->delay_ms = delay_ms;
    const int raw = int(frame.sizeInBytes());
    packed->bytes.resize(size_t(LZ4_compressBound(raw)));
    const int n = LZ4_compress_default(reinterpret_cast<const char*>(frame.constBits()),
                                       packed->bytes.data(), raw, int(packed->bytes.size()));
    if (n <= 0) return nullptr;
    packed->bytes.resize(size_t(n));
    packed->bytes.shrink_to_fit();
    return packed;
}

void AnimationFrames::append(const QImage& frame, int delay_ms) {
    auto packed = pack(frame, delay_ms);
    if (!packed) return;
    std::lock_guard lock(_mutex);
    _packed_bytes += packed->bytes.size();
    _frames.push_back(std::move(packed));
}

void AnimationFrames::append_unpacked(const QImage& frame, int delay_ms) {
    auto held = std::make_shared<Packed>();
    held->unpacked = frame;
    held->width = frame.width();
    held->height = frame.height();
    held->delay_ms = delay_ms;
    std::lock_guard lock(_mutex);
    _frames.push_back(std::move(held));
}

void AnimationFrames::compress_first() {
    std::shared_ptr<const Packed> first;
    {
        std::lock_guard lock(_mutex);
        if (_frames.empty() || _frames.front()->unpacked.isNull()) return;
        first = _frames.front();
    }
    auto packed = pack(first->unpacked, first->delay_ms);
    if (!packed) return;
    std::lock_guard lock(_mutex);
    _packed_bytes += packed->bytes.size();
    _frames.front() = std::move(packed);
}

void AnimationFrames::finish() {
    std::lock_guard lock(_mutex);
    _finished = true;
}

namespace {

int read_from_qfile(GifFileType* gif, GifByteType* bytes, int size) {
    auto* file = static_cast<QFile*>(gif->UserData);
    const qint64 n = file->read(reinterpret_cast<char*>(bytes), size);
    return n < 0 ? 0 : int(n);
}

}  // namespace

std::optional<std::vector<std::optional<double>>> read_gif_delays(const QString& path,
                                                                   int max_frames) {
    // Read through QFile so that every file name the rest of the program opens works here.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    int error = 0;
    GifFileType* gif = DGifOpen(&file, read_from_qfile, &error);
    if (!gif) return std::nullopt;
    std::vector<std::optional<double>> delays;
    std::optional<double> pending;
    bool ok = true;
    while (int(delays.size()) < max_frames) {
        GifRecordType type;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR) {
            ok = !delays.empty();
            break;
        }
        if (type == TERMINATE_RECORD_TYPE) break;
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* ext = nullptr;
            if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR) break;
            if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) {
                GraphicsControlBlock gcb;
                if (DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK)
                    pending = double(gcb.DelayTime) * 10.0;
            }
            while (ext) {
                if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) {
                    ext = nullptr;
                    ok = !delays.empty();
                }
            }
            if (!ok) break;
        } else if (type == IMAGE_DESC_RECORD_TYPE) {
            if (DGifGetImageDesc(gif) == GIF_ERROR) break;
            delays.push_back(pending);
            pending.reset();
            if (int(delays.size()) >= max_frames) break;
            // Skip the compressed pixels without decoding them.
            int code_size = 0;
            GifByteType* block = nullptr;
            if (DGifGetCode(gif, &code_size, &block) == GIF_ERROR) break;
            bool broken = false;
            while (block) {
                if (DGifGetCodeNext(gif, &block) == GIF_ERROR) {
                    broken = true;
                    break;
                }
            }
            if (broken) break;
        }
    }
    DGifCloseFile(gif, &error);
    if (!ok && delays.empty()) return std::nullopt;
    return delays;
}

FrameDecoder::FrameDecoder(QString path, std::shared_ptr<AnimationFrames> frames, int first,
                           int max_frames)
    : _shared(std::make_shared<Shared>()) {
    _thread = std::thread([shared = _shared, path = std::move(path), frames = std::move(frames),
                           first, max_frames] {
        try {
            QImageReader reader(path);
            std::optional<std::vector<std::optional<double>>> gif_delays;
            if (reader.format() == "gif") gif_delays = read_gif_delays(path, max_frames);
            // The event loop holds the first frame unpacked; packing it is work for here.
            frames->compress_first();
            int limit = max_frames;
            if (reader.imageCount() > 0) limit = std::min(limit, reader.imageCount());
            for (int index = 0; index < limit && !shared->stop.load(); ++index) {
                QImage image;
                if (!reader.read(&image)) break;
                if (index < first) continue;
                std::optional<double> stated;
                if (gif_delays) {
                    if (index < int(gif_delays->size())) stated = (*gif_delays)[index];
                } else {
                    stated = double(reader.nextImageDelay());
                }
                frames->append(image.convertToFormat(FRAME_FORMAT), frame_delay_ms(stated));
            }
        } catch (...) {
            // A frame that cannot be held ends the animation where it is.
        }
        frames->finish();
        std::lock_guard lock(shared->mutex);
        shared->ended = true;
        shared->ended_cv.notify_all();
    });
}

FrameDecoder::~FrameDecoder() {
    stop();
    if (join_for(std::chrono::milliseconds(200))) return;
    // Still inside one frame: it holds its own state and ends by itself.
    if (_thread.joinable()) _thread.detach();
}

void FrameDecoder::stop() { _shared->stop.store(true); }

bool FrameDecoder::join_for(std::chrono::milliseconds limit) {
    if (!_thread.joinable()) return true;
    std::unique_lock lock(_shared->mutex);
    if (!_shared->ended_cv.wait_for(lock, limit, [this] { return _shared->ended; })) return false;
    lock.unlock();
    _thread.join();
    return true;
}

bool FrameDecoder::done() const {
    std::lock_guard lock(_shared->mutex);
    return _shared->ended;
}

}  // namespace lumetta::stage
