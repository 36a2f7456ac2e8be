#pragma once
// The engine: owns the show, the settings, the run-time state and the services. It has no
// widgets of its own; the windows follow it through its signals and call its operations.
// Its methods live in one source file per concern (app_core.cpp, app_config.cpp, ...).
#include "app/app_services.h"
#include "app/config_writer.h"
#include "app/event_scheduler.h"
#include "common/observable_text.h"
#include "common/one_shot_timers.h"
#include "show/config_file.h"
#include "show/media_files.h"
#include "show/records.h"
#include "show/settings.h"

#include <QDateTime>
#include <QByteArray>
#include <QObject>
#include <QRect>
#include <QString>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace lumetta {

class AudioPlayer;
class Clock;
class GlobalHotkeys;
class RemoteControlServer;
class SerialButtonListener;
class StageOutput;
enum class StageSlot;
using SoundHandle = std::uint64_t;

namespace instance {
struct Answer;
struct LocalCommand;
}  // namespace instance
namespace test {
struct EngineAccess;
}

inline constexpr const char* APP_NAME = "Lumetta";

inline const char* const RANDOM_TARGET = "__random__";

struct HistoryEntry {
    std::string time;  // "HH:MM:SS", local time
    std::string name;
};

// One line of the session's problem list: a problem, or a return to normal (the serial box
// back), which is listed but not counted as unread.
struct ProblemEntry {
    QString time;  // "HH:mm:ss", local time
    QString text;  // as drawn: plain text, bounded
    bool problem = true;
};
inline constexpr std::size_t PROBLEM_LIMIT = 200;

// The engine's hold on the main window: whether it is shown, and showing or hiding it.
class WindowPresence {
public:
    virtual ~WindowPresence() = default;
    // Visible and not minimised.
    virtual bool window_shown() const = 0;
    // Shown again; raised above other windows with the keyboard focus when asked.
    virtual void show_window(bool raise_and_focus) = 0;
    // Withdrawn: no window and no task-bar entry.
    virtual void withdraw_window() = 0;
    // Its place on the screen with its frame; empty while unknown.
    virtual QRect window_frame() const { return {}; }
};

// The serial box as the engine holds it: switched off, read, or lost and looked for again
// every SERIAL_RETRY_MS while it stays switched on.
enum class SerialState { off, connected, retrying };
struct SerialStatus {
    SerialState state = SerialState::off;
    QString error;  // while retrying: the last failure, in the listener's words
    bool operator==(const SerialStatus&) const = default;
};

// Where a firing came from, as the event channel names it.
enum class TriggerSource { click, hotkey, serial, remote, command, sequence, event };
const char* trigger_source_word(TriggerSource source);
// What one firing of cue put on the stage and played, for the overlay page to draw the same:
// whether the stage took its image and its caption, whether a sound started, with the
// colour, caption, effects and volume as the stage and player read them.
ordered_json firing_on_stage(const Cue& cue, bool image, bool caption, bool sound);

class LumettaApp : public QObject, private EventHost {
    Q_OBJECT
public:
    // Loads the show and starts the services in the fixed order; throws when start-up
    // cannot go on. The main window is built after it and attached.
    explicit LumettaApp(AppServices services = AppServices::real());
    ~LumettaApp() override;

    void attach_window(WindowPresence* window) { _window = window; }

    int run();
    void close();
    // Closing as the user asks for it: when the configuration file cannot be written, asks
    // first through confirm_quit_unsaved (with the reason), and while the show is busy
    // through confirm_quit_busy; stays on a no.
    void quit();
    std::function<bool(const QString& reason)> confirm_quit_unsaved;
    std::function<bool()> confirm_quit_busy;
    // A cue's sound still plays, or a sequence has steps to come.
    bool busy() const;
    // Why the file on disk is behind the show, while it is; a successful save clears it.
    const std::optional<QString>& unsaved_reason() const { return _unsaved; }
    void request_close();
    void hide_to_background();
    void toggle_window_visibility();
    // Shows, raises and focuses the main window (also asked for by a second start).
    void show_main_window();
    void _toggle_background_setting(bool run_in_background);

