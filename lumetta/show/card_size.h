#pragma once
// How large the board draws its cards: the words of the setting "card_size" and the labels
// of the board's choice. The board fits more columns of smaller cards into the same width.
#include <QString>
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace lumetta {

enum class CardSize : std::uint8_t { large, medium, small };
// In the order the board offers them: 大, 中, 小.
inline constexpr std::array<CardSize, 3> CARD_SIZES{CardSize::large, CardSize::medium, CardSize::small};
// As the settings hold it: "large", "medium", "small".
std::string_view card_size_word(CardSize size);
// As the board shows it: "大", "中", "小".
QString card_size_label(CardSize size);
// Exact words only; nothing for any other text.
std::optional<CardSize> card_size_from_word(std::string_view word);

}  // namespace lumetta
