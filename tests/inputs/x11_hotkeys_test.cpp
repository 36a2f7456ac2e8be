// The real X11 grab: keys pressed through XTest on a second connection while a window of
// this program has the focus, as another program's would. The test runs on an X server of
// its own, so its key presses and focus changes cannot disturb other X11 tests. It has no
// window manager: openbox, started afresh under load, at times kept the focus on its own
// window.
#include "inputs/global_hotkeys.h"
#include "x_test_support.h"
#include "x_server.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTest>
#include <QWidget>

#include <X11/keysym.h>

#include <algorithm>
#include <cstdio>

using namespace lumetta;
using lumetta::testing::KeyPresser;
using lumetta::testing::PrivateXServer;
using namespace lumetta::testing;

namespace {

// Holds the focus while keys are pressed. A count of zero after a hotkey shows that the grab took
// the key; modifiers are not counted because they are pressed before the combination is complete
// and may still arrive here.
class FocusWindow : public QWidget {
public:
    int key_presses = 0;  // other than modifiers and lock keys

protected:
    void keyPressEvent(QKeyEvent* event) override {
        switch (event->key()) {
            case Qt::Key_Control:
            case Qt::Key_Alt:
            case Qt::Key_Shift:
            case Qt::Key_Meta:
            case Qt::Key_Super_L:
            case Qt::Key_NumLock:
            case Qt::Key_CapsLock:
                return;
            default:
                ++key_presses;
        }
    }
};

HotkeyBinding binding(const char* id, const char* name, const char* hotkey) { return {id, name, hotkey}; }

}  // namespace

class X11HotkeysTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void registered_combination_fires_data();
    void registered_combination_fires();
    void lock_keys_do_not_break_a_hotkey();
    void holding_a_key_fires_once_per_repeat();
    void combination_held_by_another_client_is_taken();
    void console_switch_keys_are_taken();
    void closing_lets_other_clients_grab_again();
    void lost_server_ends_only_the_service();

private:
    // The service is given a pointer to this window, so the window is declared first and destroyed
    // last. The service's callback appends to fired, which is why cleanup() drops the service
    // before the members go.
    FocusWindow window;
    std::unique_ptr<KeyPresser> keys;
    std::unique_ptr<GlobalHotkeys> service;
    std::vector<std::string> fired;
};

void X11HotkeysTest::initTestCase() {
    keys = std::make_unique<KeyPresser>();
    QVERIFY(keys->ok());
    window.resize(300, 200);
    window.show();
    window.activateWindow();
    // Without the focus here, a key_presses of zero would prove nothing about the grab.
    QVERIFY(QTest::qWaitForWindowActive(&window));
}

// Each test, and each data row, starts with an empty record and a new service that has nothing
// bound yet.
void X11HotkeysTest::init() {
    fired.clear();
    window.key_presses = 0;
    service = std::make_unique<GlobalHotkeys>(&window, [this](const std::string& id) { fired.push_back(id); });
}

void X11HotkeysTest::cleanup() { service.reset(); }

void X11HotkeysTest::registered_combination_fires_data() {
    QTest::addColumn<QString>("hotkey");
    QTest::addColumn<QList<quint64>>("modifiers");  // keysyms held around the key
    QTest::addColumn<quint64>("key");               // keysym, or 0 for the key named FK13

    using M = QList<quint64>;
    QTest::newRow("Ctrl+Alt+3") << "Ctrl+Alt+3" << M{XK_Control_L, XK_Alt_L} << quint64(XK_3);
    // The hotkey text may have lower-case names and blanks around the plus signs.
    QTest::newRow("Win+Shift+a") << "win + shift + a" << M{XK_Super_L, XK_Shift_L} << quint64(XK_a);
    // The right Control key must count as Ctrl just as the left one does in the row above.
    QTest::newRow("Ctrl+Page Up") << "Ctrl+Page Up" << M{XK_Control_R} << quint64(XK_Prior);
    QTest::newRow("bare F5") << "F5" << M{} << quint64(XK_F5);
    // No keysym F13 in this keymap: the macro pad's key arrives under the XKB name FK13.
    QTest::newRow("F13 by key name") << "F13" << M{} << quint64(0);
}

