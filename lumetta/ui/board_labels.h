#pragma once
// Texts and numbers the board shows, worked out without widgets.
#include "show/records.h"

#include <QString>
#include <string>
#include <utility>
#include <vector>

namespace lumetta {

// The summary line of a card: "音效", "圖片", "文字", "外接:{code}", the effect.
QString card_summary(const Cue& cue);
// A card's tooltip: the whole name, its key and its code, one a line; rich text that shows
// exactly the plain text (the toolkit would take a name like "<b>" as markup).
QString card_tooltip(const Cue& cue);
// The scene picker's labels, in scene order, with repeated names told apart by id.
std::vector<std::pair<QString, std::string>> scene_picker_labels(const std::vector<LumettaScene>& scenes);
// How many scroll units a wheel turn of delta moves (positive: down).
int wheel_units(int delta);

}  // namespace lumetta
