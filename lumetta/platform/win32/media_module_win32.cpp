/*
 * Loads the media module by its full path in the program's own directory and looks up entries in
 * it.
 */
#include "platform/media_module.h"

#include "platform/shared/media_module_loader.h"

#include <QCoreApplication>
#include <QDir>

#include <windows.h>

namespace lumetta::platform {

void* media_detail::open_module(QString* error) {
    const QString place = QDir(QCoreApplication::applicationDirPath()).filePath(media_module_file());
    // The temporary strings behind this pointer live until LoadLibraryW returns.
    if (HMODULE handle = LoadLibraryW(reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(place).utf16())))
        return reinterpret_cast<void*>(handle);
    *error = QStringLiteral("無法載入媒體模組：") + place;
    // error is written only on this path.
    return nullptr;
}

void* media_detail::look_up(void* handle, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}

QString media_module_file() { return QStringLiteral("lumetta-media.dll"); }

}  // namespace lumetta::platform
