/*
 * Builds the parts an editor dialog is put together from. _scrollable_dialog_body and
 * _dialog_footer both go through owner_layout, so they share one vertical layout and may be called
 * in either order. ScrollingBody sizes its content by hand in _fit, and its filter on the whole
 * application sees the wheel and the page keys before the fields do. bind_text and bind_choice
 * keep a widget and an ObservableText equal in both directions, with a comparison on each side
 * that ends the echo. DialogWindow is shown without blocking and goes past QDialog's own handling
 * of keys and of the show event.
 */
#include "widgets/dialog_frame.h"

#include "common/palette.h"
#include "widgets/fonts.h"
#include "widgets/message_boxes.h"
#include "widgets/widget_helpers.h"

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QAbstractItemView>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>

namespace lumetta {

namespace pal = palette;

ScrollingBody::ScrollingBody(QWidget* owner, int padx, int pady)
    : QScrollArea(owner), _owner(owner), _padx(padx), _pady(pady) {
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::NoFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A bar that never comes or goes keeps the viewport's width independent of the body's height;
    // _fit works out the height from that width.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setWidgetResizable(false);
    set_background(this, QColor(pal::PANEL));
    set_background(viewport(), QColor(pal::PANEL));
    verticalScrollBar()->setStyleSheet(
        QStringLiteral("QScrollBar:vertical { background: %1; width: 12px; margin: 0; }"
                       "QScrollBar::handle:vertical { background: %2; min-height: 28px; margin: 2px; }"
                       "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
                       "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }")
            .arg(pal::PANEL, pal::BORDER));
    // The window may shrink to the footer alone; the body then scrolls.
    setMinimumSize(0, 0);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);

    _inner = new QWidget;
    set_background(_inner, QColor(pal::PANEL));
    _body = new QWidget(_inner);
    set_background(_body, QColor(pal::PANEL));
    auto* grid = new QGridLayout(_body);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    grid->setColumnStretch(0, 1);
    setWidget(_inner);

    _body->installEventFilter(this);
    _inner->installEventFilter(this);
    viewport()->installEventFilter(this);
    // The application filter also brings events of widgets outside the scroll area, so a wheel
    // turn over the footer scrolls too; _in_owner sorts out other windows.
    qApp->installEventFilter(this);
}

int ScrollingBody::scroll_unit() const { return std::max(1, viewport()->height() / 10); }

// A view 300 px high has units of 30 px, so the 3 units of a wheel notch move it 90 px. The bar
// clamps the result to its range.
void ScrollingBody::scroll_units(int units) {
    QScrollBar* bar = verticalScrollBar();
    bar->setValue(bar->value() + units * scroll_unit());
}

void ScrollingBody::scroll_pages(int pages) {
    QScrollBar* bar = verticalScrollBar();
    bar->setValue(bar->value() + pages * std::max(1, viewport()->height()));
}

void ScrollingBody::showEvent(QShowEvent* event) {
    QScrollArea::showEvent(event);
    _fit();
}

// Lays out the body by hand. A viewport 500 px wide with side margins of 28 gives a body 444 wide;
// its height is what it needs at that width, or its size hint where height does not depend on
// width, and never less than its minimum hint. With a height of 300 and margins of 22, the inner
// widget gets 344, the length that scrolls.
void ScrollingBody::_fit() {
    const int width = std::max(1, viewport()->width() - 2 * _padx);
    int height = _body->hasHeightForWidth() ? _body->heightForWidth(width) : -1;
    if (height < 0) height = _body->sizeHint().height();
    height = std::max({height, _body->minimumSizeHint().height(), 0});
    _body->setGeometry(_padx, _pady, width, height);
    // The space under the last field equals the space above the first.
    _inner->resize(viewport()->width(), _pady + height + _pady);
}

// The type check guards the cast, since the application filter also sees objects that are no
// widgets. A drop-down list or a dialog on top is its own window() and so is left alone.
bool ScrollingBody::_in_owner(QObject* watched) const {
    return watched->isWidgetType() && static_cast<QWidget*>(watched)->window() == _owner;
}

