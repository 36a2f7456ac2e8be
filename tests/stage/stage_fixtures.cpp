#include "stage_fixtures.h"

#include <QProcess>
#include <gif_lib.h>

#include <cstdlib>

namespace lumetta::test {

bool write_image(const QString& path, QSize size, const QColor& colour, const char* format) {
    QImage image(size, QImage::Format_ARGB32);
    image.fill(colour);
    return image.save(path, format);
}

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
    EGifSetGifVersion(gif, true);
    bool ok = EGifPutScreenDesc(gif, size.width(), size.height(), 8, 0, map) == GIF_OK;
    std::vector<GifPixelType> line(size_t(size.width()));
    for (const GifFrame& frame : frames) {
        if (!ok) break;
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
        for (int y = 0; ok && y < size.height(); ++y)
            ok = EGifPutLine(gif, line.data(), size.width()) == GIF_OK;
    }
    GifFreeMapObject(map);
    return EGifCloseFile(gif, &error) == GIF_OK && ok;
}

bool write_animated_webp(const QString& path, QSize size, int frames, int fps) {
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-v", "error", "-y", "-f", "lavfi", "-i",
                  QStringLiteral("testsrc=size=%1x%2:rate=%3").arg(size.width()).arg(size.height()).arg(fps),
                  "-frames:v", QString::number(frames), "-c:v", "libwebp_anim", "-loop", "0", path});
    if (!ffmpeg.waitForFinished(30000)) {
        ffmpeg.kill();
        ffmpeg.waitForFinished(1000);
        return false;
    }
    return ffmpeg.exitStatus() == QProcess::NormalExit && ffmpeg.exitCode() == 0;
}

QColor centre_colour(const QImage& image) {
    if (image.isNull()) return {};
    const QImage plain = image.convertToFormat(QImage::Format_ARGB32);
    return plain.pixelColor(plain.width() / 2, plain.height() / 2);
}

bool near(const QColor& a, const QColor& b, int tolerance) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance && std::abs(a.alpha() - b.alpha()) <= tolerance;
}

}  // namespace lumetta::test
