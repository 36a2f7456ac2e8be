#include "platform/media_module.h"

#include "platform/shared/media_module_loader.h"

#include <QCoreApplication>
#include <QDir>

#include <windows.h>

namespace lumetta::platform {

namespace {

void* open_module(QString* error) {
    const QString place = QDir(QCoreApplication::applicationDirPath()).filePath(media_module_file());
    if (HMODULE handle = LoadLibraryW(reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(place).utf16())))
        return reinterpret_cast<void*>(handle);
    *error = QStringLiteral("無法載入媒體模組：") + place;
    return nullptr;
}

void* look_up(void* handle, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}

}  // namespace

QString media_module_file() { return QStringLiteral("lumetta-media.dll"); }
void* media_entry(const char* name) { return media_detail::entry(name, open_module, look_up); }
QString media_module_error() { return media_detail::error(); }
bool media_module_loaded() { return media_detail::loaded(); }
void preload_media_module(std::function<void()> done) { media_detail::preload(std::move(done), open_module); }
bool finish_media_module_load(std::chrono::milliseconds limit) { return media_detail::finish(limit); }

}  // namespace lumetta::platform
