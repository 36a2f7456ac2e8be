#pragma once
// The scene editor and the scene manager. The editor leaves a record in result; the manager
// changes scenes (and their cues) through the engine's operations, which save and announce.
#include "common/observable_text.h"
#include "dialogs/record_manager.h"
#include "show/records.h"
#include "widgets/dialog_frame.h"

#include <QColor>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

class QLabel;
class QLineEdit;

namespace lumetta {

class LumettaApp;

class SceneDialog : public DialogWindow {
    Q_OBJECT
public:
    // Builds the editor, application-modal, for open(); accepted, it hands back result.
    // With the engine, its key picker pauses the global hotkeys.
    explicit SceneDialog(QWidget* parent, std::optional<LumettaScene> scene = std::nullopt, LumettaApp* app = nullptr);

    void _choose_color();
    void _save();

    std::optional<LumettaScene> scene;
    // The saved record; nothing until the editor is accepted.
    const std::optional<LumettaScene>& result() const { return _result; }
    ObservableText name_var, color_var, hotkey_var;
    QLineEdit* name_entry = nullptr;
    QLabel* color_swatch = nullptr;

    // Seams for the boxes a test must answer.
    WarningBox warn = default_warning;
    QuestionBox ask_yes_no;
    std::function<QColor(QWidget* parent, const QColor& initial, const QString& title)> pick_color;

private:
    void _build();
    void _show_color();
    LumettaApp* _app = nullptr;
    std::optional<LumettaScene> _result;
};

class SceneManagerDialog : public RecordManager {
    Q_OBJECT
public:
    // Builds the manager, not modal, above parent, with the active scene selected; open()
    // shows it.
    SceneManagerDialog(QWidget* parent, LumettaApp& app);

    // Rebuilds the rows from the engine's scenes and selects the one with selected_id.
    void _refresh(const std::optional<std::string>& selected_id = std::nullopt) override;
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

    // Seams for the boxes a test must answer.
    WarningBox info;
    QuestionBox ask_yes_no;

private:
    void _build();
    // Opens the editor on scene (or a new one); then gets its result once it is saved,
    // unless this manager or the application went meanwhile.
    void _run_editor(const std::optional<LumettaScene>& scene, std::function<void(const LumettaScene&)> then);

    LumettaApp& _app;
};

}  // namespace lumetta
