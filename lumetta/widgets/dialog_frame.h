#pragma once
// The frame every editor dialog shares: the dialog window itself and how it is opened and
// answered, a scrolling form body, a footer that stays in view, and text fields bound to
// observable values.
#include "common/observable_text.h"
#include "widgets/flat_button.h"

#include <QDialog>
#include <QScrollArea>
#include <QString>
#include <functional>

class QComboBox;
class QGridLayout;
class QHBoxLayout;
class QVBoxLayout;
class QLineEdit;

namespace lumetta {

// The viewport of a dialog body. It keeps the body as wide as itself (less the side
// margins) so only vertical scrolling exists, and takes the wheel anywhere in its window.
class ScrollingBody : public QScrollArea {
    Q_OBJECT
public:
    ScrollingBody(QWidget* owner, int padx, int pady);

    QWidget* body() const { return _body; }
    // One scroll unit in pixels: a tenth of the visible height, as in the main window.
    int scroll_unit() const;
    void scroll_units(int units);
    void scroll_pages(int pages);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void _fit();
    bool _in_owner(QObject* watched) const;

    QWidget* _owner;
    QWidget* _inner;
    QWidget* _body;
    int _padx, _pady;
};

// Builds the scrolling body in owner (whose layout it creates when it has none) and gives
// the body frame, laid out by a grid whose column 0 stretches. The owner then handles the
// wheel itself (the main window's wheel routing leaves it alone).
QWidget* _scrollable_dialog_body(QWidget* owner, int padx = 28, int pady = 22);
QGridLayout* body_grid(QWidget* body);

// The shared footer under a 1 px line, at the bottom of owner's layout. Gives its row,
// right-aligned: buttons added to it line up at the right edge.
QHBoxLayout* _dialog_footer(QWidget* owner, int padx = 24, int pady = 14);

// The confirming button (accent, named "confirm") and "取消" (named "cancel") at the
// right of a new footer, with their commands.
struct ConfirmFooter {
    QHBoxLayout* row;
    FlatButton* confirm;
    FlatButton* cancel;
};
struct FooterSizes {
    int confirm_pad_x = 24;
    int cancel_pad_x = 24;
    int pad_y = 10;
    int gap = 10;
};
// The footer of the settings dialogs: "取消" at 20 × 9, the confirming button 8 px to its left at 24 × 9.
inline constexpr FooterSizes SETTINGS_FOOTER{24, 20, 9, 8};
ConfirmFooter _confirm_footer(QWidget* owner, const QString& confirm_text, std::function<void()> on_confirm,
                              std::function<void()> on_cancel, FooterSizes sizes = {});

FlatLook flat_look(const QColor& bg, const QColor& fg, const QColor& pressed_bg, const QColor& pressed_fg);
// A flat button of the dialogs: colours, font and inner padding.
FlatButton* dialog_button(const QString& text, const FlatLook& look, const QFont& font, int pad_x, int pad_y,
                          QWidget* parent);
// The accent-coloured confirming button and the plain cancel button of the footers.
FlatLook accent_look();
FlatLook cancel_look();

// Two-way bindings of a widget and a value. Choices a list does not offer are added to it,
// so a stored value shows as it is and survives when left alone.
void bind_text(QLineEdit* entry, ObservableText* variable);
void bind_choice(QComboBox* combo, ObservableText* variable);
// Lets a drop-down list scroll itself with the wheel.
void own_list_wheel(QComboBox* combo);

// A flat entry in the dialogs' colours.
QLineEdit* dialog_entry(ObservableText* variable, const QFont& font, int inner_pad_y, QWidget* parent);

// The window of every editor and manager. It is opened with open(), which returns at once,
// and answers through finished: accepted when its confirming button succeeded, rejected by
// "取消", the close box or Escape where the dialog binds it.
class DialogWindow : public QDialog {
    Q_OBJECT
public:
    // Editors are Qt::ApplicationModal (they take all input of the application until they
    // close), managers Qt::NonModal.
    DialogWindow(QWidget* parent, Qt::WindowModality modality);

    // Shows the dialog without waiting, raised, active and with the focus. Unlike
    // QDialog::open() it keeps the modality given: a window-modal editor would leave the
    // stage and history windows open to input.
    void open() override;

protected:
    // Where the focus goes once the dialog shows: an editor's window itself unless the
    // editor names a field.
    virtual void _take_focus();
    // Escape and Return do only what a dialog binds to them, as in the program's other
    // windows; QDialog would reject on Escape everywhere.
    void keyPressEvent(QKeyEvent* event) override;
    // The window manager places the dialog, as every other window of the program;
    // QDialog would centre it over its parent.
    void showEvent(QShowEvent* event) override;
};

// Opens dialog without waiting; it is deleted once it closes.
template <class Dialog>
Dialog* open_dialog(Dialog* dialog) {
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    return dialog;
}

// Opens an editor without waiting; it is deleted once it closes. When it was accepted,
// answer gets the record it hands back (its result), unless context went first (the
// editor's parent going takes the editor with it, without an answer).
template <class Editor, class Answer>
Editor* open_editor(Editor* editor, const QObject* context, Answer answer) {
    QObject::connect(editor, &QDialog::finished, context, [editor, answer = std::move(answer)](int code) {
        if (code == QDialog::Accepted && editor->result()) answer(*editor->result());
    });
    return open_dialog(editor);
}

// How dialogs put a warning box over themselves; tests replace it to answer it.
using WarningBox = std::function<void(QWidget* parent, const QString& title, const QString& text)>;
void default_warning(QWidget* parent, const QString& title, const QString& text);
void default_error(QWidget* parent, const QString& title, const QString& text);
// A yes/no question over a window; true for yes. Tests replace it to answer.
using QuestionBox = std::function<bool(QWidget* parent, const QString& title, const QString& text)>;

}  // namespace lumetta
