// `lumetta --trigger ...` and the other commands against the running program, as a desktop
// shortcut runs them; and what the single-instance socket does with requests that are not
// ours. Needs a real X server.
#include "program_runner.h"
#include "x_server.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>

#include "x_windows.h"

namespace {

constexpr int WAIT_MS = 20000;

QByteArray config() {
    auto cue = [](const char* id, const char* scene, const char* code) {
        return QJsonObject{{"id", id},
                           {"name", id},
                           {"color", "#ff0000"},
                           {"text", "CALLED"},
                           // Long enough to be seen on a machine busy enough to paint late.
                           {"duration_ms", 2500},
                           {"text_size", 90},
                           {"text_position", QString::fromUtf8("中間")},
                           {"scene_id", scene},
                           {"external_code", code}};
    };
    const QJsonArray scenes{QJsonObject{{"id", "s1"}, {"name", QString::fromUtf8("第一幕")}, {"color", "#4a7dff"}},
                            QJsonObject{{"id", "s2"}, {"name", QString::fromUtf8("第二幕")}, {"color", "#ff7a45"}}};
    return QJsonDocument(
               QJsonObject{{"version", 1},
                           {"cues", QJsonArray{cue("c1", "s1", ""), cue("c2", "s1", "BTN1"), cue("c3", "s2", "")}},
                           {"scenes", scenes},
                           {"settings", QJsonObject{{"stage_mode", "green"}, {"active_scene_id", "s1"}}}})
        .toJson();
}

QJsonObject status(const ProgramRunner& runner) {
    const Finished run = runner.command({"--status"});
    return run.code == 0 ? QJsonDocument::fromJson(run.out).object() : QJsonObject();
}

QString saved_scene(const ProgramRunner& runner) {
    return QJsonDocument::fromJson(ProgramRunner::read(runner.config()))["settings"]["active_scene_id"].toString();
}

// Writes raw bytes to the socket as a hostile local program would; gives what came back
// before the program hung up.
QByteArray send_raw(const ProgramRunner& runner, const QByteArray& bytes) {
    QLocalSocket socket;
    socket.connectToServer(runner.runtime.path() + "/lumetta.sock");
    if (!socket.waitForConnected(5000)) return "not connected";
    socket.write(bytes);
    QByteArray received;
    for (QDeadlineTimer deadline(WAIT_MS); socket.state() == QLocalSocket::ConnectedState && !deadline.hasExpired();) {
        socket.waitForBytesWritten(100);
        socket.waitForReadyRead(100);
        received += socket.readAll();
    }
    return received + socket.readAll();
}

}  // namespace

