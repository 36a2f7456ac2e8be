#pragma once
// Scheduled events: the modal editor of one event, and the manager that lists them all and
// changes them through the engine's operations.
#include "common/observable_text.h"
#include "dialogs/record_manager.h"
#include "show/records.h"
#include "widgets/dialog_frame.h"

#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;

namespace lumetta {

class LumettaApp;

class EventDialog : public DialogWindow {
    Q_OBJECT
public:
    // The event types, in the order the list offers them.
    static const QStringList TYPES;

    // Builds the editor, application-modal, for open(); accepted, it hands back result.
    EventDialog(QWidget* parent, std::vector<Cue> cues, std::vector<LumettaSequence> sequences = {},
                std::optional<LumettaEvent> event = std::nullopt);

    void _type_changed();
    // Checks the fields in order; the first fault is warned about and keeps the editor open.
    void _save();
    // The id the chosen target stands for; "__random__" when none is chosen.
    std::string _chosen_target() const;

    // The saved record; nothing until the editor is accepted.
    const std::optional<LumettaEvent>& result() const { return _result; }
    std::optional<LumettaEvent> event;
    std::vector<Cue> cues;
    std::vector<LumettaSequence> sequences;

    ObservableText name_var, type_var, value_var;
    // The targets offered, in order: label and id. One entry per target, so two targets
    // with the same label stay two choices.
    std::vector<std::pair<QString, std::string>> target_map;
    QStringList target_labels;

    QLineEdit* name_entry = nullptr;
    QComboBox* type_list = nullptr;
    QComboBox* target_list = nullptr;
    QLabel* value_label = nullptr;
    QLineEdit* value_entry = nullptr;
    QLabel* help_label = nullptr;
    QCheckBox* enabled_check = nullptr;

    // Seam for the boxes a test must answer.
    WarningBox warn = default_warning;

private:
    void _build_targets();
    void _build(int chosen_target, bool enabled);
    QLabel* _label(const QString& text, int row);
    QWidget* _body = nullptr;
    std::optional<LumettaEvent> _result;
};

class EventManagerDialog : public RecordManager {
    Q_OBJECT
public:
    // Builds the manager over parent, not modal; open() shows it.
    EventManagerDialog(QWidget* parent, LumettaApp& app);

    // The text of one row of the list.
    QString _row_text(const LumettaEvent& event) const;
    // Fills the list from the engine's events, selecting the event with that id.
    void _refresh(const std::optional<std::string>& selected_id = std::nullopt) override;
    // Where the selected row's event is in the engine's list now, if a row is selected and
    // its event is still there.
    std::optional<std::size_t> _selected_index() const;

    void _add();
    void _edit();
    void _toggle();
    void _run_now();
    void _delete();
    void _save_and_close();

    // Seams for the boxes a test must answer.
    WarningBox info;
    QuestionBox ask_yes_no;

private:
    void _build();
    // Opens the editor on edited (or a new event); then gets its result once it is saved,
    // unless this manager went meanwhile.
    void _run_editor(const std::optional<LumettaEvent>& edited, std::function<void(const LumettaEvent&)> then);
    LumettaApp& _app;
};

}  // namespace lumetta
