/*
 * Turns a card size into its settings word or its label, and finds the size for a word by
 * comparing it with card_size_word of each entry in CARD_SIZES, so both directions share one
 * spelling.
 */
#include "show/card_size.h"

namespace lumetta {

std::string_view card_size_word(CardSize size) {
    switch (size) {
        case CardSize::large:
            return "large";
        case CardSize::medium:
            return "medium";
        case CardSize::small:
            return "small";
    }
    // Reached only by a value outside the enum.
    return "medium";
}

QString card_size_label(CardSize size) {
    switch (size) {
        case CardSize::large:
            return QStringLiteral("大");
        case CardSize::medium:
            return QStringLiteral("中");
        case CardSize::small:
            return QStringLiteral("小");
    }
    return QStringLiteral("中");
}

std::optional<CardSize> card_size_from_word(std::string_view word) {
    for (CardSize size : CARD_SIZES)
        if (card_size_word(size) == word) return size;
    return std::nullopt;
}

}  // namespace lumetta