// Binds one hotkey, then presses the modifiers in order, the key, and releases the modifiers in
// reverse, as a hand would. The same key with Shift, Ctrl, Alt and Super together follows; no row
// binds that set, so it must not fire.
void X11HotkeysTest::registered_combination_fires() {
    QFETCH(QString, hotkey);
    QFETCH(QList<quint64>, modifiers);
    QFETCH(quint64, key);

    QVERIFY(service->bind_all({binding("cue-1", "掌聲", hotkey.toUtf8().constData())}).isEmpty());
    QCOMPARE(service->registered().size(), size_t(1));
    const unsigned code = key ? keys->keycode(key) : keys->keycode_by_name("FK13");
    QVERIFY(code != 0);

    for (quint64 sym : modifiers) keys->key_down(keys->keycode(sym));
    keys->key_down(code);
    keys->key_up(code);
    for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) keys->key_up(keys->keycode(*it));

    QTRY_COMPARE(fired, std::vector<std::string>{"cue-1"});
    // The grab took the key away from the window that has the focus.
    QCOMPARE(window.key_presses, 0);

    // Other modifiers are another combination.
    keys->tap_code({XK_Shift_L, XK_Control_L, XK_Alt_L, XK_Super_L}, code);
    // Something that must not happen cannot be polled for, so the event loop runs for a fixed time
    // in which a wrong firing could arrive.
    QTest::qWait(100);
    QCOMPARE(fired.size(), size_t(1));
}

// X counts Num Lock and Caps Lock as part of the modifier state, and a key grab matches that state
// exactly. The hotkey is therefore pressed with Num Lock, with both locks, and with neither, and
// must fire once each time.
void X11HotkeysTest::lock_keys_do_not_break_a_hotkey() {
    QVERIFY(service->bind_all({binding("cue-3", "三", "Ctrl+Alt+3")}).isEmpty());
    // Which modifier bit Num Lock uses depends on the keymap, so it is asked for. A mask of zero
    // would make the wait below impossible to meet.
    const unsigned num_lock = keys->num_lock_mask();
    QVERIFY(num_lock != 0);
    keys->tap({}, XK_Num_Lock);
    QTRY_VERIFY(keys->locked_modifiers() & num_lock);

    keys->tap({XK_Control_L, XK_Alt_L}, XK_3);
    QTRY_COMPARE(fired.size(), size_t(1));

    keys->tap({}, XK_Caps_Lock);
    QTRY_VERIFY(keys->locked_modifiers() & LOCK_MASK);
    keys->tap({XK_Control_L, XK_Alt_L}, XK_3);
    QTRY_COMPARE(fired.size(), size_t(2));

    // The lock state belongs to the server and would carry over into the tests that follow, so
    // both are switched off again and the change is waited for.
    keys->tap({}, XK_Num_Lock);
    keys->tap({}, XK_Caps_Lock);
    QTRY_COMPARE(keys->locked_modifiers() & (num_lock | LOCK_MASK), 0u);
    keys->tap({XK_Control_L, XK_Alt_L}, XK_3);
    QTRY_COMPARE(fired.size(), size_t(3));
    QCOMPARE(window.key_presses, 0);
}

void X11HotkeysTest::holding_a_key_fires_once_per_repeat() {
    QVERIFY(service->bind_all({binding("seq", "流程", "F6")}).isEmpty());
    const unsigned code = keys->keycode(XK_F6);
    keys->key_down(code);
    // The server's auto-repeat delivers further presses while the key stays down.
    QTRY_VERIFY(fired.size() >= 3);
    keys->key_up(code);
    // As many entries equal "seq" as there are entries, however many repeats came in before the
    // release.
    QCOMPARE(std::count(fired.begin(), fired.end(), "seq"), std::ptrdiff_t(fired.size()));
}