    // Firing.
    void trigger(const Cue& cue);
    void trigger_target_by_id(const std::string& target_id);
    void play_sequence(const LumettaSequence& sequence);
    void clear_all();
    // Stops the sounds of this cue still playing, each with its fade-out; gives how many.
    int stop_cue_sound(const std::string& cue_id);
    // The full address that fires this cue over the control service, token included, with
    // the service's settings as they are saved (running or not).
    QString remote_trigger_url(const std::string& cue_id) const;
    // For a deck: the text to copy, the cue's id or that address; the status says what was
    // copied, never the token.
    QString copied_cue_id(const std::string& cue_id);
    QString copied_trigger_url(const std::string& cue_id);
    void clear_history();

    // Scenes, detection and hotkey bindings.
    void set_active_scene(const std::string& scene_id);
    void set_detection_enabled(bool enabled);
    void toggle_detection();
    // Every hotkey a cue of scene_id would compete with, detection aside: the system
    // hotkeys, that scene's cues, the sequences and the scenes.
    std::vector<HotkeyBinding> hotkeys_in_use(const std::string& scene_id) const;
    // While a key is being chosen, every global hotkey is let go, so pressing a bound key
    // reaches the picker instead of firing. Pauses nest; the last resume binds again.
    void pause_hotkeys();
    void resume_hotkeys();
    bool hotkeys_paused() const { return _hotkey_pauses > 0; }
    // The status summary of the bindings.
    QString hotkey_summary() const;

    // Button boxes on the serial port. Stores the port and the baud rate, then starts or
    // stops the listener: nothing on success, else the listener's message (serial_enabled
    // is then false). Saves when asked. Ends any retry of the settings before.
    std::optional<QString> apply_serial_settings(bool enabled, const QString& port, long long baud, bool save = true);
    // The serial box's state; serial_status_changed follows it.
    const SerialStatus& serial_status() const { return _serial_status; }
    static constexpr int SERIAL_RETRY_MS = 2000;
    // The control server. Stores the port and the LAN choice, makes a token when there is
    // none, then starts or stops the server: nothing on success, else the server's message
    // (remote_enabled is then false). Saves when asked.
    std::optional<QString> apply_remote_settings(bool enabled, long long port, bool allow_lan, bool save = true);
    // Preferences: where sounds go and the two system hotkeys.
    struct Preferences {
        QString output_device;   // "" = the system default
        QString monitor_device;  // "" = none
        int monitor_volume = 100;
        QString toggle_window_hotkey;
        QString toggle_detection_hotkey;
        // Every sound at one loudness, and the target in LUFS.
        bool normalize = false;
        int target_lufs = -16;
        bool operator==(const Preferences&) const = default;
    };
    Preferences preferences() const;
    // The output devices the system offers now, by name.
    QStringList audio_output_devices();
    // Whether devices can be chosen and a test tone played on this system.
    SoundCapabilities audio_capabilities() const;
    // A short tone on these devices (the saved ones are used again from the next play):
    // nothing, or the message to show.
    std::optional<QString> play_test_tone(const QString& output_device, const QString& monitor_device,
                                          int monitor_volume);
    // Saves the preferences and takes them up: sounds go to the devices from the next play,
    // the system hotkeys are registered again and the status shows the bindings. A hotkey
    // that cannot be read or registered is reported and nothing is saved.
    std::optional<QString> apply_preferences(const Preferences& preferences);
    // Hands the saved sound devices to the player.
    void _apply_sound_route();
    // Hands the loudness settings to the player.
    void _apply_loudness();

    // What the serial listener and the control server receive wakes the engine, so nothing
    // polls and an idle program sleeps. A bench's baseline turns polling on: the inputs are
    // then routed every HARDWARE_TICK_MS, and the hotkeys and the serial listener no longer
    // wake it.
    void set_input_polling(bool on);

    // Fires the event's cue (or a random one) or sequence and records it; manual firings
    // are recorded as such and work for a switched-off event.
    void _fire_event(const LumettaEvent& event, bool manual = false);

    // Backups. Export writes the show and every setting to file as a save would write the
    // configuration file (never half a file over an older backup); gives the system's
    // description of a failure. Import replaces the show with checked contents and brings
    // every service in line with the imported settings.
    std::optional<QString> export_config_to(const std::filesystem::path& file);
    void apply_import(BackupContents imported);

    // The stage controls of the main window.
    void _change_stage_mode(StageMode mode);
    void _toggle_topmost(bool topmost);
    void show_stage();
    void toggle_stage_fullscreen();

