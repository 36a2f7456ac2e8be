#pragma once
// The cue editor and its advanced options. The editor never changes the show: it leaves
// a complete record in result, and the caller decides what to do with it.
#include "common/observable_text.h"
#include "widgets/dialog_frame.h"
#include "show/records.h"

#include <QAbstractSpinBox>
#include <QColor>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <array>
#include <functional>
#include <optional>

class QLabel;
class QLineEdit;

namespace lumetta {

class LumettaApp;

class CueDialog : public DialogWindow {
    Q_OBJECT
public:
    // The effect texts offered, in order.
    static const QStringList EFFECTS;

    // Builds the editor, application-modal; open() shows it with the focus in the name.
    // Accepted, it hands back result. With the engine, a hotkey another binding holds is
    // asked about before saving, and the key picker pauses the global hotkeys.
    explicit CueDialog(QWidget* parent, std::optional<Cue> cue = std::nullopt, LumettaApp* app = nullptr);

    void _build();
    QLabel* _label(const QString& text, int row);
    QLineEdit* _entry(ObservableText* variable, int row);
    QWidget* _path_row(ObservableText* variable, int row, std::function<void()> choose);
    void _choose_sound();
    void _choose_image();
    void _choose_color();
    void _open_advanced();
    // Checks every field in order; the first fault is warned about and keeps the dialog open.
    void _save();
    // The name of what else holds hotkey among the engine's bindings, if anything does.
    std::optional<QString> _clash_with(const QString& hotkey) const;

    // The saved record; nothing until the editor is accepted.
    const std::optional<Cue>& result() const { return _result; }
    std::optional<Cue> cue;

    ObservableText name_var, color_var, hotkey_var, sound_var, image_var, effect_var, duration_var;
    ObservableText text_var, text_size_var, text_position_var, volume_var, cooldown_var, external_code_var;
    ObservableText play_mode_var, fade_in_var, fade_out_var;
    QLabel* color_preview = nullptr;
    QLineEdit* name_entry = nullptr;
    QLineEdit* id_entry = nullptr;  // read-only

    // Seams for the boxes a test must answer.
    WarningBox warn = default_warning;
    QuestionBox ask_yes_no;
    std::function<QString(QWidget* parent, const QString& title, const QString& filter)> open_file;
    std::function<QColor(QWidget* parent, const QColor& initial, const QString& title)> pick_color;

protected:
    void _take_focus() override;

private:
    void _show_color();
    QWidget* _body = nullptr;
    QPointer<LumettaApp> _app;
    std::optional<Cue> _result;
};

// A spin box whose field holds any text, so a decimal or a typing slip stays as typed
// until the editor saves; the arrows step from the whole number it holds.
class TextSpinBox : public QAbstractSpinBox {
    Q_OBJECT
public:
    TextSpinBox(int minimum, int maximum, QWidget* parent = nullptr);
    QLineEdit* edit() const { return lineEdit(); }
    void stepBy(int steps) override;
    QValidator::State validate(QString& input, int& pos) const override;

protected:
    StepEnabled stepEnabled() const override;

private:
    int _minimum, _maximum;
};

class AdvancedCueDialog : public DialogWindow {
    Q_OBJECT
public:
    // The nine fields, in this order: text, text size, text position, volume, cooldown,
    // external code, play mode, fade-in, fade-out. They are edited in place; rejected, the
    // dialog puts them back.
    using Variables = std::array<ObservableText*, 9>;
    AdvancedCueDialog(QWidget* parent, const Variables& variables);

    void _confirm();
    void _cancel();
    QLabel* _label(const QString& text, int row);
    QLineEdit* _entry(ObservableText* variable, int row);

    Variables _variables;
    QStringList _original_values;

    // Every way of closing but confirming (the close box too) puts the fields back.
    void done(int code) override;

private:
    void _build();
    void _restore();
    QWidget* _body = nullptr;
};

}  // namespace lumetta
