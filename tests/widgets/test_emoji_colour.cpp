// Emoji in a caption on the stage and in a cue card's name are drawn in colour, from the
// colour emoji font, also where a monochrome font has the character too (☺ is in DejaVu
// Sans, which the system's fallback would pick first). Read from the screen of a real X
// server; skipped where the colour emoji font is not installed.
#include <QtTest>
#include <QFontDatabase>
#include <QGraphicsItem>
#include <QScreen>
#include <QWidget>

#include "common/font_families.h"
#include "stage/stage_window.h"
#include "ui/cue_card.h"
#include "x_server.h"

using namespace lumetta;

namespace {

QImage screen_pixels(QWidget* window) {
    const QRect r = window->geometry();
    return window->screen()
        ->grabWindow(0, r.x(), r.y(), r.width(), r.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

// Pixels of strong colour: neither grey, nor dark, as no black, white or grey text has.
int coloured_pixels(const QImage& image, const QRect& area) {
    int n = 0;
    const QRect inside = area & image.rect();
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            n += c.hsvSaturationF() > 0.4 && c.valueF() > 0.35;
        }
    return n;
}

constexpr int ENOUGH = 40;  // a drawn emoji has hundreds at these sizes

void keep(const QImage& image, const QString& name) {
    if (const QString dir = qEnvironmentVariable("LUMETTA_SHOTS_DIR"); !dir.isEmpty())
        image.save(dir + "/" + name + ".png");
}

}  // namespace

class EmojiColourTest : public QObject {
    Q_OBJECT

    void rows() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("coloured");
        QTest::newRow("party popper") << QStringLiteral("🎉") << true;
        QTest::newRow("smiling face, also in monochrome fonts") << QStringLiteral("☺") << true;
        QTest::newRow("emoji among words") << QStringLiteral("掌聲 👏 Thanks") << true;
        QTest::newRow("no emoji") << QStringLiteral("掌聲 Thanks") << false;
    }

private Q_SLOTS:
    void stage_caption_data() { rows(); }
    void stage_caption() {
        QFETCH(QString, text);
        QFETCH(bool, coloured);
        QWidget root;
        StageWindow stage(&root);
        stage.set_mode(StageMode::black);
        stage.display_text(text, 60000, QStringLiteral("#FFFFFF"), 80, CaptionPosition::middle);
        QVERIFY(QTest::qWaitForWindowExposed(stage.window()));
        const auto items = stage.items_with_tag(QStringLiteral("text_foreground"));
        QCOMPARE(items.size(), size_t(1));
        const QRect area = items.front()->sceneBoundingRect().toAlignedRect();
        // Once the caption is on the screen: something on the black where it is.
        const auto drawn = [&area](const QImage& image) {
            for (int y = area.top(); y <= area.bottom(); ++y)
                for (int x = area.left(); x <= area.right(); ++x)
                    if (image.valid(x, y) && image.pixel(x, y) != qRgb(0, 0, 0)) return true;
            return false;
        };
        QImage shot;
        QTRY_VERIFY_WITH_TIMEOUT((shot = screen_pixels(stage.window()), drawn(shot)), 5000);
        QTest::qWait(100);
        shot = screen_pixels(stage.window());
        keep(shot, QStringLiteral("emoji-stage-%1").arg(QTest::currentDataTag()).replace(' ', '-'));
        const int n = coloured_pixels(shot, area);
        qInfo("%d coloured pixels in the caption", n);
        QCOMPARE(n >= ENOUGH, coloured);
        if (!coloured) QCOMPARE(n, 0);
    }

    void card_name_data() { rows(); }
    void card_name() {
        QFETCH(QString, text);
        QFETCH(bool, coloured);
        CueCard card({QStringLiteral("F1"), text, QStringLiteral("音效"), QColor("#7C5CFC"), {}, {}}, nullptr);
        card.setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        card.setGeometry(20, 20, 260, card.sizeHint().height());
        card.show();
        QVERIFY(QTest::qWaitForWindowExposed(&card));
        QTest::qWait(100);
        QImage shot;
        QTRY_VERIFY_WITH_TIMEOUT((shot = screen_pixels(&card), coloured_pixels(shot, card.play_rect()) > 0), 5000);
        keep(shot, QStringLiteral("emoji-card-%1").arg(QTest::currentDataTag()).replace(' ', '-'));
        const int n = coloured_pixels(shot, card.name_rect());
        qInfo("%d coloured pixels in the name", n);
        QCOMPARE(n >= ENOUGH, coloured);
        if (!coloured) QCOMPARE(n, 0);
    }
};

int main(int argc, char* argv[]) {
    if (!lumetta::testing::x_server_answers()) return lumetta::testing::skip_run("no X server at DISPLAY");
    QTEST_MAIN_SETUP()
    if (!QFontDatabase::families().contains(QString::fromLatin1(COLOR_EMOJI_FAMILY)))
        return lumetta::testing::skip_run("the colour emoji font is not installed (fonts-noto-color-emoji)");
    EmojiColourTest tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}
#include "test_emoji_colour.moc"
