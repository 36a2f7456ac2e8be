/*
 * Prepares JSON as text for files and checks raw bytes for UTF-8, keeping no state between calls.
 */
#include "common/json_text.h"

namespace lumetta {

std::string to_file_text(const ordered_json& value) {
    // The replace handler writes U+FFFD for invalid UTF-8 in a string; the default one would
    // throw.
    return with_platform_line_ends(value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::string with_platform_line_ends(std::string text) {
#ifdef _WIN32
    std::string crlf;
    crlf.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        // Expects bare line feeds: one that already follows a carriage return gets a second.
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    return crlf;
#else
    return text;
#endif
}

bool is_valid_utf8(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int len;
        unsigned cp;
        // C0 and C1 could only start overlong forms, so two-byte leads begin at C2.
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cp = c & 0x07;
        } else
            return false;
        if (i + len > n) return false;
        for (int k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // ED A0 80 decodes to D800, a surrogate, and is refused here.
        if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
            (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        i += len;
    }
    return true;
}

}  // namespace lumetta
