// Renders the icon's SVG into the PNG sizes desktops ask for: render_icon <svg> <out-dir> <size>...
// writes <out-dir>/<size>x<size>/lumetta.png. Runs at build time.
#include <vips/vips8>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
    if (VIPS_INIT(argv[0])) vips_error_exit(nullptr);
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s <svg> <out-dir> <size>...\n", argv[0]);
        return 2;
    }
    try {
        for (int i = 3; i < argc; ++i) {
            const int size = std::atoi(argv[i]);
            if (size < 8 || size > 1024) {
                std::fprintf(stderr, "bad size: %s\n", argv[i]);
                return 2;
            }
            const std::filesystem::path dir = std::filesystem::path(argv[2]) / (std::to_string(size) + "x" + std::to_string(size));
            std::filesystem::create_directories(dir);
            // Thumbnail loads an SVG at the scale it needs: sharp at every size, not scaled down.
            vips::VImage icon = vips::VImage::thumbnail(argv[1], size, vips::VImage::option()->set("height", size));
            icon.pngsave((dir / "lumetta.png").c_str(), vips::VImage::option()->set("strip", true));
        }
    } catch (const vips::VError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    vips_shutdown();
    return 0;
}
