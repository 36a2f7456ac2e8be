#pragma once
// The frame every editor dialog shares: a scrolling form body, a footer that stays in view,
// text fields bound to observable values, and the modal show-and-wait of a dialog window.
#include "common/observable_text.h"
#include "widgets/flat_button.h"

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

// Shows window as an application-modal dialog over its parent, raised and with the focus.
void show_modal(QWidget* window);
// Runs the event loop until window is hidden or destroyed (the user closes it).
void wait_window(QWidget* window);

// How dialogs put a warning box over themselves; tests replace it to answer it.
using WarningBox = std::function<void(QWidget* parent, const QString& title, const QString& text)>;
void default_warning(QWidget* parent, const QString& title, const QString& text);
void default_error(QWidget* parent, const QString& title, const QString& text);

}  // namespace lumetta
