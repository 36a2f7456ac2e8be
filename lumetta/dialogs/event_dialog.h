#pragma once
// Scheduled events: the modal editor of one event, and the manager that lists them all and
// changes the engine's event list directly.
#include "common/observable_text.h"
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
class QListWidget;

namespace lumetta {

class LumettaApp;

class EventDialog : public QWidget {
    Q_OBJECT
public:
    // The event types, in the order the list offers them.
    static const QStringList TYPES;

    // Builds and shows the editor, modal, with the focus; the caller then waits for it to
    // close (wait_window) and reads result.
    EventDialog(QWidget* parent, std::vector<Cue> cues, std::vector<LumettaSequence> sequences = {},
                std::optional<LumettaEvent> event = std::nullopt);

    void _type_changed();
    // Checks the fields in order; the first fault is warned about and keeps the editor open.
    void _save();
    // The id the chosen target stands for; "__random__" when none is chosen.
    std::string _chosen_target() const;

    std::optional<LumettaEvent> result;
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
};

class EventManagerDialog : public QWidget {
    Q_OBJECT
public:
    // Builds and shows the manager over parent, not modal.
    EventManagerDialog(QWidget* parent, LumettaApp& app);

    // The text of one row of the list.
    QString _row_text(const LumettaEvent& event) const;
    // Fills the list from the engine's events, selecting the event with that id.
    void _refresh(const std::optional<std::string>& selected_id = std::nullopt);
    // The position in the engine's list of the selected event, if one is.
    std::optional<std::size_t> _selected_index() const;

    void _add();
    void _edit();
    void _toggle();
    void _run_now();
    void _delete();
    void _save_and_close();

    QListWidget* list = nullptr;

    // Seams for the boxes a test must answer.
    WarningBox info;
    std::function<bool(QWidget* parent, const QString& title, const QString& text)> ask_yes_no;

private:
    void _build();
    // Opens the editor and waits for it; gives its result, and whether this manager
    // still exists.
    std::pair<std::optional<LumettaEvent>, bool> _run_editor(const std::optional<LumettaEvent>& edited);
    LumettaApp& _app;
};

}  // namespace lumetta
