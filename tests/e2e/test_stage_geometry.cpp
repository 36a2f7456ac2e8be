// The built program under X: the stage window comes back where the user left it, and to
// its first-run place when that spot is on no screen any more; and shown or hidden as it was
// when the program ended.
#include "program_runner.h"
#include "x_server.h"
#include "x_windows.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace {

// A caption fired at start-up brings the stage window up.
QByteArray config() {
    const QJsonObject cue{{"id", "hello"}, {"name", "hello"}, {"text", "HELLO"}, {"duration_ms", 600000}};
    const QJsonObject event{{"id", "start"},     {"name", "start"}, {"event_type", QString::fromUtf8("啟動時")},
                            {"cue_id", "hello"}, {"enabled", true}, {"delay_seconds", 0}};
    return QJsonDocument(QJsonObject{{"version", 1}, {"cues", QJsonArray{cue}}, {"events", QJsonArray{event}}})
        .toJson();
}

void press_close_box(Display* d, Window w) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, w, False, NoEventMask, &e);
    XFlush(d);
}

}  // namespace

class TestStageGeometry : public QObject {
    Q_OBJECT

    DisplayHandle display{nullptr, XCloseDisplay};
    Display* d = nullptr;

    // The viewable stage window and its area on the screen; null while there is none.
    std::pair<Window, QRect> stage() {
        QList<Window> found;
        find_titled(d, DefaultRootWindow(d), STAGE_TITLE, found);
        for (Window w : found) {
            XWindowAttributes a;
            if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable) continue;
            int x = 0, y = 0;
            Window child = 0;
            XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child);
            return {w, QRect(x, y, a.width, a.height)};
        }
        return {0, QRect()};
    }

    std::pair<Window, QRect> wait_for_stage() {
        for (QDeadlineTimer deadline(20000); !deadline.hasExpired(); QTest::qWait(50))
            if (auto s = stage(); s.first) return s;
        return {0, QRect()};
    }

    // The stage's shown state as the file keeps it: "true", "false" or "" when not written.
    static QString saved_shown(const ProgramRunner& runner) {
        static const QRegularExpression kept(QStringLiteral("\"stage_shown\": (true|false)"));
        return kept.match(QString::fromUtf8(ProgramRunner::read(runner.config()))).captured(1);
    }

    static QString saved_geometry(const ProgramRunner& runner) {
        static const QRegularExpression kept(QStringLiteral("\"stage_geometry\": \"([^\"]*)\""));
        return kept.match(QString::fromUtf8(ProgramRunner::read(runner.config()))).captured(1);
    }

    // The start-up event switches itself off once fired; on again for the next run.
    static void rearm(const ProgramRunner& runner, const QString& geometry = {}) {
        QJsonObject root = QJsonDocument::fromJson(ProgramRunner::read(runner.config())).object();
        QJsonArray events = root["events"].toArray();
        QJsonObject event = events[0].toObject();
        event["enabled"] = true;
        events[0] = event;
        root["events"] = events;
        if (!geometry.isEmpty()) {
            QJsonObject settings = root["settings"].toObject();
            settings["stage_geometry"] = geometry;
            root["settings"] = settings;
        }
        runner.write_config(QJsonDocument(root).toJson());
    }

private Q_SLOTS:
    void initTestCase() {
        if (!lumetta::testing::x_server_answers()) QSKIP("needs an X server");
        display = open_display();
        d = display.get();
        QVERIFY2(d, "no X server");
    }

    void kept_across_runs() {
        ProgramRunner runner;
        QProcess program;
        KillOnExit guard{program};
        runner.write_config(config());
        runner.start(program, "xcb");
        auto [window, first] = wait_for_stage();
        QVERIFY2(window, "no stage window");
        QCOMPARE(first.size(), QSize(960, 540));

        // Moved and resized as a user would, through the window manager.
        XMoveResizeWindow(d, window, 200, 150, 800, 450);
        XFlush(d);
        QString saved;
        for (QDeadlineTimer deadline(10000); saved.isEmpty() && !deadline.hasExpired(); QTest::qWait(50))
            saved = saved_geometry(runner);
        static const QRegularExpression form(QStringLiteral("^(\\d+)x(\\d+)\\+(-?\\d+)\\+(-?\\d+)$"));
        const auto parts = form.match(saved);
        QVERIFY2(parts.hasMatch(), qPrintable(saved));
        QCOMPARE(QSize(parts.captured(1).toInt(), parts.captured(2).toInt()), QSize(800, 450));
        // The window manager's frame may shift the client a little.
        const QPoint at(parts.captured(3).toInt(), parts.captured(4).toInt());
        QVERIFY2(std::abs(at.x() - 200) <= 40 && std::abs(at.y() - 150) <= 60, qPrintable(saved));
        QVERIFY(ProgramRunner::end(program));
        QCOMPARE(saved_geometry(runner), saved);

        rearm(runner);
        runner.start(program, "xcb");
        const QRect again = wait_for_stage().second;
        QCOMPARE(again.size(), QSize(800, 450));
        QVERIFY2((again.topLeft() - at).manhattanLength() <= 4,
                 qPrintable(QString("%1,%2 after %3").arg(again.x()).arg(again.y()).arg(saved)));
        QVERIFY(ProgramRunner::end(program));

        // A place on no connected screen (a monitor unplugged since): the first-run place.
        rearm(runner, "800x450+5000+3000");
        runner.start(program, "xcb");
        QCOMPARE(wait_for_stage().second.size(), QSize(960, 540));
        QVERIFY(ProgramRunner::end(program));
    }

    void shown_state_kept_across_runs() {
        ProgramRunner runner;
        QProcess program;
        KillOnExit guard{program};
        runner.write_config(config());
        runner.start(program, "xcb");
        QVERIFY2(wait_for_stage().first, "no stage window");
        QVERIFY(ProgramRunner::end(program));
        QCOMPARE(saved_shown(runner), QString("true"));

        // The start-up event has switched itself off: the stage comes up for being kept shown.
        runner.start(program, "xcb");
        const Window window = wait_for_stage().first;
        QVERIFY2(window, "the stage did not come back");
        press_close_box(d, window);
        QTRY_VERIFY_WITH_TIMEOUT(!stage().first, 10000);
        QVERIFY(ProgramRunner::end(program));
        QCOMPARE(saved_shown(runner), QString("false"));

        // Hidden at the end, hidden at the start: the stage would be mapped before the main window.
        runner.start(program, "xcb");
        QTRY_COMPARE_WITH_TIMEOUT(viewable_titled(d, "Lumetta").size(), 1, 20000);
        QCOMPARE(stage().first, Window(0));
        QVERIFY(ProgramRunner::end(program));
        QCOMPARE(saved_shown(runner), QString("false"));
    }
};

LUMETTA_X11_GUILESS_TEST_MAIN(TestStageGeometry)
#include "test_stage_geometry.moc"
