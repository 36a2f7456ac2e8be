#include "platform/atomic_file.h"

#include <windows.h>

namespace lumetta::platform {

namespace {
std::string describe(DWORD err) {
    wchar_t* buffer = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                       FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, err, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    std::string text;
    if (buffer) {
        int n = WideCharToMultiByte(CP_UTF8, 0, buffer, -1, nullptr, 0, nullptr, nullptr);
        if (n > 1) {
            text.resize(static_cast<std::size_t>(n - 1));
            WideCharToMultiByte(CP_UTF8, 0, buffer, -1, text.data(), n, nullptr, nullptr);
        }
        LocalFree(buffer);
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return "[WinError " + std::to_string(err) + "] " + text;
}
}  // namespace

std::optional<std::string> replace_file_atomically(const std::filesystem::path& path,
                                                   const std::filesystem::path& tmp_path,
                                                   std::string_view bytes, bool) {
    HANDLE file = CreateFileW(tmp_path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return describe(GetLastError());
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        if (!WriteFile(file, bytes.data() + done, chunk, &written, nullptr)) {
            const DWORD err = GetLastError();
            CloseHandle(file);
            return describe(err);
        }
        done += written;
    }
    if (!FlushFileBuffers(file)) {
        const DWORD err = GetLastError();
        CloseHandle(file);
        return describe(err);
    }
    CloseHandle(file);
    if (!MoveFileExW(tmp_path.c_str(), path.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return describe(GetLastError());
    return std::nullopt;
}

}  // namespace lumetta::platform
