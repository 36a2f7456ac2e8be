/*
 * Brings external codes to the form in which they are compared, by way of ICU strings: trimmed
 * first, then case-folded. Character width is not folded, so full-width letters stay different
 * from ASCII ones.
 */
#include "show/external_code.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace lumetta {

namespace {

icu::UnicodeString from_utf8(std::string_view utf8) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
}

icu::UnicodeString trimmed(const icu::UnicodeString& s) {
    int32_t begin = 0;
    int32_t end = s.length();
    while (begin < end && u_isUWhiteSpace(s.char32At(begin))) begin = s.moveIndex32(begin, 1);
    // Steps back by whole code points, so a surrogate pair is not split. Text of white space alone
    // ends with end equal to begin and gives an empty string.
    while (end > begin) {
        const int32_t before = s.moveIndex32(end, -1);
        if (!u_isUWhiteSpace(s.char32At(before))) break;
        end = before;
    }
    return icu::UnicodeString(s, begin, end - begin);
}

}  // namespace

std::string trim_white_space(std::string_view utf8) {
    std::string out;
    trimmed(from_utf8(utf8)).toUTF8String(out);
    return out;
}

std::string normalized_code(std::string_view utf8) {
    std::string out;
    trimmed(from_utf8(utf8)).foldCase(U_FOLD_CASE_DEFAULT).toUTF8String(out);
    return out;
}

}  // namespace lumetta
