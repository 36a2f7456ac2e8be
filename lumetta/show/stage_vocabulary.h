#pragma once
// The words a show uses for the stage: background modes, caption positions and effects.
#include <QString>
#include <QStringList>
#include <array>

namespace lumetta {

struct StageModeName {
    const char* value;  // as stored in the settings
    const char* label;  // as the main window shows it
};
inline constexpr std::array<StageModeName, 3> STAGE_MODES{
    {{"green", "綠幕"}, {"transparent", "透明"}, {"black", "黑色"}}};
// The label of a stored mode; empty for a mode the program does not know.
QString stage_mode_label(const QString& mode);

// The effect names an effect text names, in order, such as "閃光 + 彩紙"; blanks, empty
// pieces and "無" dropped. Unknown names stay in the list (the stage skips them).
QStringList split_effect_text(const QString& effect);
// The nine names the stage knows.
bool is_known_effect(const QString& name);
// The effect texts the cue editor offers, in order.
const QStringList& offered_effect_texts();

}  // namespace lumetta
