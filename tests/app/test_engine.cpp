// The engine alone: no window and no widget toolkit (a plain core application), with
// stand-in stage, sound and hotkey services handed in as factories.
#include "app/lumetta_app.h"
#include "audio/audio_player.h"
#include "common/clock.h"
#include "common/palette.h"
#include "platform/hotkey_registrar.h"
#include "platform/media_control.h"
#include "stage/stage_output.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <condition_variable>
#include <map>
#include <mutex>

using namespace lumetta;

namespace {

struct StageLog {
    QStringList calls;
    StageOutput::FailureListener on_failure;
};

struct MediaLog {
    QStringList commands;
    platform::MediaControl::FailureListener on_failure;
};

class StandInStage final : public StageOutput {
public:
    explicit StandInStage(std::shared_ptr<StageLog> log) : _log(std::move(log)) {}
    void show() override { _log->calls << "show"; }
    void hide() override { _log->calls << "hide"; }
    void set_mode(const QString& mode) override { _log->calls << "mode " + mode; }
    void set_topmost(bool topmost) override { _log->calls << QString("topmost %1").arg(topmost); }
    void toggle_fullscreen() override { _log->calls << "fullscreen"; }
    void clear() override { _log->calls << "clear"; }
    std::optional<QString> display_image(const QString& path, long long duration_ms) override {
        _log->calls << QString("image %1 %2").arg(path).arg(duration_ms);
        return std::nullopt;
    }
    void display_text(const QString& text, long long duration_ms, const QString& color, long long size,
                      const QString& position) override {
        _log->calls << QString("text %1 %2 %3 %4 %5").arg(text).arg(duration_ms).arg(color).arg(size).arg(position);
    }
    void play_effect(const QString& effect, long long duration_ms, const QString& color) override {
        _log->calls << QString("effect %1 %2 %3").arg(effect).arg(duration_ms).arg(color);
    }
    void set_failure_listener(FailureListener listener) override { _log->on_failure = std::move(listener); }

private:
    std::shared_ptr<StageLog> _log;
};

class StandInMedia final : public platform::MediaControl {
public:
    explicit StandInMedia(std::shared_ptr<MediaLog> log) : _log(std::move(log)) {}
    std::pair<int, QString> send(const QString& command) override {
        _log->commands << command;
        return {0, command.endsWith(QLatin1String("length")) ? QStringLiteral("1000") : QString()};
    }
    void set_failure_listener(FailureListener listener) override { _log->on_failure = std::move(listener); }

private:
    std::shared_ptr<MediaLog> _log;
};

// Keys held by the stand-in registrar; the test presses them from its own thread.
struct Keyboard {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<int, int> vk_of;  // hotkey id -> virtual key
    std::vector<int> pressed;
    bool woken = false;

    bool press(int vk) {
        std::lock_guard lock(mutex);
        for (const auto& [id, key] : vk_of)
            if (key == vk) {
                pressed.push_back(id);
                changed.notify_all();
                return true;
            }
        return false;
    }
};

class StandInRegistrar final : public platform::HotkeyRegistrar {
public:
    explicit StandInRegistrar(std::shared_ptr<Keyboard> keys) : _keys(std::move(keys)) {}
    bool open() override { return true; }
    bool register_hotkey(int id, int, int vk) override {
        std::lock_guard lock(_keys->mutex);
        _keys->vk_of[id] = vk;
        return true;
    }
    void unregister_hotkey(int id) override {
        std::lock_guard lock(_keys->mutex);
        _keys->vk_of.erase(id);
    }
    void wait_for_presses(int timeout_ms, std::vector<int>& pressed) override {
        std::unique_lock lock(_keys->mutex);
        _keys->changed.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                [this] { return _keys->woken || !_keys->pressed.empty(); });
        _keys->woken = false;
        pressed.insert(pressed.end(), _keys->pressed.begin(), _keys->pressed.end());
        _keys->pressed.clear();
    }
    bool lost() const override { return false; }
    void close() override {}
    void wake() override {
        std::lock_guard lock(_keys->mutex);
        _keys->woken = true;
        _keys->changed.notify_all();
    }

private:
    std::shared_ptr<Keyboard> _keys;
};

constexpr int VK_F2 = 0x71;

struct Engine {
    QTemporaryDir appdata;
    ManualClock time;
    std::shared_ptr<StageLog> stage = std::make_shared<StageLog>();
    std::shared_ptr<MediaLog> media = std::make_shared<MediaLog>();
    std::shared_ptr<Keyboard> keys = std::make_shared<Keyboard>();
    std::unique_ptr<LumettaApp> app;

    Engine() {
        qputenv("APPDATA", appdata.path().toUtf8());
        AppServices services;
        services.stage = [log = stage] { return std::make_unique<StandInStage>(log); };
        services.media_control = [log = media] { return std::make_unique<StandInMedia>(log); };
        services.hotkey_registrar = [k = keys] { return std::make_unique<StandInRegistrar>(k); };
        services.clock = &time;
        app = std::make_unique<LumettaApp>(std::move(services));
    }

    QByteArray saved() const {
        QFile f(appdata.path() + "/Lumetta/config.json");
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

}  // namespace

class TestEngine : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void starts_with_the_stage_set_from_the_settings() {
        Engine e;
        QCOMPARE(e.stage->calls, (QStringList{"mode green", "topmost 1"}));
        // The first-run show has three sample cues with hotkeys.
        QCOMPARE(e.app->status_var.get(), QString("偵測中 · 3 個快捷鍵 · 0 個流程 · 0 個事件"));
        QCOMPARE(e.app->status_color(), QString(palette::GREEN));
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
        c.effect = "閃光";
        c.volume = 40;
        e.app->show.cues = {c};
        QSignalSpy status(e.app.get(), &LumettaApp::status_changed);
        e.stage->calls.clear();
        e.time.set_now(QDateTime(QDate(2026, 5, 1), QTime(21, 30, 5)));

        e.app->trigger_target_by_id("c1");
        QCOMPARE(e.stage->calls, (QStringList{"image /pictures/a.png 3000", "text 歡迎 3000 #FF6577 52 下方",
                                              "effect 閃光 3000 #FF6577"}));
        QVERIFY(e.media->commands.first().startsWith("open \"" + sound + "\" alias "));
        QVERIFY(e.media->commands.filter("volume to 400").size() == 1);
        QCOMPARE(e.app->status_var.get(), QString("正在播放：叮"));
        QCOMPARE(status.last(), (QList<QVariant>{"正在播放：叮", "#FF6577"}));
        QCOMPARE(e.app->trigger_history.front().time, std::string("21:30:05"));
        QCOMPARE(e.app->trigger_history.front().name, std::string("叮"));

        e.app->clear_all();
        QCOMPARE(e.stage->calls.last(), QString("clear"));
        QVERIFY(e.media->commands.last().startsWith("close "));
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
        const QString alias = e.media->commands.first().section(" alias ", 1);
        QVERIFY(e.media->on_failure && e.stage->on_failure);

        e.media->on_failure(alias, "壞掉的音訊封包");
        QCOMPARE(e.app->status_var.get(), QString("無法播放音效：壞掉的音訊封包"));
        QCOMPARE(e.app->status_color(), QString(palette::RED));
        QCOMPARE(e.media->commands.last(), "close " + alias);
        QVERIFY(e.app->audio->aliases().empty());

        e.app->_set_status("準備就緒", palette::GREEN);
        e.media->on_failure(alias, "again");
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
        c.effect = "震動";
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
        QVERIFY(!e.keys->press(VK_F2));  // no longer grabbed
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
