#pragma once
// The engine alone, with stand-in stage, sound and hotkey services that record what they
// are asked, and a clock that moves only when told to.
#include "app/lumetta_app.h"
#include "audio/audio_player.h"
#include "audio/sound_engine.h"
#include "common/clock.h"
#include "inputs/global_hotkeys.h"
#include "inputs/remote_control_server.h"
#include "inputs/serial_button_listener.h"
#include "platform/hotkey_registrar.h"
#include "stage/stage_output.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

namespace lumetta::test {

// The one way in for tests: the engine's lists to set a show up, its services to look at,
// and the internal steps a test drives by hand.
struct EngineAccess {
    static ShowData& show(LumettaApp& app) { return app._show; }
    static std::vector<HistoryEntry>& trigger_history(LumettaApp& app) { return app._trigger_history; }
    static ObservableText& status_var(LumettaApp& app) { return app._status_var; }
    static GlobalHotkeys* hotkeys(LumettaApp& app) { return app._hotkeys; }
    static AudioPlayer* audio(LumettaApp& app) { return app._audio.get(); }
    static StageOutput* stage(LumettaApp& app) { return app._stage.get(); }
    static SerialButtonListener* serial_listener(LumettaApp& app) { return app._serial_listener.get(); }
    // The pending retry of a lost serial box; NO_TIMER when none is pending.
    static TimerHandle serial_retry(LumettaApp& app) {
        // The stored id alone does not prove that a timer is waiting, so it counts only while the
        // timers still list it as pending.
        return app._timers.pending(app._serial_retry_id) ? app._serial_retry_id : NO_TIMER;
    }
    static const std::vector<TimerHandle>& sequence_timers(LumettaApp& app) { return app._sequence_after_ids; }
    static EventScheduler& scheduler(LumettaApp& app) { return app._scheduler; }
    static RemoteControlServer* remote_server(LumettaApp& app) { return app._remote_server.get(); }

    static void set_status(LumettaApp& app, const QString& message, const QString& color) {
        app._set_status(message, color);
    }
    static bool save(LumettaApp& app) { return app._save(); }
    // Shows of at least this many bytes are written on the writer thread.
    static void set_writer_bytes(LumettaApp& app, std::size_t bytes) { app._writer_bytes = bytes; }
    // With the writer thread in use, call this before checking the file or the outcome of a save;
    // until then either may be behind the show.
    static void settle_saves(LumettaApp& app) { app._settle_saves(true); }
    static bool refresh_hotkeys(LumettaApp& app) { return app._refresh_hotkeys(); }
    static void changed(LumettaApp& app, const QString& message) { app._changed(message); }
    static void scenes_changed(LumettaApp& app, const QString& message,
                               const std::optional<std::string>& selected_id = std::nullopt) {
        app._scenes_changed(message, selected_id);
    }
    static void sequences_changed(LumettaApp& app, const QString& message) { app._sequences_changed(message); }
    static void events_changed(LumettaApp& app, const QString& message) { app._events_changed(message); }
    // Runs one scheduler step directly, so a test moves the clock and ticks by hand instead of
    // waiting.
    static void event_tick(LumettaApp& app) { app._scheduler._event_tick(); }
    static void fire_event(LumettaApp& app, const LumettaEvent& event) { app._fire_event(event); }
    static void handle_external_code(LumettaApp& app, const QString& code) { app._handle_external_code(code); }
};

struct StageLog {
    QStringList calls;
    StageOutput::FailureListener on_failure;
    StageOutput::ContentListener on_content;
    bool image_on = false, caption_on = false;
    bool see_through = false;  // what the stage answers

