// A second start brings the first instance's window forward, also from the background,
// and ends without a window of its own. Needs a real X server.
#include "program_runner.h"
#include "x_server.h"
#include "x_windows.h"

namespace {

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

class TestSingleInstance : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void second_start_shows_the_hidden_first() {
        if (!lumetta::testing::x_server_answers()) QSKIP("needs an X server");
        // Closed however the test ends: a failed check returns early.
        const DisplayHandle display = open_display();
        Display* d = display.get();
        QVERIFY(d);
        ProgramRunner runner;

        QProcess first;
        KillOnExit first_guard{first};
        runner.start(first, "xcb");
        QTRY_COMPARE_WITH_TIMEOUT(viewable_titled(d, "Lumetta").size(), 1, 20000);
        const Window window = viewable_titled(d, "Lumetta").first();

        press_close_box(d, window);  // runs in the background by default
        QTRY_COMPARE_WITH_TIMEOUT(viewable_titled(d, "Lumetta").size(), 0, 10000);
        QCOMPARE(first.state(), QProcess::Running);
        const int windows_before = all_titled(d, "Lumetta").size();

        QProcess second;
        KillOnExit second_guard{second};
        runner.start(second, "xcb");
        QCOMPARE(ProgramRunner::wait_end(second), 0);
        QTRY_COMPARE_WITH_TIMEOUT(viewable_titled(d, "Lumetta").size(), 1, 10000);
        QCOMPARE(viewable_titled(d, "Lumetta").first(), window);
        QCOMPARE(all_titled(d, "Lumetta").size(), windows_before);  // the second made none

        QVERIFY(ProgramRunner::end(first));
        QVERIFY(QFile::exists(runner.config()));
    }
};

LUMETTA_X11_GUILESS_TEST_MAIN(TestSingleInstance)
#include "test_single_instance.moc"
