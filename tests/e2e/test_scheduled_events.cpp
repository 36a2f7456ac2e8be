// Scheduled events in the running program: an interval of one second keeps putting its
// caption on the stage, and a countdown is saved switched off once it has fired. Needs a
// real X server.
#include "program_runner.h"
#include "x_server.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "x_windows.h"

namespace {

QByteArray config() {
    auto cue = [](const char* id, const char* color) {
        return QJsonObject{{"id", id},
                           {"name", id},
                           {"color", color},
                           {"text", "SCHEDULED"},
                           {"duration_ms", 300},
                           {"text_size", 90},
                           {"text_position", QString::fromUtf8("中間")}};
    };
    auto event = [](const char* id, const char* type, const char* cue_id) {
        return QJsonObject{{"id", id},         {"name", id},      {"event_type", QString::fromUtf8(type)},
                           {"cue_id", cue_id}, {"enabled", true}, {"delay_seconds", 1}};
    };
    return QJsonDocument(
               QJsonObject{{"version", 1},
                           {"cues", QJsonArray{cue("red", "#ff0000"), cue("blue", "#0000ff")}},
                           {"events", QJsonArray{event("every", "固定間隔", "red"), event("once", "倒數計時", "blue")}},
                           {"settings", QJsonObject{{"stage_mode", "green"}}}})
        .toJson();
}

bool countdown_saved_off(const ProgramRunner& runner) {
    for (const QJsonValue& e : QJsonDocument::fromJson(ProgramRunner::read(runner.config()))["events"].toArray())
        if (e["id"] == "once") return e["enabled"] == false;
    return false;
}

}  // namespace

class TestScheduledEvents : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void interval_and_countdown_fire_on_the_stage() {
        if (!lumetta::testing::x_server_answers()) QSKIP("needs an X server");
        const DisplayHandle display = open_display();
        Display* d = display.get();
        QVERIFY(d);
        ProgramRunner runner;
        runner.write_config(config());
        QProcess program;
        KillOnExit guard{program};
        runner.start(program, "xcb");

        // The first firing shows the stage; from then on, count the caption's appearances.
        // (The caption comes and goes: the result is taken once, never re-evaluated.)
        bool seen = false;
        for (QDeadlineTimer start(20000); !seen && !start.hasExpired();)
            if (!(seen = caption_pixels(d) > 200)) QTest::qWait(25);
        QVERIFY(seen);
        int appearances = 1;
        bool shown = true;
        for (QDeadlineTimer window(4000); !window.hasExpired();) {
            const bool now = caption_pixels(d) > 200;
            appearances += now && !shown;
            shown = now;
            QTest::qWait(25);
        }
        qInfo("caption appearances in 4 s from the first: %d", appearances);
        // About four are due; three leave room for a slow, busy machine.
        QVERIFY2(appearances >= 3, qPrintable(QString::number(appearances)));
        QTRY_VERIFY_WITH_TIMEOUT(countdown_saved_off(runner), 10000);

        QVERIFY(ProgramRunner::end(program));
        QVERIFY(countdown_saved_off(runner));
    }
};

LUMETTA_X11_GUILESS_TEST_MAIN(TestScheduledEvents)
#include "test_scheduled_events.moc"
