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
// Sets the id and the name alone; the tests add the sound path once they have made the file.
Cue sound_cue(const std::string& id, const std::string& name) {
    Cue c;
    c.id = id;
    c.name = name;
    return c;
}
}  // namespace

namespace {

constexpr int VK_F2 = 0x71;

// The show as names: scenes, cues (with their scene), sequences, events, the active scene.
QString board(const LumettaApp& app) {
    const ShowData& show = app.show();
    // A cue or active scene that points at no scene gives "?" and the id, so a dangling reference
    // shows up as a difference in the compared text.
    const auto name_of_scene = [&](const std::string& id) {
        const LumettaScene* scene = find_by_id(show.scenes, id);
        return scene ? scene->name : "?" + id;
    };
    const auto key = [](const std::string& hotkey) { return hotkey.empty() ? std::string() : "[" + hotkey + "]"; };
    std::string text;
    for (const LumettaScene& s : show.scenes) text += s.name + key(s.hotkey) + " ";
    // Scenes end with a space and later entries begin with one. An empty section therefore leaves
    // two bars with one space between them, as the row that deletes the lone sequence expects.
    text += "|";
    for (const Cue& c : show.cues) text += " " + c.name + "@" + name_of_scene(c.scene_id) + key(c.hotkey);
    text += " |";
    for (const LumettaSequence& q : show.sequences) text += " " + q.name + key(q.hotkey);
    text += " |";
    for (const LumettaEvent& e : show.events) text += " " + e.name + (e.enabled ? "+" : "-");
    return QString::fromStdString(text + " | " + name_of_scene(show.active_scene_id));
}

}  // namespace

