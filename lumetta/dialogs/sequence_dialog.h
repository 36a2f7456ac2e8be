#pragma once
// The sequence manager, the sequence editor and the step editor. The editors change
// nothing themselves: each leaves a result that its caller stores. The manager changes the
// sequences through the engine's operations, which save and announce.
#include "common/observable_text.h"
#include "dialogs/record_manager.h"
#include "show/records.h"
#include "widgets/dialog_frame.h"

#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QLineEdit;
class QListWidget;
class QListWidgetItem;

namespace lumetta {

class LumettaApp;

// Seconds of a millisecond count in the lists' number format: six significant digits,
// exponent form from a million on and below 0.0001 ("1.5", "1234.57", "1e+06").
QString list_seconds_text(double ms);

class SequenceStepDialog : public DialogWindow {
    Q_OBJECT
public:
    // Builds the editor, application-modal, for open(); accepted, it hands back result.
    SequenceStepDialog(QWidget* parent, std::vector<Cue> cues, std::optional<SequenceStep> step = std::nullopt);

    // The label of a cue in the drop-down list: "{name}  [{key}]".
    static QString cue_label(const Cue& cue);
    void _save();

    // The saved step; nothing until the editor is accepted.
    const std::optional<SequenceStep>& result() const { return _result; }
    std::optional<SequenceStep> step;
    ObservableText delay_var;
    // Entry i stands for cue i of the list given, even where two labels read the same.
    QComboBox* cue_list = nullptr;
    QLineEdit* delay_entry = nullptr;

    WarningBox warn = default_warning;

private:
    void _build();
    std::vector<Cue> _cues;
    std::optional<SequenceStep> _result;
};

class SequenceDialog : public DialogWindow {
    Q_OBJECT
public:
    // Builds the editor, application-modal, for open(); accepted, it hands back result.
    // With the engine, its key picker pauses the global hotkeys.
    SequenceDialog(QWidget* parent, std::vector<Cue> cues, std::optional<LumettaSequence> sequence = std::nullopt,
                   LumettaApp* app = nullptr);

    void _refresh_steps(std::optional<int> selected = std::nullopt);
    std::optional<int> _selected_index() const;
    void _add_step();
    void _edit_step();
    void _move_step(int direction);
    void _remove_step();
    void _save();

    // The saved record; nothing until the editor is accepted.
    const std::optional<LumettaSequence>& result() const { return _result; }
    std::optional<LumettaSequence> sequence;
    ObservableText name_var, hotkey_var;
    // The editor's own copies: cancelling leaves the sequence as it was.
    std::vector<SequenceStep> steps;
    QListWidget* step_list = nullptr;
    QLineEdit* name_entry = nullptr;

    WarningBox warn = default_warning;
    QuestionBox ask_yes_no;

private:
    void _build();
    // Opens the step editor on step (or a new one); then gets its result once it is saved.
    void _run_step_editor(const std::optional<SequenceStep>& step, std::function<void(const SequenceStep&)> then);
    std::vector<Cue> _cues;
    LumettaApp* _app = nullptr;
    std::optional<LumettaSequence> _result;
};

class SequenceManagerDialog : public RecordManager {
    Q_OBJECT
public:
    // Builds the manager, not modal, above parent; open() shows it.
    SequenceManagerDialog(QWidget* parent, LumettaApp& app);

    void _refresh(const std::optional<std::string>& selected_id = std::nullopt) override;
    // The selected row's sequence as the engine holds it now; nothing without a selected
    // row, on the placeholder row, or when the sequence has gone meanwhile.
    std::optional<LumettaSequence> _selected() const;
    void _add();
    void _edit();
    void _duplicate();
    void _play();
    void _delete();

    static QString row_text(const LumettaSequence& sequence);

    // Seams for the boxes a test must answer.
    WarningBox info;
    QuestionBox ask_yes_no;

private:
    void _build();
    // Opens the editor on sequence (or a new one); then gets its result once it is saved,
    // unless this manager or the application went meanwhile.
    void _run_editor(const std::optional<LumettaSequence>& sequence, std::function<void(const LumettaSequence&)> then);

    LumettaApp& _app;
};

}  // namespace lumetta
