// A bare hotkey (a key without Ctrl, Alt or Win) does not take that key from typing in the
// program's own windows: the real X11 grab on an X server of the test's own, with the
// program's windows on it and a foreign window made by the test to take the focus away.
#include "app_fixture.h"

#include "../inputs/x_test_support.h"
#include "x_server.h"
#include "common/palette.h"
#include "inputs/global_hotkeys.h"
#include "platform/hotkey_registrar.h"
#include "ui/status_dot.h"

#include <QApplication>
#include <QLineEdit>

#include <X11/Xlib.h>

#include <cstdio>
#include <set>

using namespace lumetta;
using lumetta::test::EngineAccess;
using lumetta::testing::KeyPresser;
using lumetta::testing::PrivateXServer;

namespace {
constexpr lumetta::testing::KeySym KEY_Q = 0x0071, KEY_1 = 0x0031, KEY_CONTROL_L = 0xffe3;

Cue keyed(const std::string& id, const std::string& hotkey) {
    Cue c = AppFixture::cue(id, "卡" + id);
    c.hotkey = hotkey;
    c.effect = EffectText{Effect::flash};
    return c;
}

// A window of another program, to give the keyboard focus to.
struct ForeignWindow {
    Display* display;
    Window window;
    explicit ForeignWindow(Display* d) : display(d) {
        window = XCreateSimpleWindow(d, DefaultRootWindow(d), 1500, 800, 200, 100, 0, 0, 0);
        XMapWindow(d, window);
        XSync(d, False);
    }
    ~ForeignWindow() {
        XDestroyWindow(display, window);
        XSync(display, False);
    }
    void take_focus() {
        XSetInputFocus(display, window, RevertToPointerRoot, CurrentTime);
        XSync(display, False);
    }
};

}  // namespace

class TestBareHotkeysX11 : public QObject {
    Q_OBJECT

    std::unique_ptr<AppFixture> f;
    std::unique_ptr<KeyPresser> keys;
    std::unique_ptr<ForeignWindow> foreign;
    std::unique_ptr<QLineEdit> editor;  // one of the program's own windows

    GlobalHotkeys* hotkeys() const { return EngineAccess::hotkeys(*f->app); }
    std::vector<std::string> fired() const {
        std::vector<std::string> names;  // oldest first
        for (auto it = f->app->trigger_history().rbegin(); it != f->app->trigger_history().rend(); ++it)
            names.push_back(it->name);
        return names;
    }
    // As a window manager gives it on a click (there is none here); true once the program
    // has let its bare keys go.
    bool focus_editor() {
        XSetInputFocus(keys->display(), editor->winId(), RevertToPointerRoot, CurrentTime);
        XSync(keys->display(), False);
        return QTest::qWaitForWindowActive(editor.get()) &&
               QTest::qWaitFor([this] { return hotkeys()->bare_keys_released(); }, 10000);
    }
    // True once the program has taken its bare keys back.
    bool focus_foreign() {
        foreign->take_focus();
        return QTest::qWaitFor(
            [this] { return !hotkeys()->bare_keys_release_wished() && !hotkeys()->bare_keys_released(); }, 10000);
    }

private Q_SLOTS:
    void init() {
        keys = std::make_unique<KeyPresser>();
        QVERIFY(keys->ok());
        foreign = std::make_unique<ForeignWindow>(keys->display());
        f = std::make_unique<AppFixture>(false, false);
        f->build(AppServices::real());  // the registrar on this test's display
        EngineAccess::show(*f->app).cues = {keyed("a", "Q"), keyed("b", "Ctrl+1")};
        EngineAccess::refresh_hotkeys(*f->app);
        QCOMPARE(hotkeys()->registered().size(), std::size_t(4));
        editor = std::make_unique<QLineEdit>();
        editor->resize(300, 40);
        editor->show();
        QVERIFY(QTest::qWaitForWindowExposed(editor.get()));
    }
    void cleanup() {
        editor.reset();
        f.reset();
        foreign.reset();
        keys.reset();
    }

    void bare_key_types_in_own_window_and_fires_elsewhere() {
        QVERIFY(focus_editor());
        keys->tap({}, KEY_Q);
        QTRY_COMPARE(editor->text(), QString("q"));
        // Presses reach the hotkeys in order: had Q been grabbed, it would fire before this.
        keys->tap({KEY_CONTROL_L}, KEY_1);
        QTRY_COMPARE(fired().size(), std::size_t(1));
        QCOMPARE(fired(), std::vector<std::string>{"卡b"});

        QVERIFY(focus_foreign());
        keys->tap({}, KEY_Q);
        QTRY_COMPARE(fired().size(), std::size_t(2));
        keys->tap({KEY_CONTROL_L}, KEY_1);
        QTRY_COMPARE(fired().size(), std::size_t(3));
        QCOMPARE(fired(), (std::vector<std::string>{"卡b", "卡a", "卡b"}));
        QCOMPARE(editor->text(), QString("q"));

        // Back in the program's window: typing again, and a rebinding meanwhile keeps it so.
        QVERIFY(focus_editor());
        EngineAccess::refresh_hotkeys(*f->app);
        keys->tap({}, KEY_Q);
        QTRY_COMPARE(editor->text(), QString("qq"));
        keys->tap({KEY_CONTROL_L}, KEY_1);
        QTRY_COMPARE(fired().size(), std::size_t(4));
        QCOMPARE(fired().back(), std::string("卡b"));
        QCOMPARE(hotkeys()->registered().size(), std::size_t(4));
    }

    // Another program took the key while it was let go: reported like any key held elsewhere.
    void key_taken_meanwhile_is_reported() {
        QVERIFY(focus_editor());
        const unsigned q = keys->keycode(KEY_Q);
        QVERIFY(keys->grab(q, 0));
        QVERIFY(focus_foreign());
        QCOMPARE(f->app->status_var().get(), QString("卡a：Q 已被其他程式使用"));
        QCOMPARE(f->window->status_dot->color(), QColor(palette::RED));
        std::set<std::string> bound;
        for (const auto& [id, target] : hotkeys()->registered()) bound.insert(target);
        QCOMPARE(bound, (std::set<std::string>{"__toggle_window__", "__toggle_detection__", "b"}));
        keys->ungrab(q, 0);
        // Nothing of it is left grabbed: another client may have the key now.
        QVERIFY(keys->grab(q, lumetta::testing::LOCK_MASK));
        keys->ungrab(q, lumetta::testing::LOCK_MASK);
    }
};

int main(int argc, char** argv) {
    if (!lumetta::testing::xvfb_installed()) return lumetta::testing::skip_run("no Xvfb here");
    PrivateXServer server;
    if (!server.start()) {
        std::fprintf(stderr, "Xvfb could not start\n");
        return 1;
    }
    qputenv("DISPLAY", server.display().toUtf8());
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    TestBareHotkeysX11 test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_bare_hotkeys_x11.moc"
