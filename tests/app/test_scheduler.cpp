// Scheduled events on a clock that moves only when told to. The scheduler on its own, with
// a host that records what it fires: the four types, re-arming, clock changes and the
// zone's daylight-saving rules (Europe/Berlin). Then the engine as its host: targets,
// history, saving one-shots and starts.
#include "engine_fixture.h"

#include "common/palette.h"

#include <ctime>

using namespace lumetta;
using namespace lumetta::test;

namespace {

Cue caption_cue(const std::string& id, const std::string& name, const std::string& scene = DEFAULT_SCENE_ID) {
    Cue c;
    c.id = id;
    c.name = name;
    c.text = name;
    c.scene_id = scene;
    return c;
}

LumettaEvent make_event(const std::string& type, const std::string& target, long long delay = 60,
                        const std::string& daily = "20:00", bool enabled = true) {
    LumettaEvent e;
    e.id = "e1";
    e.name = "事件一";
    e.set_type_word(type);
    e.cue_id = target;
    e.delay_seconds = delay;
    e.daily_time = daily;
    e.enabled = enabled;
    return e;
}

QDateTime berlin(const char* iso_with_offset) { return QDateTime::fromString(iso_with_offset, Qt::ISODate); }

// The engine's part, recorded: the events, each firing, each one-shot switched off.
struct Host final : EventHost {
    std::vector<LumettaEvent> events;
    QStringList fired;  // event ids, in order
    QStringList switched_off;
    const std::vector<LumettaEvent>& scheduled_events() const override { return events; }
    void fire_scheduled_event(const LumettaEvent& event) override { fired << QString::fromStdString(event.id); }
    void switch_off_fired_event(const std::string& id) override {
        if (LumettaEvent* event = find_by_id(events, id)) event->enabled = false;
        switched_off << QString::fromStdString(id);
    }
};

// The scheduler alone, on its own clock.
struct Rig {
    ManualClock time;
    Host host;
    EventScheduler scheduler{host, time};

    explicit Rig(std::vector<LumettaEvent> events = {},
                 const QDateTime& start = QDateTime(QDate(2026, 1, 1), QTime(12, 0)))
        : time(start) {
        host.events = std::move(events);
        scheduler._sync_event_runtime();
    }

    // Moves both clocks in ticks of half a second; gives the times (from the start) of the
    // ticks that fired an event.
    QList<double> run_for(double seconds) {
        QList<double> fired;
        for (int step = 1; step * 0.5 <= seconds + 1e-9; ++step) {
            time.advance(0.5);
            const auto before = host.fired.size();
            scheduler._event_tick();
            for (auto i = before; i < host.fired.size(); ++i) fired << step * 0.5;
        }
        return fired;
    }
};

// The engine with one caption cue "c1" and the given events, armed as the manager would.
void set_show(Engine& e, std::vector<LumettaEvent> events, std::vector<Cue> cues = {caption_cue("c1", "燈")}) {
    EngineAccess::show(*e.app).cues = std::move(cues);
    EngineAccess::show(*e.app).events = std::move(events);
    EngineAccess::events_changed(*e.app, "set");
}

int event_entries(const Engine& e) {
    const auto& history = e.app->trigger_history();
    return static_cast<int>(std::count_if(history.begin(), history.end(),
                                          [](const HistoryEntry& h) { return h.name.rfind("事件：", 0) == 0; }));
}

// As Rig::run_for, through the engine.
QList<double> run_for(Engine& e, double seconds) {
    QList<double> fired;
    for (int step = 1; step * 0.5 <= seconds + 1e-9; ++step) {
        e.time.advance(0.5);
        const int before = event_entries(e);
        EngineAccess::event_tick(*e.app);
        for (int i = before; i < event_entries(e); ++i) fired << step * 0.5;
    }
    return fired;
}

}  // namespace

