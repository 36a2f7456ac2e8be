/*
 * Folds cue fields and typed queries into the same form, so that matching them is a plain
 * substring search. Both sides go through folded(), which cuts the input to SEARCH_FIELD_BYTES and
 * applies NFKC_Casefold. A cue gives one text with a line per field; a query gives a list of words
 * split at white space after folding. CueQuery::matches then looks for each word anywhere in that
 * text, so its argument must already be folded.
 */
#include "show/cue_search.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace lumetta {

namespace {

// The bytes of at most limit that end on a character boundary.
std::string_view bounded(std::string_view utf8, std::size_t limit) {
    if (utf8.size() <= limit) return utf8;
    // utf8[end] is the first byte left out. If it is a continuation byte, the cut falls inside a
    // character: with a three-byte character starting at 4095, end goes from 4096 back to 4095 and
    // the whole character is dropped.
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80) --end;
    return utf8.substr(0, end);
}

icu::UnicodeString folded(std::string_view utf8) {
    const std::string_view part = bounded(utf8, SEARCH_FIELD_BYTES);
    icu::UnicodeString text =
        icu::UnicodeString::fromUTF8(icu::StringPiece(part.data(), static_cast<int32_t>(part.size())));
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* fold = icu::Normalizer2::getNFKCCasefoldInstance(status);
    // Without the normalizer, letter case is still folded but character width is not.
    if (U_FAILURE(status) || !fold) return text.foldCase(U_FOLD_CASE_DEFAULT);
    icu::UnicodeString out = fold->normalize(text, status);
    return U_FAILURE(status) ? text.foldCase(U_FOLD_CASE_DEFAULT) : out;
}

}  // namespace

std::string search_fold(std::string_view utf8) {
    std::string out;
    folded(utf8).toUTF8String(out);
    return out;
}

std::string cue_search_text(const Cue& cue) {
    // One line per field, so a word never runs from one field into the next: words hold no
    // line breaks.
    std::string text;
    for (const std::string* field : {&cue.name, &cue.text, &cue.hotkey, &cue.external_code}) {
        text += search_fold(*field);
        text += '\n';
    }
    return text;
}

CueQuery::CueQuery(std::string_view utf8) {
    const icu::UnicodeString text = folded(utf8);
    int32_t i = 0;
    while (i < text.length()) {
        while (i < text.length() && u_isUWhiteSpace(text.char32At(i))) i = text.moveIndex32(i, 1);
        int32_t end = i;
        while (end < text.length() && !u_isUWhiteSpace(text.char32At(end))) end = text.moveIndex32(end, 1);
        // Trailing white space leaves i at the end with nothing after it, which must not become an
        // empty word.
        if (end > i) {
            std::string word;
            icu::UnicodeString(text, i, end - i).toUTF8String(word);
            _words.push_back(std::move(word));
        }
        i = end;
    }
}

bool CueQuery::matches(std::string_view search_text) const {
    for (const std::string& word : _words)
        if (search_text.find(word) == std::string_view::npos) return false;
    return true;
}

}  // namespace lumetta
