#pragma once
#include <nlohmann/json.hpp>
#include <string>

namespace lumetta {

using ordered_json = nlohmann::ordered_json;

// The file form: two-space indent, non-ASCII written as it is, the platform's line ends,
// no line end after the last brace.
std::string to_file_text(const ordered_json& value);
// Line feeds become the platform's line ends (carriage return and line feed on Windows).
std::string with_platform_line_ends(std::string text);

// Whether bytes are well-formed UTF-8 (no overlongs, no surrogates).
bool is_valid_utf8(std::string_view bytes);

}  // namespace lumetta
