#include "stage/animation_frames.h"

#include <QFile>
#include <QImageReader>
#include <QRgb>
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
    if (buffer.width() != frame->width || buffer.height() != frame->height || buffer.format() != FRAME_FORMAT ||
        buffer.isDetached() == false) {
        buffer = QImage(frame->width, frame->height, FRAME_FORMAT);
        if (buffer.isNull()) return false;
    }
    const int raw = int(buffer.sizeInBytes());
    const int n =
        LZ4_decompress_safe(frame->bytes.data(), reinterpret_cast<char*>(buffer.bits()), int(frame->bytes.size()), raw);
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

std::optional<QString> AnimationFrames::failure() const {
    std::lock_guard lock(_mutex);
    return _failure;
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
    const int n = LZ4_compress_default(reinterpret_cast<const char*>(frame.constBits()), packed->bytes.data(), raw,
                                       int(packed->bytes.size()));
    if (n <= 0) return nullptr;
    packed->bytes.resize(size_t(n));
    packed->bytes.shrink_to_fit();
    return packed;
}

bool AnimationFrames::append(const QImage& frame, int delay_ms) {
    if (frame.isNull()) return false;
    auto packed = pack(frame, delay_ms);
    if (!packed) return false;
    std::lock_guard lock(_mutex);
    _packed_bytes += packed->bytes.size();
    _frames.push_back(std::move(packed));
    return true;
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

void AnimationFrames::finish(std::optional<QString> failure) {
    std::lock_guard lock(_mutex);
    _failure = std::move(failure);
    _finished = true;
}

qint64 StoppableFile::readData(char* data, qint64 max_size) {
    if (_stop && _stop->load()) return -1;
    return QFile::readData(data, max_size);
}

OpenedImage::OpenedImage(const QString& path_in)
    : path(path_in), file(std::make_unique<StoppableFile>(path_in, nullptr)) {
    // Opened here, not by name in the reader: the reader still takes its format hint from the
    // file's name.
    if (file->open(QIODevice::ReadOnly)) reader = std::make_unique<QImageReader>(file.get());
}

namespace {

// Made where it is needed, not held in a static that ends before a late worker does.
QString out_of_memory() { return QStringLiteral("記憶體不足"); }

int read_from_qfile(GifFileType* gif, GifByteType* bytes, int size) {
    auto* file = static_cast<QFile*>(gif->UserData);
    const qint64 n = file->read(reinterpret_cast<char*>(bytes), size);
    return n < 0 ? 0 : int(n);
}

// Converted here, on the calling thread: the toolkit hands large conversions to its global
// thread pool, which the application deletes as it ends, and a decoder may still be running
// then. The animated readers here give RGB32 or ARGB32.
bool to_frame_format(QImage& image) {
    switch (image.format()) {
        case FRAME_FORMAT:
            return true;
        case QImage::Format_RGB32:  // alpha already 0xFF
            return image.reinterpretAsFormat(FRAME_FORMAT);
        case QImage::Format_ARGB32: {
            uchar* bits = image.bits();  // detaches from the reader's copy
            if (!bits) return false;
            for (int y = 0; y < image.height(); ++y) {
                auto* line = reinterpret_cast<QRgb*>(bits + qsizetype(y) * image.bytesPerLine());
                for (int x = 0; x < image.width(); ++x) line[x] = qPremultiply(line[x]);
            }
            return image.reinterpretAsFormat(FRAME_FORMAT);
        }
        default:
            image = image.convertToFormat(FRAME_FORMAT);
            return !image.isNull();
    }
}

// Frames [first, max_frames) into frames, going on with opened whose reader has read the
// frames before first; the failure to report, if any.
std::optional<QString> decode_frames(OpenedImage& opened, AnimationFrames& frames, int first, int max_frames,
                                     const std::atomic<bool>& stop) {
    if (!opened.reader) return opened.file->errorString();
    const QString& path = opened.path;
    QImageReader& reader = *opened.reader;
    const bool gif = reader.format() == "gif";
    GifScan scan;
    if (gif) scan = scan_gif(path, max_frames, &stop);
    // The event loop holds the first frame unpacked; packing it is work for here.
    frames.compress_first();
    // A read that fails before the frames the file holds is damage, not the end. Qt's GIF
    // count stops short at damage, so giflib's is the one for GIF; Qt would show part of a
    // frame that giflib found broken, so reading stops before it.
    const int promised = gif ? int(scan.delays.size()) : std::max(0, reader.imageCount());
    const int limit = gif && !scan.damage.isEmpty() ? std::min(promised, max_frames) : max_frames;
    // Qt returns what it could decode of a GIF frame with broken pixels and fails only at the
    // next read: a GIF frame waits for that read before it is shown.
    std::optional<std::pair<QImage, int>> held;
    const auto release = [&] {
        const bool ok = !held || frames.append(held->first, held->second);
        held.reset();
        return ok;
    };
    for (int index = opened.frames_read; index < limit; ++index) {
        if (stop.load()) return std::nullopt;
        QImage image;
        if (!reader.read(&image)) {
            if (stop.load()) return std::nullopt;
            if (index < promised) return reader.errorString();  // the held frame is dropped
            break;
        }
        if (!release()) return out_of_memory();
        if (index < first) continue;
        const int delay =
            gif ? frame_delay_ms(index < int(scan.delays.size()) ? scan.delays[size_t(index)] : std::nullopt)
                : toolkit_frame_delay_ms(reader.nextImageDelay());
        if (stop.load()) return std::nullopt;
        if (!to_frame_format(image)) return out_of_memory();
        if (gif)
            held.emplace(std::move(image), delay);
        else if (!frames.append(image, delay))
            return out_of_memory();
    }
    if (!release()) return out_of_memory();
    if (!scan.damage.isEmpty()) return scan.damage;
    return std::nullopt;
}

}  // namespace

GifScan scan_gif(const QString& path, int max_frames, const std::atomic<bool>* stop) {
    GifScan scan;
    // Read through QFile so that every file name the rest of the program opens works here.
    StoppableFile file(path, stop);
    if (!file.open(QIODevice::ReadOnly)) return scan;
    int error = 0;
    GifFileType* gif = DGifOpen(&file, read_from_qfile, &error);
    if (!gif) return scan;  // Qt refuses such a file too
    const auto broken = [&] {
        if (!(stop && stop->load())) scan.damage = QString::fromUtf8(GifErrorString(gif->Error));
    };
    std::optional<double> pending;
    while (int(scan.delays.size()) < max_frames) {
        GifRecordType type;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR) {
            // Nothing more where a record would start is a missing trailer; anything else,
            // junk.
            if (gif->Error != D_GIF_ERR_READ_FAILED) broken();
            break;
        }
        if (type == TERMINATE_RECORD_TYPE) break;
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* ext = nullptr;
            if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR) {
                broken();
                break;
            }
            if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) {
                GraphicsControlBlock gcb;
                if (DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK) pending = double(gcb.DelayTime) * 10.0;
            }
            bool ok = true;
            while (ext && ok) ok = DGifGetExtensionNext(gif, &ext) != GIF_ERROR;
            if (!ok) {
                broken();
                break;
            }
        } else if (type == IMAGE_DESC_RECORD_TYPE) {
            // Skip the compressed pixels without decoding them; only a frame whose blocks are
            // all there counts.
            int code_size = 0;
            GifByteType* block = nullptr;
            bool ok = DGifGetImageDesc(gif) != GIF_ERROR && DGifGetCode(gif, &code_size, &block) != GIF_ERROR;
            while (ok && block) ok = DGifGetCodeNext(gif, &block) != GIF_ERROR;
            if (!ok) {
                broken();
                break;
            }
            scan.delays.push_back(pending);
            pending.reset();
        }
    }
    DGifCloseFile(gif, &error);
    return scan;
}

