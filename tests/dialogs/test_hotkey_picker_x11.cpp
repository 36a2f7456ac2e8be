// The hotkey picker on a real X server with the real grab: a key that is already bound,
// pressed in the picker, reaches the picker instead of firing its cue, and fires again once
// the picker is closed, however it closes.
#include "../app/app_fixture.h"
#include "../inputs/x_test_support.h"
#include "modal_script.h"
#include "x_server.h"

#include "dialogs/cue_dialog.h"
#include "dialogs/hotkey_picker.h"
#include "dialogs/preferences_dialog.h"
#include "inputs/global_hotkeys.h"
#include "widgets/flat_button.h"

#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QScopeGuard>

using namespace lumetta;
using lumetta::test::EngineAccess;
using lumetta::testing::KeyPresser;

namespace {
constexpr lumetta::testing::KeySym XK_F1 = 0xffbe, XK_Control_L = 0xffe3;

// Whether the engine's grab of Ctrl+F1 is let go on the server, tried for up to 3 s: the
// hotkey thread ungrabs on its own time. A grab of our own succeeds only then. (With Ctrl:
// a bare key is let go anyway while the program's windows have the keyboard.)
bool grab_freed(KeyPresser& keys) {
    const unsigned code = keys.keycode(XK_F1);
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 3000) {
        if (keys.grab(code, lumetta::testing::CONTROL_MASK)) {
            keys.ungrab(code, lumetta::testing::CONTROL_MASK);
            return true;
        }
        QTest::qWait(20);
    }
    return false;
}
}  // namespace

