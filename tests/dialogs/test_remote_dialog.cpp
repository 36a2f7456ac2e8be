// The remote control dialog: the port check, saving through the engine, the start error
// box, the address shown and copied.
#include "../app/app_fixture.h"
#include "boxes.h"

#include "common/qtext.h"
#include "dialogs/remote_dialog.h"
#include "inputs/remote_control_server.h"
#include "widgets/flat_button.h"

#include "common/palette.h"
#include "show/int_reading.h"
#include "tick_pixels.h"

#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QTcpServer>

using namespace lumetta;
using lumetta::test::Boxes;

namespace {

// Opens the dialog through the main window and attaches the boxes to it. Gives null when the
// window holds no dialog of this type, so callers can stop before using it. After a save has
// closed the dialog, calling it again attaches the boxes to the new one.
RemoteControlDialog* open_dialog(AppFixture& f, Boxes& boxes) {
    f.window->show_remote_control();
    auto* dialog = qobject_cast<RemoteControlDialog*>(f.window->remote_dialog.data());
    if (!dialog) return nullptr;
    return boxes.attach(dialog);
}

void click(QWidget* dialog, const char* name) { dialog->findChild<FlatButton*>(name)->click(); }

// Port 0 lets the system pick an unused port. The probe stops listening when it goes out of scope
// on return, which leaves the port free for the server; nothing reserves it after that, so use it
// soon.
int free_port() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

}  // namespace

