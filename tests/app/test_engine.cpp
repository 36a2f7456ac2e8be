// The engine alone: no window and no widget toolkit (a plain core application), with
// stand-in stage, sound and hotkey services handed in as factories.
#include "engine_fixture.h"

#include "app/outside_commands.h"
#include "common/palette.h"
#include "inputs/global_hotkeys.h"

#include <QSignalSpy>

using namespace lumetta;
using namespace lumetta::test;

namespace {

constexpr int VK_F2 = 0x71;

}  // namespace

class TestEngine : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A hand-edited file with two scenes of one id: the status names the first.
    void the_status_names_the_first_of_two_scenes_with_one_id() {
        Engine e(R"({"scenes": [{"id": "s", "name": "第一"}, {"id": "s", "name": "第二"}],)"
                 R"( "settings": {"active_scene_id": "s"}})");
        const ordered_json snapshot = remote_snapshot(*e.app);
        QCOMPARE(snapshot["scene"].get<std::string>(), std::string("第一"));
        QCOMPARE(snapshot["scene_id"].get<std::string>(), std::string("s"));
    }

    void starts_with_the_stage_set_from_the_settings() {
        Engine e;
        QCOMPARE(e.stage->calls, (QStringList{"mode green", "topmost 1"}));
        // The first-run show has three sample cues with hotkeys.
        QCOMPARE(e.app->status_var.get(), QString("偵測中 · 3 個快捷鍵 · 0 個流程 · 0 個事件"));
        QCOMPARE(e.app->status_color(), QString(palette::GREEN));
    }

    // A mode word the program does not know shows the green screen and stays in the file.
    void an_unknown_stage_mode_shows_green_and_is_kept() {
        Engine e(R"({"settings": {"stage_mode": "purple"}})");
        QCOMPARE(e.stage->calls.first(), QString("mode green"));
        QVERIFY(e.app->_save());
        QVERIFY(e.saved().contains(R"("stage_mode": "purple")"));
    }

    void fires_a_cue_on_the_services() {
        Engine e;
        QTemporaryDir media;
        const QString sound = media.path() + "/ding.wav";
        QFile(sound).open(QIODevice::WriteOnly);
        Cue c;
        c.id = "c1";
        c.name = "叮";
        c.color = "#FF6577";
        c.sound = sound.toStdString();
        c.image = "/pictures/a.png";
        c.text = "歡迎";
        c.effect = EffectText{Effect::flash};
        c.volume = 40;
        e.app->show.cues = {c};
        QSignalSpy status(e.app.get(), &LumettaApp::status_changed);
        e.stage->calls.clear();
        e.time.set_now(QDateTime(QDate(2026, 5, 1), QTime(21, 30, 5)));

        e.app->trigger_target_by_id("c1");
        QCOMPARE(e.stage->calls, (QStringList{"image /pictures/a.png 3000", "text 歡迎 3000 #FF6577 52 下方",
                                              "effect 閃光 3000 #FF6577"}));
        QCOMPARE(e.media->commands.first(), "play " + sound + " 400");
        QCOMPARE(e.app->status_var.get(), QString("正在播放：叮"));
        QCOMPARE(status.last(), (QList<QVariant>{"正在播放：叮", "#FF6577"}));
        QCOMPARE(e.app->trigger_history.front().time, std::string("21:30:05"));
        QCOMPARE(e.app->trigger_history.front().name, std::string("叮"));

        e.app->clear_all();
        QCOMPARE(e.stage->calls.last(), QString("clear"));
        QCOMPARE(e.media->commands.last(), QString("stop %1").arg(e.media->played.front()));
    }

    // The stage background message says what the stage really shows.
    void stage_background_message_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("message");
        QTest::newRow("green") << "green"
                               << "舞台背景已切換為綠幕";
        QTest::newRow("black") << "black"
                               << "舞台背景已切換為黑色";
#ifdef _WIN32
        QTest::newRow("transparent") << "transparent"
                                     << "舞台背景已切換為透明";
#else
        QTest::newRow("transparent, no colour key") << "transparent"
                                                    << "舞台背景已切換為透明（此平台以綠幕顯示）";
