// The stage that a firing brings up, on a real X server under openbox: it leaves the window
// the user works in focused and in front, unless it is to stay on top of everything.
#include "app_fixture.h"
#include "x_server.h"

#include <QDeadlineTimer>
#include <QDialog>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QtGui/qguiapplication_platform.h>

#include "../e2e/x_windows.h"

#include <algorithm>
#include <vector>

using lumetta::test::EngineAccess;

namespace {

// Reads a list of window ids from a property of the root window. A property that is absent, or not
// of type WINDOW, gives an empty list, and at most 4096 ids are read, as the length counts 32-bit
// units.
std::vector<Window> window_list(Display* d, const char* property) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<Window> windows;
    if (XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, property, False), 0, 4096, False, XA_WINDOW, &type,
                           &format, &count, &after, &data) == Success &&
        data) {
        if (format == 32) {
            // Xlib hands format 32 data over as an array of long, 8 bytes each on 64-bit Linux, so
            // a cast to a 32-bit type would split the ids.
            const auto* ids = reinterpret_cast<const unsigned long*>(data);
            windows.assign(ids, ids + count);
        }
        // Outside the format test, because Xlib can allocate the buffer even when no usable items
        // came with it.
        XFree(data);
    }
    return windows;
}

// Bottom first, as the window manager stacks its clients.
std::vector<Window> stacking(Display* d) { return window_list(d, "_NET_CLIENT_LIST_STACKING"); }

// 0 stands both for a missing property and for one that names no window; no real window has that
// id.
Window active_window(Display* d) {
    const std::vector<Window> active = window_list(d, "_NET_ACTIVE_WINDOW");
    return active.empty() ? 0 : active.front();
}

// Counts from the bottom, so the larger of two results is nearer the front. An unlisted window
// gives -1 and would compare as behind everything.
int stacked_at(Display* d, Window w) {
    const std::vector<Window> order = stacking(d);
    const auto it = std::find(order.begin(), order.end(), w);
    return it == order.end() ? -1 : int(it - order.begin());
}

// Returns once the window manager has handled everything this program asked of it: the
// program's requests are through the server first, then the window manager answers a
// frame-extents request in turn, by a property on a window of the test's.
bool window_manager_caught_up(Display* d) {
    // Qt talks to the server over a connection of its own, and the server keeps order only within
    // a connection. Without this sync the probe's request on d could overtake what Qt has sent.
    if (auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()) XSync(x11->display(), False);
    const Window probe = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
    // Selected before the request goes out, so that the answer cannot arrive unnoticed.
    XSelectInput(d, probe, PropertyChangeMask);
    const Atom extents = XInternAtom(d, "_NET_FRAME_EXTENTS", False);
    XEvent request{};
    request.xclient.type = ClientMessage;
    request.xclient.window = probe;
    request.xclient.message_type = XInternAtom(d, "_NET_REQUEST_FRAME_EXTENTS", False);
    request.xclient.format = 32;
    // Sent to the root window with the two substructure masks, which is where a window manager
    // listens for client messages.
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &request);
    XFlush(d);
    bool answered = false;
    // Changes to other properties of the probe are taken off the queue and passed over. qWait
    // keeps Qt's own events running meanwhile; after ten seconds without an answer the result is
    // false.
    for (QDeadlineTimer deadline(10000); !answered && !deadline.hasExpired();) {
        XEvent event;
        if (XCheckTypedWindowEvent(d, probe, PropertyNotify, &event))
            answered = event.xproperty.atom == extents;
        else
            QTest::qWait(10);
    }
    XDestroyWindow(d, probe);
    XFlush(d);
    return answered;
}

// IsViewable needs every ancestor mapped too, so a window inside an unmapped frame does not count.
bool viewable(Display* d, Window w) {
    XWindowAttributes a;
    return XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable;
}

// Lasts 600000 ms, ten minutes, so that no caption runs out while a test is still looking at the
// stage.
lumetta::Cue caption_cue(const std::string& id) {
    lumetta::Cue cue = AppFixture::cue(id, "字幕" + id);
    cue.text = "STAGE " + id;
    cue.duration_ms = 600000;
    return cue;
}

}  // namespace

class TestStageStackingX11 : public QObject {
    Q_OBJECT