class TestEngine : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A hand-edited file with two scenes of one id: the status names the first.
    void the_status_names_the_first_of_two_scenes_with_one_id() {
        // active_scene_id fits both scenes, so the name in the snapshot depends on which end the
        // search starts from.
        Engine e(R"({"scenes": [{"id": "s", "name": "第一"}, {"id": "s", "name": "第二"}],)"
                 R"( "settings": {"active_scene_id": "s"}})");
        const ordered_json snapshot = remote_snapshot(*e.app);
        QCOMPARE(snapshot["scene"].get<std::string>(), std::string("第一"));
        QCOMPARE(snapshot["scene_id"].get<std::string>(), std::string("s"));
    }

    void starts_with_the_stage_set_from_the_settings() {
        Engine e;
        // The whole list is compared, so start-up may make no other stage call, and the mode comes
        // before the topmost flag.
        QCOMPARE(e.stage->calls, (QStringList{"mode green", "topmost 1"}));
        // The first-run show has three sample cues with hotkeys.
        QCOMPARE(e.app->status_var().get(), QString("偵測中 · 3 個快捷鍵 · 0 個流程 · 0 個事件"));
        QCOMPARE(e.app->status_color(), QString(palette::GREEN));
    }

    // A mode word the program does not know shows the green screen and stays in the file.
    void an_unknown_stage_mode_shows_green_and_is_kept() {
        Engine e(R"({"settings": {"stage_mode": "purple"}})");
        QCOMPARE(e.stage->calls.first(), QString("mode green"));
        // Without this save the file would still hold the text the test gave it, and the check
        // below would prove nothing.
        QVERIFY(EngineAccess::save(*e.app));
        QVERIFY(e.saved().contains(R"("stage_mode": "purple")"));
    }

    void fires_a_cue_on_the_services() {
        Engine e;
        QTemporaryDir media;
        const QString sound = media.path() + "/ding.wav";
        // Opening for writing creates an empty file, which closes at the end of the statement. The
        // cue's sound path then names a file that exists.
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
        EngineAccess::show(*e.app).cues = {c};
        QSignalSpy status(e.app.get(), &LumettaApp::status_changed);
        e.stage->calls.clear();
        e.time.set_now(QDateTime(QDate(2026, 5, 1), QTime(21, 30, 5)));

        e.app->trigger_target_by_id("c1");
        // Picture, text and effect reach the stage in this order. The 3000, the 52 and 下方 are not
        // set by this test, so they come from the cue's defaults; the colour is the cue's own.
        QCOMPARE(e.stage->calls, (QStringList{"image /pictures/a.png 3000", "text 歡迎 3000 #FF6577 52 下方",
                                              "effect 閃光 3000 #FF6577"}));
        // The cue's volume of 40 reaches the player as 400.
        QCOMPARE(e.media->commands.first(), "play " + sound + " 400");
        QCOMPARE(e.app->status_var().get(), QString("正在播放：叮"));
        QCOMPARE(status.last(), (QList<QVariant>{"正在播放：叮", "#FF6577"}));
        QCOMPARE(e.app->trigger_history().front().time, std::string("21:30:05"));
        QCOMPARE(e.app->trigger_history().front().name, std::string("叮"));

        e.app->clear_all();
        QCOMPARE(e.stage->calls.last(), QString("clear"));
        // Stopping goes by the handle the player gave out when the sound started, not by cue or
        // path.
        QCOMPARE(e.media->commands.last(), QString("stop %1").arg(e.media->played.front()));
    }

    // Each press of each play mode, as the player is told it: "play" starts a copy, "stop N"
    // stops the Nth copy. A word of no mode plays as overlap.
    void play_modes_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QStringList>("heard");
        QTest::newRow("overlap") << "overlap" << QStringList{"play", "play", "play"};
        QTest::newRow("restart") << "restart" << QStringList{"play", "stop 1", "play", "stop 2", "play"};
        QTest::newRow("toggle") << "toggle" << QStringList{"play", "stop 1", "play"};
        // The same commands as toggle: the second press stops and starts nothing. The two modes
        // differ in the loop flag of the play options, checked at the end of the test.
        QTest::newRow("loop") << "loop" << QStringList{"play", "stop 1", "play"};
        QTest::newRow("unknown word") << "bounce" << QStringList{"play", "play", "play"};
    }
    void play_modes() {
        QFETCH(QString, mode);
        QFETCH(QStringList, heard);
        Engine e;
        QTemporaryDir media;
        const QString sound = media.path() + "/ding.wav";
        QFile(sound).open(QIODevice::WriteOnly);
        // Long enough that no copy ends by itself between the presses. A copy that had ended would
        // turn the stop expected from toggle into another play.
        e.media->length_ms = 600000;
        Cue c = sound_cue("c1", "叮");
        c.sound = sound.toStdString();
        c.text = "字";
        c.play_mode = mode.toStdString();
        c.fade_in_ms = 150;
        c.fade_out_ms = 99999;  // taken at the longest fade
        Cue other = sound_cue("c2", "另一個");
        other.sound = sound.toStdString();
        EngineAccess::show(*e.app).cues = {c, other};
        e.app->trigger_target_by_id("c2");  // another cue's sound plays throughout
        // The other cue's play is removed from both records, so copy 1 is the first copy of c1.
        // The other copy still plays, and a stop sent to it would be found in no entry of played.
        e.media->commands.clear();
        e.media->played.clear();
        e.stage->calls.clear();
        QStringList statuses;
        for (int press = 0; press < 3; ++press) {
            e.app->trigger_target_by_id("c1");
            statuses << e.app->status_var().get();
        }
        QStringList told;
        for (const QString& command : e.media->commands) {
            if (command.startsWith("play ")) told << "play";
            if (command.startsWith("stop ")) {
                // Skips the five characters of "stop " to get the handle, then looks up its place
                // in the order of play. The handle at index 0 is written as "stop 1"; one that c1
                // never got becomes "stop of another" and fails the comparison.
                const SoundHandle handle = command.mid(5).toULongLong();
                const auto at = std::find(e.media->played.begin(), e.media->played.end(), handle);
                told << (at == e.media->played.end() ? "stop of another"
                                                     : QString("stop %1").arg(at - e.media->played.begin() + 1));
            }
        }
        QCOMPARE(told, heard);
        for (const SoundHandle handle : e.media->played) {
            // played holds the copies of c1 alone, since it was cleared after c2 started. The
            // fade-out of 99999 has to arrive as 10000, while the fade-in of 150 lies within the
            // range and stays.
            const PlayOptions& o = e.media->options[handle];
            QCOMPARE(o.fade_in_ms, 150);
            QCOMPARE(o.fade_out_ms, 10000);
            QCOMPARE(o.loop, mode == "loop");
        }
        // A press that only stopped showed nothing either.
        const int plays = int(heard.count("play"));
        // One text for each play: overlap and restart show three, toggle and loop two.
        QCOMPARE(int(e.stage->calls.filter("text ").size()), plays);
        // statuses[1] belongs to the second press, the one that stopped the sound in toggle and
        // loop.
        if (plays < 3) QCOMPARE(statuses[1], QString("已停止：叮"));
    }

    // The loudness settings: read with hand-edited values held to their range, refused out of
    // range with nothing saved, and handed to the player once saved.
    void loudness_preferences() {
        Engine hand_edited(R"({"settings": {"audio_normalize": 1, "audio_target_lufs": 99}})");
        QCOMPARE(hand_edited.app->preferences().normalize, true);
        QCOMPARE(hand_edited.app->preferences().target_lufs, -5);
        QCOMPARE(hand_edited.media->loudness, QStringList{"1|-5"});
        // A word cannot be pulled into a range, so the default of -16 applies.
        Engine words(R"({"settings": {"audio_target_lufs": "loud"}})");
        QCOMPARE(words.app->preferences().target_lufs, -16);

        Engine e;
        QCOMPARE(e.media->loudness, QStringList{"0|-16"});
        LumettaApp::Preferences p = e.app->preferences();
        QCOMPARE(p.normalize, false);
        p.normalize = true;
        // One below the lower end of -30. Unlike a value in the file, one from the preferences is
        // refused and not pulled into range, and normalize, changed in the same go, must not take
        // effect either.
        p.target_lufs = -31;
        QCOMPARE(e.app->apply_preferences(p), std::optional<QString>("目標響度必須在 -30 到 -5 LUFS 之間。"));
        QCOMPARE(e.app->preferences().normalize, false);
        p.target_lufs = -20;
        // An empty optional means that the preferences were accepted.
        QCOMPARE(e.app->apply_preferences(p), std::nullopt);
        QCOMPARE(e.app->preferences(), p);
        QCOMPARE(e.media->loudness.last(), QString("1|-20"));
        QVERIFY(e.saved().contains(R"("audio_normalize": true)"));
        QVERIFY(e.saved().contains(R"("audio_target_lufs": -20)"));
    }

    // What a deck needs: the cue's id and the address that fires it, percent-encoded, from the
    // saved settings; the status names the cue as text and never shows the token.
    void deck_addresses() {
        Engine e(R"({"cues": [{"id": "a b/&", "name": "<b>甲</b>"}],
                     "settings": {"remote_port": 9001, "remote_token": "t+k/n"}})");
        // The space becomes %20, "/" becomes %2F, "&" becomes %26 and the token's "+" becomes %2B.
        // A bare "&" would end the id after "a b/", and a bare "+" is read as a space by many
        // query parsers.
        const QString url = "http://127.0.0.1:9001/api/trigger?token=t%2Bk%2Fn&id=a%20b%2F%26";
        QCOMPARE(e.app->remote_trigger_url("a b/&"), url);
        QCOMPARE(e.app->copied_trigger_url("a b/&"), url);
        // The settings hold no remote_enabled, so the message adds that remote control is off; the
        // address is copied all the same.
        QCOMPARE(e.app->status_var().get(), QString("已複製遠端觸發網址：<b>甲</b>（遠端控制尚未啟用）"));
        QCOMPARE(e.app->copied_cue_id("a b/&"), QString("a b/&"));
        QCOMPARE(e.app->status_var().get(), QString("已複製按鈕 ID：<b>甲</b>"));
    }

    // Stopping one cue leaves the others playing, and says when there was nothing to stop.
    void stops_one_cue() {
        Engine e;
        QTemporaryDir media;
        const QString sound = media.path() + "/ding.wav";
        QFile(sound).open(QIODevice::WriteOnly);
        e.media->length_ms = 600000;
        Cue a = sound_cue("a", "甲");
        a.sound = sound.toStdString();
        Cue b = sound_cue("b", "乙");
        b.sound = sound.toStdString();
        EngineAccess::show(*e.app).cues = {a, b};
        e.app->trigger_target_by_id("a");
        // The cue sets no play mode, and the second press adds a copy instead of stopping the
        // first. played then holds two handles of a, followed by one of b at index 2.
        e.app->trigger_target_by_id("a");
        e.app->trigger_target_by_id("b");
        const std::vector<SoundHandle> played = e.media->played;
        // The count returned is that of the stopped copies, both of a, and the handle of b must
        // not be among the stop commands. Asking again gives 0, because stopped copies are
        // forgotten.
        QCOMPARE(e.app->stop_cue_sound("a"), 2);
        QCOMPARE(e.media->commands.filter("stop ").size(), qsizetype(2));
        QVERIFY(!e.media->commands.contains(QString("stop %1").arg(played[2])));
        QCOMPARE(e.app->stop_cue_sound("a"), 0);
        // As a command: paused or not, and why nothing happened when nothing did.
        e.app->set_detection_enabled(false);
        using instance::CommandWord;
        // A default Answer is the reply to a command that worked; the refusals below carry false
        // and a reason.
        QCOMPARE(run_local_command(*e.app, {CommandWord::stop, "b"}), instance::Answer{});
        QVERIFY(e.media->commands.contains(QString("stop %1").arg(played[2])));
        // The first stop ended the one copy of b, so the same command now finds nothing. The
        // refusal names the cue by its name, while an unknown id can just be quoted as it came.
        QCOMPARE(run_local_command(*e.app, {CommandWord::stop, "b"}),
                 (instance::Answer{false, "沒有正在播放的音效：乙"}));
        QCOMPARE(run_local_command(*e.app, {CommandWord::stop, "nope"}), (instance::Answer{false, "找不到按鈕：nope"}));
    }

    // The stage background message says what the stage really shows.
    void stage_background_message_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("see_through");
        QTest::addColumn<QString>("message");
        QTest::newRow("green") << "green" << false << "舞台背景已切換為綠幕";
        QTest::newRow("black") << "black" << false << "舞台背景已切換為黑色";
        QTest::newRow("green, stage could be see-through") << "green" << true << "舞台背景已切換為綠幕";
