// The caption fitting rule with a fixed-width stand-in for the font: size, room and line
// breaks, and text that tries to make it work without end.
#include <QtTest>

#include "caption_cases.h"
#include "show/caption_fit.h"

using namespace lumetta;
using namespace lumetta::stage;
using lumetta::test::caption_cases;
using lumetta::test::fixed_measurer;
using lumetta::test::fixed_width;

namespace {

QStringList lines_of(const QString& text, std::initializer_list<int> counts) {
    QStringList lines;
    for (int n : counts) lines << text.repeated(n);
    return lines;
}

}  // namespace

class CaptionFitTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void room() {
        const QSize stage(960, 540);
        QCOMPARE(caption_space(CaptionPosition::middle, stage), QSizeF(860, 2 * (270 - CAPTION_EDGE_MARGIN)));
        // Top and bottom sit as far from their edge: the same room.
        const QSizeF top = caption_space(CaptionPosition::top, stage);
        QCOMPARE(top.width(), 860.0);
        QVERIFY(std::abs(top.height() - 2 * (0.18 * 540 - CAPTION_EDGE_MARGIN)) < 1e-9);
        QVERIFY(std::abs(caption_space(CaptionPosition::bottom, stage).height() - top.height()) < 1e-9);
        // A stage too small for the margin leaves no room, never less.
        QCOMPARE(caption_space(CaptionPosition::top, QSize(250, 20)), QSizeF(200, 0));
    }

    void fit_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("points");
        QTest::addColumn<QSizeF>("space");
        QTest::addColumn<int>("fitted");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<bool>("cut");
        const QString zi = QStringLiteral("字");
        const QString party = QStringLiteral("🎉");
        const std::map<QString, std::tuple<int, QStringList, bool>> expected{
            {"fits as it is", {20, {"你好"}, false}},
            {"too wide: smaller", {20, {"一二三四五六七八九十"}, false}},
            {"CJK wraps between characters", {20, {"一二三四五六", "七八九十"}, false}},
            {"no character alone on the last line", {20, {"一二三四五", "六七"}, false}},
            {"closing punctuation stays with its character", {20, {"一二三四五", "六。"}, false}},
            {"opening punctuation stays with what follows", {20, {"一二三四五", "「六」"}, false}},
            {"Latin wraps at spaces", {20, {"the quick", "brown fox", "jumps"}, false}},
            {"a word too wide alone is broken", {20, {"a", "supercalif", "ragilisti", "c b"}, false}},
            {"CJK and Latin mixed", {20, {"紅字 RED", "CAPTION 置中"}, false}},
            {"newlines start lines", {20, {"上", "", "下"}, false}},
            // 29 points: 29 to a line, three lines of 58 px in 174.4; at 30 only two fit.
            {"near the top edge: less room", {29, lines_of(zi, {29, 29, 2}), false}},
            {"in the middle: room enough", {40, lines_of(zi, {21, 21, 18}), false}},
            {"near the bottom edge: less room", {29, lines_of(zi, {29, 29, 2}), false}},
            // Four lines of 16 at the smallest size; the last makes room for the mark.
            {"too long at the smallest size: cut",
             {CAPTION_FIT_MIN_POINTS, lines_of(zi, {16, 16, 16}) << zi.repeated(15) + "…", true}},
            {"emoji run broken between emoji", {20, lines_of(party, {10, 10, 10, 10, 10}), false}},
            {"spaces at a break are dropped", {20, {"  lead", "and", "trail"}, false}},
            {"no-break spaces hold words together", {20, {"aa\u00A0bb", "cc"}, false}},
        };
        for (const auto& c : caption_cases()) {
            const auto found = expected.find(QString::fromUtf8(c.name));
            QVERIFY2(found != expected.end(), c.name);
            const auto& [fitted, lines, cut] = found->second;
            QTest::newRow(c.name) << c.text << c.points << c.space << fitted << lines << cut;
        }
        QCOMPARE(expected.size(), caption_cases().size());
    }
    void fit() {
        QFETCH(QString, text);
        QFETCH(int, points);
        QFETCH(QSizeF, space);
        QFETCH(int, fitted);
        QFETCH(QStringList, lines);
        QFETCH(bool, cut);
        const CaptionFit fit = fit_caption(text, points, space, fixed_measurer());
        QCOMPARE(fit.lines, lines);
        QCOMPARE(fit.points, fitted);
        QCOMPARE(fit.cut, cut);
    }

    // Whatever the text, the work is bounded and so is what is drawn: within the room, at most
    // the line limit, and the cut says so.
    void hostile_text_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("within");  // every line within the room (not so for one character wider than it)
        const qsizetype huge = 100000;
        QTest::newRow("100 000 CJK characters") << QStringLiteral("字").repeated(huge) << true;
        QTest::newRow("one huge word") << QString(huge, QLatin1Char('a')) << true;
        QTest::newRow("only newlines") << QString(huge, QLatin1Char('\n')) << true;
        QTest::newRow("only spaces") << QString(huge, QLatin1Char(' ')) << true;
        QTest::newRow("emoji joined into families")
            << QStringLiteral("👨‍👩‍👧‍👦").repeated(huge / 11) << true;
        // The stand-in measures every mark; a font stacks them over the one character.
        QTest::newRow("one character under 10 000 marks")
            << QStringLiteral("e") + QString(10000, QChar(0x301)) << false;
        QTest::newRow("a cut between the halves of a pair")
            << QString(CAPTION_MAX_CHARACTERS - 1, QLatin1Char('x')) + QStringLiteral("🎉") << true;
    }
    void hostile_text() {
        QFETCH(QString, text);
        QFETCH(bool, within);
        const QSizeF space(860, 174.4);
        int calls = 0;
        const CaptionMeasurer counted{[&calls](const QString& t, int points) {
                                          ++calls;
                                          return fixed_width(t, points);
                                      },
                                      [](int points) { return 2.0 * points; }};
        const CaptionFit fit = fit_caption(text, 52, space, counted);
        QVERIFY(fit.cut);
        QVERIFY(fit.lines.last().endsWith(QStringLiteral("…")));
        QVERIFY(fit.lines.size() <= std::max(1, int(space.height() / (2.0 * fit.points))));
        QVERIFY(fit.lines.join(QString()).isValidUtf16());
        if (within)
            for (const QString& line : fit.lines)
                QVERIFY2(fixed_width(line, fit.points) <= space.width(), qPrintable(line));
        // About one measure per character at each of the sizes tried, never one per pair.
        QVERIFY2(calls < 40 * CAPTION_MAX_CHARACTERS, qPrintable(QString::number(calls)));
    }

    // A font that measures nothing (no width, no height) still ends, within the line bound.
    void measurer_that_measures_nothing() {
        const CaptionMeasurer nothing{[](const QString&, int) { return std::nan(""); }, [](int) { return 0.0; }};
        const CaptionFit fit = fit_caption(QString(100000, QLatin1Char('\n')), 52, {860, 174.4}, nothing);
        QCOMPARE(fit.lines.size(), qsizetype(CAPTION_MAX_LINES));
        QVERIFY(fit.cut);
        const CaptionFit one = fit_caption(QStringLiteral("字").repeated(100000), 52, {860, 174.4}, nothing);
        QCOMPARE(one.lines.size(), qsizetype(1));
        QCOMPARE(one.points, 52);
    }

    void the_page_gets_the_same_figures() {
        const QJsonObject figures = QJsonDocument::fromJson(QByteArray::fromStdString(caption_layout_json())).object();
        QCOMPARE(figures.value("fit_min_points").toInt(), CAPTION_FIT_MIN_POINTS);
        QCOMPARE(figures.value("edge_margin").toInt(), CAPTION_EDGE_MARGIN);
        QCOMPARE(figures.value("y").toObject().value("top").toDouble(), CAPTION_TOP_Y);
        QCOMPARE(figures.value("ellipsis").toString(), QStringLiteral("…"));
        QCOMPARE(figures.value("families").toArray().last().toString(), QStringLiteral("Noto Color Emoji"));
    }
};

QTEST_GUILESS_MAIN(CaptionFitTest)
#include "test_caption_fit.moc"
