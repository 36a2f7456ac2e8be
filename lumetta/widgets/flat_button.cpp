/*
 * Paints a flat button from the colours, padding and alignment it is given. The enter and leave
 * events keep _hovered, QAbstractButton keeps the pressed state, and paintEvent picks its colours
 * from both, pressed before hovered. A change of look or hover therefore asks for a repaint, while
 * new padding alters the size hints and asks the layout to measure again.
 */
#include "widgets/flat_button.h"

#include <QPainter>

namespace lumetta {

FlatButton::FlatButton(const QString& text, const FlatLook& look, QWidget* parent)
    : QAbstractButton(parent), _look(look) {
    setText(text);
    setCursor(Qt::PointingHandCursor);
    // A click leaves the focus in the field being edited.
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void FlatButton::set_look(const FlatLook& look) {
    _look = look;
    update();
}

void FlatButton::set_padding(int horizontal, int vertical) {
    _pad_x = horizontal;
    _pad_y = vertical;
    updateGeometry();
}

void FlatButton::set_alignment(Qt::Alignment alignment) {
    _alignment = alignment;
    update();
}

QSize FlatButton::sizeHint() const {
    const QFontMetrics fm(font());
    return {fm.horizontalAdvance(text()) + 2 * _pad_x, fm.height() + 2 * _pad_y};
}

// Leaves the text's width out, so a layout may squeeze the button; paintEvent then shortens the
// text with an ellipsis.
QSize FlatButton::minimumSizeHint() const {
    const QFontMetrics fm(font());
    return {2 * _pad_x, fm.height() + 2 * _pad_y};
}

void FlatButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QColor bg = _look.background, fg = _look.text;
    if (isDown()) {
        bg = _look.pressed_background;
        fg = _look.pressed_text;
    } else if (_hovered) {
        if (_look.hover_background.isValid()) bg = _look.hover_background;
        if (_look.hover_text.isValid()) fg = _look.hover_text;
    }
    p.fillRect(rect(), bg);
    p.setPen(fg);
    p.setFont(font());
    const QRect inner = rect().adjusted(_pad_x, 0, -_pad_x, 0);
    const QString shown = QFontMetrics(font()).elidedText(text(), Qt::ElideRight, inner.width());
    // Only the horizontal part of _alignment counts; the text is centred in height whatever the
    // caller asked.
    p.drawText(inner, int(_alignment | Qt::AlignVCenter) & ~int(Qt::AlignTop | Qt::AlignBottom), shown);
}

void FlatButton::enterEvent(QEnterEvent* e) {
    _hovered = true;
    update();
    QAbstractButton::enterEvent(e);
}

void FlatButton::leaveEvent(QEvent* e) {
    _hovered = false;
    update();
    QAbstractButton::leaveEvent(e);
}

}  // namespace lumetta