class TestScheduler : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        qputenv("TZ", "Europe/Berlin");
        tzset();
        QCOMPARE(berlin("2026-07-01T12:00:00Z").toLocalTime().offsetFromUtc(), 7200);
    }

    void next_daily_time_data() {
        QTest::addColumn<QDateTime>("given");
        QTest::addColumn<QString>("daily");
        QTest::addColumn<QDateTime>("expected");
        QTest::newRow("later today") << berlin("2026-05-01T19:59:30+02:00") << "20:00"
                                     << berlin("2026-05-01T20:00:00+02:00");
        QTest::newRow("at the time: tomorrow")
            << berlin("2026-05-01T20:00:00+02:00") << "20:00" << berlin("2026-05-02T20:00:00+02:00");
        QTest::newRow("unreadable is 20:00")
            << berlin("2026-05-01T10:00:00+02:00") << "25:00" << berlin("2026-05-01T20:00:00+02:00");
        QTest::newRow("one-digit minute")
            << berlin("2026-05-01T10:00:00+02:00") << "8:5" << berlin("2026-05-02T08:05:00+02:00");
        // The day after a change keeps the wall-clock time, not the old offset.
        QTest::newRow("over spring forward")
            << berlin("2026-03-28T20:01:00+01:00") << "20:00" << berlin("2026-03-29T20:00:00+02:00");
        QTest::newRow("over fall back") << berlin("2026-10-24T20:01:00+02:00") << "20:00"
                                        << berlin("2026-10-25T20:00:00+01:00");
        QTest::newRow("skipped time: end of the gap")
            << berlin("2026-03-28T12:00:00+01:00") << "02:30" << berlin("2026-03-29T03:00:00+02:00");
        QTest::newRow("repeated time: first")
            << berlin("2026-10-24T12:00:00+02:00") << "02:30" << berlin("2026-10-25T02:30:00+02:00");
        QTest::newRow("repeated time: once")
            << berlin("2026-10-25T02:31:00+02:00") << "02:30" << berlin("2026-10-26T02:30:00+01:00");
    }
    void next_daily_time() {
        QFETCH(QDateTime, given);
        QFETCH(QString, daily);
        QFETCH(QDateTime, expected);
        const double next = EventScheduler::_next_daily_timestamp(daily.toStdString(), given.toSecsSinceEpoch() + 0.25);
        QCOMPARE(QDateTime::fromSecsSinceEpoch(static_cast<qint64>(next), Qt::UTC), expected.toUTC());
    }

    void repeating_and_one_shot_types_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<qlonglong>("delay");
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QList<double>>("fired");
        QTest::addColumn<bool>("enabled_after");
        QTest::newRow("interval") << "固定間隔" << 30LL << 95.0 << QList<double>{30, 60, 90} << true;
        QTest::newRow("unknown type is an interval") << "每週" << 30LL << 65.0 << QList<double>{30, 60} << true;
        QTest::newRow("interval below 1 s") << "固定間隔" << -5LL << 3.0 << QList<double>{1, 2, 3} << true;
        QTest::newRow("countdown") << "倒數計時" << 60LL << 130.0 << QList<double>{60} << false;
        QTest::newRow("countdown of 0") << "倒數計時" << 0LL << 5.0 << QList<double>{1} << false;
        QTest::newRow("at start") << "啟動時" << 60LL << 10.0 << QList<double>{2} << false;
    }
    void repeating_and_one_shot_types() {
        QFETCH(QString, type);
        QFETCH(qlonglong, delay);
        QFETCH(double, seconds);
        QFETCH(QList<double>, fired);
        QFETCH(bool, enabled_after);
        Rig rig({make_event(type.toStdString(), "c1", delay)});
        QCOMPARE(rig.run_for(seconds), fired);
        QCOMPARE(rig.host.events.front().enabled, enabled_after);
        QCOMPARE(rig.host.switched_off, enabled_after ? QStringList{} : QStringList{"e1"});
        // A one-shot that went off stays unarmed.
        QCOMPARE(rig.scheduler.event_runtime().at("e1").next_run.has_value(), enabled_after);
    }

    // Arming follows the timing fields only: a rename or a new target keeps the countdown,
    // a new delay starts it again; an event that is gone leaves the table.
    void re_arming() {
        Rig rig({make_event("倒數計時", "c1", 60)});
        QVERIFY(rig.run_for(40).isEmpty());
        rig.host.events[0].name = "改名";
        rig.host.events[0].cue_id = "c2";
        rig.scheduler._sync_event_runtime();
        QCOMPARE(rig.run_for(20), QList<double>{20});

        Rig again({make_event("倒數計時", "c1", 60)});
        QVERIFY(again.run_for(40).isEmpty());
        again.host.events[0].delay_seconds = 30;
        again.scheduler._sync_event_runtime();
        QCOMPARE(again.run_for(40), QList<double>{30});

        // Another word of no known type is another signature: armed afresh.
        Rig unknown({make_event("每週", "c1", 60)});
        QVERIFY(unknown.run_for(40).isEmpty());
        unknown.host.events[0].set_type_word("每月");
        unknown.scheduler._sync_event_runtime();
        QCOMPARE(unknown.run_for(60), QList<double>{60});

        unknown.host.events.clear();
        unknown.scheduler._sync_event_runtime();
        QVERIFY(unknown.scheduler.event_runtime().empty());
    }

    void daily_time_fires_on_the_minute_and_next_day() {
        Rig rig({make_event("每日時間", "c1", 2, "20:00")}, berlin("2026-05-01T19:59:30+02:00"));
        QCOMPARE(rig.run_for(60), QList<double>{30});
        // A day later, just before: once more at 20:00.
        rig.time.advance(86400 - 30 - 10);
        QCOMPARE(rig.run_for(20), QList<double>{10});
        QVERIFY(rig.host.events.front().enabled);
    }

    // Setting the clock moves neither a countdown nor an interval; daily times follow it.
    void wall_clock_jumps() {
        Rig rig({make_event("固定間隔", "c1", 10)});
        QVERIFY(rig.run_for(5).isEmpty());
        rig.time.set_now(rig.time.now().addSecs(-3600));
        QCOMPARE(rig.run_for(10), QList<double>{5});
        rig.time.set_now(rig.time.now().addSecs(3600));
        QCOMPARE(rig.run_for(16), (QList<double>{5, 15}));  // no burst

        Rig daily({make_event("每日時間", "c1", 2, "20:00")}, berlin("2026-05-01T18:00:00+02:00"));
        daily.time.set_now(berlin("2026-05-01T20:30:00+02:00"));
        QCOMPARE(daily.run_for(1), QList<double>{0.5});
    }

    // Nothing armed, nothing ticking; arming an event wakes the tick, stopping ends it.
    void idle_scheduler_sleeps() {
        Rig rig({make_event("倒數計時", "c1", 60, "20:00", false)});
        QVERIFY(!rig.scheduler.ticking());
        rig.host.events[0].enabled = true;
        rig.scheduler._sync_event_runtime();
        QVERIFY(rig.scheduler.ticking());
        rig.scheduler.stop();
        QVERIFY(!rig.scheduler.ticking());
        rig.scheduler._sync_event_runtime();
        QVERIFY(!rig.scheduler.ticking());
    }

    // Through the engine: the event's history entry names its type's word (as the file had
    // it), above the cue's; a one-shot is saved switched off.
    void engine_records_and_saves_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("enabled_after");
        QTest::newRow("interval") << "固定間隔" << true;
        QTest::newRow("unknown type") << "每週" << true;
        QTest::newRow("countdown") << "倒數計時" << false;
    }
    void engine_records_and_saves() {
        QFETCH(QString, type);
        QFETCH(bool, enabled_after);
        Engine e;
        set_show(e, {make_event(type.toStdString(), "c1", 30)});
        QCOMPARE(run_for(e, 30), QList<double>{30});
        QCOMPARE(QString::fromStdString(e.app->trigger_history().front().name), "事件：事件一（" + type + "）");
        QCOMPARE(QString::fromStdString(e.app->trigger_history()[1].name), QString("燈"));
        QCOMPARE(e.app->show().events.front().enabled, enabled_after);
        EngineAccess::save(*e.app);
        QCOMPARE(e.saved().contains("\"enabled\": false"), !enabled_after);
        QVERIFY(e.saved().contains(("\"event_type\": \"" + type + "\"").toUtf8()));
    }

    void targets_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("with_effect_cue");
        QTest::addColumn<QString>("fired");  // the cue entry below the event's, "" for none
        QTest::newRow("cue") << "c1" << false << "燈";
        QTest::newRow("sequence") << "q1" << false << "流程：流程一（1 步）";
        QTest::newRow("random picks a cue that does something") << "__random__" << true << "閃";
        QTest::newRow("random without such cues") << "__random__" << false << "";
        QTest::newRow("deleted") << "gone" << false << "";
    }
    void targets() {
        QFETCH(QString, target);
        QFETCH(bool, with_effect_cue);
        QFETCH(QString, fired);
        Engine e;
        Cue quiet;  // does nothing: never a random choice
        quiet.id = "c0";
        quiet.name = "空";
        Cue flash = quiet;
        flash.id = "c2";
        flash.name = "閃";
        flash.effect = EffectText{Effect::flash};
        std::vector<Cue> cues{quiet};
        if (target != "__random__") cues.push_back(caption_cue("c1", "燈"));
        if (with_effect_cue) cues.push_back(flash);
        LumettaSequence sequence;
        sequence.id = "q1";
        sequence.name = "流程一";
        sequence.steps = {SequenceStep{"c1", 0}};
        EngineAccess::show(*e.app).sequences = {sequence};
        set_show(e, {make_event("倒數計時", target.toStdString(), 1)}, cues);
        QCOMPARE(run_for(e, 1).size(), fired.isEmpty() ? 0 : 1);
        QVERIFY(!e.app->show().events.front().enabled);  // a one-shot goes off all the same
        if (fired.isEmpty()) {
            QVERIFY(e.app->trigger_history().empty());
            QCOMPARE(e.app->status_var().get(), QString("事件「事件一」找不到可觸發的目標"));
            QCOMPARE(e.app->status_color(), QString(palette::RED));
        } else {
            QCOMPARE(QString::fromStdString(e.app->trigger_history()[1].name), fired);
        }
    }

    void fires_while_detection_is_paused_in_another_scene() {
        Engine e;
        LumettaScene other;
        other.id = "s2";
        other.name = "二";
        EngineAccess::show(*e.app).scenes.push_back(other);
        set_show(e, {make_event("倒數計時", "c1", 1)});
        e.app->set_active_scene("s2");
        e.app->set_detection_enabled(false);
        QCOMPARE(run_for(e, 1), QList<double>{1});
        QVERIFY(e.stage->calls.contains("text 燈 3000 #7C5CFC 52 下方"));
    }

    // Fires about 2 s after the start, is saved off and stays off at the next start.
    void at_start_fires_after_one_start_only() {
        Engine first;
        set_show(first, {make_event("啟動時", "c1")});
        const QByteArray config = first.saved();
        first.app.reset();

        Engine second(config);
        QCOMPARE(run_for(second, 5), QList<double>{2});
        QVERIFY(second.saved().contains("\"enabled\": false"));
        const QByteArray after = second.saved();
        second.app.reset();

        Engine third(after);
        QVERIFY(run_for(third, 5).isEmpty());
    }

    // Run now: once, recorded as a manual test, for a switched-off event, without arming it.
    void manual_firing() {
        Engine e;
        set_show(e, {make_event("固定間隔", "c1", 1, "20:00", false)});
        e.app->_fire_event(e.app->show().events.front(), true);
        QCOMPARE(e.app->trigger_history().front().name, std::string("事件：事件一（手動測試）"));
        QVERIFY(run_for(e, 3).isEmpty());
    }

    // Closing the engine ends its scheduler's tick.
    void closing_ends_the_tick() {
        Engine e;
        set_show(e, {make_event("倒數計時", "c1", 60)});
        QVERIFY(EngineAccess::scheduler(*e.app).ticking());
        e.app->close();
        QVERIFY(!EngineAccess::scheduler(*e.app).ticking());
    }
};

QTEST_GUILESS_MAIN(TestScheduler)
#include "test_scheduler.moc"
