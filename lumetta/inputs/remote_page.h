#pragma once
// The control page served at "/": a row of scene buttons and a grid of the active scene's
// cues, built from a snapshot and the token. Every value from the show is user text and is
// written as plain text.
#include "common/json_text.h"

#include <string>
#include <string_view>

namespace lumetta {

// "&", "<", ">", '"' and "'" as character references.
std::string html_escape(std::string_view text);
// For a single-quoted script string: a backslash before each backslash and quote; line
// ends, which would end the string early, as escapes.
std::string js_single_quoted_escape(std::string_view text);

// The whole page, UTF-8.
std::string render_remote_page(const ordered_json& snapshot, std::string_view token);

}  // namespace lumetta