    // Every change below saves the show once and tells the windows once, with its message
    // on the status line (unless a binding error stands there).

    // The cue list, as the card grid changes it. A new cue joins the active scene.
    void add_new_cue(Cue cue);
    void replace_cue(Cue cue);
    void duplicate_cue(const Cue& cue);
    // Removes without asking: the grid has asked.
    void remove_cue(const std::string& cue_id);
    void move_cue(const Cue& cue, int direction);
    void move_cue_to_scene(const Cue& cue, const std::string& scene_id);

    // Cues made from dropped pictures and sounds, one per file, named after the file and
    // joining the active scene: saved and told once ("已新增 N 個按鈕"). With no file the
    // status says there was nothing to add and nothing is saved.
    void add_media_cues(const std::vector<MediaFile>& files);

    // The board's search: Enter fires the one cue found, as a click on its card would; with
    // none or several found the status says so and nothing fires.
    void fire_only_match(const std::vector<std::string>& cue_ids);
    // How large the board draws its cards; a stored word this version does not know reads
    // as medium and stays in the file until another size is chosen. Choosing the size the
    // board already has changes nothing.
    CardSize card_size() const { return read_setting(_show.settings, setting::card_size); }
    void set_card_size(CardSize size);

    // The scenes, as the scene manager changes them. A scene added, changed or copied
    // becomes the active one.
    void add_scene(LumettaScene scene);
    // False when the scene has gone meanwhile (its cues went elsewhere then): nothing changes.
    bool update_scene(const LumettaScene& scene);
    // A copy of the scene and of its cues under new ids, without hotkeys; gives the copy's id.
    std::string duplicate_scene(const LumettaScene& scene);
    // The scene that takes the cues of a deleted one: the first other scene; nothing for the
    // last scene, which cannot be deleted.
    std::optional<LumettaScene> fallback_scene(const std::string& scene_id) const;
    // Moves the scene's cues to the fallback scene, removes the scene and makes the fallback
    // active. False when either has gone meanwhile: nothing changes.
    bool delete_scene(const std::string& scene_id, const std::string& fallback_id);

    // The sequences, as the sequence manager changes them.
    void add_sequence(LumettaSequence sequence);
    // Replaces the sequence with its id; one deleted meanwhile comes back at the end, as
    // the edit is the newer word (events that still name it find it).
    void update_sequence(const LumettaSequence& sequence);
    // A copy under a new id, without hotkey; gives its id.
    std::string duplicate_sequence(const LumettaSequence& sequence);
    // False when it has gone meanwhile.
    bool delete_sequence(const std::string& sequence_id);

    // The events, as the event manager changes them; each brings the scheduler in line.
    // at is where the manager saw the event: the record there when it still has that id,
    // else the first with the id (a hand-edited file may repeat one). False when it has gone.
    void add_event(LumettaEvent event);
    bool update_event(LumettaEvent event, std::size_t at);
    bool toggle_event(const std::string& event_id, std::size_t at);
    bool delete_event(const std::string& event_id, std::size_t at);
    // Saves and brings the scheduler and the bindings in line, without a message of its own.
    void save_events();
    // When the scheduler will next fire the event, on the local clock; nothing when it is
    // not armed (switched off, already fired, or not synchronised yet).
    std::optional<QDateTime> next_event_run(const std::string& event_id) const;

    // The windows draw; these tell them to.
    void _render_cards() { Q_EMIT cards_changed(); }
    void _refresh_scene_picker() { Q_EMIT scenes_changed(); }
    void _update_detection_button() { Q_EMIT detection_changed(_detection_enabled); }

    // A setting through its typed key (show/settings.h); an unreadable integer throws.
    bool setting(TruthSetting key) const { return read_setting(_show.settings, key); }
    std::string setting(TextSetting key) const { return read_setting(_show.settings, key); }
    long long setting(IntSetting key) const { return read_setting(_show.settings, key); }
    std::optional<StageMode> setting(ModeSetting key) const { return read_setting(_show.settings, key); }
    CardSize setting(SizeSetting key) const { return read_setting(_show.settings, key); }

