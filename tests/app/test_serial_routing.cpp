// Button boxes end to end: a socat device sends lines, the engine fires the active scene's
// cues on the real stage (offscreen), and the serial settings start, stop and are stored.
#include "app_fixture.h"
#include "../inputs/socat_pair.h"
#include "common/palette.h"
#include "inputs/serial_button_listener.h"

#include <QGraphicsTextItem>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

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

// A configuration file with the serial settings, for the engine to start from.
bool write_serial_config(const AppFixture& f, const QString& port, const QString& baud_json) {
    QDir().mkpath(f.appdata.path() + "/Lumetta");
    QFile config(f.config_path());
    if (!config.open(QIODevice::WriteOnly)) return false;
    QJsonObject settings{{"serial_enabled", true}, {"serial_port", port}};
    settings.insert("serial_baud", QJsonDocument::fromJson("[" + baud_json.toUtf8() + "]").array().first());
    const QJsonObject cue{
        {"id", "mine"}, {"name", "mine"}, {"scene_id", "default"}, {"text", "歡迎"}, {"external_code", "BTN1"}};
    config.write(QJsonDocument(QJsonObject{{"cues", QJsonArray{cue}}, {"settings", settings}}).toJson());
    return true;
}

// Every status message from the moment it is made, as "colour|text".
struct StatusLog {
    QStringList seen;
    explicit StatusLog(LumettaApp& app) {
        QObject::connect(&app, &LumettaApp::status_changed, &app,
                         [this](const QString& text, const QString& color) { seen << color + "|" + text; });
    }
};

const QString LOST = QStringLiteral("擴充按鈕連線錯誤：");

