/*
 * Reads a written key combination into modifier flags and one virtual-key code. parse() splits the
 * text at plus signs, trims and upper-cases each piece, then tries it as a modifier before keeping
 * it as a key; key_code() turns the one remaining key into its code. In the helpers 0 means "not
 * recognised", which works because no flag or key code in use here is 0. The helpers compare
 * against upper-case words, so pieces must be upper-cased before they are called.
 */
#include "show/hotkey_grammar.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <vector>

namespace lumetta::hotkey_grammar {

namespace {

bool is_blank(UChar32 c) { return u_isUWhiteSpace(c); }

icu::UnicodeString trimmed(const icu::UnicodeString& s) {
    int32_t begin = 0;
    int32_t end = s.length();
    while (begin < end && is_blank(s.char32At(begin))) begin = s.moveIndex32(begin, 1);
    while (end > begin) {
        const int32_t before = s.moveIndex32(end, -1);
        if (!is_blank(s.char32At(before))) break;
        end = before;
    }
    return icu::UnicodeString(s, begin, end - begin);
}

int modifier_flag(const icu::UnicodeString& word) {
    if (word == u"CTRL" || word == u"CONTROL") return MOD_CONTROL;
    if (word == u"ALT") return MOD_ALT;
    if (word == u"SHIFT") return MOD_SHIFT;
    if (word == u"WIN") return MOD_WIN;
    return 0;
}

int function_key_code(const icu::UnicodeString& word) {
    // "F" and 1..24 without a leading zero, as a whole.
    const int32_t n = word.length();
    // A lone "F" is too short for a function key and is left for key_code() to read as the letter.
    if (n < 2 || n > 3 || word.charAt(0) != u'F' || word.charAt(1) == u'0') return 0;
    int number = 0;
    for (int32_t i = 1; i < n; ++i) {
        const char16_t c = word.charAt(i);
        if (c < u'0' || c > u'9') return 0;
        number = number * 10 + (c - u'0');
    }
    // F13 gives 0x70 + 13 - 1 = 0x7C; F25 gives 0.
    return number >= 1 && number <= 24 ? 0x70 + number - 1 : 0;
}

int named_key_code(const icu::UnicodeString& word) {
    static const struct {
        const char16_t* word;
        int code;
    } names[] = {
        {u"SPACE", 0x20},  {u"ENTER", 0x0D},   {u"TAB", 0x09},      {u"ESC", 0x1B},       {u"BACKSPACE", 0x08},
        {u"PAGEUP", 0x21}, {u"PAGE UP", 0x21}, {u"PAGEDOWN", 0x22}, {u"PAGE DOWN", 0x22}, {u"END", 0x23},
        {u"HOME", 0x24},   {u"LEFT", 0x25},    {u"UP", 0x26},       {u"RIGHT", 0x27},     {u"DOWN", 0x28},
        {u"INSERT", 0x2D}, {u"DELETE", 0x2E},
    };
    for (const auto& entry : names)
        if (word == entry.word) return entry.code;
    return 0;
}

int key_code(const icu::UnicodeString& word) {
    if (int code = function_key_code(word)) return code;
    // Single keys are limited to A-Z and 0-9: any other code point handed to Windows as
    // a virtual-key code names an unrelated key (0xC0 is the backtick key).
    if (word.length() == 1) {
        const char16_t c = word.charAt(0);
        // For upper-case letters and digits the virtual-key code equals the character code: A is
        // 0x41 and 3 is 0x33.
        if ((c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')) return c;
        return 0;
    }
    return named_key_code(word);
}

}  // namespace

std::optional<ParsedHotkey> parse(std::string_view text) {
    const auto whole = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    if (trimmed(whole).isEmpty()) return std::nullopt;

    ParsedHotkey result;
    std::vector<icu::UnicodeString> keys;
    int32_t start = 0;
    // The last piece sets start past the end, which stops the loop. Empty pieces are skipped, so
    // "Ctrl++3" reads as "Ctrl+3", and the plus sign itself cannot be named as a key.
    while (start <= whole.length()) {
        int32_t plus = whole.indexOf(u'+', start);
        if (plus < 0) plus = whole.length();
        icu::UnicodeString piece = trimmed(icu::UnicodeString(whole, start, plus - start));
        start = plus + 1;
        if (piece.isEmpty()) continue;
        // The root locale keeps the result independent of the user's language: Turkish rules would
        // turn the i of "Win" into a dotted capital, and the word would no longer match.
        piece.toUpper(icu::Locale::getRoot());
        if (int flag = modifier_flag(piece))
            result.modifiers |= flag;
        else
            keys.push_back(piece);
    }
    // Exactly one key is required: "Ctrl+Alt" has none and "A+B" has two. "Ctrl+Alt+3" passes with
    // modifiers 0x2 | 0x1 = 0x3 and vk 0x33.
    if (keys.size() != 1) return std::nullopt;
    result.vk = key_code(keys.front());
    if (result.vk == 0) return std::nullopt;
    return result;
}

bool is_bare(int modifiers) { return !(modifiers & (MOD_CONTROL | MOD_ALT | MOD_WIN)); }

// So Shift+A and a plain Space count, while Ctrl+A and F13 do not.
bool takes_typing(const ParsedHotkey& key) {
    if (!is_bare(key)) return false;
    constexpr int VK_F1 = 0x70, VK_F24 = 0x87;
    return key.vk < VK_F1 || key.vk > VK_F24;
}

bool is_blank(std::string_view text) {
    return trimmed(icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size()))))
        .isEmpty();
}

std::optional<ParsedHotkey> parse(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    return parse(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())));
}

}  // namespace lumetta::hotkey_grammar
