#pragma once
// The overlay page served at /stage, for a broadcasting program's browser source: a fully
// transparent page that shows what the stage window shows. It listens on the event channel
// and draws each firing's image (from /media) and caption as the stage lays them out, on a
// logical canvas of the stage's size (?w=&h=, 1920×1080 by default) scaled to the viewport;
// with ?audio=1 it also plays each firing's sound at the cue's volume. The caption is
// always set as text.
#include <string>
#include <string_view>

namespace lumetta {

// The canvas the page keeps when the address gives none, and the bounds of one it gives.
inline constexpr int STAGE_PAGE_WIDTH = 1920;
inline constexpr int STAGE_PAGE_HEIGHT = 1080;
inline constexpr int STAGE_PAGE_MIN_SIDE = 16;
inline constexpr int STAGE_PAGE_MAX_SIDE = 8192;

// The whole page for this token, UTF-8.
std::string render_stage_page(std::string_view token);

}  // namespace lumetta