    // As the stage window tells it: a change only, the one before leaving first.
    void tell(StageSlot slot, bool shown) {
        // Each slot has its own flag, and a repeat stops here: telling image true while image_on
        // is already true reaches no listener.
        bool& on = slot == StageSlot::image ? image_on : caption_on;
        if (on == shown) return;
        // Stored before the listener runs, so a listener that looks at the flags, or leads to
        // another tell(), meets the new state.
        on = shown;
        if (on_content) on_content(slot, shown);
    }
    // The slot's duration is over.
    void expire(StageSlot slot) { tell(slot, false); }
};

// Outlives the sound engine that fills it, so commands given while the app shuts down can still be
// read afterwards.
struct MediaLog {
    QStringList commands;                        // "play <path> <level>", "stop <handle>"
    std::vector<SoundHandle> played;             // the handles given out, in order
    std::map<SoundHandle, PlayOptions> options;  // each one's, as played
    QStringList loudness;                        // every loudness setting, as "on|target"
    QList<QStringList> warmed;                   // every warm list, in order
    QStringList routes;                          // every route set, as "output|monitor|volume"
    int tones = 0;                               // test tones played
    std::optional<QString> tone_error;           // what a test tone answers
    long long length_ms = 1000;                  // of every sound played from now on
    SoundEngine::FailureListener on_failure;
};

// Writes each command to the log as one line of text and draws nothing. Durations are recorded but
// not timed: content stays on until something replaces it, clear() is called or the test calls
// expire().
class StandInStage final : public StageOutput {
public:
    explicit StandInStage(std::shared_ptr<StageLog> log) : _log(std::move(log)) {}
    void show() override { _log->calls << "show"; }
    void hide() override { _log->calls << "hide"; }
    void set_mode(StageMode mode) override { _log->calls << "mode " + word(stage_mode_word(mode)); }
    bool see_through() const override { return _log->see_through; }
    // The bool is written as a number, so the log reads "topmost 1" or "topmost 0".
    void set_topmost(bool topmost) override { _log->calls << QString("topmost %1").arg(topmost); }
    void toggle_fullscreen() override { _log->calls << "fullscreen"; }
    void clear() override {
        _log->calls << "clear";
        // Only a slot that is showing something reports a change; clearing an empty stage logs
        // "clear" and calls no listener.
        _log->tell(StageSlot::image, false);
        _log->tell(StageSlot::caption, false);
    }
    std::optional<QString> display_image(const QString& path, long long duration_ms) override {
        _log->calls << QString("image %1 %2").arg(path).arg(duration_ms);
        // Leaving before arriving makes a replacement visible to the listener: the first image
        // reports only true, a second one reports false and then true. Without this line the
        // second would look like no change.
        _log->tell(StageSlot::image, false);
        _log->tell(StageSlot::image, true);
        return std::nullopt;
    }
    void display_text(const QString& text, long long duration_ms, const QString& color, long long size,
                      CaptionPosition position) override {
        _log->calls << QString("text %1 %2 %3 %4 %5")
                           .arg(text)
                           .arg(duration_ms)
                           .arg(color)
                           .arg(size)
                           .arg(word(caption_position_word(position)));
        // Same order as for images: an old caption leaves before the new one arrives, and the
        // image slot is untouched.
        _log->tell(StageSlot::caption, false);
        _log->tell(StageSlot::caption, true);
    }
    // Effects belong to neither slot, so the content listener hears nothing of them.
    void play_effect(const EffectText& effect, long long duration_ms, const QString& color) override {
        _log->calls
            << QString("effect %1 %2 %3").arg(QString::fromStdString(effect.word())).arg(duration_ms).arg(color);
    }
    void set_failure_listener(FailureListener listener) override { _log->on_failure = std::move(listener); }
    void set_content_listener(ContentListener listener) override { _log->on_content = std::move(listener); }

private:
    static QString word(std::string_view w) { return QString::fromUtf8(w.data(), qsizetype(w.size())); }
    std::shared_ptr<StageLog> _log;
};

// Plays nothing and reports every play as a success. Handles stay known after stop(), since
// stopping only adds a line to the commands.
class StandInMedia final : public SoundEngine {
public:
    explicit StandInMedia(std::shared_ptr<MediaLog> log) : _log(std::move(log)) {}
    SoundCapabilities capabilities() const override { return {true, true}; }
    PlayResult play(const QString& path, int level, const PlayOptions& options = {}) override {
        _log->commands << QStringLiteral("play %1 %2").arg(path).arg(level);
        // Counted up before use, so handles run 1, 2, 3 and 0 is not given out. The first sound is
        // stopped as "stop 1".
        _log->played.push_back(++_last);
        _log->options[_last] = options;
        return PlayResult{_last, PlayResult::Failure::NONE, {}};
    }
    // A loop has no length, as the engine tells it.
    std::optional<long long> length_ms(SoundHandle sound) override {
        // Looking up a handle that was never played adds default options for it to the map.
        if (_log->options[sound].loop) return std::nullopt;
        // Read when asked, so changing length_ms in the log also changes the answer for sounds
        // already played.
        return _log->length_ms;
    }
    void set_volume(SoundHandle sound, int level) override {
        _log->commands << QStringLiteral("volume %1 %2").arg(sound).arg(level);
    }
    void stop(SoundHandle sound) override { _log->commands << QStringLiteral("stop %1").arg(sound); }
    void stop_all() override { _log->commands << QStringLiteral("stop all"); }
    void set_failure_listener(FailureListener listener) override { _log->on_failure = std::move(listener); }
    void warm(const QStringList& paths) override { _log->warmed << paths; }
    void set_loudness(bool normalize, int target_lufs) override {
        // The switch is written as a number: normalizing to a target of -14 gives "1|-14".
        _log->loudness << QStringLiteral("%1|%2").arg(normalize).arg(target_lufs);
    }
    void set_route(const SoundRoute& r) override {
        _log->routes << QStringLiteral("%1|%2|%3").arg(r.output, r.monitor).arg(r.monitor_volume);
    }
    std::optional<QString> play_test_tone() override {
        ++_log->tones;
        return _log->tone_error;
    }

private:
    std::shared_ptr<MediaLog> _log;
    SoundHandle _last = 0;
};

// Keys held by the stand-in registrar; the test presses them from its own thread.
struct Keyboard {
    // Guards all the fields below, since the test and the thread waiting for presses both use
    // them. A test that fills taken while hotkeys are being registered has to hold it too.
    std::mutex mutex;
    std::condition_variable changed;
    std::map<int, int> vk_of;  // hotkey id -> virtual key
    std::vector<int> pressed;
    bool woken = false;
    std::set<int> taken;  // keys another program holds: registering them fails