QImage plain_first_gif_frame(const QString& path) {
    // Larger frames go the toolkit's way, with its own limits and messages.
    constexpr qint64 MAX_PLAIN_BYTES = 128LL * 1024 * 1024;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    int error = 0;
    GifFileType* gif = DGifOpen(&file, read_from_qfile, &error);
    if (!gif) return {};
    const auto done = [&](QImage result) {
        DGifCloseFile(gif, &error);
        return result;
    };
    for (;;) {
        GifRecordType type;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR) return done({});
        if (type == IMAGE_DESC_RECORD_TYPE) break;
        if (type != EXTENSION_RECORD_TYPE) return done({});
        int code = 0;
        GifByteType* ext = nullptr;
        if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR) return done({});
        if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) {
            GraphicsControlBlock gcb;
            if (DGifExtensionToGCB(ext[0], ext + 1, &gcb) != GIF_OK || gcb.TransparentColor != NO_TRANSPARENT_COLOR)
                return done({});
        }
        while (ext)
            if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) return done({});
    }
    if (DGifGetImageDesc(gif) == GIF_ERROR) return done({});
    const GifImageDesc& desc = gif->Image;
    const int w = desc.Width, h = desc.Height;
    if (desc.Left != 0 || desc.Top != 0 || w != gif->SWidth || h != gif->SHeight || desc.Interlace || w <= 0 ||
        h <= 0 || qint64(w) * h * 4 > MAX_PLAIN_BYTES)
        return done({});
    const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
    if (!map || map->ColorCount <= 0 || map->ColorCount > 256) return done({});
    QRgb colours[256];
    for (int i = 0; i < map->ColorCount; ++i)
        colours[i] = qRgb(map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue);
    QImage frame = new_frame(QSize(w, h));
    if (frame.isNull()) return done({});
    std::vector<GifPixelType> line(static_cast<size_t>(w));
    for (int y = 0; y < h; ++y) {
        if (DGifGetLine(gif, line.data(), w) == GIF_ERROR) return done({});
        auto* px = reinterpret_cast<QRgb*>(frame.scanLine(y));
        for (int x = 0; x < w; ++x) {
            if (line[size_t(x)] >= map->ColorCount) return done({});
            px[x] = colours[line[size_t(x)]];
        }
    }
    return done(std::move(frame));
}