#endif
    }
    void stage_background_message() {
        QFETCH(QString, mode);
        QFETCH(QString, message);
        Engine e;
        e.app->_change_stage_mode(stage_mode_from_word(mode.toStdString()).value());
        QCOMPARE(e.app->status_var.get(), message);
        QCOMPARE(e.stage->calls.last(), "mode " + mode);
        QCOMPARE(e.app->show.settings["stage_mode"], ordered_json(mode.toStdString()));
    }

    // Every cue's sound goes to the player ahead of its first press: shortly after start-up
    // and after every change of the cues, the active scene's first.
    void hands_every_sound_to_the_player_to_warm() {
        Engine e;
        QTRY_COMPARE_WITH_TIMEOUT(e.media->warmed.size(), 1, 5000);
        const auto cue = [](const char* id, const char* scene, const char* sound) {
            Cue c;
            c.id = id;
            c.name = id;
            c.scene_id = scene;
            c.sound = sound;
            return c;
        };
        LumettaScene other;
        other.id = "other";
        other.name = "其他";
        e.app->show.scenes.push_back(other);
        e.app->show.cues = {cue("a", "other", "/s/a.mp3"), cue("b", DEFAULT_SCENE_ID, ""),
                            cue("c", DEFAULT_SCENE_ID, "/s/c.wav")};
        Cue added = cue("d", DEFAULT_SCENE_ID, "/s/d.mp3");
        e.app->add_new_cue(added);
        QCOMPARE(e.media->warmed.size(), 2);
        QCOMPARE(e.media->warmed.last(), (QStringList{"/s/c.wav", "/s/d.mp3", "/s/a.mp3"}));
        e.app->remove_cue("c");
        QCOMPARE(e.media->warmed.last(), (QStringList{"/s/d.mp3", "/s/a.mp3"}));
    }

    // Preferences: the sound route goes to the player and into the file; a system hotkey
    // that is unreadable, doubled or taken by another program is reported and nothing of
    // the preferences changes.
    void preferences_are_saved_unless_a_hotkey_fails() {
        Engine e;
        LumettaApp::Preferences p = e.app->preferences();
        QCOMPARE(p.output_device, QString());
        QCOMPARE(p.monitor_device, QString());
        QCOMPARE(p.monitor_volume, 100);
        QCOMPARE(e.media->routes, QStringList{"||100"});
        p.output_device = "stream_out";
        p.monitor_device = "耳機 <b>";
        p.monitor_volume = 40;
        p.toggle_window_hotkey = "Ctrl+Shift+F9";
        QCOMPARE(e.app->apply_preferences(p), std::nullopt);
        QCOMPARE(e.media->routes.last(), QString("stream_out|耳機 <b>|40"));
        QCOMPARE(e.app->preferences(), p);
        QVERIFY(e.saved().contains("\"audio_monitor_device\": \"耳機 <b>\""));
        QVERIFY(e.saved().contains("\"toggle_window_hotkey\": \"Ctrl+Shift+F9\""));
        QVERIFY(e.app->status_var.get().startsWith("偵測中"));

        const QByteArray file = e.saved();
        e.keys->taken.insert(0x77);  // F8
        const auto refused = [&](const QString& window, const QString& detection, const QString& start) {
            LumettaApp::Preferences wrong = p;
            wrong.output_device = "other";
            wrong.toggle_window_hotkey = window;
            wrong.toggle_detection_hotkey = detection;
            const auto error = e.app->apply_preferences(wrong);
            if (!error || !error->startsWith(start)) return false;
            return e.app->preferences() == p && e.saved() == file && e.media->routes.last().startsWith("stream_out|");
        };
        QVERIFY(refused("Ctrl+Shift+F9", "Ctrl+Shift+F8", "無法註冊系統快捷鍵：Ctrl+Shift+F8"));
        QCOMPARE(e.app->status_color(), QString(palette::RED));
        QVERIFY(refused("Ctrl+Nope", "", "無法辨識快捷鍵：Ctrl+Nope"));
        QVERIFY(refused("Ctrl+Shift+F7", "ctrl+shift+f7", "兩個系統快捷鍵不能相同"));
        // The old keys still work after a refusal.
        QCOMPARE(e.keys->vk_of.size(), std::size_t(2 + 3));
    }

    // A change whose hotkeys do not all bind keeps the binding error, in red, on the status
    // line instead of its own message; the change is saved all the same. Once the key is
    // free the same change says its own message in green.
    void change_with_a_refused_hotkey_shows_the_error_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("message");
        QTest::newRow("cue") << "cue"
                             << "已更新按鈕";
        QTest::newRow("sequence") << "sequence"
                                  << "已新增流程";
        QTest::newRow("scene list") << "scene"
                                    << "已新增場景";
        QTest::newRow("event") << "event"
                               << "已新增事件";
        QTest::newRow("scene switch") << "switch"
                                      << "已切換到場景：第二";
        QTest::newRow("detection on") << "detection"
                                      << "按鍵與擴充按鈕偵測已啟用";
    }
    void change_with_a_refused_hotkey_shows_the_error() {
        QFETCH(QString, change);
        QFETCH(QString, message);
        Engine e;
        e.keys->taken.insert(VK_F2);
        Cue here;
        here.id = "here";
        here.name = "搶鍵";
        Cue there = here;
        there.id = "there";
        there.scene_id = "s2";
        e.app->show.cues = {here, there};
        e.app->show.scenes.push_back(LumettaScene{"s2", "第二", "#123456", ""});
        int round = 0;
        const auto make_change = [&] {
            ++round;
            const std::string mark = "變更" + std::to_string(round);
            if (change == "cue") {
                Cue edited = here;
                edited.hotkey = "f2";
                edited.text = mark;
                e.app->replace_cue(edited);
            } else if (change == "sequence") {
                e.app->show.sequences.push_back(LumettaSequence{"q" + std::to_string(round), mark, "", {}});
                e.app->_sequences_changed(message);
            } else if (change == "scene") {
                e.app->show.scenes.push_back(LumettaScene{"n" + std::to_string(round), mark, "#123456", ""});
                e.app->_scenes_changed(message);
            } else if (change == "event") {
                LumettaEvent event;
                event.id = "e" + std::to_string(round);
                event.name = mark;
                e.app->show.events.push_back(event);
                e.app->_events_changed(message);
            } else if (change == "switch") {
                e.app->set_active_scene(round == 1 ? "s2" : "default");
                e.app->set_active_scene("s2");
            } else {
                e.app->set_detection_enabled(false);
                e.app->set_detection_enabled(true);
            }
        };
        // Both cues hold F2 in every case but the edit, which gives it.
        here.hotkey = change == "cue" ? "" : "F2";
        there.hotkey = "F2";
        e.app->show.cues = {here, there};

        const QByteArray before = e.saved();
        make_change();
        QVERIFY(!e.app->hotkeys->errors().isEmpty());
        QCOMPARE(e.app->status_var.get(), e.app->hotkeys->errors().first());
        QVERIFY2(e.app->status_var.get().contains("搶鍵"), qPrintable(e.app->status_var.get()));
        QCOMPARE(e.app->status_color(), QString(palette::RED));
        QVERIFY(e.saved() != before);

        e.keys->taken.clear();
        make_change();
        QCOMPARE(e.app->status_var.get(), message);
        QVERIFY(e.app->status_color() != QString(palette::RED));
    }

    // While a key is chosen nothing is bound, not even by a change meanwhile; the last of
    // nested pauses binds everything again, and a stray resume does nothing.
    void paused_hotkeys_bind_nothing_until_the_last_resume() {
        Engine e;
        const std::map<int, int> bound = e.keys->vk_of;
        QCOMPARE(bound.size(), std::size_t(2 + 3));
        e.app->pause_hotkeys();
        QVERIFY(e.keys->vk_of.empty());
        QVERIFY(!e.keys->press(VK_F2));
        e.app->pause_hotkeys();
        e.app->_changed("已更新按鈕");
        QVERIFY(e.keys->vk_of.empty());
        e.app->resume_hotkeys();
        QVERIFY(e.keys->vk_of.empty());
        e.app->resume_hotkeys();
        QCOMPARE(e.keys->vk_of.size(), bound.size());
        QVERIFY(!e.app->hotkeys_paused());
        e.app->resume_hotkeys();
        QCOMPARE(e.keys->vk_of.size(), bound.size());
        QVERIFY(!e.app->hotkeys_paused());
    }

    // A sound or a picture that fails after it started turns the status line red with the
    // error; the failed sound's instance is closed, and a failure of an instance already
    // closed says nothing.
    void later_failures_turn_the_status_red() {
        Engine e;
        QTemporaryDir media;
        const QString sound = media.path() + "/ding.wav";
        QFile(sound).open(QIODevice::WriteOnly);
        QVERIFY(!e.app->audio->play(sound).has_value());
        const SoundHandle sound_handle = e.media->played.front();
        QVERIFY(e.media->on_failure && e.stage->on_failure);

        e.media->on_failure(sound_handle, "壞掉的音訊封包");
        QCOMPARE(e.app->status_var.get(), QString("無法播放音效：壞掉的音訊封包"));
        QCOMPARE(e.app->status_color(), QString(palette::RED));
        QCOMPARE(e.media->commands.last(), QString("stop %1").arg(sound_handle));
        QVERIFY(e.app->audio->handles().empty());

        e.app->_set_status("準備就緒", palette::GREEN);
        e.media->on_failure(sound_handle, "again");
        QCOMPARE(e.app->status_var.get(), QString("準備就緒"));

        e.stage->on_failure("圖片載入失敗：第 7 格損壞");
        QCOMPARE(e.app->status_var.get(), QString("圖片載入失敗：第 7 格損壞"));
        QCOMPARE(e.app->status_color(), QString(palette::RED));
    }

    void switches_scene_and_saves() {
        Engine e;
        e.app->show.scenes.push_back(LumettaScene{"s2", "第二場", "#123456", ""});
        QSignalSpy cards(e.app.get(), &LumettaApp::cards_changed);
        QSignalSpy switched(e.app.get(), &LumettaApp::scene_switched);
        e.app->trigger_target_by_id("s2");
        QCOMPARE(e.app->show.active_scene_id, std::string("s2"));
        QCOMPARE(e.app->status_var.get(), QString("已切換到場景：第二場"));
        QCOMPARE(e.app->status_color(), QString("#123456"));
        QCOMPARE(cards.size(), 1);
        QCOMPARE(switched.size(), 1);
        QVERIFY(e.saved().contains("\"active_scene_id\": \"s2\""));
        e.app->set_active_scene("nowhere");  // not a scene: nothing changes
        QCOMPARE(e.app->show.active_scene_id, std::string("s2"));
    }

    void detection_pauses_hotkeys_but_not_its_own() {
        Engine e;
        Cue c;
        c.id = "k";
        c.name = "鍵";
        c.hotkey = "F2";
        c.effect = EffectText{Effect::shake};
        e.app->show.cues = {c};
        e.app->_refresh_hotkeys();
        QCOMPARE(e.app->status_var.get(), QString("偵測中 · 1 個快捷鍵 · 0 個流程 · 0 個事件"));
        QVERIFY(e.keys->press(VK_F2));
        QTRY_COMPARE(e.app->trigger_history.size(), std::size_t(1));

        QSignalSpy detection(e.app.get(), &LumettaApp::detection_changed);
        e.app->toggle_detection();
        QCOMPARE(detection.last(), QList<QVariant>{false});
        QCOMPARE(e.app->status_var.get(), QString("按鍵與擴充按鈕偵測已暫停"));
        QCOMPARE(e.app->status_color(), QString(palette::YELLOW));
        QVERIFY(e.saved().contains("\"detection_enabled\": false"));
        QVERIFY(!e.keys->press(VK_F2));    // no longer grabbed
        e.app->trigger_target_by_id("k");  // nor fired by id
        QCOMPARE(e.app->trigger_history.size(), std::size_t(1));

        // The system hotkey still answers while paused (F12 is virtual key 0x7B).
        QVERIFY(e.keys->press(0x7B));
        QTRY_VERIFY(e.app->detection_enabled);
        QVERIFY(e.saved().contains("\"detection_enabled\": true"));
    }

    void window_requests_without_a_window() {
        Engine e;
        e.app->toggle_window_visibility();  // nothing to show: no crash, no change
        e.app->request_close();
        QCOMPARE(e.app->status_var.get(), QString("Lumetta 正在背景執行"));
        QVERIFY(!e.app->closed());
        write_setting(e.app->show.settings, setting::run_in_background, false);
        QSignalSpy closing(e.app.get(), &LumettaApp::closing);
        e.app->request_close();
        QVERIFY(e.app->closed());
        QCOMPARE(closing.size(), 1);
        QCOMPARE(e.stage->calls.last(), QString("hide"));
        QVERIFY(e.saved().contains("\"run_in_background\": false"));
    }
};

QTEST_GUILESS_MAIN(TestEngine)
#include "test_engine.moc"