// Each test starts from its own AppFixture, where the port is 8765 and the service is off. Several
// checks rely on these starting values.
class TestRemoteDialog : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Tick boxes read on the dark panel, ticked or not.
    void tick_boxes_show_their_state() {
        AppFixture f;
        Boxes boxes;
        RemoteControlDialog* dialog = open_dialog(f, boxes);
        QVERIFY(dialog);
        QVERIFY(
            test::indicator_reads_clearly(dialog->enabled_check, QColor(palette::PANEL_2), QColor(palette::ACCENT)));
        QVERIFY(test::indicator_reads_clearly(dialog->lan_check, QColor(palette::PANEL_2), QColor(palette::ACCENT)));
    }

    // The numeric rows sit on both sides of each limit: 1023 and 65536 are refused, 1024 and 65535
    // accepted.
    void port_text_data() {
        QTest::addColumn<QString>("port");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("1023") << "1023" << false;
        QTest::newRow("65536") << "65536" << false;
        QTest::newRow("letters") << "http" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("1024") << "1024" << true;
        QTest::newRow("65535") << "65535" << true;
        // Blanks at the ends are dropped, so this is stored as 8765.
        QTest::newRow("blanks around") << " 8765 " << true;
        // The integer rule of every number field: full-width digits, an underscore.
        QTest::newRow("full-width digits") << "８７６６" << true;
        // The underscore counts as a separator between digits: 8_767 is stored as 8767.
        QTest::newRow("underscore") << "8_767" << true;
        // A fraction is refused, not rounded or cut to 8765.
        QTest::newRow("decimal") << "8765.5" << false;
    }
    void port_text() {
        QFETCH(QString, port);
        QFETCH(bool, accepted);
        AppFixture f;
        Boxes boxes;
        RemoteControlDialog* dialog = open_dialog(f, boxes);
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QString("遠端控制"));
        QCOMPARE(dialog->port_var.get(), QString("8765"));
        dialog->port_entry->setText(port);
        click(dialog, "save");  // the service stays off: nothing binds
        if (accepted) {
            QCOMPARE(boxes.seen, QStringList{});
            QVERIFY(!dialog->isVisible());
            // Kept in a named variable because the string_view below points into its bytes and
            // does not own them.
            const QByteArray typed = port.toUtf8();
            // The expected number is read from the typed text itself, so the rows need no column
            // for it: "８７６６" gives 8766. value() is reached only for accepted rows, which do hold
            // a number.
            QCOMPARE(f.app->setting(setting::remote_port),
                     read_int_text(std::string_view(typed.constData(), std::size_t(typed.size()))).value());
            QCOMPARE(f.app->status_var().get(), QString("遠端控制已停用"));
        } else {
            QCOMPARE(boxes.seen, QStringList{"連接埠錯誤|請輸入 1024 到 65535 之間的連接埠。"});
            QVERIFY(dialog->isVisible());
        }
    }

    // Switched on: the server runs; opened again, the full address with the token shows and
    // is copied, and the shown address is refreshed; the overlay page's likewise.
    void switching_on_and_copying() {
        AppFixture f;
        Boxes boxes;
        RemoteControlDialog* dialog = open_dialog(f, boxes);
        QCOMPARE(dialog->address_var.get(), QString("服務尚未啟動"));
        QCOMPARE(dialog->overlay_entry->text(), QString("服務尚未啟動"));
        // A known text goes on the clipboard first, so a copy made while the service is off would
        // show.
        QGuiApplication::clipboard()->setText("kept");
        for (const char* button : {"copy", "copy_overlay"}) {
            click(dialog, button);
            QCOMPARE(QGuiApplication::clipboard()->text(), QString("kept"));  // not running: nothing
        }

        // Chosen at run time, so the test does not depend on a fixed port being unused on the
        // machine.
        const int port = free_port();
        dialog->port_entry->setText(QString::number(port));
        dialog->enabled_check->setChecked(true);
        click(dialog, "save");
        QCOMPARE(boxes.seen, QStringList{});
        QVERIFY(f.app->remote_server()->running());
        // The window's pointer clears only when the closed dialog has been deleted, which can take
        // a turn of the event loop. Waiting for it makes sure the next open_dialog gets a new
        // dialog and not the closed one.
        QTRY_VERIFY(!f.window->remote_dialog);

        dialog = open_dialog(f, boxes);
        // Built from the chosen port and the stored token. The port goes in first: being only
        // digits, it cannot bring in a place marker for the second arg to fill.
        const QString expected =
            QString("http://127.0.0.1:%1/?token=%2").arg(port).arg(q(f.app->setting(setting::remote_token)));
        QCOMPARE(dialog->address_var.get(), expected);
        QCOMPARE(dialog->address_entry->text(), expected);
        QVERIFY(dialog->address_entry->isReadOnly());
        QVERIFY(dialog->enabled_check->isChecked());
        click(dialog, "copy");
        // The clipboard still held "kept" up to the click, so this text can only come from the
        // button.
        QCOMPARE(QGuiApplication::clipboard()->text(), expected);
        // The overlay page's address, for a browser source on this computer.
        const QString overlay = QString("http://127.0.0.1:%1/stage?token=%2")
                                    .arg(QString::number(port), q(f.app->setting(setting::remote_token)));
        QCOMPARE(dialog->overlay_entry->text(), overlay);
        QVERIFY(dialog->overlay_entry->isReadOnly());
        click(dialog, "copy_overlay");
        QCOMPARE(QGuiApplication::clipboard()->text(), overlay);
        // Switches the service off again before the fixture goes.
        f.app->apply_remote_settings(false, port, false);
    }

    void a_taken_port_keeps_the_dialog_open() {
        QTcpServer other;
        // This socket stays open until the test ends, so the port is taken the whole time the
        // dialog tries to use it.
        QVERIFY(other.listen(QHostAddress::Any, 0));
        AppFixture f;
        Boxes boxes;
        RemoteControlDialog* dialog = open_dialog(f, boxes);
        dialog->port_entry->setText(QString::number(other.serverPort()));
        dialog->enabled_check->setChecked(true);
        dialog->lan_check->setChecked(true);
        click(dialog, "save");
        QCOMPARE(boxes.seen.size(), 1);
        // Only the fixed beginning is compared; the reason that follows the colon is left open.
        QVERIFY(boxes.seen.first().startsWith("啟動失敗|無法啟動遠端控制服務："));
        QVERIFY(dialog->isVisible());
        // The two settings differ after a failed start: the service stays recorded as off, but the
        // typed port is kept.
        QCOMPARE(f.app->setting(setting::remote_enabled), false);
        // The cast gives both sides the same type, which QCOMPARE needs.
        QCOMPARE(f.app->setting(setting::remote_port), (long long)other.serverPort());
    }

    void cancelling_changes_nothing() {
        AppFixture f;
        Boxes boxes;
        RemoteControlDialog* dialog = open_dialog(f, boxes);
        // 9000 is a valid port and the service is ticked as well, so a cancel that saved anyway
        // would change the stored port or start the server.
        dialog->port_entry->setText("9000");
        dialog->enabled_check->setChecked(true);
        click(dialog, "cancel");
        QVERIFY(!dialog->isVisible());
        QCOMPARE(f.app->setting(setting::remote_port), 8765LL);
        QVERIFY(!f.app->remote_server()->running());
    }

    void screenshot() {
        AppFixture f;
        Boxes boxes;
        RemoteControlDialog* dialog = open_dialog(f, boxes);
        const QString dir = qEnvironmentVariable("LUMETTA_BUILD_DIR") + "/artifacts";
        QDir().mkpath(dir);
        QVERIFY(dialog->grab().save(dir + "/remote_dialog.png"));
    }
};

QTEST_MAIN(TestRemoteDialog)
#include "test_remote_dialog.moc"