class TestHotkeyPickerX11 : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Shift with a digit: the toolkit reports the shifted symbol, the picker takes the
    // key's own name, read from this server's keyboard map.
    void shifted_digit_is_named_by_its_key_data() {
        QTest::addColumn<unsigned>("plain");
        QTest::addColumn<int>("reported");
        QTest::addColumn<QString>("expected");
        QTest::newRow("Ctrl+Shift+1") << 0x31u << int(Qt::Key_Exclam) << "Ctrl+Shift+1";
        QTest::newRow("Ctrl+Shift+5") << 0x35u << int(Qt::Key_Percent) << "Ctrl+Shift+5";
        QTest::newRow("Ctrl+Shift+0") << 0x30u << int(Qt::Key_ParenRight) << "Ctrl+Shift+0";
        QTest::newRow("Ctrl+Shift+A") << 0x61u << int(Qt::Key_A) << "Ctrl+Shift+A";
    }
    void shifted_digit_is_named_by_its_key() {
        QFETCH(unsigned, plain);
        QFETCH(int, reported);
        QFETCH(QString, expected);
        KeyPresser keys;
        QVERIFY(keys.ok());
        const unsigned code = keys.keycode(plain);
        QVERIFY(code != 0);
        ObservableText target;
        auto* picker = new HotkeyPickerDialog(nullptr, &target, nullptr);
        const QKeyEvent press(QEvent::KeyPress, reported, Qt::ControlModifier | Qt::ShiftModifier, code, 0, 0);
        picker->_capture_key(&press);
        const QString preview = picker->preview_var.get();
        delete picker;
        QCOMPARE(preview, expected);
    }

    void bound_key_reaches_the_picker_data() {
        QTest::addColumn<QString>("opened_from");
        QTest::addColumn<QString>("closed_by");
        QTest::newRow("cue editor, confirmed") << "cue"
                                               << "confirm";
        QTest::newRow("cue editor, closed") << "cue"
                                            << "close";
        QTest::newRow("preferences, confirmed") << "preferences"
                                                << "confirm";
        QTest::newRow("preferences, cleared") << "preferences"
                                              << "clear";
    }

    void bound_key_reaches_the_picker() {
        QFETCH(QString, opened_from);
        QFETCH(QString, closed_by);
        AppFixture f;
        Cue keyed = AppFixture::cue("a", "掌聲");
        keyed.hotkey = "Ctrl+F1";
        keyed.effect = EffectText{Effect::flash};
        EngineAccess::show(*f.app).cues = {keyed};
        QVERIFY(EngineAccess::refresh_hotkeys(*f.app));
        f.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.window));

        KeyPresser keys;
        QVERIFY(keys.ok());
        keys.tap({XK_Control_L}, XK_F1);
        QTRY_COMPARE(f.app->trigger_history().size(), std::size_t(1));

        QPointer<QWidget> owner;
        QWidget* selector = nullptr;
        ObservableText* field = nullptr;
        if (opened_from == "cue") {
            auto* editor = new CueDialog(f.window, keyed, f.app);
            editor->open();
            owner = editor;
            selector = editor->findChild<QWidget*>(QStringLiteral("hotkey_selector"));
            field = &editor->hotkey_var;
        } else {
            f.window->show_preferences();
            auto* dialog = qobject_cast<PreferencesDialog*>(f.window->preferences_dialog.data());
            QVERIFY(dialog);
            owner = dialog;
            selector = dialog->findChild<QWidget*>(QStringLiteral("window_hotkey"));
            field = &dialog->window_hotkey_var;
        }
        QVERIFY(selector);
        // The dialog is up and settled before the picker opens over it.
        QVERIFY(QTest::qWaitForWindowActive(owner));

        bool captured = false;
        test::ModalScript script;
        script.then<HotkeyPickerDialog>([&](HotkeyPickerDialog* picker) {
            // Closed however this step ends, so a failure never leaves the test waiting.
            const auto finish = qScopeGuard([&] {
                if (captured && closed_by == "confirm")
                    picker->findChild<FlatButton*>(QStringLiteral("confirm"))->click();
                else if (captured && closed_by == "clear")
                    picker->findChild<FlatButton*>(QStringLiteral("clear"))->click();
                else
                    picker->close();
            });
            QVERIFY(QTest::qWaitForWindowActive(picker));
            QVERIFY(f.app->hotkeys_paused());
            QVERIFY(grab_freed(keys));
            // As the picker asks: a click on the area, then the key. The window manager
            // may leave the keyboard with the dialog below until then.
            // On a busy machine the window manager may still be placing the picker when the
            // click comes, and the click lands beside it: click and press again, from where
            // the picker is now. The toolkit calls the picker active as soon as the dialog
            // below is (that one is blocked by it), so wait for the server's keyboard focus:
            // a key pressed before the window manager hands it over goes to the dialog below.
            bool shown = false;
            for (int attempt = 0; attempt < 4 && !shown; ++attempt) {
                QPoint area;
                for (QPoint last(-1, -1); area != last; QTest::qWait(100)) {
                    last = area;
                    area = picker->capture_area->mapToGlobal(picker->capture_area->rect().center());
                }
                keys.click(area.x(), area.y());
                (void)QTest::qWaitFor([&] { return keys.focus_window() == picker->winId(); }, 5000);
                (void)QTest::qWaitFor([&] { return picker->capture_area->hasFocus(); }, 2000);
                keys.tap({XK_Control_L}, XK_F1);
                shown = QTest::qWaitFor([&] { return picker->preview_var.get() == QStringLiteral("Ctrl+F1"); }, 3000);
            }
            QVERIFY2(shown, qPrintable(QStringLiteral("%1 (keyboard focus %2, picker %3)")
                                           .arg(picker->preview_var.get())
                                           .arg(keys.focus_window(), 0, 16)
                                           .arg(picker->winId(), 0, 16)));
            QCOMPARE(picker->capture_area->text(), QStringLiteral("Ctrl+F1"));
            // Time enough for a stray press to have fired.
            QTest::qWait(200);
            captured = true;
        });
        selector->findChild<FlatButton*>(QStringLiteral("choose_key"))->click();
        QVERIFY(script.finished());
        QVERIFY(captured);
        // Nothing fired while the picker held the key.
        QCOMPARE(f.app->trigger_history().size(), std::size_t(1));
        QVERIFY(!f.app->hotkeys_paused());
        if (closed_by == "confirm") QCOMPARE(field->get(), QStringLiteral("Ctrl+F1"));
        if (closed_by == "clear") QCOMPARE(field->get(), QString());

        // Bound again: the key fires with the dialog still open and after it is gone.
        QVERIFY(!EngineAccess::hotkeys(*f.app)->registered().empty());
        keys.tap({XK_Control_L}, XK_F1);
        QTRY_COMPARE(f.app->trigger_history().size(), std::size_t(2));
        if (owner) owner->close();
        delete owner.data();
        keys.tap({XK_Control_L}, XK_F1);
        QTRY_COMPARE(f.app->trigger_history().size(), std::size_t(3));
    }
};

LUMETTA_X11_TEST_MAIN(TestHotkeyPickerX11)
#include "test_hotkey_picker_x11.moc"
