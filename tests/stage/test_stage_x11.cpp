// The stage window on a real X server with a window manager: title, stacking, full screen,
// geometry restore and the pixels a window capture would see.
#include <QtTest>
#include <QGuiApplication>
#include <QFontMetricsF>
#include <QGraphicsTextItem>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QWidget>

#include "show/caption_fit.h"
#include "stage/stage_window.h"
#include "stage_fixtures.h"
#include "x_server.h"

using namespace lumetta;
using namespace lumetta::test;

namespace {
// An effect text as a cue's file holds it.
EffectText fx(const QString& text) { return EffectText::from_word(text.toStdString()); }
}  // namespace

namespace {

// Runs the xprop tool against the window's X id and returns what it prints, so a test sees the
// property as the server holds it, not as Qt remembers it. Each call starts a new process.
QString xprop(QWidget* window, const char* property) {
    QProcess p;
    p.start(QStringLiteral("xprop"), {"-id", QString::number(window->winId()), property});
    // False on a timeout and also when the tool could not be started; both give an empty string.
    if (!p.waitForFinished(5000)) {
        p.kill();
        p.waitForFinished(1000);
        return {};
    }
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Where anything but the stage's green shows.
QRect ink_box(const QImage& shot) {
    // Starts null, and uniting a null rectangle with a pixel gives just that pixel. Ink at (3, 4)
    // and (10, 6) gives x 3, y 4, 8 wide and 3 high. A wholly green shot leaves it null, which
    // isEmpty() reports as true.
    QRect box;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            if (shot.pixel(x, y) != qRgb(0, 255, 0)) box |= QRect(x, y, 1, 1);
    return box;
}

// Grabs from window id 0, the whole screen, and cuts out the window's rectangle, so the pixels are
// those really displayed there. RGB32 makes each pixel opaque, which the exact comparison with
// qRgb() in ink_box() needs.
QImage screenshot(QWidget* window) {
    const QRect r = window->geometry();
    return window->screen()
        ->grabWindow(0, r.x(), r.y(), r.width(), r.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

}  // namespace

// Qt Test runs initTestCase() once, then init() and cleanup() around each test slot, so every test
// gets a new stage and no mode, caption or geometry carries over.
class StageX11Test : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    std::unique_ptr<QWidget> root;
    // Never deleted here: cleanup() destroys root, which was passed to the constructor, and then
    // only clears this pointer.
    StageWindow* stage = nullptr;

    void show_and_wait() {
        stage->show();
        // X maps windows asynchronously, so properties and pixels are read only after the window
        // is exposed.
        QVERIFY(QTest::qWaitForWindowExposed(stage->window()));
    }

private Q_SLOTS:
    void initTestCase() {
        // winId() is an X window id, as xprop needs, only on the xcb platform.
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        QVERIFY(dir.isValid());
    }
    void init() {
        root = std::make_unique<QWidget>();
        stage = new StageWindow(root.get());
    }
    void cleanup() {
        root.reset();
        stage = nullptr;
    }

    void title_place_and_stacking() {
        show_and_wait();
        QVERIFY(xprop(stage->window(), "_NET_WM_NAME").contains(QStringLiteral("Lumetta｜舞台輸出")));
        // The window manager updates the state in its own time, so the check is retried, with a
        // fresh xprop run on each try.
        QTRY_VERIFY(xprop(stage->window(), "_NET_WM_STATE").contains(QStringLiteral("_NET_WM_STATE_ABOVE")));
        QTRY_COMPARE(stage->window()->geometry(), QRect(850, 160, 960, 540));
        stage->set_topmost(false);
        QTRY_VERIFY(!xprop(stage->window(), "_NET_WM_STATE").contains(QStringLiteral("_NET_WM_STATE_ABOVE")));
        // Qt hides a widget when its window flags change, so a switch made that way has to show
        // the window again.
        QVERIFY(stage->window()->isVisible());
        stage->set_topmost(true);
        QTRY_VERIFY(xprop(stage->window(), "_NET_WM_STATE").contains(QStringLiteral("_NET_WM_STATE_ABOVE")));
    }

    void fullscreen_restores_exact_geometry() {
        show_and_wait();
        // Differs from the opening geometry in both place and size, so going back to the default
        // cannot pass for a restore.
        stage->window()->setGeometry(400, 300, 800, 450);
        QTRY_COMPARE(stage->window()->geometry(), QRect(400, 300, 800, 450));
        stage->set_fullscreen(true);
        // The repeated call must not store the full-screen rectangle as the geometry to go back
        // to.
        stage->set_fullscreen(true);
        QTRY_COMPARE(stage->window()->geometry(), stage->window()->screen()->geometry());
        QTRY_VERIFY(xprop(stage->window(), "_NET_WM_STATE").contains(QStringLiteral("_NET_WM_STATE_FULLSCREEN")));
        QTest::qWait(200);
        stage->set_fullscreen(false);
        QTRY_COMPARE(stage->window()->geometry(), QRect(400, 300, 800, 450));
        QTest::qWait(300);  // the window manager has had its say
        // The retried comparison stops at the first match; this single one catches a later move by
        // the window manager.
        QCOMPARE(stage->window()->geometry(), QRect(400, 300, 800, 450));
        QVERIFY(!xprop(stage->window(), "_NET_WM_STATE").contains(QStringLiteral("_NET_WM_STATE_FULLSCREEN")));
    }

    void background_pixels_are_pure_green() {
        show_and_wait();
        QTRY_VERIFY_WITH_TIMEOUT(screenshot(stage->window()).pixelColor(5, 5) == QColor(0, 255, 0), 5000);
        // One shot serves all five points, the corners two pixels in and the centre, so they come
        // from the same frame.
        const QImage shot = screenshot(stage->window());
        for (QPoint p : {QPoint(2, 2), QPoint(shot.width() - 3, 2), QPoint(2, shot.height() - 3),
                         QPoint(shot.width() - 3, shot.height() - 3), QPoint(shot.width() / 2, shot.height() / 2)})
            QCOMPARE(shot.pixelColor(p), QColor(0, 255, 0));
        stage->set_mode(StageMode::black);
        QTRY_COMPARE(screenshot(stage->window()).pixelColor(5, 5), QColor(0, 0, 0));
        stage->set_mode(StageMode::transparent);  // no colour key here: green
        QTRY_COMPARE(screenshot(stage->window()).pixelColor(5, 5), QColor(0, 255, 0));
    }

    void image_and_caption_on_screen() {
        show_and_wait();
        const QString path = dir.filePath(QStringLiteral("wide.png"));
        QVERIFY(write_image(path, QSize(100, 50), QColor(200, 30, 60)));
        QCOMPARE(stage->display_image(path, 60000), std::nullopt);
        stage->display_text(QStringLiteral("字幕測試"), 60000, QStringLiteral("#FFFFFF"), 40, CaptionPosition::top);
        // Row 400 is inside the image, which covers rows 30 to 509, and well below the top
        // caption.
        QTRY_VERIFY_WITH_TIMEOUT(screenshot(stage->window()).pixelColor(480, 400) == QColor(200, 30, 60), 5000);
        const QImage shot = screenshot(stage->window());
        // Fitted 960 × 480, centred: green bands of 30 pixels above and below.
        QCOMPARE(shot.pixelColor(480, 10), QColor(0, 255, 0));
        QCOMPARE(shot.pixelColor(480, 35), QColor(200, 30, 60));
        QCOMPARE(shot.pixelColor(480, 529), QColor(0, 255, 0));
        // Some white caption pixels around 0.18 of the height.
        int white = 0;
        // On a stage 540 high, 0.18 is about row 97, inside this band. Only pure white counts, so
        // blended glyph edges add nothing.
        for (int y = 60; y < 140; ++y)
            for (int x = 300; x < 660; ++x) white += shot.pixelColor(x, y) == QColor(255, 255, 255);
        QVERIFY(white > 50);
    }

    // A caption far too large for the stage is drawn smaller and wrapped: every pixel of it,
    // shadow too, stays inside the window, clear of the edge near its place.
    void long_caption_stays_inside() {
        show_and_wait();
        QTRY_COMPARE(stage->window()->geometry(), QRect(850, 160, 960, 540));
        const QString text = QStringLiteral(
            "歡迎大家來到今天的直播，我們一起玩遊戲，記得按讚訂閱分享，感謝每一位觀眾的支持與陪伴，下次見！");
        const QColor pink(255, 0, 255);
        stage->display_text(text, 60000, pink.name(), 120, CaptionPosition::bottom);
        // Until the green background is painted, ink_box() would take the bare window for ink.
        QTRY_VERIFY_WITH_TIMEOUT(screenshot(stage->window()).pixelColor(2, 2) == QColor(0, 255, 0), 5000);
        QImage shot;
        QRect ink;
        // Each try takes a new shot and measures it, and the last operand decides. The outer
        // parentheses keep the commas from splitting the macro's arguments, and shot and ink stay
        // a matching pair for the checks below.
        QTRY_VERIFY_WITH_TIMEOUT((shot = screenshot(stage->window()), ink = ink_box(shot), !ink.isEmpty()), 5000);
        if (const QString dir = qEnvironmentVariable("LUMETTA_SHOTS_DIR"); !dir.isEmpty())
            shot.save(dir + "/long-caption-stage.png");
        qInfo("caption ink %d,%d %dx%d on %dx%d", ink.x(), ink.y(), ink.width(), ink.height(), shot.width(),
              shot.height());
        QVERIFY(ink.left() >= stage::CAPTION_SIDE_MARGIN / 2);
        QVERIFY(ink.right() < shot.width() - stage::CAPTION_SIDE_MARGIN / 2);
        // The shadow may reach into the edge margin, but by no more than its own offset.
        QVERIFY(ink.bottom() < shot.height() - (stage::CAPTION_EDGE_MARGIN - stage::CAPTION_SHADOW_OFFSET));
        // Lines at 0.82 of the height keep as far from it above as below.
        const double y = 0.82 * shot.height();
        // With a height of 540, y is 442.8 and 97.2 remain below it, so the ink may start no
        // higher than 345.6.
        QVERIFY(ink.top() >= y - (shot.height() - y));
        // Smaller than asked, and wrapped: taller than one line of the size it is drawn at.
        const auto* front =
            static_cast<QGraphicsTextItem*>(stage->items_with_tag(QStringLiteral("text_foreground")).at(0));
        QVERIFY(front->font().pointSize() < 120);
        // A single line would stay near one font height; the factor 1.5 leaves room for the
        // shadow, yet two lines pass it.
        QVERIFY(ink.height() > 1.5 * QFontMetricsF(front->font()).height());
    }

    void shake_returns_to_its_place() {
        show_and_wait();
        QTRY_COMPARE(stage->window()->geometry(), QRect(850, 160, 960, 540));
        stage->play_effect(fx(QStringLiteral("震動")), 0, QStringLiteral("#FFFFFF"));
        // The place is compared only once no effect timer is pending, so a moment in mid-shake
        // cannot count as the return.
        QTRY_VERIFY_WITH_TIMEOUT(stage->pending_effect_timers() == 0, 5000);
        QTRY_COMPARE(stage->window()->geometry(), QRect(850, 160, 960, 540));
    }

    void close_box_only_hides() {
        show_and_wait();
        // close() returns false when the window refuses the close event; showing it again below
        // proves that the same stage is still usable.
        QVERIFY(!stage->window()->close());
        QTRY_VERIFY(!stage->window()->isVisible());
        show_and_wait();
        QVERIFY(stage->window()->isVisible());
    }
};

LUMETTA_X11_TEST_MAIN(StageX11Test)
#include "test_stage_x11.moc"
