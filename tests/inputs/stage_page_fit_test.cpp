// The overlay page sets a caption by the stage's own rule: its script, given the same
// fixed-width stand-in for a font, fits each case as caption_fit does (size, lines, cut),
// hostile text included. Needs Chromium.
#include "../e2e/devtools_browser.h"
#include "caption_cases.h"
#include "inputs/stage_page.h"
#include "show/caption_fit.h"
#include "x_server.h"

#include <QJsonArray>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

using namespace lumetta;
using namespace lumetta::stage;

namespace {

// QJsonDocument takes an array or object at its top level, so the text is wrapped in a one-element
// array and the brackets are cut off again: ["a\nb"] becomes "a\nb". The JSON escaping lets
// quotes, backslashes and line breaks pass into the evaluated script as data.
QString js(const QString& text) {
    return QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
}

// The same stand-in in the page: a code point is `points` wide, a line twice that high.
const QString FIXED = QStringLiteral("{width: (t, p) => [...t].length * p, lineHeight: (p) => 2 * p}");

}  // namespace

class StagePageFitTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    DevToolsBrowser browser;

private Q_SLOTS:
    // Writes the page to disk and loads it once; the data rows then share that browser page, so
    // fitCaption must give the same answer whatever was fitted before.
    void initTestCase() {
        QVERIFY(dir.isValid());
        QFile page(dir.filePath("stage.html"));
        QVERIFY(page.open(QIODevice::WriteOnly));
        const std::string html = render_stage_page("token");
        QVERIFY(page.write(html.data(), qint64(html.size())) == qint64(html.size()));
        // Closing flushes QFile's buffer; the browser could otherwise load a truncated page.
        page.close();
        const QString started = browser.start();
        QVERIFY2(started.isEmpty(), qPrintable(started));
        const QJsonObject opened = browser.open(QUrl::fromLocalFile(page.fileName()).toString());
        QVERIFY2(!opened.contains("error"), qPrintable(opened.value("error").toString()));
        // Stops here if the page's script failed to define the function, before each row fails for
        // the same reason.
        QCOMPARE(browser.eval("typeof fitCaption").toString(), QStringLiteral("function"));
    }

    void same_fit_as_the_stage_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("points");
        QTest::addColumn<QSizeF>("space");
        for (const auto& c : lumetta::test::caption_cases()) QTest::newRow(c.name) << c.text << c.points << c.space;
        const QSizeF stage = caption_space(CaptionPosition::bottom, QSize(1920, 1080));
        // Three UTF-16 units repeated 33334 times give 100 002.
        QTest::newRow("100 000 characters") << QStringLiteral("字幕 ").repeated(33334) << 160 << stage;
        QTest::newRow("only newlines") << QString(100000, QLatin1Char('\n')) << 52 << stage;
        // The emoji takes two UTF-16 units, so its first half is unit number
        // CAPTION_MAX_CHARACTERS and its second half lies just past the limit.
        QTest::newRow("a cut between the halves of a pair")
            << QString(CAPTION_MAX_CHARACTERS - 1, QLatin1Char('x')) + QStringLiteral("🎉") << 52 << stage;
        QTest::newRow("tabs and odd line ends") << QStringLiteral("a\tb\r\nc\u2028d\re\u00A0f") << 52 << stage;
        QTest::newRow("no room at all") << QStringLiteral("字幕") << 52 << QSizeF(200, 0);
    }
    // Fits the text in C++ first, then in the page with the same numbers and an equivalent
    // measurer, and compares the results. QString::number writes a double with six significant
    // digits, so a space needing more would reach the page rounded.
    void same_fit_as_the_stage() {
        QFETCH(QString, text);
        QFETCH(int, points);
        QFETCH(QSizeF, space);
        const CaptionFit stage = fit_caption(text, points, space, lumetta::test::fixed_measurer());
        const QJsonValue answer =
            browser.eval(QStringLiteral("JSON.stringify(fitCaption(%1, %2, %3, %4, %5))")
                             .arg(js(text), QString::number(points), QString::number(space.width()),
                                  QString::number(space.height()), FIXED));
        const QJsonObject page = QJsonDocument::fromJson(answer.toString().toUtf8()).object();
        // A script error or a non-JSON answer parses to an empty object. Checked first, so that
        // the raw answer is printed instead of a mismatch against default values.
        QVERIFY2(!page.isEmpty(), qPrintable(answer.toString()));
        QStringList lines;
        for (const QJsonValue& line : page.value("lines").toArray()) lines << line.toString();
        QCOMPARE(lines, stage.lines);
        QCOMPARE(page.value("points").toInt(), stage.points);
        QCOMPARE(page.value("cut").toBool(), stage.cut);
    }
};

int main(int argc, char* argv[]) {
    // This check comes before the application and the test object are made, which is why main is
    // written out here instead of generated by a QTEST macro.
    if (QStandardPaths::findExecutable("chromium").isEmpty()) return lumetta::testing::skip_run("needs Chromium");
    QTEST_QAPP_SETUP(QCoreApplication)
    StagePageFitTest tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}
#include "stage_page_fit_test.moc"