bool ScrollingBody::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::LayoutRequest:
            if (watched == _body || watched == _inner) _fit();
            break;
        case QEvent::Resize:
            if (watched == viewport()) _fit();
            break;
        case QEvent::Wheel:
            if (_in_owner(watched)) {
                // Three units a notch whatever the delta's size; taken here so no field
                // under the pointer changes its value instead.
                const int delta = static_cast<QWheelEvent*>(event)->angleDelta().y();
                // A positive delta is a turn away from the user and scrolls up. A purely sideways
                // turn has 0 here: it moves nothing but is still taken.
                if (delta != 0) scroll_units(delta > 0 ? -3 : 3);
                return true;
            }
            break;
        case QEvent::KeyPress: {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if ((key != Qt::Key_PageUp && key != Qt::Key_PageDown) || !_in_owner(watched)) break;
            // The scroll area's own page step would scroll a second time.
            if (watched == this) return true;
            // A key event travels up the parents while ignored; act on its first receiver only.
            QWidget* focus = QApplication::focusWidget();
            // With the focus in this window, its holder is the first receiver; otherwise only the
            // window itself counts.
            const bool first = focus && focus->window() == _owner ? watched == focus : watched == _owner;
            if (!first) break;
            // The page moves first; the check below only decides whether the field still gets the
            // key. It looks at the parent too, since the text part of a spin box or an editable
            // list is a line edit inside it.
            scroll_pages(key == Qt::Key_PageUp ? -1 : 1);
            // Lists, spin boxes and sliders would also change their value on these keys.
            for (QObject* o : {watched, watched->parent()})
                if (qobject_cast<QComboBox*>(o) || qobject_cast<QAbstractSpinBox*>(o) ||
                    qobject_cast<QAbstractSlider*>(o))
                    return true;
            break;
        }
        default:
            break;
    }
    return QScrollArea::eventFilter(watched, event);
}

namespace {

// A widget takes one layout only, so owner must come with a QVBoxLayout or with none; the first
// builder called makes it and the next finds it.
QVBoxLayout* owner_layout(QWidget* owner) {
    if (auto* layout = qobject_cast<QVBoxLayout*>(owner->layout())) return layout;
    auto* layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return layout;
}

}  // namespace

QWidget* _scrollable_dialog_body(QWidget* owner, int padx, int pady) {
    owner->setProperty("lumetta_own_wheel", true);
    auto* area = new ScrollingBody(owner, padx, pady);
    area->setObjectName(QStringLiteral("dialog_body"));
    // Above a footer made earlier, so the footer stays at the bottom.
    owner_layout(owner)->insertWidget(0, area, 1);
    return area->body();
}

QGridLayout* body_grid(QWidget* body) { return qobject_cast<QGridLayout*>(body->layout()); }

QHBoxLayout* _dialog_footer(QWidget* owner, int padx, int pady) {
    QVBoxLayout* layout = owner_layout(owner);
    auto* line = new QWidget(owner);
    line->setFixedHeight(1);
    set_background(line, QColor(pal::BORDER));
    auto* footer = new QWidget(owner);
    footer->setObjectName(QStringLiteral("dialog_footer"));
    set_background(footer, QColor(pal::PANEL));
    footer->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(padx, pady, padx, pady);
    row->setSpacing(0);
    row->addStretch(1);
    layout->addWidget(line);
    layout->addWidget(footer);
    return row;
}

ConfirmFooter _confirm_footer(QWidget* owner, const QString& confirm_text, std::function<void()> on_confirm,
                              std::function<void()> on_cancel, FooterSizes sizes) {
    QHBoxLayout* row = _dialog_footer(owner);
    auto* confirm =
        dialog_button(confirm_text, accent_look(), ui_font(10, true), sizes.confirm_pad_x, sizes.pad_y, owner);
    confirm->setObjectName(QStringLiteral("confirm"));
    auto* cancel =
        dialog_button(QStringLiteral("取消"), cancel_look(), ui_font(10), sizes.cancel_pad_x, sizes.pad_y, owner);
    cancel->setObjectName(QStringLiteral("cancel"));
    row->addWidget(confirm);
    row->addSpacing(sizes.gap);
    row->addWidget(cancel);
    // Owner as the context ends the connection with it, so a command that captures the dialog is
    // not called once the dialog is gone. An empty command is skipped, as calling it would throw.
    QObject::connect(confirm, &QAbstractButton::clicked, owner, [command = std::move(on_confirm)] {
        if (command) command();
    });
    QObject::connect(cancel, &QAbstractButton::clicked, owner, [command = std::move(on_cancel)] {
        if (command) command();
    });
    return {row, confirm, cancel};
}

// The two empty fields are the hover colours; without them FlatButton keeps its resting colours
// under the pointer.
FlatLook flat_look(const QColor& bg, const QColor& fg, const QColor& pressed_bg, const QColor& pressed_fg) {
    return FlatLook{bg, fg, pressed_bg, pressed_fg, {}, {}};
}