void X11HotkeysTest::combination_held_by_another_client_is_taken() {
    const unsigned seven = keys->keycode(XK_7);
    // The key presser's own connection plays the other program: X refuses a grab of a combination
    // that another client already holds.
    QVERIFY(keys->grab(seven, CONTROL_MASK | SHIFT_MASK));
    const QStringList errors =
        service->bind_all({binding("a", "開場", "Ctrl+Shift+7"), binding("b", "結尾", "Ctrl+Shift+8")});
    // Released before the comparisons, since a failing QCOMPARE leaves the function at once and
    // would keep the grab.
    keys->ungrab(seven, CONTROL_MASK | SHIFT_MASK);

    QCOMPARE(errors, QStringList{QStringLiteral("開場：Ctrl+Shift+7 已被其他程式使用")});
    // The number follows the place in the list, counted from 1 and added to 49152: "b" is second
    // and gets 49154 even though "a" was refused.
    QCOMPARE(service->registered(), (std::map<int, std::string>{{49154, "b"}}));
    // Nothing of the refused hotkey stays grabbed.
    QVERIFY(keys->grab(seven, CONTROL_MASK | SHIFT_MASK | LOCK_MASK));
    keys->ungrab(seven, CONTROL_MASK | SHIFT_MASK | LOCK_MASK);

    keys->tap({XK_Control_L, XK_Shift_L}, XK_8);
    QTRY_COMPARE(fired, std::vector<std::string>{"b"});
}

// Ctrl+Alt with F10 or F12 is refused though no client here holds it. Adding Shift, or going past
// F12 to F13, makes it available, and the refusals do not stop the later bindings.
void X11HotkeysTest::console_switch_keys_are_taken() {
    const QStringList errors = service->bind_all({
        binding("__toggle_window__", "顯示／隱藏 Lumetta", "Ctrl+Alt+F10"),
        binding("__toggle_detection__", "切換按鍵偵測", "Ctrl+Alt+F12"),
        binding("c", "燈光", "Ctrl+Alt+Shift+F1"),
        binding("d", "音效", "Ctrl+Alt+F13"),
    });
    QCOMPARE(errors, QStringList({QStringLiteral("顯示／隱藏 Lumetta：Ctrl+Alt+F10 已被其他程式使用"),
                                  QStringLiteral("切換按鍵偵測：Ctrl+Alt+F12 已被其他程式使用")}));
    QCOMPARE(service->registered(), (std::map<int, std::string>{{49155, "c"}, {49156, "d"}}));
}

void X11HotkeysTest::closing_lets_other_clients_grab_again() {
    const unsigned nine = keys->keycode(XK_9);
    QVERIFY(service->bind_all({binding("a", "A", "Ctrl+Alt+9")}).isEmpty());
    // This grab has to fail first; otherwise the success after close() would not show that closing
    // released anything.
    QVERIFY(!keys->grab(nine, CONTROL_MASK | MOD1_MASK));
    service->close();
    QVERIFY(keys->grab(nine, CONTROL_MASK | MOD1_MASK));
    keys->ungrab(nine, CONTROL_MASK | MOD1_MASK);
}

// Runs a second service against a server of its own and kills that server. The display name is
// captured by value, so the factory can still connect by it whenever the service calls it.
void X11HotkeysTest::lost_server_ends_only_the_service() {
    PrivateXServer server;
    QVERIFY(server.start());
    const QByteArray display = server.display().toUtf8();
    GlobalHotkeys on_private(
        &window, [this](const std::string& id) { fired.push_back(id); },
        [display] { return platform::make_hotkey_registrar(display.constData()); });
    QVERIFY(on_private.bind_all({binding("a", "A", "Ctrl+Alt+3")}).isEmpty());

    server.kill();
    // The loss may be noticed with a delay, so binding is tried again until it reports that the
    // service cannot start.
    QTRY_COMPARE(on_private.bind_all({binding("a", "A", "Ctrl+Alt+3")}),
                 QStringList{QStringLiteral("全域快捷鍵監聽服務無法啟動")});
    on_private.close();

    // This program and the service on the main display carry on.
    QVERIFY(service->bind_all({binding("b", "B", "Ctrl+Alt+3")}).isEmpty());
    keys->tap({XK_Control_L, XK_Alt_L}, XK_3);
    // Exactly one entry, "b", also shows that the service on the lost display added nothing.
    QTRY_COMPARE(fired, std::vector<std::string>{"b"});
}

int main(int argc, char** argv) {
    if (!lumetta::testing::xvfb_installed()) return lumetta::testing::skip_run("no Xvfb here");
    // Declared before the application and the test, so it is destroyed after them and the display
    // outlasts its users.
    PrivateXServer server;
    if (!server.start()) {
        std::fprintf(stderr, "Xvfb could not start\n");
        return 1;
    }
    // Qt reads both variables while QApplication is constructed, so they must be set before that.
    qputenv("DISPLAY", server.display().toUtf8());
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    X11HotkeysTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "x11_hotkeys_test.moc"
