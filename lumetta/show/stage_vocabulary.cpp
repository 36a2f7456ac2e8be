/*
 * Translates the stage enums to words and back by linear search through constant tables.
 * PositionText and EffectText store the raw string and derive the enums from it again on each call
 * to position or combination, so an unknown spelling is kept while the stage still gets something
 * usable. The editor's lists are built from the same tables, but the mode labels are separate from
 * the stored mode words.
 */
#include "show/stage_vocabulary.h"

#include <utility>

namespace lumetta {

namespace {

// One row serves both directions, so writing and reading a word cannot disagree.
template <typename Enum>
struct Word {
    Enum value;
    std::string_view word;
};

// A new mode needs a row here and a larger size. A size above the number of rows would add blank
// rows, and empty text would then match the first enum value.
constexpr std::array<Word<StageMode>, 3> MODE_WORDS{
    {{StageMode::green, "green"}, {StageMode::transparent, "transparent"}, {StageMode::black, "black"}}};

constexpr std::array<Word<CaptionPosition>, 3> POSITION_WORDS{
    {{CaptionPosition::top, "上方"}, {CaptionPosition::middle, "中央"}, {CaptionPosition::bottom, "下方"}}};

constexpr std::array<Word<Effect>, 9> EFFECT_WORDS{{{Effect::flash, "閃光"},
                                                    {Effect::shake, "震動"},
                                                    {Effect::confetti, "彩紙"},
                                                    {Effect::pulse, "脈衝"},
                                                    {Effect::zoom_in, "放大"},
                                                    {Effect::zoom_out, "縮小"},
                                                    {Effect::rotate, "旋轉"},
                                                    {Effect::fade, "淡入淡出"},
                                                    {Effect::color_border, "彩色邊框"}}};

constexpr std::string_view NO_EFFECT = "無";
constexpr std::string_view EFFECT_JOINER = " + ";

template <typename Enum, std::size_t N>
std::string_view word_of(const std::array<Word<Enum>, N>& table, Enum value) {
    for (const Word<Enum>& w : table)
        if (w.value == value) return w.word;
    // A value without a row gives an empty view, not an error.
    return {};
}

template <typename Enum, std::size_t N>
std::optional<Enum> value_of(const std::array<Word<Enum>, N>& table, std::string_view word) {
    for (const Word<Enum>& w : table)
        if (w.word == word) return w.value;
    // The comparison is byte for byte: "Green" or "green " finds nothing.
    return std::nullopt;
}

}  // namespace

std::string_view stage_mode_word(StageMode mode) { return word_of(MODE_WORDS, mode); }

QString stage_mode_label(StageMode mode) {
    // With no default label, compilers can warn when a new mode has no case.
    switch (mode) {
        case StageMode::green:
            return QStringLiteral("綠幕");
        case StageMode::transparent:
            return QStringLiteral("透明");
        case StageMode::black:
            return QStringLiteral("黑色");
    }
    return {};
}

std::optional<StageMode> stage_mode_from_word(std::string_view word) { return value_of(MODE_WORDS, word); }

std::string_view caption_position_word(CaptionPosition position) { return word_of(POSITION_WORDS, position); }

std::optional<CaptionPosition> caption_position_from_word(std::string_view word) {
    return value_of(POSITION_WORDS, word);
}

QStringList caption_position_words() {
    QStringList words;
    for (CaptionPosition p : CAPTION_POSITIONS) {
        const std::string_view w = caption_position_word(p);
        // The length is passed because a string_view does not promise a terminating zero.
        words << QString::fromUtf8(w.data(), qsizetype(w.size()));
    }
    return words;
}

PositionText::PositionText(CaptionPosition position) : _word(caption_position_word(position)) {}

// The word is stored unchecked. Equality compares this text, so two different unknown words are
// unequal though both place the caption at the bottom.
PositionText PositionText::from_word(std::string word) {
    PositionText text;
    text._word = std::move(word);
    return text;
}

CaptionPosition PositionText::position() const {
    return caption_position_from_word(_word).value_or(CaptionPosition::bottom);
}

std::string_view effect_word(Effect effect) { return word_of(EFFECT_WORDS, effect); }

std::optional<Effect> effect_from_word(std::string_view word) { return value_of(EFFECT_WORDS, word); }

EffectText::EffectText() : _word(NO_EFFECT) {}

EffectText::EffectText(std::initializer_list<Effect> effects) {
    for (Effect e : effects) {
        // The joiner goes in only once something is there: flash and confetti give "閃光 + 彩紙",
        // flash alone gives "閃光".
        if (!_word.empty()) _word += EFFECT_JOINER;
        _word += effect_word(e);
    }
    if (_word.empty()) _word = NO_EFFECT;
}

EffectText EffectText::from_word(std::string word) {
    EffectText text;
    text._word = std::move(word);
    return text;
}

EffectCombination EffectText::combination() const {
    EffectCombination combination;
    // Trimmed as the toolkit trims, so every Unicode blank around a name counts.
    const QString text = QString::fromStdString(_word);
    // "閃光 + + abc+閃光" splits into four pieces: the blank one is dropped, "abc" sets names_unknown,
    // and effects holds flash twice.
    for (const QString& piece : text.split(QLatin1Char('+'))) {
        const QByteArray name = piece.trimmed().toUtf8();
        // The view points into name's bytes, so name must stay alive and unchanged while it is
        // used.
        const std::string_view view(name.constData(), std::size_t(name.size()));
        if (view.empty() || view == NO_EFFECT) continue;
        if (auto effect = effect_from_word(view))
            combination.effects.push_back(*effect);
        else
            combination.names_unknown = true;
    }
    return combination;
}

// Compares the raw text without trimming: " 無 " is not none here, although combination finds no
// names in it.
bool EffectText::is_none() const { return _word == NO_EFFECT; }

const std::vector<EffectText>& offered_effect_texts() {
    using E = Effect;
    // Built once, at the first call, so the returned reference stays valid for later callers. The
    // empty braces of the first entry pick the default constructor, which gives "無".
    static const std::vector<EffectText> texts = {
        {},
        {E::flash},
        {E::shake},
        {E::confetti},
        {E::pulse},
        {E::zoom_in},
        {E::zoom_out},
        {E::rotate},
        {E::fade},
        {E::color_border},
        {E::flash, E::confetti},
        {E::pulse, E::confetti},
        {E::flash, E::pulse},
        {E::shake, E::flash},
        {E::shake, E::confetti},
        {E::flash, E::shake, E::confetti},
        {E::flash, E::shake, E::confetti, E::pulse},
        {E::zoom_in, E::flash},
        {E::zoom_in, E::confetti},
        {E::zoom_out, E::pulse},
        {E::rotate, E::color_border},
        {E::fade, E::pulse},
        {E::zoom_in, E::rotate, E::confetti},
        {E::zoom_in, E::color_border, E::confetti},
    };
    return texts;
}

}  // namespace lumetta
