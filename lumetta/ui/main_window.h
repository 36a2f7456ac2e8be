#pragma once
// The main window: sidebar, header, scene bar, card grid and the status line. It follows
// the engine through its signals and calls its operations; its close box asks the engine.
#include "app/lumetta_app.h"
#include "widgets/dialog_frame.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <string>
#include <utility>
#include <vector>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QScrollArea;

namespace lumetta {

class TrayIcon;

class BoardBar;
class CardGrid;
class FlatButton;
class StatusDot;

class MainWindow : public QWidget, public WindowPresence {
    Q_OBJECT
public:
    // Builds the layout and the cards, and attaches itself to app.
    explicit MainWindow(LumettaApp& app);
    ~MainWindow() override;

    bool window_shown() const override;
    void show_window(bool raise_and_focus) override;
    void withdraw_window() override;
    QRect window_frame() const override { return frameGeometry(); }

    void _refresh_scene_picker();
    void _scene_picker_changed();
    void _update_detection_button();
    FlatButton* _side_button(QWidget* parent, const QString& text, std::function<void()> command, bool active = false);
    // Scrolls the sidebar or the card grid; gives whether the turn was taken.
    bool _route_mousewheel(double global_x, int delta);
    void _change_stage_mode();
    void _toggle_topmost();
    void show_scenes();
    void show_sequences();
    void show_events();
    void show_hardware();
    QPointer<QWidget> hardware_dialog;   // while it is open
    QPointer<QWidget> remote_dialog;     // while it is open
    QPointer<QWidget> events_dialog;     // while it is open
    QPointer<QWidget> scenes_dialog;     // while it is open
    QPointer<QWidget> sequences_dialog;  // while it is open
    void show_remote_control();
    // Raises the open preferences instead of opening a second one.
    void show_preferences();
    QPointer<QWidget> preferences_dialog;  // while it is open
    // The tray icon, where the desktop has a tray; a test may make one anyway.
    TrayIcon* tray = nullptr;
    void _make_tray();
    void export_config();
    void import_config();
    QWidget* show_history();
    // The session's problems; opening it clears the status line's badge.
    QWidget* show_problems();
    // Seams for the file choosers and boxes of backups: a chooser gives "" when cancelled.
    std::function<QString(QWidget* parent, const QString& title, const QString& proposed, const QString& filters)>
        save_file_chooser;
    std::function<QString(QWidget* parent, const QString& title, const QString& filters)> open_file_chooser;
    WarningBox error_box = default_error;
    std::function<bool(QWidget* parent, const QString& title, const QString& text)> ask_yes_no;
    // The controls bound to settings read them again (after an import).
    void _reload_bound_controls();

    // Values of the bound controls.
    std::optional<StageMode> mode_value() const;
    bool topmost_value() const;

    LumettaApp& app() const { return _app; }

    StatusDot* status_dot = nullptr;
    FlatButton* problem_badge = nullptr;  // 「⚠ n」 while problems are unread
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
    CardGrid* canvas = nullptr;     // the card grid's scrolling surface
    BoardBar* board_bar = nullptr;  // above the cards: search and card size

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // The layout, built by area, top left to bottom right.
    void _build();
    QWidget* _build_sidebar();
    void _build_logo(QWidget* column);
    void _build_navigation(QWidget* column);
    void _build_run_controls(QWidget* column);
    void _build_stage_controls(QWidget* column);
    void _build_live_tip(QWidget* column);
    QWidget* _build_header(QWidget* parent);
    QWidget* _build_scene_bar(QWidget* parent);
    QWidget* _build_board(QWidget* parent);
    QWidget* _build_status_line(QWidget* parent);

    LumettaApp& _app;
    QObject* _wheel_router = nullptr;  // the application-wide wheel filter
};

}  // namespace lumetta
