/*
 * Turns Windows wide text into the UTF-8 that the rest of the program uses, and back, for paths,
 * environment variables and error messages. The wide system calls are used where there is one, and
 * the conversion itself is left to the shared UTF-8 and UTF-16 functions. Ill-formed input becomes
 * U+FFFD instead of failing.
 */
#include "platform/native_text.h"

#include <windows.h>

#include <cwchar>

namespace lumetta::platform {

namespace {

// The pointer casts in as_utf16() and to_wide() rely on equal unit sizes.
static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide text is UTF-16");

std::u16string_view as_utf16(std::wstring_view text) {
    return {reinterpret_cast<const char16_t*>(text.data()), text.size()};
}

std::wstring to_wide(std::string_view utf8) {
    const std::u16string text = utf8_to_utf16(utf8);
    return std::wstring(reinterpret_cast<const wchar_t*>(text.data()), text.size());
}

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text;
}

// What the narrow calls of the C and C++ libraries give is in the ANSI code page.
std::string from_ansi(const std::string& text) {
    // MultiByteToWideChar takes an int length and fails on 0, so these cases skip it.
    if (text.empty() || text.size() > 0x7fffffff) return valid_utf8(text);
    const int size = static_cast<int>(text.size());
    // The first call only counts the wide characters; the second fills a string of that size.
    const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), size, nullptr, 0);
    if (n <= 0) return valid_utf8(text);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), size, wide.data(), n);
    return utf16_to_utf8(as_utf16(wide));
}

std::string errno_text(int code) {
    wchar_t buffer[256] = {};
    if (_wcserror_s(buffer, 256, code) != 0) return {};
    return trimmed(utf16_to_utf8(as_utf16(buffer)));
}

}  // namespace

std::string path_text(const std::filesystem::path& path) { return utf16_to_utf8(as_utf16(path.native())); }

std::filesystem::path path_from_text(std::string_view utf8) { return std::filesystem::path(to_wide(utf8)); }

std::optional<std::string> environment_text(const char* name) {
    const std::wstring wide_name = to_wide(name);
    std::wstring value(260, L'\0');
    // The variable may grow between the asking for its size and the reading.
    for (int attempt = 0; attempt < 4; ++attempt) {
        // A result of 0 means an empty variable as well as a failure. Clearing the last error
        // first makes sure an old "not found" is not taken for this call's.
        SetLastError(ERROR_SUCCESS);
        const DWORD n = GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (n == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::string();
        }
        // On success n leaves out the terminator, otherwise it includes it: a value of 300
        // characters first gives 301, and after the resize 300, which is less than 301.
        if (n < value.size()) {
            value.resize(n);
            return utf16_to_utf8(as_utf16(value));
        }
        value.resize(n);  // the size asked for, terminator included
    }
    return std::nullopt;
}

std::string system_error_text(int code) {
    wchar_t* buffer = nullptr;
    // The system allocates the buffer, hence LocalFree below. Inserts such as %1 stay as they are,
    // as no arguments are passed.
    const DWORD n =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    std::string text;
    if (buffer) {
        text = trimmed(utf16_to_utf8(as_utf16(std::wstring_view(buffer, n))));
        LocalFree(buffer);
    }
    return text.empty() ? "Unknown error " + std::to_string(code) : text;
}

std::string error_code_text(const std::error_code& ec) {
    // The standard library's own message() is ANSI text here; the wide calls are not.
    if (ec.category() == std::system_category()) return system_error_text(ec.value());
    if (ec.category() == std::generic_category()) {
        if (std::string text = errno_text(ec.value()); !text.empty()) return text;
    }
    std::string text = trimmed(from_ansi(ec.message()));
    return text.empty() ? "Error " + std::to_string(ec.value()) : text;
}

std::FILE* open_for_reading(const std::filesystem::path& path) { return _wfopen(path.c_str(), L"rb"); }

}  // namespace lumetta::platform
