#pragma once
// The control page served at "/": a row of scene buttons, a grid of the active scene's cues,
// its sequences and a stop button, built from a snapshot and the token. Its script follows
// the program over the event channel (/api/events) from then on. Every value from the show
// is user text and is written as plain text.
#include "common/json_text.h"

#include <string>
#include <string_view>

namespace lumetta {

// "&", "<", ">", '"' and "'" as character references.
std::string html_escape(std::string_view text);

// text as a script string literal: the characters that could end the string or the script
// element are written as escapes, so even a hand-edited token stays one value.
std::string js_string_literal(std::string_view text);

// The whole page, UTF-8.
std::string render_remote_page(const ordered_json& snapshot, std::string_view token);

}  // namespace lumetta
