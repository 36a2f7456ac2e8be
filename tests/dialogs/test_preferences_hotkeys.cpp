// The system hotkeys set in the preferences dialog, through the real X11 grab on a private
// X server: the key chosen in the picker, once saved, hides the main window.
#include "../app/app_fixture.h"
#include "../inputs/x_test_support.h"
#include "boxes.h"
#include "x_server.h"
#include "modal_script.h"

#include "dialogs/hotkey_picker.h"
#include "dialogs/preferences_dialog.h"
#include "platform/hotkey_registrar.h"
#include "widgets/flat_button.h"

#include <QLabel>

using namespace lumetta;
using lumetta::testing::KeyPresser;
using lumetta::testing::PrivateXServer;

namespace {
constexpr lumetta::testing::KeySym XK_F9 = 0xffc6, XK_F10 = 0xffc7;
constexpr lumetta::testing::KeySym XK_Control_L = 0xffe3, XK_Alt_L = 0xffe9, XK_Shift_L = 0xffe1;
}  // namespace

class TestPreferencesHotkeys : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void window_hotkey_set_in_the_dialog_hides_the_window() {
        PrivateXServer server;
        QVERIFY2(server.start(), "Xvfb could not start");
        const QByteArray display = server.display().toUtf8();
        AppFixture f(false, false);
        AppServices services = AppServices::real();
        services.hotkey_registrar = [display] { return platform::make_hotkey_registrar(display.constData()); };
        f.build(std::move(services));
        f.window->show();
        QVERIFY(f.window->isVisible());

        // Opened from the sidebar, as the user does; a second click raises the same one.
        f.window->show_preferences();
        QPointer<QWidget> opened = f.window->preferences_dialog;
        auto* dialog = qobject_cast<PreferencesDialog*>(opened.data());
        QVERIFY(dialog);
        f.window->show_preferences();
        QCOMPARE(f.window->preferences_dialog.data(), dialog);
        test::Boxes boxes;
        boxes.attach(dialog);

        // The keys pressed in the picker, which waits as a modal window of its own.
        test::ModalScript script;
        script.then<HotkeyPickerDialog>([](HotkeyPickerDialog* picker) {
            QTest::keyClick(picker->capture_area, Qt::Key_F9, Qt::ControlModifier | Qt::ShiftModifier);
            picker->findChild<FlatButton*>(QStringLiteral("confirm"))->click();
        });
        dialog->findChild<QWidget*>(QStringLiteral("window_hotkey"))
            ->findChild<FlatButton*>(QStringLiteral("choose_key"))
            ->click();
        QVERIFY(script.finished());
        QCOMPARE(dialog->window_hotkey_var.get(), QString("Ctrl+Shift+F9"));

        dialog->findChild<FlatButton*>(QStringLiteral("save"))->click();
        QCOMPARE(boxes.seen, QStringList{});
        QTRY_VERIFY(!opened);  // closed and gone
        QCOMPARE(f.app->setting(setting::toggle_window_hotkey), std::string("Ctrl+Shift+F9"));

        KeyPresser keys(display.constData());
        QVERIFY(keys.ok());
        keys.tap({XK_Control_L, XK_Shift_L}, XK_F9);
        QTRY_VERIFY(!f.window->isVisible());
        // The key it replaced is let go; the new one shows the window again.
        keys.tap({XK_Control_L, XK_Alt_L, XK_Shift_L}, XK_F10);
        QTest::qWait(300);
        QVERIFY(!f.window->isVisible());
        keys.tap({XK_Control_L, XK_Shift_L}, XK_F9);
        QTRY_VERIFY(f.window->isVisible());
    }
};

LUMETTA_XVFB_TEST_MAIN(TestPreferencesHotkeys)
#include "test_preferences_hotkeys.moc"
