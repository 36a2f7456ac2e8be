// The transparent stage under a compositing manager (xcompmgr) on the tests' X server: the
// window's own pixels, alpha included, as a compositor or a window capture reads them, and the
// stage following the manager as it starts and stops.
#include <QtTest>
#include <QGraphicsItem>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QWidget>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <sys/prctl.h>

#include <csignal>

#include "stage/stage_window.h"
#include "stage_fixtures.h"
#include "x_server.h"

using namespace lumetta;
using namespace lumetta::test;

Q_DECLARE_METATYPE(CaptionPosition)
Q_DECLARE_METATYPE(StageMode)

namespace {

constexpr QRgb GREEN = 0xFF00FF00;

// A failed request (a window not viewable yet) is noted, not fatal as Xlib's own handler
// would make it.
bool x_request_failed = false;
int note_x_error(Display*, XErrorEvent*) {
    x_request_failed = true;
    return 0;
}

Atom compositor_atom(Display* display) {
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(DefaultScreen(display));
    return XInternAtom(display, name.constData(), False);
}

// The test's own connection: what it reads never passes through the toolkit.
struct XConnection {
    Display* display = XOpenDisplay(nullptr);
    XConnection() {
        if (display) XSetErrorHandler(note_x_error);
    }
    ~XConnection() {
        if (display) XCloseDisplay(display);
    }
    bool compositor_running() const { return XGetSelectionOwner(display, compositor_atom(display)) != None; }
    int depth(WId window) const {
        XWindowAttributes attributes;
        x_request_failed = false;
        if (!XGetWindowAttributes(display, Window(window), &attributes) || x_request_failed) return 0;
        return attributes.depth;
    }
    // The window's own pixels; from a 32-bit window with their alpha (premultiplied, as
    // the window holds them). Null when they cannot be read.
    QImage pixels(WId window) const {
        XWindowAttributes attributes;
        x_request_failed = false;
        if (!XGetWindowAttributes(display, Window(window), &attributes) || x_request_failed) return {};
        XImage* image =
            XGetImage(display, Window(window), 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
        XSync(display, False);
        if (!image || x_request_failed) {
            if (image) XDestroyImage(image);
            return {};
        }
        const bool alpha = attributes.depth == 32;
        QImage out(attributes.width, attributes.height,
                   alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
        for (int y = 0; y < out.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
            for (int x = 0; x < out.width(); ++x) {
                const auto pixel = QRgb(XGetPixel(image, x, y));
                line[x] = alpha ? pixel : (pixel | 0xFF000000u);
            }
        }
        XDestroyImage(image);
        return out;
    }
};

// Every pixel outside `keep` has exactly this value.
bool all_outside(const QImage& image, const QRect& keep, QRgb value) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (!keep.contains(x, y) && image.pixel(x, y) != value) return false;
    return true;
}

}  // namespace

class StageAlphaTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    XConnection x;
    QProcess compositor;
    std::unique_ptr<QWidget> root;
    StageWindow* stage = nullptr;

    // Started, and waited for until it owns the screen's selection.
    void start_compositor() {
        compositor.setStandardOutputFile(QProcess::nullDevice());
        compositor.setStandardErrorFile(QProcess::nullDevice());
        // Left running by a test killed at its time-out, it would change every later test
        // on this display.
        compositor.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        compositor.start(QStandardPaths::findExecutable(QStringLiteral("xcompmgr")), {});
        QVERIFY(compositor.waitForStarted(10000));
        QTRY_VERIFY_WITH_TIMEOUT(x.compositor_running(), 10000);
    }
    void stop_compositor() {
        if (compositor.state() != QProcess::NotRunning) {
            compositor.terminate();
            if (!compositor.waitForFinished(5000)) {
                compositor.kill();
                compositor.waitForFinished(5000);
            }
        }
        QTRY_VERIFY_WITH_TIMEOUT(!x.compositor_running(), 10000);
    }

    WId window_id() const { return stage->window()->winId(); }

    void show_and_wait() {
        stage->show();
        QVERIFY(QTest::qWaitForWindowExposed(stage->window()));
    }

    // Where the caption's two texts lie, with a pixel around them for smoothing.
    QRect caption_box() const {
        QRectF box;
        for (QGraphicsItem* text : stage->items_with_tag(QStringLiteral("overlay_text")))
            box |= text->sceneBoundingRect();
        return box.toAlignedRect().adjusted(-1, -1, 1, 1);
    }

    bool is_green() const {
        const QImage shot = x.pixels(window_id());
        return !shot.isNull() && all_outside(shot, QRect(), GREEN);
    }
    bool is_clear() const {
        const QImage shot = x.pixels(window_id());
        return !shot.isNull() && all_outside(shot, QRect(), 0);
    }

private Q_SLOTS:
    void initTestCase() {
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        QVERIFY(dir.isValid());
        QVERIFY(x.display);
    }
    void init() {
        root = std::make_unique<QWidget>();
        stage = new StageWindow(root.get());
        stage->set_mode(StageMode::transparent);
    }
    void cleanup() {
        root.reset();
        stage = nullptr;
        stop_compositor();
    }

    // No compositing manager: the channel would be dropped, so the stage shows green.
    void green_without_a_compositor() {
        show_and_wait();
        QVERIFY(!stage->see_through());
        QTRY_VERIFY_WITH_TIMEOUT(is_green(), 10000);
    }

