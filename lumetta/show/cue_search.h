#pragma once
// Finding cues by what the user types: the words are looked for in a cue's name, caption,
// hotkey and external code, without regard to letter case or character width (full-width
// "ＡＢ１" finds "ab1", and "ﾊﾟ" finds "パ"): both sides are folded with Unicode's
// NFKC_Casefold before they are compared.
#include "show/records.h"

#include <string>
#include <string_view>
#include <vector>

namespace lumetta {

// The text in its compared form (NFKC_Casefold), from at most SEARCH_FIELD_BYTES of it.
std::string search_fold(std::string_view utf8);
// Each field of a cue counts up to this many bytes: a name of megabytes is still searched
// in time, by its beginning.
inline constexpr std::size_t SEARCH_FIELD_BYTES = 4096;

// What a cue is searched by, folded once: its fields one a line.
std::string cue_search_text(const Cue& cue);

// A typed query: its words, folded. Every word must appear in the cue's text, in any of
// its fields; a query of no words finds every cue.
class CueQuery {
public:
    explicit CueQuery(std::string_view utf8 = {});
    bool empty() const { return _words.empty(); }
    const std::vector<std::string>& words() const { return _words; }
    // search_text is what cue_search_text gave.
    bool matches(std::string_view search_text) const;
    bool matches(const Cue& cue) const { return matches(cue_search_text(cue)); }

private:
    std::vector<std::string> _words;
};

}  // namespace lumetta