#ifdef _WIN32
        // On Windows the message says transparent even when the stage reports that it is not
        // see-through. Elsewhere the same input has to say that green is shown instead.
        QTest::newRow("transparent") << "transparent" << false << "舞台背景已切換為透明";
#else
        QTest::newRow("transparent, no colour key")
            << "transparent" << false << "舞台背景已切換為透明（此平台以綠幕顯示）";
#endif
        QTest::newRow("transparent, blended alpha") << "transparent" << true << "舞台背景已切換為透明";
    }
    void stage_background_message() {
        QFETCH(QString, mode);
        QFETCH(bool, see_through);
        QFETCH(QString, message);
        Engine e;
        // Set before the mode changes, since the message is made during the change from what the
        // stage reports then.
        e.stage->see_through = see_through;
        e.app->_change_stage_mode(stage_mode_from_word(mode.toStdString()).value());
        QCOMPARE(e.app->status_var().get(), message);
        // The stage is told the chosen mode and the setting keeps it, even in the row where the
        // message says that green stands in for transparent.
        QCOMPARE(e.stage->calls.last(), "mode " + mode);
        QCOMPARE(e.app->show().settings["stage_mode"], ordered_json(mode.toStdString()));
    }

    // Every cue's sound goes to the player ahead of its first press: shortly after start-up
    // and after every change of the cues, the active scene's first.
    void hands_every_sound_to_the_player_to_warm() {
        Engine e;
        // The first warming comes some time after start-up, out of the event loop. It has to be
        // over before the show is edited, or it could pick up the new cues and upset the count of
        // 2 below.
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
        EngineAccess::show(*e.app).scenes.push_back(other);
        // a stands first in the list but belongs to the scene that is not active, and b has no
        // sound. The expected order is therefore c and d from the active scene, then a, with no
        // empty entry for b.
        EngineAccess::show(*e.app).cues = {cue("a", "other", "/s/a.mp3"), cue("b", DEFAULT_SCENE_ID, ""),
                                           cue("c", DEFAULT_SCENE_ID, "/s/c.wav")};
        Cue added = cue("d", DEFAULT_SCENE_ID, "/s/d.mp3");
        // The direct edits above warm nothing; this operation does, and it hands over the sounds
        // of the whole show, not just the new one.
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
        // Reads the preferences back from the engine, so a field that was accepted but not stored
        // would show here.
        QCOMPARE(e.app->preferences(), p);
        QVERIFY(e.saved().contains("\"audio_monitor_device\": \"耳機 <b>\""));
        QVERIFY(e.saved().contains("\"toggle_window_hotkey\": \"Ctrl+Shift+F9\""));
        QVERIFY(e.app->status_var().get().startsWith("偵測中"));

        // The file after the accepted change. The refusals below must leave it as it is, byte for
        // byte.
        const QByteArray file = e.saved();
        e.keys->taken.insert(0x77);  // F8
        // The copy also asks for another output device, so a refusal that came after part of the
        // change was applied would show in the route, the preferences or the file. The lambda
        // returns a bool because QVERIFY returns without a value and could not be used in it.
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
        // The two texts differ in case alone and have to count as one key; a plain comparison of
        // the strings would let them through.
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
                                  << "已新增組合流程";
        QTest::newRow("scene list") << "scene"
                                    << "已更新場景";
        QTest::newRow("event") << "event"
                               << "已新增自動事件";
        QTest::newRow("scene switch") << "switch"
                                      << "已切換到場景：第二";
        QTest::newRow("detection on") << "detection"
                                      << "按鍵與擴充按鈕偵測已啟用";
    }
    void change_with_a_refused_hotkey_shows_the_error() {
        QFETCH(QString, change);
        QFETCH(QString, message);
        Engine e;
        // Marks F2 as held by another program before any cue asks for it, so binding it fails
        // until the set is cleared.
        e.keys->taken.insert(VK_F2);
        Cue here;
        here.id = "here";
        here.name = "搶鍵";
        // Copied from the first cue, so it has the same name. Whichever of the two scenes is
        // active, the error names 搶鍵.
        Cue there = here;
        there.id = "there";
        there.scene_id = "s2";
        EngineAccess::show(*e.app).cues = {here, there};
        EngineAccess::show(*e.app).scenes.push_back(LumettaScene{"s2", "第二", "#123456", ""});
        int round = 0;
        // Makes the same kind of change anew at each call. The round number goes into texts and
        // ids, so the second call differs from the first and does not add a record with an id
        // already in use. Captured by reference, it sees the hotkeys that are given to the cues
        // further down.
        const auto make_change = [&] {
            ++round;
            const std::string mark = "變更" + std::to_string(round);
            if (change == "cue") {
                Cue edited = here;
                edited.hotkey = "f2";
                edited.text = mark;
                e.app->replace_cue(edited);
            } else if (change == "sequence") {
                e.app->add_sequence(LumettaSequence{"q" + std::to_string(round), mark, "", {}});
            } else if (change == "scene") {
                LumettaScene renamed = e.app->show().scenes.front();
                renamed.name = mark;
                QVERIFY(e.app->update_scene(renamed));
            } else if (change == "event") {
                LumettaEvent event;
                event.id = "e" + std::to_string(round);
                event.name = mark;
                e.app->add_event(event);
            } else if (change == "switch") {
                // The second round begins in s2, so it first goes back to the default scene;
                // without that the last call would ask for the scene already active. The first
                // round begins in the default scene and can go to s2 directly.
                e.app->set_active_scene(round == 1 ? "s2" : "default");
                e.app->set_active_scene("s2");
            } else {
                // Detection is on at the start, so it is switched off first; switching it on again
                // is what binds the cue keys and meets the taken F2.
                e.app->set_detection_enabled(false);
                e.app->set_detection_enabled(true);
            }
        };
        // Both cues hold F2 in every case but the edit, which gives it.
        here.hotkey = change == "cue" ? "" : "F2";
        // The scene switch ends in s2, so the cue there needs the taken key as well, or that row
        // would bind without an error.
        there.hotkey = "F2";
        EngineAccess::show(*e.app).cues = {here, there};

        const QByteArray before = e.saved();
        make_change();
        QVERIFY(!EngineAccess::hotkeys(*e.app)->errors().isEmpty());
        // The first binding error takes the place of the change's own message.
        QCOMPARE(e.app->status_var().get(), EngineAccess::hotkeys(*e.app)->errors().first());
        QVERIFY2(e.app->status_var().get().contains("搶鍵"), qPrintable(e.app->status_var().get()));
        QCOMPARE(e.app->status_color(), QString(palette::RED));
        QVERIFY(e.saved() != before);

        // With F2 free again, the next change has to bind everything anew; an error kept from the
        // first round would still cover the message.
        e.keys->taken.clear();
        make_change();
        QCOMPARE(e.app->status_var().get(), message);
        // Compared with red and not with green, because a scene switch shows its message in the
        // colour of the scene, here #123456.
        QVERIFY(e.app->status_color() != QString(palette::RED));
    }

    // While a key is chosen nothing is bound, not even by a change meanwhile; the last of
    // nested pauses binds everything again, and a stray resume does nothing.
    void paused_hotkeys_bind_nothing_until_the_last_resume() {
        Engine e;
        // A copy of the registrations, as the map itself empties on the pause.
        const std::map<int, int> bound = e.keys->vk_of;
        QCOMPARE(bound.size(), std::size_t(2 + 3));
        e.app->pause_hotkeys();
        QVERIFY(e.keys->vk_of.empty());
        QVERIFY(!e.keys->press(VK_F2));
        // Two pauses now stand, so it takes two resumes until the keys return.
        e.app->pause_hotkeys();
        // Outside a pause a change binds the hotkeys again; here it must not, or a key pressed to
        // be chosen could fire a cue.
        EngineAccess::changed(*e.app, "已更新按鈕");
        QVERIFY(e.keys->vk_of.empty());
        e.app->resume_hotkeys();
        QVERIFY(e.keys->vk_of.empty());
        // Ends the outer pause, and the five keys come back without a further change or refresh.
        e.app->resume_hotkeys();
        QCOMPARE(e.keys->vk_of.size(), bound.size());
        QVERIFY(!e.app->hotkeys_paused());
        // A resume with no pause to match: the keys stay bound and the engine stays unpaused.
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
        // play returns an error or nothing, so an empty result means that the sound has started
        // and the failure below is a later one.
        QVERIFY(!EngineAccess::audio(*e.app)->play(sound).has_value());
        const SoundHandle sound_handle = e.media->played.front();
        QVERIFY(e.media->on_failure && e.stage->on_failure);

        // Calls the hook the engine gave the player, as a player would when decoding breaks off.
        // The engine puts its own words in front of the error and stops the instance.
        e.media->on_failure(sound_handle, "壞掉的音訊封包");
        QCOMPARE(e.app->status_var().get(), QString("無法播放音效：壞掉的音訊封包"));
        QCOMPARE(e.app->status_color(), QString(palette::RED));
        QCOMPARE(e.media->commands.last(), QString("stop %1").arg(sound_handle));
        QVERIFY(EngineAccess::audio(*e.app)->handles().empty());

        // A marker text. The same handle is reported again below, and as its instance is closed,
        // the late report must not replace the status of something newer.
        EngineAccess::set_status(*e.app, "準備就緒", palette::GREEN);
        e.media->on_failure(sound_handle, "again");
        QCOMPARE(e.app->status_var().get(), QString("準備就緒"));

        // The text of a stage failure is shown as it comes, while a sound failure gets a prefix.
        e.stage->on_failure("圖片載入失敗：第 7 格損壞");
        QCOMPARE(e.app->status_var().get(), QString("圖片載入失敗：第 7 格損壞"));
        QCOMPARE(e.app->status_color(), QString(palette::RED));
    }

    void switches_scene_and_saves() {
        Engine e;
        EngineAccess::show(*e.app).scenes.push_back(LumettaScene{"s2", "第二場", "#123456", ""});
        QSignalSpy cards(e.app.get(), &LumettaApp::cards_changed);
        QSignalSpy switched(e.app.get(), &LumettaApp::scene_switched);
        // The id of a scene works as a target too, so one call serves cues and scenes alike.
        e.app->trigger_target_by_id("s2");
        QCOMPARE(e.app->show().active_scene_id, std::string("s2"));
        QCOMPARE(e.app->status_var().get(), QString("已切換到場景：第二場"));
        // The message takes the colour of the scene switched to, not the usual green.
        QCOMPARE(e.app->status_color(), QString("#123456"));
        QCOMPARE(cards.size(), 1);
        QCOMPARE(switched.size(), 1);
        QVERIFY(e.saved().contains("\"active_scene_id\": \"s2\""));
        e.app->set_active_scene("nowhere");  // not a scene: nothing changes
        QCOMPARE(e.app->show().active_scene_id, std::string("s2"));
    }

    // Cues made from dropped files join the active scene, named after their files, saved and
    // told once; an empty batch saves nothing.
    void media_cues_added_as_one_batch() {
        Engine e;
        ShowData& show = EngineAccess::show(*e.app);
        show.scenes.push_back(LumettaScene{"s2", "第二", "#222222", ""});
        show.active_scene_id = "s2";
        // New cues go to the end of the list, so the old size is the index of the first one.
        const std::size_t before = show.cues.size();
        QSignalSpy cards(e.app.get(), &LumettaApp::cards_changed);
        // The name is the file name up to its last dot: "開場 音樂.final.mp3" keeps ".final".
        // Characters with a meaning in markup stay as they are, and the kind given with the file
        // decides whether the path goes into sound or image.
        e.app->add_media_cues({MediaFile{"/媒體/開場 音樂.final.mp3", MediaKind::sound},
                               MediaFile{"/媒體/<i>圖&.PNG", MediaKind::image}});
        QCOMPARE(cards.size(), 1);
        QCOMPARE(show.cues.size(), before + 2);
        // References into the live list: they hold as long as no cue is added or removed, and the
        // empty batch at the end does neither.
        const Cue& sound = show.cues[before];
        const Cue& image = show.cues[before + 1];
        QCOMPARE(sound.name, std::string("開場 音樂.final"));
        QCOMPARE(sound.sound, std::string("/媒體/開場 音樂.final.mp3"));
        QVERIFY(sound.image.empty());
        QCOMPARE(image.name, std::string("<i>圖&"));
        QCOMPARE(image.image, std::string("/媒體/<i>圖&.PNG"));
        QVERIFY(image.sound.empty());
        for (const Cue* c : {&sound, &image}) {
            QCOMPARE(c->scene_id, std::string("s2"));
            // A generated id has 32 characters. The check below makes sure that two cues made in
            // one batch do not share one.
            QCOMPARE(c->id.size(), std::size_t(32));
            QCOMPARE(c->color, std::string(DEFAULT_COLOR));
        }
        QVERIFY(sound.id != image.id);
        QCOMPARE(e.app->status_var().get(), QString("已新增 2 個按鈕"));
        // The expected text is made from the live show, so this proves that the file was written
        // after both cues were in.
        QCOMPARE(e.saved(), QByteArray::fromStdString(config_file_text(show)));

        const QByteArray saved = e.saved();
        // An empty batch gives a yellow hint; the signal count stays at 1 and the file keeps its
        // bytes.
        e.app->add_media_cues({});
        QCOMPARE(e.app->status_var().get(), QString("沒有可新增的圖片或音效檔案"));
        QCOMPARE(e.app->status_color(), QString(palette::YELLOW));
        QCOMPARE(cards.size(), 1);
        QCOMPARE(e.saved(), saved);
    }

    // Enter in the search fires the one cue found as a click would, even while detection is
    // paused; none or several found fire nothing and say so.
    void search_fires_only_a_single_match() {
        Engine e;
        Cue a;
        a.id = "a";
        a.name = "掌聲";
        a.effect = EffectText{Effect::flash};
        Cue b = a;
        b.id = "b";
        b.name = "鈴聲";
        EngineAccess::show(*e.app).cues = {a, b};
        // While detection is paused, firing by id is refused, so the last call in this test has to
        // take another way than trigger_target_by_id.
        e.app->set_detection_enabled(false);
        e.app->fire_only_match({"a", "b"});
        QCOMPARE(e.app->status_var().get(), QString("有 2 個按鈕符合搜尋，請輸入更多文字"));
        QCOMPARE(e.app->status_color(), QString(palette::YELLOW));
        e.app->fire_only_match({});
        QCOMPARE(e.app->status_var().get(), QString("沒有符合搜尋的按鈕"));
        // One id, but of no cue: a cue removed after the search found it is treated like an empty
        // result.
        e.app->fire_only_match({"gone"});
        QCOMPARE(e.app->status_var().get(), QString("沒有符合搜尋的按鈕"));
        // Proves that the three calls above fired nothing, so the single entry further down
        // belongs to b.
        QVERIFY(e.app->trigger_history().empty());
        e.app->fire_only_match({"b"});
        QCOMPARE(e.app->trigger_history().size(), std::size_t(1));
        QCOMPARE(e.app->trigger_history()[0].name, std::string("鈴聲"));
        QCOMPARE(e.app->status_var().get(), QString("正在播放：鈴聲"));
    }

    // The card size: chosen and saved; the size in force again changes nothing, so a word
    // this version does not know stays in the file until another size is chosen.
    void card_size_kept_and_chosen() {
        Engine e(R"({"settings": {"card_size": "huge"}})");
        // A word that names no size is read as medium and stays as it is in the settings.
        QCOMPARE(e.app->card_size(), CardSize::medium);
        QSignalSpy cards(e.app.get(), &LumettaApp::cards_changed);
        // Medium is already in force, so the call returns without a signal and without writing its
        // word over "huge".
        e.app->set_card_size(CardSize::medium);
        QCOMPARE(cards.size(), 0);
        // Forces a save through an unrelated setting, so the check below sees what a newly written
        // file holds and not the one the test supplied.
        e.app->toggle_detection();  // any save
        QVERIFY(e.saved().contains("\"card_size\": \"huge\""));
        e.app->set_card_size(CardSize::small);
        QCOMPARE(cards.size(), 1);
        QCOMPARE(e.app->card_size(), CardSize::small);
        QCOMPARE(e.app->status_var().get(), QString("卡片大小已切換為小"));
        QVERIFY(e.saved().contains("\"card_size\": \"small\""));
        // Now small is in force, so the same call as before is a real change and writes "medium".
        e.app->set_card_size(CardSize::medium);
        QVERIFY(e.saved().contains("\"card_size\": \"medium\""));
    }

    void detection_pauses_hotkeys_but_not_its_own() {
        Engine e;
        Cue c;
        c.id = "k";
        c.name = "鍵";
        c.hotkey = "F2";
        c.effect = EffectText{Effect::shake};
        EngineAccess::show(*e.app).cues = {c};
        EngineAccess::refresh_hotkeys(*e.app);
        QCOMPARE(e.app->status_var().get(), QString("偵測中 · 1 個快捷鍵 · 0 個流程 · 0 個事件"));
        // press() says whether some registration holds the key. The cue itself fires from the
        // event loop, so the history is polled.
        QVERIFY(e.keys->press(VK_F2));
        QTRY_COMPARE(e.app->trigger_history().size(), std::size_t(1));

        QSignalSpy detection(e.app.get(), &LumettaApp::detection_changed);
        e.app->toggle_detection();
        // The signal carries the new state, false for paused.
        QCOMPARE(detection.last(), QList<QVariant>{false});
        QCOMPARE(e.app->status_var().get(), QString("按鍵與擴充按鈕偵測已暫停"));
        QCOMPARE(e.app->status_color(), QString(palette::YELLOW));
        QVERIFY(e.saved().contains("\"detection_enabled\": false"));
        QVERIFY(!e.keys->press(VK_F2));    // no longer grabbed
        // The pause holds for targets fired by id too, not just for released keys, and the history
        // has to stay at one entry.
        e.app->trigger_target_by_id("k");  // nor fired by id
        QCOMPARE(e.app->trigger_history().size(), std::size_t(1));

        // The system hotkey still answers while paused (F12 is virtual key 0x7B).
        QVERIFY(e.keys->press(0x7B));
        QTRY_VERIFY(e.app->detection_enabled());
        QVERIFY(e.saved().contains("\"detection_enabled\": true"));
    }

    void window_requests_without_a_window() {
        Engine e;
        e.app->toggle_window_visibility();  // nothing to show: no crash, no change
        // With no setting changed, the request leaves the program running in the background and
        // says so on the status line.
        e.app->request_close();
        QCOMPARE(e.app->status_var().get(), QString("Lumetta 正在背景執行"));
        QVERIFY(!e.app->closed());
        // With this off, the same request as before closes the engine for good: one closing
        // signal, the stage hidden last, and the setting in the file.
        e.app->_toggle_background_setting(false);
        QSignalSpy closing(e.app.get(), &LumettaApp::closing);
        e.app->request_close();
        QVERIFY(e.app->closed());
        QCOMPARE(closing.size(), 1);
        QCOMPARE(e.stage->calls.last(), QString("hide"));
        QVERIFY(e.saved().contains("\"run_in_background\": false"));
    }

    // Every change of a record kind goes through one operation of the engine, with its
    // consequences; a change that lands saves and tells the windows once, one that finds
    // its record gone changes, saves and tells nothing.
    void record_operations_data() {
        // A row gives the operation, the show afterwards as board() writes it, the status message
        // and the redraw count. A refused change has an empty message and the starting board.
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("after");
        QTest::addColumn<QString>("message");  // "" for a refused change
        QTest::addColumn<int>("redraws");      // scene list and cards, each
        // The starting show, which is also the expected one for refused changes. A "+" marks an
        // enabled event and a "-" a disabled one; the name after the last bar is the active scene.
        const QString before = "主場 第二[F9] | 開@主場[F1] 鈴@第二[F2] 燈@第二 | 開場[F5] | 倒數+ 循環- 倒數+ | 主場";
        QTest::newRow("add scene")
            << "add scene"
            << "主場 第二[F9] 新[F8] | 開@主場[F1] 鈴@第二[F2] 燈@第二 | 開場[F5] | 倒數+ 循環- 倒數+ | 新"
            << "已新增場景" << 1;
        // The cues show the new name because they refer to the scene by id. The updated scene also
        // becomes the active one, though another was active before.
        QTest::newRow("update scene") << "update scene"
                                      << "主場 二[F7] | 開@主場[F1] 鈴@二[F2] 燈@二 | 開場[F5] | 倒數+ 循環- 倒數+ | 二"
                                      << "已更新場景" << 1;
        QTest::newRow("update a gone scene") << "update gone scene" << before << "" << 0;
        // The copies carry neither F9 nor F2, as a key held twice would be reported as repeated.
        // The cues of the scene are copied along with it, and the copy becomes active.
        QTest::newRow("duplicate scene")
            << "duplicate scene"
            << "主場 第二[F9] 第二 複製 | 開@主場[F1] 鈴@第二[F2] 燈@第二 鈴@第二 複製 燈@第二 複製 | 開場[F5] | "
               "倒數+ 循環- 倒數+ | 第二 複製"
            << "已複製場景" << 1;
        QTest::newRow("delete scene: its cues to the first other")
            << "delete scene"
            << "主場 | 開@主場[F1] 鈴@主場[F2] 燈@主場 | 開場[F5] | 倒數+ 循環- 倒數+ | 主場"
            << "已刪除場景" << 1;
        QTest::newRow("delete scene whose fallback went") << "delete scene, fallback gone" << before << "" << 0;
        // Sequences and events appear neither in the scene list nor on the cards, so these rows
        // expect no redraw signal from here on.
        QTest::newRow("add sequence")
            << "add sequence"
            << "主場 第二[F9] | 開@主場[F1] 鈴@第二[F2] 燈@第二 | 開場[F5] 收尾 | 倒數+ 循環- 倒數+ | 主場"
            << "已新增組合流程" << 0;
        QTest::newRow("update sequence")
            << "update sequence"
            << "主場 第二[F9] | 開@主場[F1] 鈴@第二[F2] 燈@第二 | 改[F6] | 倒數+ 循環- 倒數+ | 主場"
            << "已更新組合流程" << 0;
        QTest::newRow("update a gone sequence: back at the end")
            << "update gone sequence"
            << "主場 第二[F9] | 開@主場[F1] 鈴@第二[F2] 燈@第二 | 開場[F5] 回來 | 倒數+ 循環- 倒數+ | 主場"
            << "已更新組合流程" << 0;
        // The copy goes to the end and loses F5, which stays with the original.
        QTest::newRow("duplicate sequence")
            << "duplicate sequence"
            << "主場 第二[F9] | 開@主場[F1] 鈴@第二[F2] 燈@第二 | 開場[F5] 開場 複製 | 倒數+ 循環- 倒數+ | 主場"
            << "已複製組合流程" << 0;
        QTest::newRow("delete sequence")
            << "delete sequence"
            << "主場 第二[F9] | 開@主場[F1] 鈴@第二[F2] 燈@第二 | | 倒數+ 循環- 倒數+ | 主場"
            << "已刪除組合流程" << 0;
        QTest::newRow("delete a gone sequence") << "delete gone sequence" << before << "" << 0;
        QTest::newRow("add event")
            << "add event"
            << "主場 第二[F9] | 開@主場[F1] 鈴@第二[F2] 燈@第二 | 開場[F5] | 倒數+ 循環- 倒數+ 新+ | 主場"
            << "已新增自動事件" << 0;
        // The third event repeats the first's id: the position tells them apart.
        QTest::newRow("update the event at its place")
            << "update event"
            << "主場 第二[F9] | 開@主場[F1] 鈴@第二[F2] 燈@第二 | 開場[F5] | 倒數+ 循環- 改- | 主場"
            << "已更新自動事件" << 0;
        QTest::newRow("update an event that moved: the first with its id")
            << "update moved event"
            << "主場 第二[F9] | 開@主場[F1] 鈴@第二[F2] 燈@第二 | 開場[F5] | 改- 循環- 倒數+ | 主場"
            << "已更新自動事件" << 0;
        QTest::newRow("switch an event on")
            << "toggle event"
            << "主場 第二[F9] | 開@主場[F1] 鈴@第二[F2] 燈@第二 | 開場[F5] | 倒數+ 循環+ 倒數+ | 主場"
            << "事件已啟用" << 0;
        QTest::newRow("delete the event at its place")
            << "delete event"
            << "主場 第二[F9] | 開@主場[F1] 鈴@第二[F2] 燈@第二 | 開場[F5] | 倒數+ 循環- | 主場"
            << "已刪除自動事件" << 0;
        QTest::newRow("delete a gone event") << "delete gone event" << before << "" << 0;
    }
    void record_operations() {
        QFETCH(QString, operation);
        QFETCH(QString, after);
        QFETCH(QString, message);
        QFETCH(int, redraws);
        Engine e;
        ShowData& show = EngineAccess::show(*e.app);
        show.scenes = {LumettaScene{"s1", "主場", "#111111", ""}, LumettaScene{"s2", "第二", "#222222", "F9"}};
        show.active_scene_id = "s1";
        auto cue = [](const char* id, const char* name, const char* hotkey, const char* scene) {
            Cue made;
            made.id = id;
            made.name = name;
            made.hotkey = hotkey;
            made.scene_id = scene;
            return made;
        };
        show.cues = {cue("c1", "開", "F1", "s1"), cue("c2", "鈴", "F2", "s2"), cue("c3", "燈", "", "s2")};
        show.sequences = {LumettaSequence{"q1", "開場", "F5", {SequenceStep{"c1", 500}}}};
        show.events = {LumettaEvent{"e1", "倒數", EventType::countdown, "c1"},
                       LumettaEvent{"e2", "循環", EventType::interval, "c1", false},
                       LumettaEvent{"e1", "倒數", EventType::countdown, "c1"}};
        // Lets the engine take up the hand-set show before the spies exist, so that the signals of
        // this step are not counted as the operation's.
        EngineAccess::scenes_changed(*e.app, "準備");
        EngineAccess::set_status(*e.app, "準備就緒", palette::GREEN);
        // Taken after the setup and before the operation, to show that a refused change leaves the
        // file alone.
        const QByteArray saved_before = e.saved();
        QSignalSpy scene_list(e.app.get(), &LumettaApp::scenes_changed);
        QSignalSpy cards(e.app.get(), &LumettaApp::cards_changed);
        QSignalSpy status(e.app.get(), &LumettaApp::status_changed);

        // Stays true for operations that return no verdict; the comparison further down then asks
        // for a row with a message.
        bool landed = true;
        // A reference to the live show, so it reflects the operation when it is read afterwards.
        const ShowData& now = e.app->show();
        if (operation == "add scene") {
            e.app->add_scene(LumettaScene{"s3", "新", "#333333", "F8"});
        } else if (operation == "update scene") {
            landed = e.app->update_scene(LumettaScene{"s2", "二", "#222222", "F7"});
        } else if (operation == "update gone scene") {
            landed = e.app->update_scene(LumettaScene{"gone", "二", "#222222", ""});
        } else if (operation == "duplicate scene") {
            // The new id is compared with the active scene. Counting c2 below makes sure that the
            // copied cue got an id of its own.
            const std::string id = e.app->duplicate_scene(now.scenes[1]);
            QCOMPARE(now.active_scene_id, id);
            // New ids for the copies.
            QCOMPARE(std::count_if(now.cues.begin(), now.cues.end(), [](const Cue& c) { return c.id == "c2"; }), 1);
        } else if (operation == "delete scene") {
            // The fallback is the first scene other than the one given. Once s2 is deleted, s1 has
            // none left, which gives null.
            QCOMPARE(e.app->fallback_scene("s2")->id, std::string("s1"));
            QCOMPARE(e.app->fallback_scene("s1")->id, std::string("s2"));
            landed = e.app->delete_scene("s2", "s1");
            QVERIFY(!e.app->fallback_scene("s1"));  // the last one stays
        } else if (operation == "delete scene, fallback gone") {
            // The fallback is passed by id and can be gone by the time of the call. Deleting
            // anyway would leave the cues of s2 without a scene, so the whole change is refused.
            landed = e.app->delete_scene("s2", "gone");
        } else if (operation == "add sequence") {
            e.app->add_sequence(LumettaSequence{"q2", "收尾", "", {SequenceStep{"c2", 0}}});
        } else if (operation == "update sequence") {
            e.app->update_sequence(LumettaSequence{"q1", "改", "F6", {}});
        } else if (operation == "update gone sequence") {
            e.app->update_sequence(LumettaSequence{"q9", "回來", "", {}});
        } else if (operation == "duplicate sequence") {
            const std::string id = e.app->duplicate_sequence(now.sequences.front());
            QCOMPARE(now.sequences.back().id, id);
            // The steps are copied along; the start holds one step for c1, so an empty copy would
            // differ.
            QCOMPARE(now.sequences.back().steps, now.sequences.front().steps);
        } else if (operation == "delete sequence") {
            landed = e.app->delete_sequence("q1");
        } else if (operation == "delete gone sequence") {
            landed = e.app->delete_sequence("gone");
        } else if (operation == "add event") {
            e.app->add_event(LumettaEvent{"e3", "新", EventType::interval, "c1"});
            // An enabled interval event gets its next run as part of being added, with no wait for
            // a tick of the scheduler.
            QVERIFY(EngineAccess::scheduler(*e.app).event_runtime().at("e3").next_run);
        } else if (operation == "update event") {
            // Index 2 holds an event with the id e1, so the place counts, and the first e1 at
            // index 0 stays untouched.
            landed = e.app->update_event(LumettaEvent{"e1", "改", EventType::daily, "c1", false}, 2);
        } else if (operation == "update moved event") {
            // Index 1 holds e2, so the place no longer fits the id. The search then takes the
            // first e1, at index 0.
            landed = e.app->update_event(LumettaEvent{"e1", "改", EventType::daily, "c1", false}, 1);
        } else if (operation == "toggle event") {
            // e2 starts out disabled, so the toggle switches it on and it gets a next run at once.
            landed = e.app->toggle_event("e2", 1);
            QVERIFY(EngineAccess::scheduler(*e.app).event_runtime().at("e2").next_run);
        } else if (operation == "delete event") {
            // Deletes the second of the two events called e1, by its place. Deleting by id alone
            // would take the first or both.
            landed = e.app->delete_event("e1", 2);
        } else if (operation == "delete gone event") {
            landed = e.app->delete_event("gone", 0);
        } else {
            // Catches an operation name in the table that no branch handles; the row would
            // otherwise be judged on an unchanged show.
            QFAIL("no such operation");
        }

        QCOMPARE(board(*e.app), after);
        // Ties the returned verdict to the table: a row with a message has to land, one without
        // has to be refused.
        QCOMPARE(landed, !message.isEmpty());
        QCOMPARE(scene_list.count(), redraws);
        QCOMPARE(cards.count(), redraws);
        if (message.isEmpty()) {
            QCOMPARE(status.count(), 0);
            QCOMPARE(e.saved(), saved_before);
            return;
        }
        // The bindings' summary first, then the change's own message.
        QCOMPARE(status.count(), 2);
        QCOMPARE(e.app->status_var().get(), message);
        // Compares the whole file with the text of the live show, so a save made before the change
        // was complete would be found out.
        QCOMPARE(e.saved(), QByteArray::fromStdString(config_file_text(now)));
    }
};

QTEST_GUILESS_MAIN(TestEngine)
#include "test_engine.moc"
