#pragma once
// Captions for the fitting rule, set by a fixed-width stand-in for a font: every code point
// is `points` pixels wide and a line is twice that high. The rule's own check and the overlay
// page's (which runs the same cases through its script) share them.
#include <QSizeF>
#include <QString>
#include <vector>

#include "show/caption_fit.h"

namespace lumetta::test {

inline double fixed_width(const QString& text, int points) { return double(text.toUcs4().size()) * points; }

inline stage::CaptionMeasurer fixed_measurer() {
    return {[](const QString& text, int points) { return fixed_width(text, points); },
            [](int points) { return 2.0 * points; }};
}

struct CaptionCase {
    const char* name;
    QString text;
    int points;
    QSizeF space;
};

inline std::vector<CaptionCase> caption_cases() {
    const QString ten = QStringLiteral("一二三四五六七八九十");
    const QString zi = QStringLiteral("字");
    const QSize stage(960, 540);
    return {
        {"fits as it is", QStringLiteral("你好"), 20, {200, 100}},
        {"too wide: smaller", ten, 40, {200, 80}},
        {"CJK wraps between characters", ten, 20, {120, 200}},
        {"no character alone on the last line", QStringLiteral("一二三四五六七"), 20, {120, 200}},
        {"closing punctuation stays with its character", QStringLiteral("一二三四五六。"), 20, {120, 200}},
        {"opening punctuation stays with what follows", QStringLiteral("一二三四五「六」"), 20, {120, 200}},
        {"Latin wraps at spaces", QStringLiteral("the quick brown fox jumps"), 20, {200, 400}},
        {"a word too wide alone is broken", QStringLiteral("a supercalifragilistic b"), 20, {200, 400}},
        {"CJK and Latin mixed", QStringLiteral("紅字 RED CAPTION 置中"), 20, {200, 400}},
        {"newlines start lines", QStringLiteral("上\n\n下"), 20, {200, 400}},
        {"near the top edge: less room", zi.repeated(60), 40, stage::caption_space(CaptionPosition::top, stage)},
        {"in the middle: room enough", zi.repeated(60), 40, stage::caption_space(CaptionPosition::middle, stage)},
        {"near the bottom edge: less room", zi.repeated(60), 40, stage::caption_space(CaptionPosition::bottom, stage)},
        {"too long at the smallest size: cut", zi.repeated(500), 40, {200, 100}},
        {"emoji run broken between emoji", QStringLiteral("🎉").repeated(50), 20, {200, 400}},
        {"spaces at a break are dropped", QStringLiteral("  lead   and   trail  "), 20, {200, 400}},
        {"no-break spaces hold words together", QStringLiteral("aa\u00A0bb cc"), 20, {120, 400}},
    };
}

}  // namespace lumetta::test
