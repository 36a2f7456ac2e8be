/*
 * Makes the image files the stage tests load and helps them judge the colours they read back.
 * Still images go through Qt and GIFs through giflib, while animated WebP files come from child
 * processes: ffmpeg for a moving pattern, an embedded Python script for frames of chosen colour,
 * alpha and duration. The writers report failure by returning false, and those that start a
 * process block the caller until it ends or its time runs out.
 */
#include "stage_fixtures.h"

#include <QFile>
#include <QProcess>
#include <gif_lib.h>

#include <cstdlib>

namespace lumetta::test {

// The ARGB32 format keeps the alpha of the colour. With a null format Qt picks the file type from
// the suffix of the path.
bool write_image(const QString& path, QSize size, const QColor& colour, const char* format) {
    QImage image(size, QImage::Format_ARGB32);
    image.fill(colour);
    return image.save(path, format);
}

// Red equals the index below 255, so no two of those entries are alike. Index 30 gives (30, 225,
// 10), as 210 % 200 is 10.
QColor gif_colour(int index) {
    if (index >= 255) return QColor(255, 0, 0);
    return QColor(index, 255 - index, (index * 7) % 200);
}

bool write_gif(const QString& path, QSize size, const std::vector<GifFrame>& frames) {
    int error = 0;
    GifFileType* gif = EGifOpenFileName(path.toLocal8Bit().constData(), false, &error);
    if (!gif) return false;
    GifColorType colours[256];
    for (int i = 0; i < 256; ++i) {
        const QColor c = gif_colour(i);
        colours[i] = {GifByteType(c.red()), GifByteType(c.green()), GifByteType(c.blue())};
    }
    ColorMapObject* map = GifMakeMapObject(256, colours);
    // Selects GIF89a, which the control blocks below need. It has to come before the screen
    // description, since that call writes the version into the file.
    EGifSetGifVersion(gif, true);
    bool ok = EGifPutScreenDesc(gif, size.width(), size.height(), 8, 0, map) == GIF_OK;
    std::vector<GifPixelType> line(size_t(size.width()));
    for (const GifFrame& frame : frames) {
        // After a failure nothing more is written, but control still reaches the code that frees
        // the map and closes the file.
        if (!ok) break;
        // A delay of 0 still writes a block; only an empty optional leaves it out. The block must
        // precede the image it applies to.
        if (frame.delay_cs) {
            GraphicsControlBlock gcb{};
            gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
            gcb.DelayTime = *frame.delay_cs;
            gcb.TransparentColor = NO_TRANSPARENT_COLOR;
            GifByteType ext[4];
            EGifGCBToExtension(&gcb, ext);
            ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext) == GIF_OK;
        }
        ok = ok && EGifPutImageDesc(gif, 0, 0, size.width(), size.height(), false, nullptr) == GIF_OK;
        std::fill(line.begin(), line.end(), GifPixelType(frame.colour_index));
        for (int y = 0; ok && y < size.height(); ++y) ok = EGifPutLine(gif, line.data(), size.width()) == GIF_OK;
    }
    GifFreeMapObject(map);
    // The close stands first in the condition so that it runs even when ok is already false;
    // swapped, a failed write would leave the file open.
    return EGifCloseFile(gif, &error) == GIF_OK && ok;
}

bool write_animated_webp(const QString& path, QSize size, int frames, int fps) {
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-v", "error", "-y", "-f", "lavfi", "-i",
                  QStringLiteral("testsrc=size=%1x%2:rate=%3").arg(size.width()).arg(size.height()).arg(fps),
                  "-frames:v", QString::number(frames), "-c:v", "libwebp_anim", "-loop", "0", path});
    // Also false when ffmpeg could not be started, so a missing program ends here as well as one
    // that takes over 30 seconds.
    if (!ffmpeg.waitForFinished(30000)) {
        ffmpeg.kill();
        ffmpeg.waitForFinished(1000);
        return false;
    }
    return ffmpeg.exitStatus() == QProcess::NormalExit && ffmpeg.exitCode() == 0;
}

namespace {

// Takes the path, width, height, index of the frame to damage (negative for none) and one
// "r,g,b,a,duration" per frame. An empty frame list raises an error, and so ends as a failed exit.
// The search for the damaged frame starts after the 12-byte RIFF header and steps over each chunk
// by 8 + size, plus 1 when the size is odd: a size of 5 advances 14 bytes. Overwriting in place
// leaves all sizes valid.
const char* WEBP_SCRIPT = R"(
import struct, sys
from PIL import Image
path, w, h, damaged = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
frames, durations = [], []
for given in sys.argv[5:]:
    r, g, b, a, d = (int(v) for v in given.split(','))
    frames.append(Image.new('RGBA', (w, h), (r, g, b, a)))
    durations.append(d)
frames[0].save(path, save_all=True, append_images=frames[1:], duration=durations, loop=0,
               lossless=True, minimize_size=False, allow_mixed=False)
if damaged >= 0:
    data = bytearray(open(path, 'rb').read())
    pos, seen = 12, -1
    while pos + 8 <= len(data):
        tag, size = bytes(data[pos:pos + 4]), struct.unpack('<I', data[pos + 4:pos + 8])[0]
        if tag == b'ANMF':
            seen += 1
            if seen == damaged:
                # Frame header (16 bytes), then the image chunk's header (8) and the
                # bitstream's own (5): everything after that becomes junk.
                for k in range(pos + 8 + 16 + 8 + 5, pos + 8 + size):
                    data[k] = 0xFF
                break
        pos += 8 + size + (size & 1)
    if seen != damaged:
        sys.exit('no frame %d' % damaged)
    open(path, 'wb').write(bytes(data))
)";

QString python_program() {
    // The system's Python has the Debian imaging package; another one on PATH may not.
    return QFile::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                             : QStringLiteral("python3");
}

}  // namespace

bool write_webp(const QString& path, QSize size, const std::vector<WebpFrame>& frames, int damaged_frame) {
    QStringList args = {"-c",
                        WEBP_SCRIPT,
                        path,
                        QString::number(size.width()),
                        QString::number(size.height()),
                        QString::number(damaged_frame)};
    // The order of these five numbers must match the unpacking in the script, which splits each
    // argument at the commas.
    for (const WebpFrame& f : frames)
        args << QStringLiteral("%1,%2,%3,%4,%5")
                    .arg(f.colour.red())
                    .arg(f.colour.green())
                    .arg(f.colour.blue())
                    .arg(f.colour.alpha())
                    .arg(f.duration_ms);
    QProcess python;
    python.start(python_program(), args);
    if (!python.waitForFinished(30000)) {
        python.kill();
        python.waitForFinished(1000);
        return false;
    }
    if (python.exitStatus() != QProcess::NormalExit || python.exitCode() != 0) {
        // Passes on the script's error output, so the test log tells a missing imaging package
        // from a frame index out of range.
        qWarning("%s", python.readAllStandardError().constData());
        return false;
    }
    return true;
}

QColor centre_colour(const QImage& image) {
    if (image.isNull()) return {};
    const QImage plain = image.convertToFormat(QImage::Format_ARGB32);
    return plain.pixelColor(plain.width() / 2, plain.height() / 2);
}

// The tolerance is inclusive and holds for each channel by itself, alpha too: with 3, a red of 100
// is near 103 but not 104.
bool near(const QColor& a, const QColor& b, int tolerance) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance && std::abs(a.alpha() - b.alpha()) <= tolerance;
}

}  // namespace lumetta::test
