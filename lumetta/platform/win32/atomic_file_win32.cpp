/*
 * Writes the pieces to a temporary file, flushes it and moves it over the target, which stays
 * untouched until that last step. An empty optional means success. A failure after the temporary
 * file is created deletes it, and each failure comes back as text that names the target.
 */
#include "platform/atomic_file.h"
#include "platform/native_text.h"

#include <windows.h>

namespace lumetta::platform {

namespace {
std::string describe(DWORD err, const std::filesystem::path& path) {
    return "[WinError " + std::to_string(err) + "] " + system_error_text(static_cast<int>(err)) + ": '" +
           path_text(path) + "'";
}
}  // namespace

std::optional<std::string> replace_file_atomically(const std::filesystem::path& path,
                                                   const std::filesystem::path& tmp_path,
                                                   std::initializer_list<std::string_view> pieces, bool) {
    HANDLE file =
        CreateFileW(tmp_path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    // Failures name the file being replaced: the temporary one is ours, not the user's.
    if (file == INVALID_HANDLE_VALUE) return describe(GetLastError(), path);
    // A half-written temporary file would only take disk space from the next try.
    auto fail = [&](DWORD err, bool open) {
        // The file is opened without sharing, so it must be closed before it can be deleted. err
        // is read before either call, which could overwrite the last error.
        if (open) CloseHandle(file);
        DeleteFileW(tmp_path.c_str());
        return describe(err, path);
    };
    for (const std::string_view bytes : pieces) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            DWORD written = 0;
            // WriteFile counts in a DWORD, so a 2.5 GiB piece goes as 1, 1 and 0.5 GiB.
            const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
            if (!WriteFile(file, bytes.data() + done, chunk, &written, nullptr)) {
                return fail(GetLastError(), true);
            }
            done += written;
        }
    }
    if (!FlushFileBuffers(file)) return fail(GetLastError(), true);
    CloseHandle(file);
    if (!MoveFileExW(tmp_path.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return fail(GetLastError(), false);
    return std::nullopt;
}

}  // namespace lumetta::platform
