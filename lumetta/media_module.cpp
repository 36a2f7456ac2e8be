// The media module: what needs the big media libraries (SDL, FFmpeg, libebur128 and
// libvips), loaded by the program when first needed so that it starts without them.
// Its entries take and give only types the program shares with it (Qt's and its own
// interfaces); the program finds them by name.
#include <QImage>
#include <QRect>

#include <vips/vips8>

#include <algorithm>
#include <mutex>

#ifndef _WIN32
#include "audio/linux/sdl_sound_engine.h"
#endif

#if defined(_WIN32)
#define LUMETTA_MEDIA_ENTRY extern "C" __declspec(dllexport)
#else
#define LUMETTA_MEDIA_ENTRY extern "C" __attribute__((visibility("default")))
#endif

namespace {

bool start_vips() {
    if (vips_init("lumetta") != 0) return false;
    // Every drawing starts from a fresh buffer: caching operations would only pin memory.
    vips_cache_set_max(0);
    vips_cache_set_max_mem(0);
    return true;
}

}  // namespace

#ifndef _WIN32
LUMETTA_MEDIA_ENTRY lumetta::SoundEngine* lumetta_media_make_sound_engine(long long sound_memory_bytes) {
    return lumetta::audio::make_sdl_sound_engine(sound_memory_bytes).release();
}
#endif

// Starts the image library once; false when it cannot start.
LUMETTA_MEDIA_ENTRY bool lumetta_media_image_ready() {
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] { ready = start_vips(); });
    return ready;
}

// Lanczos-3 reduction of premultiplied 8-bit RGBA (src, ARGB32_Premultiplied) to exactly
// target; a null image on failure. The caller settles ringing above alpha.
LUMETTA_MEDIA_ENTRY bool lumetta_media_reduce_image(const QImage* src, QSize target, QImage* out) {
    if (!lumetta_media_image_ready() || src->isNull() || target.isEmpty()) return false;
    try {
        vips::VImage in =
            vips::VImage::new_from_memory(const_cast<uchar*>(src->constBits()), size_t(src->sizeInBytes()),
                                          src->width(), src->height(), 4, VIPS_FORMAT_UCHAR);
        const double hscale = double(target.width()) / src->width();
        const double vscale = double(target.height()) / src->height();
        // gap 0: the default box pre-shrink is far slower here and less exact.
        vips::VImage reduced = in.resize(
            hscale,
            vips::VImage::option()->set("vscale", vscale)->set("kernel", VIPS_KERNEL_LANCZOS3)->set("gap", 0.0));
        if (reduced.width() != target.width() || reduced.height() != target.height()) {
            // vips rounds its own output size; pin it to the whole-pixel size asked for.
            reduced = reduced.crop(0, 0, std::min(reduced.width(), target.width()),
                                   std::min(reduced.height(), target.height()));
            reduced = reduced.embed(0, 0, target.width(), target.height(),
                                    vips::VImage::option()->set("extend", VIPS_EXTEND_COPY));
        }
        size_t size = 0;
        void* data = reduced.write_to_memory(&size);
        if (!data) return false;
        *out = QImage(
            static_cast<uchar*>(data), reduced.width(), reduced.height(), reduced.width() * 4,
            QImage::Format_ARGB32_Premultiplied, [](void* p) { g_free(p); }, data);
        return true;
    } catch (const vips::VError&) {
        vips_error_clear();
        return false;
    }
}