    // Under one: all the stage leaves is alpha 0; the caption is opaque, its smoothed edges
    // partly so; an image keeps its own alpha.
    void caption_and_image_keep_their_alpha_data() {
        QTest::addColumn<CaptionPosition>("position");
        QTest::newRow("top") << CaptionPosition::top;
        QTest::newRow("centre") << CaptionPosition::middle;
        QTest::newRow("bottom") << CaptionPosition::bottom;
    }
    void caption_and_image_keep_their_alpha() {
        QFETCH(CaptionPosition, position);
        start_compositor();
        show_and_wait();
        QCOMPARE(x.depth(window_id()), 32);
        QTRY_VERIFY_WITH_TIMEOUT(stage->see_through(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(is_clear(), 10000);

        stage->display_text(QStringLiteral("字幕測試"), 60000, QStringLiteral("#FFFFFF"), 40, position);
        const QRect box = caption_box();
        QVERIFY(QRect(QPoint(0, 0), stage->window()->size()).contains(box));
        QImage shot;
        int white = 0, opaque = 0, partial = 0;
        const auto count = [&] {
            shot = x.pixels(window_id());
            white = opaque = partial = 0;
            if (shot.isNull()) return 0;
            for (int py = box.top(); py <= box.bottom(); ++py)
                for (int px = box.left(); px <= box.right(); ++px) {
                    const QRgb p = shot.pixel(px, py);
                    white += p == 0xFFFFFFFF;
                    opaque += qAlpha(p) == 255;
                    partial += qAlpha(p) > 0 && qAlpha(p) < 255;
                }
            return white;
        };
        QTRY_VERIFY_WITH_TIMEOUT(count() > 50, 10000);
        QVERIFY(all_outside(shot, box, 0));
        QVERIFY(opaque > white);  // the black shadow too
        QVERIFY(partial > 0);

        // Half see-through red, fitted 960 × 480: bands of 30 pixels above and below.
        const QString path = dir.filePath(QStringLiteral("soft.png"));
        QVERIFY(write_image(path, QSize(100, 50), QColor(200, 30, 60, 128)));
        QCOMPARE(stage->display_image(path, 60000), std::nullopt);
        const QPoint inside(20, stage->window()->height() / 2 + 100);
        QVERIFY(!box.contains(inside));
        QTRY_VERIFY_WITH_TIMEOUT(qAlpha(x.pixels(window_id()).pixel(inside)) != 0, 10000);
        shot = x.pixels(window_id());
        const QColor soft = QColor::fromRgba(shot.pixel(inside));
        QVERIFY2(qAbs(soft.alpha() - 128) <= 2 && qAbs(soft.red() - 100) <= 3 && qAbs(soft.green() - 15) <= 3 &&
                     qAbs(soft.blue() - 30) <= 3,
                 qPrintable(soft.name(QColor::HexArgb)));
        QCOMPARE(shot.pixel(20, 10), QRgb(0));
        QCOMPARE(shot.pixel(20, shot.height() - 11), QRgb(0));
    }

    // The other modes stay opaque under a compositing manager.
    void other_modes_stay_opaque_data() {
        QTest::addColumn<StageMode>("mode");
        QTest::addColumn<QRgb>("colour");
        QTest::newRow("green") << StageMode::green << GREEN;
        QTest::newRow("black") << StageMode::black << QRgb(0xFF000000);
    }
    void other_modes_stay_opaque() {
        QFETCH(StageMode, mode);
        QFETCH(QRgb, colour);
        start_compositor();
        stage->set_mode(mode);
        show_and_wait();
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                const QImage shot = x.pixels(window_id());
                return !shot.isNull() && all_outside(shot, QRect(), colour);
            }(),
            10000);
    }

    // A manager starting while the stage is up makes it see-through, the same window; its end
    // brings the green back.
    void follows_the_compositor() {
        show_and_wait();
        const WId id = window_id();
        QTRY_VERIFY_WITH_TIMEOUT(is_green(), 10000);
        for (int round = 0; round < 2; ++round) {
            start_compositor();
            QTRY_VERIFY_WITH_TIMEOUT(stage->see_through(), 10000);
            QTRY_VERIFY_WITH_TIMEOUT(is_clear(), 10000);
            stop_compositor();
            QTRY_VERIFY_WITH_TIMEOUT(!stage->see_through(), 10000);
            QTRY_VERIFY_WITH_TIMEOUT(is_green(), 10000);
        }
        QCOMPARE(window_id(), id);
    }
};

int main(int argc, char* argv[]) {
    using namespace lumetta::testing;
    if (!x_server_answers()) return skip_run("no X server at DISPLAY");
    if (QStandardPaths::findExecutable(QStringLiteral("xcompmgr")).isEmpty())
        return skip_run("xcompmgr is not installed");
    {
        XConnection x;
        int opcode = 0, event = 0, error = 0;
        if (!x.display || !XQueryExtension(x.display, "Composite", &opcode, &event, &error))
            return skip_run("the X server has no Composite extension");
        XVisualInfo info;
        if (!XMatchVisualInfo(x.display, DefaultScreen(x.display), 32, TrueColor, &info))
            return skip_run("the X server offers no 32-bit visual");
        if (x.compositor_running()) return skip_run("a compositing manager runs on this display already");
    }
    QTEST_MAIN_SETUP()
    StageAlphaTest tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "test_stage_alpha.moc"