    // What the windows read. The show: cues, events, sequences, scenes, the active scene and
    // the settings, as loaded and as saved.
    const ShowData& show() const { return _show; }
    const std::vector<HistoryEntry>& trigger_history() const { return _trigger_history; }
    // The session's problems, newest first, at most PROBLEM_LIMIT; the status line's badge
    // counts the unread ones until the list is opened.
    const std::vector<ProblemEntry>& problems() const { return _problems; }
    int unread_problems() const { return _unread_problems; }
    void mark_problems_read();
    // The status line's text; the dot's colour comes with status_changed.
    const ObservableText& status_var() const { return _status_var; }
    QString status_color() const { return _status_color; }
    bool detection_enabled() const { return _detection_enabled; }
    bool closed() const { return _closed; }
    // Where an unreadable configuration file was kept, when one was.
    const std::filesystem::path& preserved_config() const { return _preserved_config; }
    const SerialButtonListener* serial_listener() const { return _serial_listener.get(); }
    const RemoteControlServer* remote_server() const { return _remote_server.get(); }
    // For the benches: how the effects' steps kept time and the most that waited in each
    // input's queue.
    ordered_json running_figures() const;

Q_SIGNALS:
    // The dot of the status line takes the colour; the text follows status_var.
    void status_changed(const QString& message, const QString& color);
    void cards_changed();
    // The scene list, the active scene or the count of its cues changed.
    void scenes_changed();
    // Another scene became active: the grid starts again from its top.
    void scene_switched();
    void detection_changed(bool enabled);
    // The settings were replaced as a whole: controls bound to them read them again.
    void settings_replaced();
    void history_changed();
    // close has run: the windows go.
    void closing();
    // A save failed after the file was in step, or one succeeded after it was behind.
    void save_state_changed();
    void serial_status_changed();
    void problems_changed();

private:
    friend struct test::EngineAccess;
    friend instance::Answer run_local_command(LumettaApp& app, const instance::LocalCommand& command);
    friend std::optional<QString> trigger_from_outside(LumettaApp& app, const QString& value);

    // A message in palette::RED is also listed as a problem; _put_status only shows it (a
    // cue's own colour may be that red too).
    void _set_status(const QString& message, const QString& color);
    void _put_status(const QString& message, const QString& color);
    // Shows every error of one action in the status line and lists each as a problem.
    void _report_errors(const QStringList& errors);
    void _note_problem(const QString& text, bool problem);
    void _load();
    // Writes the show; true when written or handed to the writer thread (a show of at least
    // _writer_bytes, or while that thread is busy), whose outcome comes later.
    bool _save();
    // Marks the file behind the show (false), or in step again.
    bool _save_failed(const std::string& error);
    void _save_succeeded();
    // Takes the writer thread's outcomes; with wait, first waits a bounded time for it.
    void _settle_saves(bool wait);
    void _preserve_unreadable_config(const std::string& reason);

    void trigger_by_id(const std::string& cue_id);
    void _insert_history(const std::string& name);

    // Names the source of the firings made while it lives; the one before comes back after.
    class SourceScope {
    public:
        SourceScope(LumettaApp& app, TriggerSource source) : _app(app), _outer(app._trigger_source) {
            app._trigger_source = source;
        }
        ~SourceScope() { _app._trigger_source = _outer; }
        SourceScope(const SourceScope&) = delete;
        SourceScope& operator=(const SourceScope&) = delete;

    private:
        LumettaApp& _app;
        const TriggerSource _outer;
    };
    // Hands one event to the control server's event clients, when it serves; with
    // state_changed, the status they read is brought up to date first.
    void _publish_event(const ordered_json& event, bool state_changed = false);
    // The current status fields to every event client, after a change of the show.
    void _publish_show_changed();
    // The event, followed by every status field and what _live_state holds.
    void _publish_state_event(ordered_json event);
    // The status fields and what only event clients read (the active scene's sequences,
    // the cues on stage), for a show_changed or scene_changed event.
    ordered_json _event_state() const;
    // The part of a new event client's hello that follows every firing.
    ordered_json _live_state() const;
    void _publish_live_state();
    // Stage and sound end notices: which firing they belonged to.
    void _stage_content_changed(StageSlot slot, bool shown);
    void _sound_ended(SoundHandle sound);
    void _end_firing_if_gone(const std::string& cue_id);

