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
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAbstractButton;

namespace lumetta {

class RootWindow;
class StatusDot;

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
    QAbstractButton* background_check = nullptr;  // the sidebar's check box, once the layout has one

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

    // Where an unreadable configuration file was kept, when one was.
    std::filesystem::path preserved_config;

private:
    void _build();
    void _preserve_unreadable_config(const std::string& reason);

    bool _closed = false;
    bool _save_withheld = false;  // the unreadable file could not be kept aside
    QString _load_notice;
};

// The construction step that ran last, for the crash report.
const char* last_startup_step();

}  // namespace lumetta