// Waits for two retries that fail: each arms the next.
bool two_retries_pass(LumettaApp& app) {
    for (int i = 0; i < 2; ++i) {
        const TimerHandle armed = EngineAccess::serial_retry(app);
        if (armed == NO_TIMER) return false;
        QDeadlineTimer deadline(20000);
        while (EngineAccess::serial_retry(app) == armed && !deadline.hasExpired()) QTest::qWait(20);
        if (EngineAccess::serial_retry(app) == armed || EngineAccess::serial_retry(app) == NO_TIMER) return false;
    }
    return true;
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

    // Unplugged and plugged back in, twice: the engine says each loss and each return once,
    // looks for the box in between without a word, and reads it again by itself.
    void an_unplugged_box_comes_back_by_itself() {
        SocatPair device;
        QVERIFY(device.start());
        AppFixture f;
        EngineAccess::show(*f.app).cues = {coded("mine", "BTN1", "歡迎")};
        QVERIFY(!f.app->apply_serial_settings(true, device.port(), 9600));
        QCOMPARE(f.app->serial_status(), (SerialStatus{SerialState::connected, {}}));
        StatusLog log(*f.app);
        f.app->mark_problems_read();
        QStringList states;
        connect(f.app, &LumettaApp::serial_status_changed, f.app,
                [&] { states << QString::number(int(f.app->serial_status().state)); });

        for (int round = 1; round <= 2; ++round) {
            QVERIFY(device.write("btn1\n"));
            QTRY_COMPARE_WITH_TIMEOUT(captions(f), QStringList{"歡迎"}, 5000);
            f.stage()->clear();
            log.seen.clear();  // the firing's own message

            device.unplug();
            QTRY_COMPARE_WITH_TIMEOUT(f.app->serial_status().state, SerialState::retrying, 5000);
            QVERIFY(EngineAccess::serial_retry(*f.app) != NO_TIMER);
            QVERIFY(!f.app->serial_listener()->running());
            QVERIFY(f.app->setting(setting::serial_enabled));
            QVERIFY(two_retries_pass(*f.app));
            // The reason follows the latest attempt: the device node has gone.
            QVERIFY2(f.app->serial_status().error.startsWith("無法開啟 " + device.port() + "："),
                     qPrintable(f.app->serial_status().error));

            QVERIFY(device.start());
            QTRY_COMPARE_WITH_TIMEOUT(f.app->serial_status().state, SerialState::connected, 20000);
            QCOMPARE(f.app->serial_status().error, QString());
            QCOMPARE(EngineAccess::serial_retry(*f.app), NO_TIMER);
            QVERIFY(f.app->serial_listener()->running());
            QCOMPARE(f.app->status_var().get(), SERIAL_RECONNECTED + device.port());
            QCOMPARE(f.app->status_color(), QString(palette::GREEN));

            // One word for the loss and one for the return, none per retry.
            QCOMPARE(log.seen.size(), 2);
            QVERIFY2(log.seen.first().startsWith(QString(palette::RED) + "|" + LOST + SERIAL_DISCONNECTED) &&
                         log.seen.first().endsWith("；每 2 秒重試"),
                     qPrintable(log.seen.first()));
            QCOMPARE(log.seen.last(), QString(palette::GREEN) + "|" + SERIAL_RECONNECTED + device.port());
            // The problem list keeps both: the loss as a problem, the return as a note.
            QCOMPARE(f.app->problems()[0].text, SERIAL_RECONNECTED + device.port());
            QVERIFY(!f.app->problems()[0].problem);
            QVERIFY(f.app->problems()[1].text.startsWith(LOST + SERIAL_DISCONNECTED));
            QVERIFY(f.app->problems()[1].problem);
        }
        QCOMPARE(f.app->unread_problems(), 2);
        // Per round: lost, the reason of the first failed retry (the later ones give the same),
        // connected.
        QCOMPARE(states, (QStringList{"2", "2", "1", "2", "2", "1"}));

        QVERIFY(device.write("btn1\n"));
        QTRY_COMPARE_WITH_TIMEOUT(captions(f), QStringList{"歡迎"}, 5000);
        QCOMPARE(f.app->trigger_history().size(), std::size_t(3));
    }

    // While a lost box is looked for, new settings end the search, as shutting down does.
    void the_search_ends_with_the_settings_data() {
        QTest::addColumn<QString>("change");
        QTest::newRow("switched off") << "off";
        QTest::newRow("another port") << "another";
        QTest::newRow("no port named") << "empty";
        QTest::newRow("closed") << "close";
    }
    void the_search_ends_with_the_settings() {
        QFETCH(QString, change);
        SocatPair device, other;
        QVERIFY(device.start());
        QVERIFY(other.start());
        AppFixture f;
        QVERIFY(!f.app->apply_serial_settings(true, device.port(), 9600));
        device.unplug();
        QTRY_VERIFY_WITH_TIMEOUT(EngineAccess::serial_retry(*f.app) != NO_TIMER, 5000);

        if (change == "off") {
            QVERIFY(!f.app->apply_serial_settings(false, device.port(), 9600));
        } else if (change == "another") {
            QVERIFY(!f.app->apply_serial_settings(true, other.port(), 9600));
        } else if (change == "empty") {
            QCOMPARE(f.app->apply_serial_settings(true, "", 9600), std::optional<QString>("尚未選擇序列埠"));
        } else {
            f.app->close();
        }
        QCOMPARE(EngineAccess::serial_retry(*f.app), NO_TIMER);
        QCOMPARE(f.app->serial_listener()->running(), change == "another");
        if (change == "another") QCOMPARE(f.app->serial_listener()->port, other.port());
        if (change != "close")
            QCOMPARE(f.app->serial_status().state, change == "another" ? SerialState::connected : SerialState::off);
    }

    // Switched on in the settings but not plugged in at start: looked for from the start,
    // read once it appears.
    void a_box_missing_at_start_up_is_read_once_plugged_in() {
        SocatPair device;  // not plugged in yet
        AppFixture f(false, false);
        QVERIFY(write_serial_config(f, device.port(), "9600"));
        f.build(AppServices::real());
        QCOMPARE(f.app->serial_status().state, SerialState::retrying);
        QVERIFY(f.app->setting(setting::serial_enabled));
        QVERIFY(EngineAccess::serial_retry(*f.app) != NO_TIMER);
        QCOMPARE(f.app->status_var().get(), LOST + f.app->serial_status().error + "；每 2 秒重試");
        QCOMPARE(f.app->status_color(), QString(palette::RED));
        StatusLog log(*f.app);
        QVERIFY(two_retries_pass(*f.app));

        QVERIFY(device.start());
        QTRY_COMPARE_WITH_TIMEOUT(f.app->serial_status().state, SerialState::connected, 20000);
        QCOMPARE(log.seen, QStringList{QString(palette::GREEN) + "|" + SERIAL_RECONNECTED + device.port()});
        QVERIFY(device.write("BTN1\n"));
        QTRY_COMPARE_WITH_TIMEOUT(captions(f), QStringList{"歡迎"}, 5000);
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

    // From the settings at start: a live port is read, a vanished one is looked for (said
    // once), settings that can never open a port switch it off, an unreadable baud rate
    // ends start-up.
    void start_up_from_the_settings_data() {
        QTest::addColumn<QString>("port");  // "device": the socat pair's
        QTest::addColumn<QString>("baud");  // as JSON
        QTest::addColumn<QString>("outcome");
        QTest::newRow("live port") << "device"
                                   << "9600"
                                   << "running";
        QTest::newRow("vanished port") << "/nonexistent/ttyUSB0"
                                       << "9600"
                                       << "retrying";
        QTest::newRow("no port named") << ""
                                       << "9600"
                                       << "off";
        QTest::newRow("zero baud") << "device"
                                   << "0"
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
        QVERIFY(write_serial_config(f, port, baud));
        if (outcome == "fails") {
            QVERIFY_THROWS_EXCEPTION(std::exception, f.build(AppServices::real()));
            return;
        }
        f.build(AppServices::real());
        QCOMPARE(f.app->serial_listener()->running(), outcome == "running");
        QCOMPARE(f.app->setting(setting::serial_enabled), outcome != "off");
        const SerialState state = outcome == "running"    ? SerialState::connected
                                  : outcome == "retrying" ? SerialState::retrying
                                                          : SerialState::off;
        QCOMPARE(f.app->serial_status().state, state);
        QCOMPARE(EngineAccess::serial_retry(*f.app) != NO_TIMER, outcome == "retrying");
        if (outcome == "retrying")
            QVERIFY2(f.app->status_var().get().startsWith(LOST + "無法開啟 " + port + "："),
                     qPrintable(f.app->status_var().get()));
        // Switched off, and said so: the box was meant to be on.
        if (outcome == "off") {
            QVERIFY2(f.app->status_var().get().startsWith("擴充按鈕連線失敗："), qPrintable(f.app->status_var().get()));
            QVERIFY(f.app->problems()[0].text.startsWith("擴充按鈕連線失敗："));
        }
    }
};

QTEST_MAIN(TestSerialRouting)
#include "test_serial_routing.moc"
