#pragma once
// The scene editor and the scene manager. The editor leaves a record in result; the manager
// changes the engine's scenes and cues and announces every change through it, which saves.
#include "common/observable_text.h"
#include "show/records.h"
#include "widgets/dialog_frame.h"

#include <QColor>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;

namespace lumetta {

class LumettaApp;

// A yes/no question over a window; true for yes. Tests replace it to answer.
using QuestionBox = std::function<bool(QWidget* parent, const QString& title, const QString& text)>;

class SceneDialog : public QWidget {
    Q_OBJECT
public:
    // Builds and shows the editor, modal, with the focus; the caller then waits for it to
    // close (wait_window) and reads result. With the engine, its key picker pauses the
    // global hotkeys.
    explicit SceneDialog(QWidget* parent, std::optional<LumettaScene> scene = std::nullopt, LumettaApp* app = nullptr);

    void _choose_color();
    void _save();

    std::optional<LumettaScene> scene;
    std::optional<LumettaScene> result;
    ObservableText name_var, color_var, hotkey_var;
    QLineEdit* name_entry = nullptr;
    QLabel* color_swatch = nullptr;

    // Seams for the boxes a test must answer.
    WarningBox warn = default_warning;
    std::function<QColor(QWidget* parent, const QColor& initial, const QString& title)> pick_color;

private:
    void _build();
    void _show_color();
    LumettaApp* _app = nullptr;
};

class SceneManagerDialog : public QWidget {
    Q_OBJECT
public:
    // Builds and shows the manager, not modal, above parent, with the active scene selected.
    SceneManagerDialog(QWidget* parent, LumettaApp& app);

    // Rebuilds the rows from the engine's scenes and selects the one with selected_id.
    void _refresh(const std::optional<std::string>& selected_id = std::nullopt);
    // The selected row's scene as the engine holds it now; nothing when no row is selected
    // or its scene has gone meanwhile.
    std::optional<LumettaScene> _selected() const;
    void _add();
    void _use();
    void _edit();
    void _duplicate();
    void _delete();

    // The text of the row of a scene.
    QString row_text(const LumettaScene& scene, long long cue_count) const;

    QListWidget* list = nullptr;

    // Seams for the boxes a test must answer.
    WarningBox info;
    QuestionBox ask_yes_no;

private:
    void _build();
    // _selected for an action: a row whose scene has gone meanwhile refreshes the list.
    std::optional<LumettaScene> _target();
    // Runs the editor on scene (or a new one) and gives its result; nothing when cancelled
    // or when this manager went away meanwhile.
    std::optional<LumettaScene> _run_editor(const std::optional<LumettaScene>& scene);

    LumettaApp& _app;
};

}  // namespace lumetta
