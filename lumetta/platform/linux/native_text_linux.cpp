#include "platform/native_text.h"

#include <cstdlib>

namespace lumetta::platform {

std::string path_text(const std::filesystem::path& path) { return valid_utf8(path.native()); }

std::filesystem::path path_from_text(std::string_view utf8) { return std::filesystem::path(std::string(utf8)); }

std::optional<std::string> environment_text(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

std::string system_error_text(int code) {
    // The standard library's is the thread-safe strerror; the locale may make it another
    // language, and another encoding than ours.
    std::string text = valid_utf8(std::generic_category().message(code));
    return text.empty() ? "Unknown error " + std::to_string(code) : text;
}

std::string error_code_text(const std::error_code& ec) {
    // Both categories carry errno values here.
    if (ec.category() == std::generic_category() || ec.category() == std::system_category())
        return system_error_text(ec.value());
    std::string text = valid_utf8(ec.message());
    return text.empty() ? "Error " + std::to_string(ec.value()) : text;
}

std::FILE* open_for_reading(const std::filesystem::path& path) { return std::fopen(path.c_str(), "rb"); }

}  // namespace lumetta::platform
