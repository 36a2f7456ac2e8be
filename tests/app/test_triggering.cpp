/*
 * Fires cues and sequences through the app and checks what the user is told: the status text, the
 * colour of the dot, the problem badge and the trigger history, newest entry first. Each test
 * builds its own AppFixture and, where targets are looked up by id, first puts them into the show
 * through EngineAccess. A cue handed to trigger() acts at once, so its results are compared
 * directly. The steps of a sequence run from timers, so those tests must let the event loop run
 * before they look.
 */
#include "app_fixture.h"

#include "common/palette.h"
#include "stage/stage_window.h"
#include "ui/problem_window.h"
#include "ui/status_dot.h"
#include "widgets/flat_button.h"

#include <QListWidget>

#include <QImage>
#include <limits>

using namespace lumetta;
using lumetta::test::EngineAccess;

class TestTriggering : public QObject {
    Q_OBJECT

    static QColor dot(const AppFixture& f) { return f.window->status_dot->color(); }

private Q_SLOTS:
    // The time left is the cooldown less the wait: 2000 ms and 0.5 s leave 1.5 s.
    void cooldown_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("cooldown_ms");
        QTest::addColumn<double>("wait_s");
        QTest::addColumn<QString>("second_status");  // empty: the second firing plays
        QTest::newRow("half a second into two") << "鼓聲" << 2000 << 0.5 << "「鼓聲」冷卻中，還剩 1.5 秒";
        // 0.04 s are left, shown as 0.0, and the firing is still refused: the exact remainder
        // decides, not the rounded figure.
        QTest::newRow("just short") << "鼓聲" << 2000 << 1.96 << "「鼓聲」冷卻中，還剩 0.0 秒";
        QTest::newRow("exactly over") << "鼓聲" << 2000 << 2.0 << "";
        QTest::newRow("no cooldown") << "鼓聲" << 0 << 0.0 << "";
        QTest::newRow("negative cooldown never holds") << "鼓聲" << -500 << 0.0 << "";
        // The name has to come through unchanged. Filling a message by chained arg() calls would
        // take the %2 in the name for a place of its own.
        QTest::newRow("a name that looks like a place holder")
            << "Boss%2" << 2000 << 0.5 << "「Boss%2」冷卻中，還剩 1.5 秒";
        // Longer than any wait since start-up: the first firing still plays.
        QTest::newRow("six hours") << "鼓聲" << 6 * 3600 * 1000 << 1.0 << "「鼓聲」冷卻中，還剩 21599.0 秒";
    }
    void cooldown() {
        QFETCH(QString, name);
        QFETCH(int, cooldown_ms);
        QFETCH(double, wait_s);
        QFETCH(QString, second_status);
        AppFixture f(true);
        Cue c = AppFixture::cue("c", name.toStdString());
        c.effect = EffectText{Effect::flash};
        c.cooldown_ms = cooldown_ms;
        EngineAccess::show(*f.app).cues = {c};
        f.app->trigger(c);
        QCOMPARE(f.app->status_var().get(), "正在播放：" + name);
        // The clock moves by hand, so the rows need no real waiting and can hit the end of a
        // cooldown exactly.
        f.manual_clock.advance(wait_s);
        f.app->trigger(c);
        if (second_status.isEmpty()) {
            QCOMPARE(f.app->trigger_history().size(), std::size_t(2));
        } else {
            QCOMPARE(f.app->status_var().get(), second_status);
            QCOMPARE(dot(f), QColor(palette::YELLOW));
            QCOMPARE(f.app->trigger_history().size(), std::size_t(1));
            // A refused firing does not restart the cooldown.
            f.manual_clock.advance(cooldown_ms / 1000.0 - wait_s);
            // The clock now stands a full cooldown after the first firing, in the first row 0.5 +
            // 1.5 = 2.0 s. Had the refusal at 0.5 s restarted the cooldown, 0.5 s would still be
            // left and the history would stay at one entry.
            f.app->trigger(c);
            QCOMPARE(f.app->trigger_history().size(), std::size_t(2));
        }
    }

    // The parts of a cue are tried independently: a missing sound file sets the red status, while
    // the image and the effect go ahead.
    void a_failed_part_still_shows_the_rest() {
        AppFixture f(true);
        QTemporaryDir media;
        // The file name has a space and a non-ASCII character, so the path must survive the trip
        // through std::string as UTF-8.
        const QString image = media.filePath("圖 片.png");
        QImage picture(64, 32, QImage::Format_RGB32);
        picture.fill(Qt::red);
        QVERIFY(picture.save(image));
        Cue c = AppFixture::cue("c", "登場");
        c.sound = media.filePath("missing.mp3").toStdString();
        c.image = image.toStdString();
        c.effect = EffectText{Effect::flash};
        c.cooldown_ms = 5000;
        EngineAccess::show(*f.app).cues = {c};
        f.app->trigger(c);
        QCOMPARE(f.app->status_var().get(), QString("找不到音效檔案"));
        QCOMPARE(dot(f), QColor(palette::RED));
        QVERIFY(!f.stage()->source_image().isNull());     // the image is up
        QVERIFY(f.stage()->pending_effect_timers() > 0);  // and the effect runs
        // A firing with a failed part is left out of the history, although the other parts ran.
        QVERIFY(f.app->trigger_history().empty());
        f.app->trigger(c);  // a failed firing starts no cooldown
        // The clock has not moved, so a cooldown of 5000 ms would have answered with its own
        // message. The same error again shows that the cue was really tried.
        QCOMPARE(f.app->status_var().get(), QString("找不到音效檔案"));
    }

    void problems_stay_listed_until_read() {
        AppFixture f(true);
        QTemporaryDir media;
        Cue broken = AppFixture::cue("b", "<b>壞</b>");
        broken.sound = media.filePath("missing.mp3").toStdString();
        broken.image = media.filePath("missing.png").toStdString();
        Cue fine = AppFixture::cue("c", "好");
        fine.effect = EffectText{Effect::flash};
        fine.color = palette::RED;  // a cue's own red is no problem
        EngineAccess::show(*f.app).cues = {broken, fine};
        auto* badge = f.window->problem_badge;
        // What start-up found on this machine (no global hotkeys under a test's X) is read.
        f.app->mark_problems_read();
        // Start-up may list a different number of problems on each machine, so the later counts
        // are relative to this one.
        const std::size_t before = f.app->problems().size();
        QVERIFY(badge->isHidden());

        // Both parts that failed are said, and listed one by one.
        f.app->trigger(broken);
        QVERIFY(f.app->status_var().get().contains("找不到音效檔案"));
        QVERIFY(f.app->status_var().get().contains("；"));
        // One entry per failed part, not per firing: the missing sound and the missing image make
        // two.
        QCOMPARE(f.app->problems().size(), before + 2);
        QCOMPARE(f.app->unread_problems(), 2);
        QCOMPARE(badge->text(), QString("⚠ 2"));
        QVERIFY(!badge->isHidden());

        // The next green message replaces the red one but not the badge.
        f.app->trigger(fine);
        QCOMPARE(f.app->status_var().get(), QString("正在播放：好"));
        QCOMPARE(f.app->problems().size(), before + 2);
        QVERIFY(!badge->isHidden());

        // Opening the list is what marks the problems as read. The badge goes, the entries stay.
        QTest::mouseClick(badge, Qt::LeftButton);
        auto windows = f.window->findChildren<ProblemWindow*>();
        QCOMPARE(windows.size(), 1);
        QCOMPARE(f.app->unread_problems(), 0);
        QVERIFY(badge->isHidden());
        QListWidget* list = windows[0]->list();
        QCOMPARE(list->count(), int(before) + 2);
        const QString first = list->item(0)->text();
        QVERIFY(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d    ⚠ ").match(first).hasMatch());
        // A problem that comes while the list is open is seen there.
        f.app->trigger(broken);
        // The second firing adds two more entries to the first two, and the open window counts
        // them as read at once.
        QCOMPARE(list->count(), int(before) + 4);
        QCOMPARE(f.app->unread_problems(), 0);
        QVERIFY(badge->isHidden());
        // The pointer turns null when the window is deleted, which happens some time after
        // close(). It has to be gone before the next firings, or their problems would count as
        // read straight away.
        QPointer<ProblemWindow> open = windows[0];
        open->close();
        QTRY_VERIFY(!open);

        // At most 200 kept, newest first; the count stops there too.
        for (int i = 0; i < 150; ++i) f.app->trigger(broken);
        // 150 firings with two failures each make 300 problems, well past the limit of 200, so the
        // oldest are dropped.
        QCOMPARE(f.app->problems().size(), PROBLEM_LIMIT);
        QCOMPARE(f.app->unread_problems(), int(PROBLEM_LIMIT));
        QCOMPARE(badge->text(), QString("⚠ 200"));
        auto* full = static_cast<ProblemWindow*>(f.window->show_problems());
        QCOMPARE(full->list()->count(), int(PROBLEM_LIMIT));
        QVERIFY(badge->isHidden());
    }

    // A cue without sound, image or effect is answered with a yellow notice and no history entry,
    // unlike a failure, which is red.
    void nothing_to_do() {
        AppFixture f;
        const Cue c = AppFixture::cue("c", "空白");
        f.app->trigger(c);
        QCOMPARE(f.app->status_var().get(), QString("「空白」尚未設定動作"));
        QCOMPARE(dot(f), QColor(palette::YELLOW));
        QVERIFY(f.app->trigger_history().empty());
    }

    void success_colours_the_dot_and_keeps_100() {
        AppFixture f;
        Cue c = AppFixture::cue("c", "第一");
        c.effect = EffectText{Effect::flash};
        c.color = "#123456";
        f.app->trigger(c);
        QCOMPARE(dot(f), QColor("#123456"));
        // Renamed so that the very first entry can be told from the hundred that follow.
        c.name = "之後";
        for (int i = 0; i < 100; ++i) f.app->trigger(c);
        QCOMPARE(f.app->trigger_history().size(), std::size_t(100));
        // 101 firings for 100 places: the oldest entry, at the back, is no longer the first cue.
        QCOMPARE(f.app->trigger_history().back().name, std::string("之後"));
        const QString time = QString::fromStdString(f.app->trigger_history().front().time);
        QVERIFY(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d$").match(time).hasMatch());
    }

    void sequence_skips_missing_steps_but_keeps_their_delay() {
        AppFixture f;
        Cue a = AppFixture::cue("a", "甲"), b = AppFixture::cue("b", "乙");
        a.effect = b.effect = EffectText{Effect::flash};
        EngineAccess::show(*f.app).cues = {a, b};
        // A delay comes before its own step, so a is due at 50 ms and b at 50 + 100 + 0 = 150 ms;
        // the missing step in between passes on its delay but gets no timer.
        const LumettaSequence seq{"s", "開場", "", {{"a", 50}, {"gone", 100}, {"b", 0}}};
        f.app->play_sequence(seq);
        QCOMPARE(f.app->status_var().get(), QString("正在執行流程：開場"));
        QCOMPARE(dot(f), QColor(palette::ACCENT));
        // The sequence gets an entry of its own as soon as it starts, and counts the steps that
        // were found, two of three.
        QCOMPARE(f.app->trigger_history().front().name, std::string("流程：開場（2 步）"));
        QCOMPARE(EngineAccess::sequence_timers(*f.app).size(), std::size_t(2));
        // One entry for the sequence and one for each of the two steps.
        QTRY_COMPARE(f.app->trigger_history().size(), std::size_t(3));
        QCOMPARE(f.app->trigger_history()[0].name, std::string("乙"));
        QCOMPARE(f.app->trigger_history()[1].name, std::string("甲"));
    }

    // Hand-edited delays that add up past what a number holds wait as long as a timer can.
    void sequence_with_huge_delays_waits() {
        AppFixture f;
        Cue a = AppFixture::cue("a", "甲"), b = AppFixture::cue("b", "乙");
        a.effect = b.effect = EffectText{Effect::flash};
        EngineAccess::show(*f.app).cues = {a, b};
        const long long huge = std::numeric_limits<long long>::max();
        // Added up, the delays of the last two steps exceed a long long, so the sum has to be held
        // at a limit rather than wrap round.
        f.app->play_sequence(LumettaSequence{"s", "S", "", {{"a", 0}, {"b", huge}, {"b", huge}}});
        QCOMPARE(EngineAccess::sequence_timers(*f.app).size(), std::size_t(3));
        QTRY_COMPARE(f.app->trigger_history().size(), std::size_t(2));  // the first step
        // A due time that had wrapped to a negative or small number would fire within this wait
        // and add an entry.
        QTest::qWait(100);
        QCOMPARE(f.app->trigger_history().size(), std::size_t(2));
        QCOMPARE(f.app->trigger_history()[0].name, std::string("甲"));
    }

    // A sequence without steps is a yellow notice; one whose steps all name missing cues is a red
    // error. Neither leaves a history entry.
    void sequence_messages() {
        AppFixture f;
        f.app->play_sequence(LumettaSequence{"s", "空", "", {}});
        QCOMPARE(f.app->status_var().get(), QString("流程「空」沒有步驟"));
        QCOMPARE(dot(f), QColor(palette::YELLOW));
        f.app->play_sequence(LumettaSequence{"s", "失效", "", {{"gone", 0}}});
        QCOMPARE(f.app->status_var().get(), QString("流程「失效」找不到有效步驟"));
        QCOMPARE(dot(f), QColor(palette::RED));
        QVERIFY(f.app->trigger_history().empty());
    }

    void clear_all_stops_pending_steps() {
        AppFixture f;
        Cue a = AppFixture::cue("a", "甲");
        a.effect = EffectText{Effect::flash};
        EngineAccess::show(*f.app).cues = {a};
        // The first step is due at once and the second after 150 ms, which leaves time to clear in
        // between.
        f.app->play_sequence(LumettaSequence{"s", "S", "", {{"a", 0}, {"a", 150}}});
        QTRY_COMPARE(f.app->trigger_history().size(), std::size_t(2));  // the first step fired
        f.app->clear_all();
        QCOMPARE(f.app->status_var().get(), QString("已停止所有音效、流程並清除舞台"));
        QVERIFY(EngineAccess::sequence_timers(*f.app).empty());
        // Twice the 150 ms delay, so a timer that outlived the clearing would have fired by now
        // and made a third entry.
        QTest::qWait(300);
        QCOMPARE(f.app->trigger_history().size(), std::size_t(2));
        QCOMPARE(f.stage()->pending_effect_timers(), std::size_t(0));
    }

    // One call takes the id of a cue, a sequence or a scene, or one of the special names with
    // underscores, and acts on whichever it finds. The steps build on each other: the scene chosen
    // early is still the active one checked later.
    void targets_and_the_detection_switch() {
        AppFixture f;
        Cue c = AppFixture::cue("c", "卡", "other");
        c.effect = EffectText{Effect::flash};
        EngineAccess::show(*f.app).cues = {c};
        // Added to the scenes rather than replacing them, so that the scene "default" used further
        // down is still there to be refused.
        EngineAccess::show(*f.app).scenes.push_back(LumettaScene{"other", "第二", "#445566", ""});
        EngineAccess::show(*f.app).sequences = {LumettaSequence{"s", "流", "", {{"c", 0}}}};

        f.app->trigger_target_by_id("c");  // a cue of a scene that is not active
        QCOMPARE(f.app->trigger_history().size(), std::size_t(1));
        f.app->trigger_target_by_id("s");
        QCOMPARE(f.app->trigger_history().front().name, std::string("流程：流（1 步）"));
        f.app->trigger_target_by_id("other");
        QCOMPARE(f.app->show().active_scene_id, std::string("other"));
        QCOMPARE(f.app->status_var().get(), QString("已切換到場景：第二"));
        QCOMPARE(dot(f), QColor("#445566"));
        f.app->trigger_target_by_id("nothing");  // ignored without a word
        QCOMPARE(f.app->status_var().get(), QString("已切換到場景：第二"));

        f.app->trigger_target_by_id("__toggle_detection__");
        QVERIFY(!f.app->detection_enabled());
        QCOMPARE(f.app->status_var().get(), QString("按鍵與擴充按鈕偵測已暫停"));
        // The step of the sequence started above still waits on its timer, as this test does not
        // run the event loop in between. A wait added here would let it fire and upset the two
        // counts that follow.
        const std::size_t before = f.app->trigger_history().size();
        f.app->trigger_target_by_id("c");
        // With detection off neither a cue nor a scene answers to its id, so the active scene
        // stays "other".
        f.app->trigger_target_by_id("default");
        QCOMPARE(f.app->trigger_history().size(), before);
        QCOMPARE(f.app->show().active_scene_id, std::string("other"));
        f.app->trigger(c);  // a card click still fires
        QCOMPARE(f.app->trigger_history().size(), before + 1);
        f.window->show();
        // The window switch works while detection is off.
        f.app->trigger_target_by_id("__toggle_window__");
        QVERIFY(!f.window->isVisible());
        // This id has to get through while detection is off, or the switch could not turn it on
        // again.
        f.app->trigger_target_by_id("__toggle_detection__");
        QVERIFY(f.app->detection_enabled());
        QCOMPARE(dot(f), QColor(palette::GREEN));
    }
};

QTEST_MAIN(TestTriggering)
#include "test_triggering.moc"