class TestCommandLine : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void options_without_an_instance_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("out");  // what standard output starts with
        QTest::addColumn<QByteArray>("err");  // ... and standard error
        QTest::newRow("version") << QStringList{"--version"} << 0
                                 << QByteArray("Lumetta " LUMETTA_VERSION "\nLicense GPL-3.0-or-later\n")
                                 << QByteArray();
        QTest::newRow("help") << QStringList{"--help"} << 0 << QByteArray("用法：lumetta") << QByteArray();
        QTest::newRow("unknown option") << QStringList{"--fire", "c1"} << 2 << QByteArray()
                                        << QByteArray("不認得的選項：--fire\n用法：lumetta");
        QTest::newRow("missing value") << QStringList{"--trigger"} << 2 << QByteArray()
                                       << QByteArray("--trigger 需要一個值\n用法：");
        QTest::newRow("no instance") << QStringList{"--trigger", "c1"} << 1 << QByteArray()
                                     << QByteArray("Lumetta 未在執行\n");
        QTest::newRow("no instance, status")
            << QStringList{"--status"} << 1 << QByteArray() << QByteArray("Lumetta 未在執行\n");
    }
    void options_without_an_instance() {
        QFETCH(QStringList, arguments);
        QFETCH(int, code);
        QFETCH(QByteArray, out);
        QFETCH(QByteArray, err);
        ProgramRunner runner;
        // A socket left by a run that crashed: nobody answers on it.
        QFile stale(runner.runtime.path() + "/lumetta.sock");
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.close();
        const Finished run = runner.command(arguments);
        QCOMPARE(run.code, code);
        QVERIFY2(run.out.startsWith(out), run.out.constData());
        QVERIFY2(run.err.startsWith(err), run.err.constData());
        // Nothing was started: no program made its data folder or took the lock.
        QVERIFY(!QFile::exists(runner.data_dir()));
        QVERIFY(!QFile::exists(runner.runtime.path() + "/lumetta.lock"));
    }

    void commands_reach_the_running_program() {
        if (!lumetta::testing::x_server_answers()) QSKIP("needs an X server");
        const DisplayHandle display = open_display();
        Display* d = display.get();
        QVERIFY(d);
        ProgramRunner runner;
        runner.write_config(config());
        QProcess program;
        KillOnExit guard{program};
        runner.start(program, "xcb");

        // Up once it answers; the snapshot is the control service's status answer, on one line.
        QJsonObject state;
        for (QDeadlineTimer up(WAIT_MS); state.isEmpty() && !up.hasExpired();)
            if ((state = status(runner)).isEmpty()) QTest::qWait(50);
        QCOMPARE(state.value("ok").toBool(), true);
        QCOMPARE(state.value("app").toString(), QStringLiteral("Lumetta"));
        QCOMPARE(state.value("scene_id").toString(), QStringLiteral("s1"));
        QCOMPARE(state.value("scene").toString(), QStringLiteral("第一幕"));
        QCOMPARE(state.value("detection_enabled").toBool(), true);
        QCOMPARE(state.value("cues").toArray().size(), 2);
        QCOMPARE(state.value("scenes").toArray().size(), 2);
        const Finished line = runner.command({"--status"});
        QCOMPARE(line.out.count('\n'), 1);
        QVERIFY(line.out.endsWith("}\n"));
        QCOMPARE(caption_pixels(d) > 200, false);

        // By id, then by the active scene's external code (letter case aside).
        for (const QString& value : {QStringLiteral("c1"), QStringLiteral("btn1")}) {
            // How fast it is taken is the command bench's figure (bench/cli).
            QCOMPARE(runner.command({"--trigger", value}).code, 0);
            QTRY_VERIFY_WITH_TIMEOUT(caption_pixels(d) > 200, WAIT_MS);
            QTRY_VERIFY_WITH_TIMEOUT(caption_pixels(d) <= 0, WAIT_MS);  // the caption's time ran out
        }

        // Carried out and found nothing to do: said, with its own exit code.
        const auto no_effect = [&runner](const QStringList& arguments, const QString& reason) {
            const Finished run = runner.command(arguments);
            return run.code == 3 && run.out.isEmpty() && QString::fromUtf8(run.err) == reason + '\n';
        };
        QVERIFY(no_effect({"--trigger", "nosuch"}, "找不到按鈕或代碼：nosuch"));
        QCOMPARE(runner.command({"--trigger", "c3"}).code, 0);  // another scene's cue, by id: fires
        QTRY_VERIFY_WITH_TIMEOUT(caption_pixels(d) > 200, WAIT_MS);
        QTRY_VERIFY_WITH_TIMEOUT(caption_pixels(d) <= 0, WAIT_MS);
        QVERIFY(no_effect({"--scene", "nosuch"}, "找不到場景：nosuch"));
        QCOMPARE(status(runner).value("scene_id").toString(), QStringLiteral("s1"));

        // Requests that are not ours change nothing, and the program goes on answering.
        QCOMPARE(send_raw(runner, "fire c1\nscene s2\n"), QByteArray("error unknown command\n"));
        QCOMPARE(send_raw(runner, "scene s2\xff\n"), QByteArray("error not UTF-8\n"));
        QCOMPARE(send_raw(runner, "trigger " + QByteArray(1 << 20, 'c') + "\nscene s2\n"), QByteArray());
        QCOMPARE(send_raw(runner, QByteArray(1 << 20, '\n')), QByteArray("error unknown command\n"));
        QCOMPARE(program.state(), QProcess::Running);
        QCOMPARE(status(runner).value("scene_id").toString(), QStringLiteral("s1"));

        // A scene switch is saved.
        QCOMPARE(runner.command({"--scene", "s2"}).code, 0);
        QCOMPARE(status(runner).value("scene_id").toString(), QStringLiteral("s2"));
        QTRY_COMPARE_WITH_TIMEOUT(saved_scene(runner), QStringLiteral("s2"), WAIT_MS);
        QCOMPARE(runner.command({"--scene=s1"}).code, 0);
        QCOMPARE(status(runner).value("scene_id").toString(), QStringLiteral("s1"));

        // Paused: a trigger and a scene switch are taken and dropped; resuming works while paused.
        QCOMPARE(runner.command({"--toggle-detection"}).code, 0);
        QCOMPARE(status(runner).value("detection_enabled").toBool(), false);
        QVERIFY(no_effect({"--trigger", "c1"}, "偵測已暫停，未觸發"));
        QVERIFY(no_effect({"--trigger", "BTN1"}, "偵測已暫停，未觸發"));
        QVERIFY(no_effect({"--trigger", "nosuch"}, "偵測已暫停，未觸發"));
        QVERIFY(no_effect({"--scene", "s2"}, "偵測已暫停，未切換場景"));
        QCOMPARE(status(runner).value("scene_id").toString(), QStringLiteral("s1"));
        // A caption would be on the stage within a frame or two of the trigger; give it ample time.
        QTest::qWait(500);
        QCOMPARE(caption_pixels(d) > 200, false);
        QCOMPARE(runner.command({"--toggle-detection"}).code, 0);
        QCOMPARE(status(runner).value("detection_enabled").toBool(), true);
        QCOMPARE(runner.command({"--trigger", "c1"}).code, 0);
        QTRY_VERIFY_WITH_TIMEOUT(caption_pixels(d) > 200, WAIT_MS);

        // A plain second start still only brings the first forward.
        QCOMPARE(runner.command({}).code, 0);
        QCOMPARE(program.state(), QProcess::Running);

        QVERIFY(ProgramRunner::end(program));
        QCOMPARE(saved_scene(runner), QStringLiteral("s1"));
    }
};

LUMETTA_X11_GUILESS_TEST_MAIN(TestCommandLine)
#include "test_command_line.moc"