    DisplayHandle display{nullptr, XCloseDisplay};
    Display* d = nullptr;

private Q_SLOTS:
    void initTestCase() {
        display = open_display();
        d = display.get();
        QVERIFY(d);
        // A window manager holds the WM_S0 selection for screen 0. A skip here skips every test of
        // the class.
        if (!XGetSelectionOwner(d, XInternAtom(d, "WM_S0", False))) QSKIP("needs a window manager");
    }

    void firing_keeps_the_focused_window_in_front_data() {
        QTest::addColumn<bool>("dialog");  // else the main window itself
        QTest::addColumn<bool>("topmost");
        QTest::newRow("main window") << false << false;
        QTest::newRow("dialog") << true << false;
        QTest::newRow("main window, stage on top") << false << true;
        QTest::newRow("dialog, stage on top") << true << true;
    }
    void firing_keeps_the_focused_window_in_front() {
        QFETCH(bool, dialog);
        QFETCH(bool, topmost);
        AppFixture f;
        f.app->_toggle_topmost(topmost);
        f.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.window));

        // Declared after the fixture so that it is destroyed first. The other way round, the main
        // window would delete its child dialog and the unique_ptr would delete it again.
        std::unique_ptr<QDialog> editor;
        QWidget* focused = f.window;
        if (dialog) {
            editor = std::make_unique<QDialog>(f.window);
            auto* field = new QLineEdit(editor.get());
            (new QVBoxLayout(editor.get()))->addWidget(field);
            editor->resize(420, 200);
            editor->show();
            focused = editor.get();
        }
        focused->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(focused));
        const Window focused_id = focused->winId();
        // Qt's active window and the window manager's property change separately, so both are
        // waited for before the stage comes up.
        QTRY_COMPARE(active_window(d), focused_id);

        const Window stage_id = f.stage()->window()->winId();
        f.app->trigger(caption_cue("1"));
        // Until the stage is listed its position is -1, which would pass for "behind" in the
        // comparison below.
        QTRY_VERIFY(stacked_at(d, stage_id) >= 0);
        QVERIFY(window_manager_caught_up(d));

        QCOMPARE(active_window(d), focused_id);
        // Retried, since Qt learns of focus from events on its own connection, which may still be
        // on their way.
        QTRY_COMPARE(QGuiApplication::focusWindow(), focused->windowHandle());
        // With the focused window at 1 and the stage at 2 the comparison is true, which fits just
        // the rows with the stage on top.
        QCOMPARE(stacked_at(d, stage_id) > stacked_at(d, focused_id), topmost);

        // Fired again while it is up: it stays where it is in the stacking.
        f.app->trigger(caption_cue("2"));
        QVERIFY(window_manager_caught_up(d));
        QCOMPARE(active_window(d), focused_id);
        QCOMPARE(stacked_at(d, stage_id) > stacked_at(d, focused_id), topmost);
        QVERIFY(f.stage()->has_caption());
    }

    // Minimised by the user, the stage comes back for a firing, unfocused, behind or on top.
    void minimised_stage_comes_back_data() {
        QTest::addColumn<bool>("topmost");
        QTest::newRow("behind") << false;
        QTest::newRow("on top") << true;
    }
    void minimised_stage_comes_back() {
        QFETCH(bool, topmost);
        AppFixture f;
        f.app->_toggle_topmost(topmost);
        f.window->show();
        f.window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(f.window));
        const Window main_id = f.window->winId();
        QTRY_COMPARE(active_window(d), main_id);
        QWidget* stage = f.stage()->window();
        f.app->trigger(caption_cue("1"));
        QVERIFY(QTest::qWaitForWindowExposed(stage));
        stage->showMinimized();
        // The unmapping on the server and Qt's window state arrive separately; both must be in
        // before the next firing, or it would not meet a minimised stage.
        QTRY_VERIFY(!viewable(d, stage->winId()));
        QTRY_VERIFY(stage->windowState() & Qt::WindowMinimized);

        f.app->trigger(caption_cue("2"));
        QTRY_VERIFY(viewable(d, stage->winId()));
        QVERIFY(window_manager_caught_up(d));
        QCOMPARE(active_window(d), main_id);
        QCOMPARE(stacked_at(d, stage->winId()) > stacked_at(d, main_id), topmost);
        QTRY_VERIFY(!(stage->windowState() & Qt::WindowMinimized));
    }
};

LUMETTA_X11_TEST_MAIN(TestStageStackingX11)
#include "test_stage_stacking_x11.moc"
