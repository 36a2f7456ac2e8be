// The serial button settings dialog: the baud check, saving through the engine, the
// connection error box, rescanning and the status strip.
#include "../app/app_fixture.h"
#include "boxes.h"
#include "../inputs/socat_pair.h"

#include "common/palette.h"
#include "dialogs/hardware_dialog.h"
#include "inputs/serial_button_listener.h"
#include "widgets/flat_button.h"

#include "show/int_reading.h"
#include "tick_pixels.h"

#include <QCheckBox>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>

using namespace lumetta;
using lumetta::test::Boxes;

namespace {

// Opened from the sidebar, as the user does.
HardwareDialog* open_dialog(AppFixture& f, Boxes& boxes) {
    // Goes through the window's own entry point and then reads back the dialog it holds. The cast
    // gives null when no such dialog came up, so callers check the result before using it.
    f.window->show_hardware();
    auto* dialog = qobject_cast<HardwareDialog*>(f.window->hardware_dialog.data());
    if (!dialog) return nullptr;
    // Attached before the caller touches the dialog, so that any box a later save raises lands in
    // boxes.seen.
    return boxes.attach(dialog);
}

// Clicks the real button, so its connection is tested along with the saving. The lookup goes by
// object name, which the dialog has to keep.
void save(HardwareDialog* dialog) { dialog->findChild<FlatButton*>("save")->click(); }

}  // namespace

