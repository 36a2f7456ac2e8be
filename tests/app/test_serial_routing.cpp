// Button boxes end to end: a socat device sends lines, the engine fires the active scene's
// cues on the real stage (offscreen), and the serial settings start, stop and are stored.
#include "app_fixture.h"
#include "../inputs/socat_pair.h"
#include "common/palette.h"
#include "inputs/serial_button_listener.h"

#include <QGraphicsTextItem>

using namespace lumetta;
using lumetta::test::EngineAccess;

namespace {

Cue coded(const std::string& id, const std::string& code, const std::string& caption,
          const std::string& scene = "default") {
    Cue c = AppFixture::cue(id, id, scene);
    c.external_code = code;
    c.text = caption;
    return c;
}

QStringList captions(const AppFixture& f) {
    QStringList out;
    for (QGraphicsItem* item : f.stage()->items_with_tag(QStringLiteral("text_foreground")))
        out << static_cast<QGraphicsTextItem*>(item)->toPlainText();
    return out;
}

}  // namespace

class TestSerialRouting : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void matching_codes_data() {
        QTest::addColumn<QString>("received");
        QTest::addColumn<QString>("fired");  // the caption shown; empty when none fires
        QTest::newRow("blanks and case") << "Btn1"
                                         << "一號";
        QTest::newRow("first of two with the same code") << "dup"
                                                         << "前者";
        QTest::newRow("full case folding") << "STRASSE"
                                           << "街";
        QTest::newRow("another scene's code") << "other"
                                              << "";
        QTest::newRow("unbound") << "zzz"
                                 << "";
    }
    void matching_codes() {
        QFETCH(QString, received);
        QFETCH(QString, fired);
        AppFixture f;
        EngineAccess::show(*f.app).cues = {coded("a", " btn1 ", "一號"), coded("o", "other", "別場", "s2"),
                                           coded("b", "DUP", "前者"), coded("c", "dup", "後者"),
                                           coded("d", "straße", "街")};
        EngineAccess::handle_external_code(*f.app, received);
        if (fired.isEmpty()) {
            QCOMPARE(captions(f), QStringList{});
            QCOMPARE(f.app->status_var().get(), "收到未綁定的擴充按鈕代碼：" + received);
            QCOMPARE(f.app->status_color(), QString(palette::YELLOW));
        } else {
            QCOMPARE(captions(f), QStringList{fired});
        }
    }

    void a_device_fires_the_active_scenes_cue() {
        SocatPair device;
        QVERIFY(device.start());
        AppFixture f;
        EngineAccess::show(*f.app).cues = {coded("other", "BTN1", "別場", "s2"), coded("mine", "BTN1", "歡迎")};
        QCOMPARE(f.app->apply_serial_settings(true, device.port(), 9600), std::optional<QString>());
        QCOMPARE(f.app->status_var().get(), "擴充按鈕已連線：" + device.port() + " @ 9600");
        QVERIFY(f.app->serial_listener()->running());

        QVERIFY(device.write("  btn1\r\n"));
        QTRY_COMPARE_WITH_TIMEOUT(captions(f), QStringList{"歡迎"}, 5000);
        QCOMPARE(f.app->trigger_history().size(), std::size_t(1));

        // Paused: the line is dropped, and it does not fire once detection is back. A line too
        // long after it is noted even while paused, and only together with or after the line
        // before it: once the notice shows, the press was taken while paused.
        f.stage()->clear();
        f.app->set_detection_enabled(false);
        QVERIFY(device.write("BTN1\n" + QByteArray(SerialButtonListener::MAX_LINE_BYTES + 1, 'x') + "\n"));
        QTRY_COMPARE_WITH_TIMEOUT(f.app->status_var().get(), SERIAL_LINE_TOO_LONG, 5000);
        f.app->set_detection_enabled(true);
        QVERIFY(device.write("zzz\n"));
        QTRY_COMPARE_WITH_TIMEOUT(f.app->status_var().get(), QString("收到未綁定的擴充按鈕代碼：zzz"), 5000);
        QCOMPARE(captions(f), QStringList{});
        QCOMPARE(f.app->trigger_history().size(), std::size_t(1));

        // A line too long is skipped and said as such, in yellow; the box is still read.
        QVERIFY(device.write(QByteArray(5000, 'x') + "\n"));
        QTRY_COMPARE_WITH_TIMEOUT(f.app->status_var().get(), lumetta::SERIAL_LINE_TOO_LONG, 5000);
        QCOMPARE(f.app->status_color(), QString(palette::YELLOW));
        QVERIFY(f.app->serial_listener()->running());
        QVERIFY(device.write("btn1\n"));
        QTRY_COMPARE_WITH_TIMEOUT(captions(f), QStringList{"歡迎"}, 5000);

        device.unplug();
        QTRY_VERIFY_WITH_TIMEOUT(f.app->status_var().get().startsWith("擴充按鈕連線錯誤：序列埠已中斷連線："), 5000);
        QCOMPARE(f.app->status_color(), QString(palette::RED));
        QTRY_VERIFY_WITH_TIMEOUT(!f.app->serial_listener()->running(), 5000);
    }

    void settings_are_stored_whatever_the_start_gives() {
        AppFixture f;
        QCOMPARE(f.app->apply_serial_settings(true, "", 19200), std::optional<QString>("尚未選擇序列埠"));
        QCOMPARE(f.app->setting(setting::serial_enabled), false);
        QCOMPARE(f.app->setting(setting::serial_baud), 19200LL);
        const auto missing = f.app->apply_serial_settings(true, "/nonexistent/ttyACM0", 9600);
        QVERIFY(missing && missing->startsWith("無法開啟 /nonexistent/ttyACM0："));
        QCOMPARE(f.app->setting(setting::serial_port), std::string("/nonexistent/ttyACM0"));
        QVERIFY(QFile(f.config_path()).open(QIODevice::ReadOnly));
        QFile saved(f.config_path());
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QVERIFY(saved.readAll().contains("/nonexistent/ttyACM0"));

        QCOMPARE(f.app->apply_serial_settings(false, "", 9600), std::optional<QString>());
        QCOMPARE(f.app->status_var().get(), QString("序列埠擴充按鈕已停用"));
        QCOMPARE(f.app->status_color(), QString(palette::MUTED));
    }

    // From the settings at start: a live port is read, a vanished one starts silently
    // switched off, an unreadable baud rate ends start-up.
    void start_up_from_the_settings_data() {
        QTest::addColumn<QString>("port");  // "device": the socat pair's
        QTest::addColumn<QString>("baud");  // as JSON
        QTest::addColumn<QString>("outcome");
        QTest::newRow("live port") << "device"
                                   << "9600"
                                   << "running";
        QTest::newRow("vanished port") << "/nonexistent/ttyUSB0"
                                       << "9600"
                                       << "off";
        QTest::newRow("unreadable baud") << "device"
                                         << "\"fast\""
                                         << "fails";
    }
    void start_up_from_the_settings() {
        QFETCH(QString, port);
        QFETCH(QString, baud);
        QFETCH(QString, outcome);
        SocatPair device;
        QVERIFY(device.start());
        if (port == "device") port = device.port();
        AppFixture f(false, false);
        QDir().mkpath(f.appdata.path() + "/Lumetta");
        QFile config(f.config_path());
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write(QString(R"({"cues": [], "settings": {"serial_enabled": true, "serial_port": "%1",
                                 "serial_baud": %2}})")
                         .arg(port, baud)
                         .toUtf8());
        config.close();
        if (outcome == "fails") {
            QVERIFY_THROWS_EXCEPTION(std::exception, f.build(AppServices::real()));
            return;
        }
        f.build(AppServices::real());
        QCOMPARE(f.app->serial_listener()->running(), outcome == "running");
        QCOMPARE(f.app->setting(setting::serial_enabled), outcome == "running");
        if (outcome == "off") QVERIFY(!f.app->status_var().get().contains("無法開啟"));
    }
};

QTEST_MAIN(TestSerialRouting)
#include "test_serial_routing.moc"
