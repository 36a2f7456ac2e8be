/*
 * Takes a request target apart and decodes its pieces. The server passes a target through
 * origin_form, then split_target, and gives the query to QueryString. Parameters are split at "&"
 * and "=" before anything is decoded, so an escaped %26 or %3D stays inside its name or value. The
 * component decoders undo escapes first and repair the UTF-8 last. split_target returns views into
 * the text it was given, which must outlive them; the other functions return strings of their own.
 */
#include "inputs/query_string.h"

namespace lumetta {

namespace {

// A result of -1 marks a character that is no hex digit; percent_decode checks both digits for it
// before combining them.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void append_replacement(std::string& out) { out += "\xEF\xBF\xBD"; }

}  // namespace

std::string utf8_with_replacement(std::string_view bytes) {
    std::string out;
    // Only a first estimate: one bad byte grows into the three bytes of U+FFFD.
    out.reserve(bytes.size());
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    while (i < n) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b < 0x80) {
            out += static_cast<char>(b);
            ++i;
            continue;
        }
        // Length of the sequence and the allowed range of its second byte (which is what
        // rules out overlongs, surrogates and code points past U+10FFFF).
        std::size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (b >= 0xC2 && b <= 0xDF)
            length = 2;
        else if (b == 0xE0)
            length = 3, low = 0xA0;
        else if (b == 0xED)
            length = 3, high = 0x9F;
        else if (b >= 0xE1 && b <= 0xEF)
            length = 3;
        else if (b == 0xF0)
            length = 4, low = 0x90;
        else if (b == 0xF4)
            length = 4, high = 0x8F;
        else if (b >= 0xF1 && b <= 0xF3)
            length = 4;
        // A stray continuation byte, C0, C1 or F5 and above can start no sequence, so it is
        // replaced alone.
        if (length == 0) {
            append_replacement(out);
            ++i;
            continue;
        }
        std::size_t valid = 1;
        // Stops at the first byte that does not fit and leaves it unread, since it may start a
        // character itself: E2 82 41 gives one U+FFFD and then "A".
        while (valid < length && i + valid < n) {
            const auto c = static_cast<unsigned char>(bytes[i + valid]);
            const unsigned char lo = valid == 1 ? low : 0x80;
            const unsigned char hi = valid == 1 ? high : 0xBF;
            if (c < lo || c > hi) break;
            ++valid;
        }
        if (valid == length)
            out.append(bytes.substr(i, length));
        else
            append_replacement(out);
        // At least 1, so the loop always moves on.
        i += valid;
    }
    return out;
}

namespace {

// Collects raw bytes first and reads UTF-8 only at the end, because one character may span several
// escapes: %E2%82%AC is a single character.
std::string percent_decode(std::string_view text, bool plus_is_blank) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+' && plus_is_blank) {
            bytes += ' ';
        } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            // Skips the two digits; the loop's own step passes the last of them. Decoded bytes are
            // not examined again, so "%2541" becomes "%41", not "A".
            i += 2;
        } else {
            bytes += c;
        }
    }
    return utf8_with_replacement(bytes);
}

}  // namespace

std::string decode_form_component(std::string_view text) { return percent_decode(text, true); }

std::string decode_path_component(std::string_view text) { return percent_decode(text, false); }

QueryString::QueryString(std::string_view query) {
    std::size_t start = 0;
    // With <=, an empty query or a trailing "&" yields one last empty part, which is skipped. The
    // bound counts parameters kept, not parts seen.
    while (start <= query.size() && _params.size() < MAX_PARAMS) {
        std::size_t end = query.find('&', start);
        if (end == std::string_view::npos) end = query.size();
        const std::string_view part = query.substr(start, end - start);
        // The first "=" splits, so "a=b=c" has the value "b=c".
        const std::size_t equals = part.find('=');
        // A part without "=" carries no value, so it counts as absent like an empty one.
        if (equals != std::string_view::npos && equals + 1 < part.size()) {
            _params.emplace_back(decode_form_component(part.substr(0, equals)),
                                 decode_form_component(part.substr(equals + 1)));
        }
        start = end + 1;
    }
}

// Names are compared after decoding and with case: "t%6Fken" is found as "token", "Token" is not.
std::optional<std::string> QueryString::first(std::string_view name) const {
    for (const auto& [key, value] : _params) {
        if (key == name && !value.empty()) return value;
    }
    return std::nullopt;
}

std::string origin_form(std::string_view target) {
    const auto starts_with_scheme = [target](std::string_view scheme) {
        if (target.size() < scheme.size()) return false;
        for (std::size_t i = 0; i < scheme.size(); ++i) {
            const char c = target[i];
            if ((c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c) != scheme[i]) return false;
        }
        return true;
    };
    std::size_t authority = 0;
    if (starts_with_scheme("http://"))
        authority = 7;
    else if (starts_with_scheme("https://"))
        authority = 8;
    else
        return std::string(target);
    const std::size_t end = target.find_first_of("/?#", authority);
    if (end == std::string_view::npos) return "/";
    if (target[end] == '/') return std::string(target.substr(end));
    std::string path = "/";  // "http://host?x" names "/?x"
    path.append(target.substr(end));
    return path;
}

std::pair<std::string_view, std::string_view> split_target(std::string_view target) {
    // The fragment goes first, so a "?" inside it starts no query: "/a#b?c" gives the path "/a"
    // and an empty query.
    if (const std::size_t hash = target.find('#'); hash != std::string_view::npos) target = target.substr(0, hash);
    const std::size_t question = target.find('?');
    if (question == std::string_view::npos) return {target, {}};
    // Only the first "?" divides; later ones stay in the query.
    return {target.substr(0, question), target.substr(question + 1)};
}

}  // namespace lumetta