    // Acts as the user pressing a key. With id 3 bound to key 112, press(112) queues id 3, wakes
    // the waiting thread and returns true; press(113) queues nothing and returns false, which
    // tells a test that the key is not bound. If two ids hold the same key, the lower id gets the
    // press.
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

// Keeps its bindings in the shared Keyboard, so the test sees which keys the app holds at any
// moment.
class StandInRegistrar final : public platform::HotkeyRegistrar {
public:
    explicit StandInRegistrar(std::shared_ptr<Keyboard> keys) : _keys(std::move(keys)) {}
    bool open() override { return true; }
    // The unnamed argument is ignored: keys are told apart by vk alone. Registering an id again
    // replaces its key.
    bool register_hotkey(int id, int, int vk) override {
        std::lock_guard lock(_keys->mutex);
        // Checked only at registration; a key added to taken later leaves an existing binding in
        // place.
        if (_keys->taken.count(vk)) return false;
        _keys->vk_of[id] = vk;
        return true;
    }
    void unregister_hotkey(int id) override {
        std::lock_guard lock(_keys->mutex);
        _keys->vk_of.erase(id);
    }
    void wait_for_presses(int timeout_ms, std::vector<int>& pressed) override {
        std::unique_lock lock(_keys->mutex);
        // The condition is tested before sleeping as well, so a press or wake that came earlier
        // ends the wait at once instead of being lost. On a timeout nothing is added to the
        // caller's list.
        _keys->changed.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                [this] { return _keys->woken || !_keys->pressed.empty(); });
        // One wake ends one wait; left set, it would make every later wait return immediately.
        _keys->woken = false;
        pressed.insert(pressed.end(), _keys->pressed.begin(), _keys->pressed.end());
        // Cleared under the same lock as the copy, so each press is delivered once and none can
        // slip in between.
        _keys->pressed.clear();
    }
    bool lost() const override { return false; }
    void close() override {}
    void wake() override {
        std::lock_guard lock(_keys->mutex);
        // Stays set until the next wait uses it, so waking works even when nobody is waiting yet.
        _keys->woken = true;
        _keys->changed.notify_all();
    }

private:
    std::shared_ptr<Keyboard> _keys;
};

// The order of the members matters. The app comes last and so is destroyed first, while the clock
// it points to and the temporary folder still exist; folder follows appdata because it is set from
// appdata's path.
struct Engine {
    QTemporaryDir appdata;
    QString folder;  // the data folder's parent: a fresh one, or that of an earlier engine
    ManualClock time;
    std::shared_ptr<StageLog> stage = std::make_shared<StageLog>();
    std::shared_ptr<MediaLog> media = std::make_shared<MediaLog>();
    std::shared_ptr<Keyboard> keys = std::make_shared<Keyboard>();
    std::unique_ptr<LumettaApp> app;

    // Starts on the given configuration file text, when there is one, at the given time.
    explicit Engine(const QByteArray& config = {}, const QString& existing_folder = {},
                    const QDateTime& start = QDateTime(QDate(2026, 1, 1), QTime(12, 0)))
        : folder(existing_folder.isEmpty() ? appdata.path() : existing_folder), time(start) {
        // The variable belongs to the whole process, so the newest Engine decides the folder. It
        // has to be set, and the file written, before the app is built, because the app loads its
        // configuration while starting.
        qputenv("APPDATA", folder.toUtf8());
        if (!config.isEmpty()) {
            QDir().mkpath(folder + "/Lumetta");
            QFile f(folder + "/Lumetta/config.json");
            if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(config);
        }
        AppServices services;
        // The factories capture the shared pointers, not this, so the app and the fixture each
        // keep the logs alive.
        services.stage = [log = stage] { return std::make_unique<StandInStage>(log); };
        services.sound_engine = [log = media] { return std::make_unique<StandInMedia>(log); };
        services.hotkey_registrar = [k = keys] { return std::make_unique<StandInRegistrar>(k); };
        services.clock = &time;
        app = std::make_unique<LumettaApp>(std::move(services));
    }

    // An empty result means that the file is missing, cannot be opened or has no content.
    QByteArray saved() const {
        QFile f(folder + "/Lumetta/config.json");
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

}  // namespace lumetta::test
