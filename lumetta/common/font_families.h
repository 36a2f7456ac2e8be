#pragma once
// The families Chinese text is set in, in this order: Microsoft JhengHei UI where it exists,
// else the Traditional Chinese Noto, named (without it the fallback may pick Japanese glyph
// forms), then the colour emoji font. Named last so that emoji the first two lack come from
// it: left to the system's fallback, a symbol such as ☺ comes from a monochrome font first.
#include <QStringList>
#include <array>

namespace lumetta {

inline constexpr const char* JHENGHEI_FAMILY = "Microsoft JhengHei UI";
inline constexpr const char* NOTO_TC_FAMILY = "Noto Sans CJK TC";
inline constexpr const char* COLOR_EMOJI_FAMILY = "Noto Color Emoji";
inline constexpr std::array<const char*, 3> TEXT_FAMILIES{JHENGHEI_FAMILY, NOTO_TC_FAMILY, COLOR_EMOJI_FAMILY};

inline QStringList text_families() {
    QStringList families;
    for (const char* family : TEXT_FAMILIES) families << QString::fromLatin1(family);
    return families;
}

}  // namespace lumetta