FrameDecoder::FrameDecoder(QString path, std::shared_ptr<AnimationFrames> frames, int first, int max_frames) {
    start(std::make_unique<OpenedImage>(path), std::move(frames), first, max_frames);
}

FrameDecoder::FrameDecoder(std::unique_ptr<OpenedImage> opened, std::shared_ptr<AnimationFrames> frames, int first,
                           int max_frames) {
    // Used only by the thread from now on.
    if (opened->file) opened->file->moveToThread(nullptr);
    start(std::move(opened), std::move(frames), first, max_frames);
}

void FrameDecoder::start(std::unique_ptr<OpenedImage> opened, std::shared_ptr<AnimationFrames> frames, int first,
                         int max_frames) {
    opened->file->watch(&_thread.stop_flag());
    // The thread holds shares of everything it writes and nothing of its owner's.
    _thread.start([opened = std::shared_ptr<OpenedImage>(std::move(opened)), frames = std::move(frames), first,
                   max_frames](const std::atomic<bool>& stop) mutable {
        std::optional<QString> failure;
        try {
            failure = decode_frames(*opened, *frames, first, max_frames, stop);
        } catch (const std::bad_alloc&) {
            failure = out_of_memory();
        } catch (const std::exception& error) {
            failure = QString::fromLocal8Bit(error.what());
        }
        // Closed here, while the flag its file watches is surely alive.
        opened.reset();
        // A decoder that was stopped did not fail: its owner has moved on.
        frames->finish(stop.load() ? std::nullopt : std::move(failure));
    });
}

}  // namespace lumetta::stage