    // The change notifications: save, redraw what changed, bind again, report.
    void _scenes_changed(const QString& message, const std::optional<std::string>& selected_id = std::nullopt);
    void _changed(const QString& message);
    void _sequences_changed(const QString& message);
    void _events_changed(const QString& message);
    // Hands every cue's sound to the player to decode ahead of its first press, the active
    // scene's first.
    void _warm_media();
    // Binds what should be bound now; on errors the status shows the first in red and
    // false comes back, so a change message does not hide it.
    bool _refresh_hotkeys();
    // Lets the bare hotkeys go while a window of this program has the keyboard focus.
    void _follow_keyboard_focus();

    // Puts the stage where it was kept, when that still lies on a screen.
    void _restore_stage_geometry();
    // Publishes the state the control server answers from.
    void _update_remote_snapshot();
    // Routes what the serial listener and the control server received.
    void _hardware_tick();
    void _route_serial();
    void _route_remote();
    // Fires the first cue of the active scene whose external code matches, regardless of
    // surrounding white space and letter case; false when none matches.
    bool _handle_external_code(const QString& code);
    // A lost or missing serial box: said once, then opened again every SERIAL_RETRY_MS
    // until it answers or the settings change.
    void _start_serial_from_settings();
    void _serial_lost(const QString& error);
    void _retry_serial();
    void _stop_serial_retry();
    void _set_serial_status(SerialStatus status);
    static constexpr int HARDWARE_TICK_MS = 60;
    static constexpr int WARM_AFTER_START_MS = 1000;

    // What the scheduler asks of the engine.
    const std::vector<LumettaEvent>& scheduled_events() const override { return _show.events; }
    void fire_scheduled_event(const LumettaEvent& event) override { _fire_event(event); }
    void switch_off_fired_event(const std::string& event_id) override;

    // The show.
    ShowData _show;

    // Run-time state.
    std::vector<HistoryEntry> _trigger_history;
    std::vector<ProblemEntry> _problems;
    int _unread_problems = 0;
    std::map<std::string, double> _last_triggered;
    TimerHandle _hardware_tick_id = NO_TIMER;
    TimerHandle _serial_retry_id = NO_TIMER;
    SerialStatus _serial_status;
    QString _serial_port;  // what a retry opens: the port and rate last applied
    long long _serial_baud = 9600;
    std::vector<TimerHandle> _sequence_after_ids;
    ObservableText _status_var{QStringLiteral("準備就緒")};
    bool _detection_enabled = true;
    bool _input_polling = false;

    AppServices _services;
    Clock* _clock;
    OneShotTimers _timers;
    EventScheduler _scheduler;

    // Services.
    std::unique_ptr<StageOutput> _stage;
    std::unique_ptr<AudioPlayer> _audio;
    GlobalHotkeys* _hotkeys = nullptr;  // a child of the engine
    std::unique_ptr<SerialButtonListener> _serial_listener;
    std::unique_ptr<RemoteControlServer> _remote_server;
    TriggerSource _trigger_source = TriggerSource::click;
    // Which firing holds each stage slot (a cue id; empty: none, or one no client heard of)
    // and the cue of each sound still playing. A firing's own slots are collected while
    // trigger puts them up and taken over once it has been told as fired.
    std::string _image_owner, _caption_owner;
    // The owner's id and its firing's stage description, for a client that joins while it
    // shows (null while no client heard of what the slot shows).
    ordered_json _image_shown, _caption_shown;
    bool _staging = false, _staged_image = false, _staged_caption = false;
    std::map<SoundHandle, std::string> _sound_owner;
    std::set<SoundHandle> _sound_stopping;  // stopped, fading out until their end is told
    // A sound of this cue plays and is not being stopped.
    bool _cue_sounding(const std::string& cue_id) const;
    ordered_json _scene_sequences = ordered_json::array();  // as last published

    std::filesystem::path _preserved_config;
    WindowPresence* _window = nullptr;
    QString _status_color;
    int _hotkey_pauses = 0;
    bool _closed = false;
    bool _save_withheld = false;  // the unreadable file could not be kept aside
    std::optional<QString> _unsaved;
    QString _load_notice;
    ConfigTextCache _text_cache;
    // About 20,000 cues: below it a save takes less than a frame here.
    std::size_t _writer_bytes = 8u << 20;
    std::unique_ptr<ConfigWriter> _writer;
};

// The construction step that ran last, for the crash report; the windows' steps count too.
const char* last_startup_step();
void note_startup_step(const char* step);

}  // namespace lumetta