FlatLook accent_look() { return flat_look(QColor(pal::ACCENT), Qt::white, QColor(pal::ACCENT_PRESSED), Qt::white); }

FlatLook cancel_look() {
    return flat_look(QColor(pal::PANEL_2), QColor(pal::TEXT), QColor(pal::BORDER), QColor(pal::TEXT));
}

FlatButton* dialog_button(const QString& text, const FlatLook& look, const QFont& font, int pad_x, int pad_y,
                          QWidget* parent) {
    auto* button = new FlatButton(text, look, parent);
    button->setFont(font);
    button->set_padding(pad_x, pad_y);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return button;
}

// The value fills the entry before the connections exist, so it is not sent back. Typing sets the
// value, whose changed signal then finds the entry already equal and stops; setting the same text
// again would move the cursor to the end. Each connection has its receiving side as context, so it
// ends when either side goes.
void bind_text(QLineEdit* entry, ObservableText* variable) {
    entry->setText(variable->get());
    QObject::connect(entry, &QLineEdit::textChanged, variable, [variable](const QString& text) {
        if (variable->get() != text) variable->set(text);
    });
    QObject::connect(variable, &ObservableText::changed, entry, [entry](const QString& text) {
        if (entry->text() != text) entry->setText(text);
    });
}

namespace {

// The match is exact, case included. With "A" and "B" in the list, "C" is added as the third item
// and index 2 chosen; "a" would count as new too.
void show_choice(QComboBox* combo, const QString& value) {
    int index = combo->findText(value, Qt::MatchFixedString | Qt::MatchCaseSensitive);
    if (index < 0) {
        combo->addItem(value);
        index = combo->count() - 1;
    }
    combo->setCurrentIndex(index);
}

}  // namespace

void own_list_wheel(QComboBox* combo) {
    // The drop-down list is a window of its own; the main window's wheel routing must
    // leave it to scroll itself.
    combo->view()->window()->setProperty("lumetta_own_wheel", true);
}

void bind_choice(QComboBox* combo, ObservableText* variable) {
    own_list_wheel(combo);
    show_choice(combo, variable->get());
    // Every change of the choice, by mouse, keys or wheel, reaches the value.
    QObject::connect(combo, &QComboBox::currentIndexChanged, variable, [combo, variable](int index) {
        // -1 means no choice, as after the list is cleared; the value is kept then.
        if (index < 0) return;
        const QString text = combo->itemText(index);
        if (variable->get() != text) variable->set(text);
    });
    QObject::connect(variable, &ObservableText::changed, combo, [combo](const QString& text) {
        // With no choice made, currentText can be empty and equal an empty value, so the index is
        // tested as well.
        if (combo->currentText() != text || combo->currentIndex() < 0) show_choice(combo, text);
    });
}

QLineEdit* dialog_entry(ObservableText* variable, const QFont& font, int inner_pad_y, QWidget* parent) {
    auto* entry = new QLineEdit(parent);
    entry->setFont(font);
    entry->setFrame(false);
    entry->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; border: none; padding: %3px 8px; "
                                        "selection-background-color: %4; selection-color: white; }"
                                        "QLineEdit:read-only { background: %1; }")
                             .arg(pal::PANEL_2, pal::TEXT, QString::number(inner_pad_y), pal::ACCENT));
    if (variable) bind_text(entry, variable);
    return entry;
}

DialogWindow::DialogWindow(QWidget* parent, Qt::WindowModality modality) : QDialog(parent) {
    setWindowModality(modality);
}

void DialogWindow::open() {
    // Clears the answer of an earlier opening, so a dialog opened again starts as not accepted.
    setResult(0);
    show();
    raise();
    activateWindow();
    _take_focus();
}

void DialogWindow::_take_focus() {
    // A manager leaves the focus where the window system puts it.
    if (isModal()) setFocus(Qt::OtherFocusReason);
}

void DialogWindow::keyPressEvent(QKeyEvent* event) { QWidget::keyPressEvent(event); }

void DialogWindow::showEvent(QShowEvent* event) { QWidget::showEvent(event); }

void default_warning(QWidget* parent, const QString& title, const QString& text) {
    show_message_box(QMessageBox::Warning, parent, title, text);
}

void default_error(QWidget* parent, const QString& title, const QString& text) {
    show_message_box(QMessageBox::Critical, parent, title, text);
}

}  // namespace lumetta
