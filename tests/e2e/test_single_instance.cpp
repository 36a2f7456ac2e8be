// A second start brings the first instance's window forward, also from the background,
// and ends without a window of its own. Needs a real X server.
#include "program_runner.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <memory>

namespace {

// Windows come and go while the tree is walked; their errors mean nothing here.
int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

// Top-level client windows titled exactly "Lumetta", wherever the window manager put them.
void find_titled(Display* d, Window w, QList<Window>& out) {
    char* name = nullptr;
    if (XFetchName(d, w, &name) && name) {
        if (QByteArray(name) == "Lumetta") out << w;
        XFree(name);
    }
    Window root_return, parent;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(d, w, &root_return, &parent, &children, &count)) return;
    for (unsigned int i = 0; i < count; ++i) find_titled(d, children[i], out);
    if (children) XFree(children);
}

QList<Window> viewable_main_windows(Display* d) {
    QList<Window> all, viewable;
    find_titled(d, DefaultRootWindow(d), all);
    for (Window w : all) {
        XWindowAttributes a;
        if (XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable) viewable << w;
    }
    return viewable;
}

QList<Window> all_main_windows(Display* d) {
    QList<Window> all;
    find_titled(d, DefaultRootWindow(d), all);
    return all;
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

class TestSingleInstance : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void second_start_shows_the_hidden_first() {
        if (qEnvironmentVariableIsEmpty("DISPLAY")) QSKIP("needs an X server");
        // Closed however the test ends: a failed check returns early.
        const std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(nullptr), XCloseDisplay);
        Display* d = display.get();
        QVERIFY(d);
        XSetErrorHandler(ignore_x_errors);
        ProgramRunner runner;
        QFile::setPermissions(runner.runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        QProcess first;
        KillOnExit first_guard{first};
        runner.start(first, "xcb");
        QTRY_COMPARE_WITH_TIMEOUT(viewable_main_windows(d).size(), 1, 20000);
        const Window window = viewable_main_windows(d).first();

        press_close_box(d, window);  // runs in the background by default
        QTRY_COMPARE_WITH_TIMEOUT(viewable_main_windows(d).size(), 0, 10000);
        QCOMPARE(first.state(), QProcess::Running);
        const int windows_before = all_main_windows(d).size();

        QProcess second;
        KillOnExit second_guard{second};
        runner.start(second, "xcb");
        QVERIFY(second.waitForFinished(10000));
        QCOMPARE(second.exitCode(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(viewable_main_windows(d).size(), 1, 10000);
        QCOMPARE(viewable_main_windows(d).first(), window);
        QCOMPARE(all_main_windows(d).size(), windows_before);  // the second made none

        first.terminate();
        QVERIFY(first.waitForFinished(10000));
        QCOMPARE(first.exitCode(), 0);
        QVERIFY(QFile::exists(runner.config()));
    }
};

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "test_single_instance.moc"
