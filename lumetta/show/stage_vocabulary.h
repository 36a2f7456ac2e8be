#pragma once
// The words a show uses for the stage: background modes, caption positions and effects.
// The program works with the enums below; the words appear only where a file or the screen
// holds them.
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumetta {

// Background of the stage window.
enum class StageMode : std::uint8_t { green, transparent, black };
// In the order the main window offers them.
inline constexpr std::array<StageMode, 3> STAGE_MODES{StageMode::green, StageMode::transparent, StageMode::black};
// As the settings hold it: "green", "transparent", "black".
std::string_view stage_mode_word(StageMode mode);
// As the main window shows it.
QString stage_mode_label(StageMode mode);
// Exact words only; nothing for any other text (the stage shows such a mode as green).
std::optional<StageMode> stage_mode_from_word(std::string_view word);

// Height of the stage caption.
enum class CaptionPosition : std::uint8_t { top, middle, bottom };
// In the order the cue editor offers them.
inline constexpr std::array<CaptionPosition, 3> CAPTION_POSITIONS{CaptionPosition::top, CaptionPosition::middle,
                                                                  CaptionPosition::bottom};
// As a cue holds it: "上方", "中央", "下方".
std::string_view caption_position_word(CaptionPosition position);
// Exact words only; nothing for any other text.
std::optional<CaptionPosition> caption_position_from_word(std::string_view word);
// The words in offered order, for the editor's list.
QStringList caption_position_words();

// A cue's caption position as its file holds it. A word the program does not know places
// the caption like "下方" and is written back as it was read.
class PositionText {
public:
    PositionText(CaptionPosition position = CaptionPosition::bottom);
    static PositionText from_word(std::string word);
    CaptionPosition position() const;
    const std::string& word() const { return _word; }
    bool operator==(const PositionText&) const = default;

private:
    std::string _word;
};

// The nine stage effects.
enum class Effect : std::uint8_t { flash, shake, confetti, pulse, zoom_in, zoom_out, rotate, fade, color_border };
inline constexpr std::array<Effect, 9> ALL_EFFECTS{Effect::flash,  Effect::shake,   Effect::confetti,
                                                   Effect::pulse,  Effect::zoom_in, Effect::zoom_out,
                                                   Effect::rotate, Effect::fade,    Effect::color_border};
// As an effect text names it, such as "閃光".
std::string_view effect_word(Effect effect);
// Exact names only: no blanks, nothing for "無" or any other text.
std::optional<Effect> effect_from_word(std::string_view word);

// What an effect text asks the stage for.
struct EffectCombination {
    // The known names in the order written; a name written twice runs twice.
    std::vector<Effect> effects;
    // Some name is none of the nine: it draws nothing but still brings the stage forward.
    bool names_unknown = false;
    bool names_anything() const { return names_unknown || !effects.empty(); }
    bool operator==(const EffectCombination&) const = default;
};

// A cue's effect text as its file holds it: names joined by "+", "無" for none. Kept as
// written, so a file's spelling (blanks, repeats, unknown names) is written back unchanged.
class EffectText {
public:
    // "無".
    EffectText();
    // The names joined by " + " as the cue editor offers them; "無" for none.
    EffectText(std::initializer_list<Effect> effects);
    static EffectText from_word(std::string word);
    // Split at every "+", each name trimmed; empty names and "無" are dropped.
    EffectCombination combination() const;
    // The text is exactly "無": a cue that sets nothing else has nothing to do. Other texts
    // that name nothing (empty, "+") do not count as none.
    bool is_none() const;
    const std::string& word() const { return _word; }
    bool operator==(const EffectText&) const = default;

private:
    std::string _word;
};

// The effect texts the cue editor offers, in order.
const std::vector<EffectText>& offered_effect_texts();

}  // namespace lumetta
