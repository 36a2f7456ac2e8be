#include "platform/media_module.h"

#include "platform/shared/media_module_loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <QByteArray>
#include <QFileInfo>

#include <climits>

namespace lumetta::platform {

namespace {

// The folder of the running program, from the system rather than argv.
QString program_dir() {
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return {};
    return QFileInfo(QString::fromLocal8Bit(path, int(n))).absolutePath();
}

}  // namespace

void* media_detail::open_module(QString* error) {
    QStringList tried;
    QStringList places{program_dir() + QLatin1Char('/') + media_module_file()};
#ifdef LUMETTA_MEDIA_MODULE_BUILT
    // Tests and benches run from folders of their own inside the build.
    places << QStringLiteral(LUMETTA_MEDIA_MODULE_BUILT);
#endif
    for (const QString& place : places) {
        if (!QFileInfo::exists(place)) {
            tried << place;
            continue;
        }
        // Local: its own copies of shared code stay its own.
        if (void* handle = dlopen(QFile::encodeName(place).constData(), RTLD_NOW | RTLD_LOCAL)) return handle;
        *error = QString::fromLocal8Bit(dlerror());
        return nullptr;
    }
    *error = QStringLiteral("找不到媒體模組：") + tried.join(QStringLiteral("、"));
    return nullptr;
}

void* media_detail::look_up(void* handle, const char* name) { return dlsym(handle, name); }

QString media_module_file() { return QStringLiteral("lumetta-media.so"); }

}  // namespace lumetta::platform
