#pragma once
// The engine: owns the show, the settings, the run-time state and the services. It has no
// widgets of its own; the windows follow it through its signals and call its operations.
// Its methods live in one source file per concern (app_core.cpp, app_config.cpp, ...).
#include "app/app_services.h"
#include "common/observable_text.h"
#include "common/one_shot_timers.h"
#include "show/config_file.h"
#include "show/records.h"
#include "show/settings.h"

#include <QObject>
#include <QString>
#include <filesystem>
#include <functional>
#include <map>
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

inline constexpr const char* APP_NAME = "Lumetta";

// The scheduler's state for one event: what its next run was computed from, and when.
struct EventRuntimeEntry {
    struct Signature {
        std::string event_type;
        long long delay_seconds = 0;
        std::string daily_time;
        bool enabled = false;
        bool operator==(const Signature&) const = default;
    };
    Signature signature;
    // Seconds: on the wall clock (since 1970, UTC) for daily times; on the monotonic clock
    // for everything counted "after N seconds", so setting the clock moves neither.
    std::optional<double> next_run;
    bool on_wall_clock = false;
    std::uint64_t seen = 0;  // the synchronisation that last found its event
};

inline const char* const EVENT_AT_START = "啟動時";
inline const char* const EVENT_COUNTDOWN = "倒數計時";
inline const char* const EVENT_INTERVAL = "固定間隔";
inline const char* const EVENT_DAILY = "每日時間";
inline const char* const RANDOM_TARGET = "__random__";

struct HistoryEntry {
    std::string time;  // "HH:MM:SS", local time
    std::string name;
};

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
};

class LumettaApp : public QObject {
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
    // first through confirm_quit_unsaved (with the reason) and stays on a no.
    void quit();
    std::function<bool(const QString& reason)> confirm_quit_unsaved;
    // Why the file on disk is behind the show, while it is; a successful save clears it.
    const std::optional<QString>& unsaved_reason() const { return _unsaved; }
    void request_close();
    void hide_to_background();
    void toggle_window_visibility();
    // Shows, raises and focuses the main window (also asked for by a second start).
    void show_main_window();
    void _toggle_background_setting(bool run_in_background);
    void _set_status(const QString& message, const QString& color);

    void _load();
    bool _save();

    // Firing.
    void trigger(const Cue& cue);
    void trigger_by_id(const std::string& cue_id);
    void trigger_target_by_id(const std::string& target_id);
    void play_sequence(const LumettaSequence& sequence);
    void clear_all();
    void clear_history();

    // Scenes, detection and hotkey bindings.
    void set_active_scene(const std::string& scene_id);
    void _scenes_changed(const QString& message, const std::optional<std::string>& selected_id = std::nullopt);
    void _changed(const QString& message);
    // Hands every cue's sound to the player to decode ahead of its first press, the active
    // scene's first.
    void _warm_sounds();
    void _sequences_changed(const QString& message);
    void _events_changed(const QString& message);
    void set_detection_enabled(bool enabled);
    void toggle_detection();
    // Binds what should be bound now; on errors the status shows the first in red and
    // false comes back, so a change message does not hide it.
    bool _refresh_hotkeys();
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
    // is then false). Saves when asked.
    std::optional<QString> apply_serial_settings(bool enabled, const QString& port, long long baud, bool save = true);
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
    // Puts the stage where it was kept, when that still lies on a screen.
    void _restore_stage_geometry();

    // Publishes the state the control server answers from.
    void _update_remote_snapshot();
    // Routes what the serial listener and the control server received. Their inboxes wake
    // the engine when something arrives, so nothing polls and an idle program sleeps; with
    // input polling on (a bench's baseline, the inboxes' wakes off) it also runs every
    // HARDWARE_TICK_MS.
    void _hardware_tick();
    void set_input_polling(bool on);
    // Fires the first cue of the active scene whose external code matches, regardless of
    // surrounding white space and letter case; false when none matches.
    bool _handle_external_code(const QString& code);
    static constexpr int HARDWARE_TICK_MS = 60;

