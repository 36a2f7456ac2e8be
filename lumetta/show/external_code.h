#pragma once
// External codes, as button boxes and remote callers send them, are matched without regard
// to the white space around them or to letter case.
#include <string>
#include <string_view>

namespace lumetta {

// The text without Unicode white space (tab, CR, LF, U+3000, ...) at either end.
std::string trim_white_space(std::string_view utf8);
// Trimmed, then fully case-folded ("Straße" and "STRASSE" meet): the form compared.
std::string normalized_code(std::string_view utf8);

}  // namespace lumetta
