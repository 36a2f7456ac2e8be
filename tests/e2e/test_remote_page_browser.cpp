// A phone-sized headless browser opens the control page of the running program, sees its
// scenes and cues (a cue named like markup stays text), fires a cue onto the stage with a
// real click and switches the scene. Needs a real X server and Chromium.
#include "program_runner.h"
#include "x_server.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>

#include "x_windows.h"

namespace {

constexpr int WAIT_MS = 30000;
const QByteArray TOKEN = "Zq3-x_Phone1234A";

int free_port() {
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

QByteArray config(int port) {
    const QJsonObject settings{{"remote_enabled", true},    {"remote_port", port},
                               {"remote_allow_lan", false}, {"remote_token", QString::fromUtf8(TOKEN)},
                               {"active_scene_id", "s1"},   {"stage_mode", "green"}};
    auto cue = [](const char* id, const char* name, const char* scene, const char* text) {
        return QJsonObject{{"id", id},
                           {"name", QString::fromUtf8(name)},
                           {"color", "#ff0000"},
                           {"text", QString::fromUtf8(text)},
                           {"duration_ms", 20000},
                           {"text_size", 90},
                           {"text_position", QString::fromUtf8("中間")},
                           {"scene_id", scene}};
    };
    const QJsonArray cues{cue("c1", "<b>&", "s1", "紅字 RED CAPTION"), cue("c2", "第二個", "s1", ""),
                          cue("c3", "只在二幕", "s2", "")};
    const QJsonArray scenes{QJsonObject{{"id", "s1"}, {"name", QString::fromUtf8("第一幕")}, {"color", "#4a7dff"}},
                            QJsonObject{{"id", "s2"}, {"name", QString::fromUtf8("第二幕")}, {"color", "#ff7a45"}}};
    return QJsonDocument(QJsonObject{{"version", 1}, {"cues", cues}, {"scenes", scenes}, {"settings", settings}})
        .toJson();
}

// The DevTools driver: one JSON command per line, one JSON answer per line, each bounded.
struct Browser {
    QProcess process;

    QJsonObject read_answer() {
        QDeadlineTimer deadline(WAIT_MS);
        while (!process.canReadLine() && !deadline.hasExpired() && process.state() == QProcess::Running)
            process.waitForReadyRead(100);
        if (!process.canReadLine())
            return {{"error", "no answer: " + QString::fromUtf8(process.readAllStandardError())}};
        return QJsonDocument::fromJson(process.readLine()).object();
    }

    QJsonObject send(const QJsonObject& command) {
        process.write(QJsonDocument(command).toJson(QJsonDocument::Compact) + '\n');
        return read_answer();
    }

    ~Browser() {
        if (process.state() == QProcess::NotRunning) return;
        process.write("{\"op\": \"quit\"}\n");
        if (!process.waitForFinished(10000)) {
            process.terminate();
            if (!process.waitForFinished(5000)) process.kill();
            process.waitForFinished(5000);
        }
    }
};

QStringList texts(const QJsonObject& state, const char* key) {
    QStringList out;
    for (const QJsonValue& v : state.value(key).toArray()) out << v.toString();
    return out;
}

}  // namespace

class TestRemotePageBrowser : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void phone_fires_a_cue_and_switches_the_scene() {
        if (!lumetta::testing::x_server_answers()) QSKIP("needs an X server");
        const DisplayHandle display = open_display();
        Display* d = display.get();
        QVERIFY(d);

        ProgramRunner runner;
        const int port = free_port();
        QVERIFY(port > 0);
        runner.write_config(config(port));
        QProcess program;
        KillOnExit program_guard{program};
        runner.start(program, "xcb");

        Browser browser;
        // Debian's own interpreter: it is the one that sees the packaged DevTools client.
        browser.process.start("/usr/bin/python3",
                              {qEnvironmentVariable("LUMETTA_SOURCE_DIR") + "/tests/e2e/browser_driver.py"});
        QVERIFY2(browser.process.waitForStarted(5000), qPrintable(browser.process.errorString()));
        const QJsonObject ready = browser.read_answer();
        QVERIFY2(ready.value("ready").toBool(), qPrintable(ready.value("error").toString()));

        // The program may still be starting: the page is there once its server answers.
        const QString url = QStringLiteral("http://127.0.0.1:%1/?token=%2").arg(port).arg(QString::fromUtf8(TOKEN));
        QJsonObject page;
        QDeadlineTimer up(WAIT_MS);
        for (;;) {
            page = browser.send({{"op", "open"}, {"url", url}});
            if ((!page.contains("error") && !page.value("scene").isNull()) || up.hasExpired()) break;
            QTest::qWait(100);
        }
        QCOMPARE(page.value("scene").toString(), QStringLiteral("第一幕"));
        QCOMPARE(texts(page, "scenes"), (QStringList{"第一幕", "第二幕"}));
        QCOMPARE(texts(page, "cues"), (QStringList{"<b>&", "第二個"}));
        QCOMPARE(page.value("elements_inside_buttons").toInt(), 0);  // the name stayed text
        QVERIFY(caption_pixels(d) <= 0);

        QJsonObject click = browser.send({{"op", "click"}, {"text", "<b>&"}});
        QVERIFY2(!click.contains("error"), qPrintable(click.value("error").toString()));
        QTRY_VERIFY_WITH_TIMEOUT(caption_pixels(d) > 200, WAIT_MS);

        click = browser.send({{"op", "click"}, {"text", "第二幕"}});
        QVERIFY2(!click.contains("error"), qPrintable(click.value("error").toString()));
        // The page reloads itself after a scene switch and shows the new scene's cues.
        QJsonObject after;
        QTRY_VERIFY_WITH_TIMEOUT(
            (after = browser.send({{"op", "state"}}), texts(after, "cues") == QStringList{"只在二幕"}), WAIT_MS);
        QCOMPARE(after.value("scene").toString(), QStringLiteral("第二幕"));

        QVERIFY(ProgramRunner::end(program));
        const QJsonObject saved = QJsonDocument::fromJson(ProgramRunner::read(runner.config())).object();
        QCOMPARE(saved.value("settings").toObject().value("active_scene_id").toString(), QStringLiteral("s2"));
    }
};

LUMETTA_X11_GUILESS_TEST_MAIN(TestRemotePageBrowser)
#include "test_remote_page_browser.moc"