    // The scheduler. Every EVENT_TICK_MS while an event is armed: fires each event that is
    // due, at most once per tick; missed firings are not made up.
    void _sync_event_runtime();
    void _event_tick();
    // Fires the event's cue (or a random one) or sequence and records it; manual firings
    // are recorded as such and work for a switched-off event.
    void _fire_event(const LumettaEvent& event, bool manual = false);
    // The next moment after wall_seconds at which the local clock reads the daily time
    // (20:00 when unreadable), under the zone's rules: a time skipped by a clock change
    // comes at the end of the gap, a repeated one once.
    static double _next_daily_timestamp(const std::string& daily_time, double wall_seconds);
    static constexpr int EVENT_TICK_MS = 500;
    static constexpr int WARM_AFTER_START_MS = 1000;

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

    // The cue list, as the card grid changes it. A new cue joins the active scene.
    void add_new_cue(Cue cue);
    void replace_cue(Cue cue);
    void duplicate_cue(const Cue& cue);
    // Removes without asking: the grid has asked.
    void remove_cue(const std::string& cue_id);
    void move_cue(const Cue& cue, int direction);
    void move_cue_to_scene(const Cue& cue, const std::string& scene_id);

    // The windows draw; these tell them to.
    void _render_cards() { Q_EMIT cards_changed(); }
    void _refresh_scene_picker() { Q_EMIT scenes_changed(); }
    void _update_detection_button() { Q_EMIT detection_changed(detection_enabled); }

    // A setting through its typed key (show/settings.h); an unreadable integer throws.
    bool setting(TruthSetting key) const { return read_setting(show.settings, key); }
    std::string setting(TextSetting key) const { return read_setting(show.settings, key); }
    long long setting(IntSetting key) const { return read_setting(show.settings, key); }
    std::optional<StageMode> setting(ModeSetting key) const { return read_setting(show.settings, key); }

    bool closed() const { return _closed; }
    QString status_color() const { return _status_color; }

    // The show: cues, events, sequences, scenes, the active scene and the settings, as
    // loaded and as saved.
    ShowData show;

    // Run-time state.
    std::vector<HistoryEntry> trigger_history;
    std::map<std::string, double> last_triggered;
    std::unordered_map<std::string, EventRuntimeEntry> event_runtime;
    TimerHandle _event_tick_id = NO_TIMER;
    TimerHandle _hardware_tick_id = NO_TIMER;
    std::vector<TimerHandle> sequence_after_ids;
    ObservableText status_var{QStringLiteral("準備就緒")};
    bool detection_enabled = true;

    OneShotTimers timers;

    // Services.
    std::unique_ptr<StageOutput> stage;
    std::unique_ptr<AudioPlayer> audio;
    GlobalHotkeys* hotkeys = nullptr;  // a child of the engine
    std::unique_ptr<SerialButtonListener> serial_listener;
    std::unique_ptr<RemoteControlServer> remote_server;

    // Where an unreadable configuration file was kept, when one was.
    std::filesystem::path preserved_config;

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

private:
    void _insert_history(const std::string& name);
    void _preserve_unreadable_config(const std::string& reason);
    void _route_serial();
    void _route_remote();
    double _wall_seconds() const;
    bool _input_polling = false;
    void _arm_event_tick();
    void _sync_runtime(double wall, double mono, std::vector<LumettaEvent>* due);
    std::uint64_t _runtime_generation = 0;

    AppServices _services;
    Clock* _clock;
    WindowPresence* _window = nullptr;
    QString _status_color;
    int _hotkey_pauses = 0;
    bool _closed = false;
    bool _save_withheld = false;  // the unreadable file could not be kept aside
    std::optional<QString> _unsaved;
    QString _load_notice;
};

// The construction step that ran last, for the crash report; the windows' steps count too.
const char* last_startup_step();
void note_startup_step(const char* step);

}  // namespace lumetta