// Each test builds its own AppFixture and Boxes, so stored settings and recorded boxes never carry
// over from one test to the next. Outcomes are read from the boxes seen, the dialog's visibility
// and the engine's settings, not from the dialog's word alone.
class TestHardwareDialog : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Tick boxes read on the dark panel, ticked or not.
    void tick_boxes_show_their_state() {
        AppFixture f;
        Boxes boxes;
        HardwareDialog* dialog = open_dialog(f, boxes);
        QVERIFY(dialog);
        QVERIFY(
            test::indicator_reads_clearly(dialog->enabled_check, QColor(palette::PANEL_2), QColor(palette::ACCENT)));
    }

    void baud_text_data() {
        QTest::addColumn<QString>("baud");
        QTest::addColumn<bool>("accepted");
        // The blanks have to survive in the field and vanish only when the number is read on
        // saving.
        QTest::newRow("blanks around") << " 115200 " << true;
        QTest::newRow("typed rate") << "250000" << true;
        QTest::newRow("letters") << "abc" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("zero") << "0" << false;
        QTest::newRow("negative") << "-9600" << false;
        QTest::newRow("decimal") << "9600.5" << false;
        // The integer rule of every number field: full-width digits, an underscore.
        QTest::newRow("full-width digits") << "９６００" << true;
        QTest::newRow("underscore") << "9_600" << true;
    }
    void baud_text() {
        QFETCH(QString, baud);
        QFETCH(bool, accepted);
        AppFixture f;
        Boxes boxes;
        HardwareDialog* dialog = open_dialog(f, boxes);
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QString("擴充按鈕"));
        dialog->baud_list->setEditText(baud);  // typed into the list's field
        // The variable follows the field character for character; nothing is trimmed or checked
        // before the save.
        QCOMPARE(dialog->baud_var.get(), baud);
        // The tick stays off, so this save only stores the port and no such device has to exist.
        dialog->port_var.set("/dev/ttyUSB7");
        save(dialog);
        if (accepted) {
            QCOMPARE(boxes.seen, QStringList{});
            QVERIFY(!dialog->isVisible());
            // Kept in a named variable because the string_view below only borrows these bytes.
            const QByteArray typed = baud.toUtf8();
            QCOMPARE(f.app->setting(setting::serial_baud),
                     read_int_text(std::string_view(typed.constData(), std::size_t(typed.size()))).value());
            QCOMPARE(f.app->setting(setting::serial_port), std::string("/dev/ttyUSB7"));
        } else {
            // A box is recorded as its title, a bar and its message. Comparing the whole list also
            // proves that no second box followed.
            QCOMPARE(boxes.seen, QStringList{"傳輸速率錯誤|請輸入有效的 Baud rate。"});
            QVERIFY(dialog->isVisible());
            // The rejected text leaves the starting rate of 9600 in place.
            QCOMPARE(f.app->setting(setting::serial_baud), 9600LL);
        }
    }

    void switching_on_without_a_port_says_why() {
        AppFixture f;
        Boxes boxes;
        HardwareDialog* dialog = open_dialog(f, boxes);
        dialog->enabled_check->setChecked(true);
        save(dialog);
        QCOMPARE(boxes.seen, QStringList{"連線失敗|尚未選擇序列埠"});
        QVERIFY(dialog->isVisible());
        // The failed connection must not leave the tick stored as on; the dialog stays open so
        // that a port can still be chosen.
        QCOMPARE(f.app->setting(setting::serial_enabled), false);
    }

    // A real device: saved with the tick on, the listener runs; opened again, the strip
    // says so in green.
    void connecting_a_device() {
        // Declared before the fixture and so destroyed after it: the port outlives the engine that
        // is listening on it.
        SocatPair device;
        QVERIFY(device.start());
        AppFixture f;
        Boxes boxes;
        HardwareDialog* dialog = open_dialog(f, boxes);
        QCOMPARE(dialog->status_var.get(), QString("序列埠未啟用"));
        // Blanks around the port stay visible in the field, while the stored setting further down
        // is the bare name.
        dialog->port_var.set("  " + device.port() + " ");
        QCOMPARE(dialog->port_list->currentText(), "  " + device.port() + " ");
        dialog->enabled_check->setChecked(true);
        save(dialog);
        QCOMPARE(boxes.seen, QStringList{});
        QVERIFY(f.app->serial_listener()->running());
        QCOMPARE(f.app->setting(setting::serial_port), device.port().toStdString());
        // The pointer turns null only when the closed dialog is really deleted, which takes turns
        // of the event loop. Waiting here makes the next opening build a new dialog that has to
        // read its state from the engine.
        QTRY_VERIFY(!f.window->hardware_dialog);  // closed and gone

        // The old pointer dangles by now, so it is replaced before anything else uses it.
        dialog = open_dialog(f, boxes);
        QCOMPARE(dialog->status_var.get(), QString("序列埠已連線"));
        QCOMPARE(dialog->status_dot->palette().color(QPalette::WindowText), QColor(palette::GREEN));
        QVERIFY(dialog->enabled_check->isChecked());
        QCOMPARE(dialog->port_var.get(), device.port());

        // Saved with the tick off: the listener stops, the port stays stored.
        dialog->enabled_check->setChecked(false);
        save(dialog);
        QVERIFY(!f.app->serial_listener()->running());
        QCOMPARE(f.app->setting(setting::serial_port), device.port().toStdString());
    }

    // Open while the box is lost and plugged back in: the strip follows the engine.
    void the_strip_follows_the_serial_box() {
        SocatPair device;
        QVERIFY(device.start());
        AppFixture f;
        // Connected through the engine before the dialog exists. The result is negated because it
        // holds something only when the connection failed.
        QVERIFY(!f.app->apply_serial_settings(true, device.port(), 9600));
        Boxes boxes;
        HardwareDialog* dialog = open_dialog(f, boxes);
        // Fetched once and kept, so the checks below prove that this same label is rewritten while
        // the dialog stays open.
        auto* label = dialog->findChild<QLabel*>("status");
        // A function and not a stored colour, since the dot is repainted with every change of
        // state.
        const auto dot = [dialog] { return dialog->status_dot->palette().color(QPalette::WindowText); };
        QCOMPARE(label->text(), QString("序列埠已連線"));
        QCOMPARE(dot(), QColor(palette::GREEN));

        device.unplug();
        // The loss is noticed on the listener's own time, hence the polling for up to 5 s.
        QTRY_COMPARE_WITH_TIMEOUT(f.app->serial_status().state, SerialState::retrying, 5000);
        QVERIFY(f.app->serial_status().error.startsWith(SERIAL_DISCONNECTED));
        QCOMPARE(label->text(), "序列埠連線中斷，每 2 秒重試…（" + f.app->serial_status().error + "）");
        QCOMPARE(dot(), QColor(palette::RED));
        // A failed retry gives its own reason.
        QTRY_VERIFY_WITH_TIMEOUT(f.app->serial_status().error.startsWith("無法開啟 "), 20000);
        QCOMPARE(label->text(), "序列埠連線中斷，每 2 秒重試…（" + f.app->serial_status().error + "）");
        // Kept as an artefact for a look by eye: the long reason wraps in the strip.
        const QString dir = qEnvironmentVariable("LUMETTA_BUILD_DIR") + "/artifacts";
        // The folder has to exist before the picture is saved. LUMETTA_BUILD_DIR must be set,
        // otherwise the path shrinks to /artifacts at the root.
        QDir().mkpath(dir);
        QVERIFY(dialog->grab().save(dir + "/hardware_dialog_retrying.png"));

        // Nothing touches the dialog or the settings here: a retry has to find the device by
        // itself. At one try every 2 s, the 20 s below leave room for about ten.
        QVERIFY(device.start());
        QTRY_COMPARE_WITH_TIMEOUT(label->text(), QString("序列埠已連線"), 20000);
        QCOMPARE(dot(), QColor(palette::GREEN));

        // Switched off from elsewhere (a backup imported) while the dialog is open.
        QVERIFY(!f.app->apply_serial_settings(false, device.port(), 9600));
        // Compared without waiting, so the change has to reach the strip before
        // apply_serial_settings returns.
        QCOMPARE(label->text(), QString("序列埠未啟用"));
        QCOMPARE(dot(), QColor(palette::MUTED));
        // Losing the device, the failed retries and the reconnection are told in the strip alone,
        // never in a box.
        QCOMPARE(boxes.seen, QStringList{});
    }

    // A port name from the file that is not there, in the strip's reason: as typed, never
    // markup, and cut when it is huge.
    void a_missing_ports_name_is_shown_as_typed_data() {
        QTest::addColumn<QString>("port");
        // Read as markup, the tags would vanish and &amp; would shrink to a bare ampersand.
        QTest::newRow("markup") << "/nonexistent/<b>ttyUSB0</b>&amp;";
        QTest::newRow("huge") << "/nonexistent/" + QString(100000, 'x');
    }
    void a_missing_ports_name_is_shown_as_typed() {
        QFETCH(QString, port);
        // The engine is built only further down, once the config is on disk, so the port reaches
        // it from the file and not through the dialog.
        AppFixture f(false, false);
        QDir().mkpath(f.appdata.path() + "/Lumetta");
        QFile config(f.config_path());
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write(QJsonDocument(QJsonObject{{"cues", QJsonArray{}},
                                               {"settings", QJsonObject{{"serial_enabled", true},
                                                                        {"serial_port", port},
                                                                        {"serial_baud", 9600}}}})
                         .toJson());
        // Closing flushes the text to disk, which must happen before build() reads it.
        config.close();
        f.build(AppServices::real());
        // A port that cannot be opened at start is retried, not switched off.
        QCOMPARE(f.app->serial_status().state, SerialState::retrying);
        Boxes boxes;
        HardwareDialog* dialog = open_dialog(f, boxes);
        auto* label = dialog->findChild<QLabel*>("status");
        QCOMPARE(label->textFormat(), Qt::PlainText);
        // The short name is expected whole. Of the huge one the first 500 characters must be
        // there: the 13 of "/nonexistent/" and 487 times x.
        QVERIFY(label->text().startsWith("序列埠連線中斷，每 2 秒重試…（無法開啟 " + port.left(500)));
        // The huge port has 100013 characters, so a label below 2100 proves the cut. A failure
        // prints the length found.
        QVERIFY2(label->text().size() < 2100, qPrintable(QString::number(label->text().size())));
        if (port.size() < 100) QVERIFY(label->text().contains(port));
    }

    void rescanning_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("found");
        QTest::addColumn<QString>("port_after");
        // Only an empty field is filled, with the first port found; a typed one stays even when
        // the scan does not list it.
        QTest::newRow("fills an empty port") << "" << QStringList{"ttyACM0", "ttyUSB0"} << "ttyACM0";
        QTest::newRow("keeps a typed port") << "COM9" << QStringList{"ttyACM0"} << "COM9";
        QTest::newRow("none found") << "" << QStringList{} << "";
    }
    void rescanning() {
        QFETCH(QString, typed);
        QFETCH(QStringList, found);
        QFETCH(QString, port_after);
        AppFixture f;
        Boxes boxes;
        HardwareDialog* dialog = open_dialog(f, boxes);
        dialog->port_var.set(typed);
        // Replaced before the click, so the result does not depend on the ports of the machine
        // running the test.
        dialog->list_ports = [found] { return found; };
        dialog->findChild<FlatButton*>("rescan")->click();
        QCOMPARE(dialog->port_var.get(), port_after);
        QCOMPARE(dialog->port_list->currentText(), port_after);
        // The list holds just what was found: with COM9 typed and ttyACM0 found the count is 1,
        // not 2.
        QCOMPARE(dialog->port_list->count(), found.size());
        QCOMPARE(dialog->status_var.get(), QString("找到 %1 個序列埠").arg(found.size()));
        QCOMPARE(dialog->status_dot->palette().color(QPalette::WindowText), QColor(palette::MUTED));
    }

    void cancelling_changes_nothing() {
        AppFixture f;
        Boxes boxes;
        HardwareDialog* dialog = open_dialog(f, boxes);
        // Both fields are changed first, so the checks after the cancel have something that could
        // have leaked into the settings.
        dialog->port_var.set("/dev/ttyS3");
        dialog->enabled_check->setChecked(true);
        dialog->findChild<FlatButton*>("cancel")->click();
        QVERIFY(!dialog->isVisible());
        QCOMPARE(f.app->setting(setting::serial_port), std::string());
        QCOMPARE(f.app->setting(setting::serial_enabled), false);
        QCOMPARE(boxes.seen, QStringList{});
    }

    // Kept as an artefact for a look by eye.
    void screenshot() {
        AppFixture f;
        Boxes boxes;
        HardwareDialog* dialog = open_dialog(f, boxes);
        const QString dir = qEnvironmentVariable("LUMETTA_BUILD_DIR") + "/artifacts";
        QDir().mkpath(dir);
        QVERIFY(dialog->grab().save(dir + "/hardware_dialog.png"));
    }

    // The hint shows the backslash and n as typed.
    void hint_shows_backslash_n() {
        AppFixture f;
        Boxes boxes;
        HardwareDialog* dialog = open_dialog(f, boxes);
        bool found = false;
        // Searches every label by its text. The doubled backslash stands for two characters, a
        // backslash and an n, so a hint with a real line break would not match.
        for (QLabel* label : dialog->findChildren<QLabel*>())
            if (label->text().contains("BTN1\\n。")) found = true;
        QVERIFY(found);
    }
};

QTEST_MAIN(TestHardwareDialog)
#include "test_hardware_dialog.moc"
