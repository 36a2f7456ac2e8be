#pragma once
// The application object: owns the show, the settings, the windows and the services.
// Its methods live in one source file per concern (app_core.cpp, app_config.cpp, ...).
#include "common/clock.h"
#include "common/observable_text.h"
#include "common/one_shot_timers.h"
#include "show/config_file.h"
#include "show/records.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QScrollArea;
class QGridLayout;
class QEvent;

namespace lumetta {

class RootWindow;
class StatusDot;
class StageWindow;
class AudioPlayer;
class GlobalHotkeys;
class FlatButton;
class WheelRouter;

inline constexpr const char* APP_NAME = "Lumetta";

struct HistoryEntry {
    std::string time;  // "HH:MM:SS", local time
    std::string name;
};

class LumettaApp : public QObject {
    Q_OBJECT
public:
    // Builds everything in the fixed order; throws when start-up cannot go on.
    LumettaApp();
    ~LumettaApp() override;

    int run();
    void close();
    void request_close();
    void hide_to_background();
    void toggle_window_visibility();
    // Shows, raises and focuses the main window (also asked for by a second start).
    void show_main_window();
    void _toggle_background_setting();
    void _set_status(const QString& message, const QString& color);

    void _load();
    bool _save();

    // Firing.
    void trigger(const Cue& cue);
    void trigger_by_id(const std::string& cue_id);
    void trigger_target_by_id(const std::string& target_id);
    void play_sequence(const LumettaSequence& sequence);
    void clear_all();

    // Scenes, detection and hotkey bindings.
    void set_active_scene(const std::string& scene_id);
    void _scenes_changed(const QString& message, const std::optional<std::string>& selected_id = std::nullopt);
    void _changed(const QString& message);
    void _sequences_changed(const QString& message);
    void _events_changed(const QString& message);
    void set_detection_enabled(bool enabled);
    void toggle_detection();
    void _refresh_hotkeys();
    // The status summary of the bindings.
    QString hotkey_summary() const;

    // Main window.
    void _refresh_scene_picker();
    void _scene_picker_changed();
    void _update_detection_button();
    FlatButton* _side_button(QWidget* parent, const QString& text, std::function<void()> command,
                             bool active = false);
    // Scrolls the sidebar or the card grid; gives whether the turn was taken.
    bool _route_mousewheel(double global_x, int delta);
    void _change_stage_mode();
    void _toggle_topmost();
    void show_scenes();
    void show_sequences();
    void show_events();
    void show_hardware();
    void show_remote_control();
    void export_config();
    void import_config();

    // Card grid.
    static int _columns_for_width(int width);
    void _on_canvas_configure(int width);
    void _update_card_scrollregion();
    void _render_cards();
    QWidget* _make_card(const Cue& cue, int row, int col);
    void add_cue();
    void edit_cue(const Cue& cue);
    void duplicate_cue(const Cue& cue);
    void delete_cue(const Cue& cue);
    void move_cue(const Cue& cue, int direction);
    void move_cue_to_scene(const Cue& cue, const std::string& scene_id);
    // The card menu's entries for a cue, as built by the grid (for the menu and checks).
    std::vector<std::pair<QString, std::string>> _other_scenes(const Cue& cue) const;

    // Trigger history window.
    QWidget* show_history();

    // Asks a yes/no question over the main window; tests answer it themselves.
    std::function<bool(const QString& title, const QString& text)> ask_yes_no;
    // Settings readers with the file's tolerance: the truth of a value, a text, an integer.
    bool setting_truth(const char* key, bool fallback) const;
    std::string setting_text(const char* key, const std::string& fallback) const;
    // Throws when the stored value cannot be read as an integer.
    long long setting_int(const char* key, long long fallback) const;

    bool closed() const { return _closed; }

private:
    // Owns the main window, so it goes away even when construction fails half-way.
    std::unique_ptr<RootWindow> _root_owner;

public:
    // Widgets.
    RootWindow* root = nullptr;
    StatusDot* status_dot = nullptr;
    QWidget* sidebar_host = nullptr;
    QScrollArea* side_canvas = nullptr;
    FlatButton* detection_button = nullptr;
    FlatButton* header_detection_button = nullptr;
    QCheckBox* background_check = nullptr;  // bound to run_in_background
    QButtonGroup* mode_group = nullptr;     // the three stage background radio buttons
    QCheckBox* topmost_check = nullptr;
    QComboBox* scene_picker = nullptr;
    std::vector<std::pair<QString, std::string>> scene_display_map;  // label -> scene id, in order
    QLabel* scene_count_label = nullptr;
    QScrollArea* canvas = nullptr;  // the card grid's scrolling surface
    QWidget* cards = nullptr;
    QGridLayout* cards_layout = nullptr;

    // The show.
    std::vector<Cue> cues;
    std::vector<LumettaEvent> events;
    std::vector<LumettaSequence> sequences;
    std::vector<LumettaScene> scenes;
    std::string active_scene_id = DEFAULT_SCENE_ID;
    ordered_json settings;

    // Run-time state.
    std::vector<HistoryEntry> trigger_history;
    std::map<std::string, double> last_triggered;
    // event_runtime: the scheduler's table joins with the scheduler.
    TimerHandle _event_tick_id = NO_TIMER;
    TimerHandle _hardware_tick_id = NO_TIMER;
    std::vector<TimerHandle> sequence_after_ids;
    std::optional<int> _last_card_columns;
    TimerHandle _card_reflow_after = NO_TIMER;
    ObservableText status_var{QStringLiteral("準備就緒")};
    bool detection_enabled = true;

    OneShotTimers timers;

    // Services. The stage and the hotkey service belong to the main window.
    StageWindow* stage = nullptr;
    std::unique_ptr<AudioPlayer> audio;
    GlobalHotkeys* hotkeys = nullptr;

    // Where an unreadable configuration file was kept, when one was.
    std::filesystem::path preserved_config;

    // Values of the three bound controls.
    QString mode_value() const;
    bool background_value() const;
    bool topmost_value() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _build();
    void _insert_history(const std::string& name);
    void _preserve_unreadable_config(const std::string& reason);

    bool _closed = false;
    bool _save_withheld = false;  // the unreadable file could not be kept aside
    QString _load_notice;
    QObject* _wheel_router = nullptr;  // the application-wide wheel filter
};

// The summary line of a card: "音效", "圖片", "文字", "外接:{code}", the effect.
QString card_summary(const Cue& cue);
// The scene picker's labels, in scene order, with repeated names told apart by id.
std::vector<std::pair<QString, std::string>> scene_picker_labels(const std::vector<LumettaScene>& scenes);
// How many scroll units a wheel turn of delta moves (positive: down).
int wheel_units(int delta);

// The construction step that ran last, for the crash report.
const char* last_startup_step();

}  // namespace lumetta
