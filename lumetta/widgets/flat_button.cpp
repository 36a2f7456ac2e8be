#include "widgets/flat_button.h"

#include <QPainter>

namespace lumetta {

FlatButton::FlatButton(const QString& text, const FlatLook& look, QWidget* parent)
    : QAbstractButton(parent), look_(look) {
    setText(text);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void FlatButton::set_look(const FlatLook& look) {
    look_ = look;
    update();
}

void FlatButton::set_padding(int horizontal, int vertical) {
    pad_x_ = horizontal;
    pad_y_ = vertical;
    updateGeometry();
}

void FlatButton::set_alignment(Qt::Alignment alignment) {
    alignment_ = alignment;
    update();
}

QSize FlatButton::sizeHint() const {
    const QFontMetrics fm(font());
    return {fm.horizontalAdvance(text()) + 2 * pad_x_, fm.height() + 2 * pad_y_};
}

QSize FlatButton::minimumSizeHint() const {
    const QFontMetrics fm(font());
    return {2 * pad_x_, fm.height() + 2 * pad_y_};
}

void FlatButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QColor bg = look_.background, fg = look_.text;
    if (isDown()) {
        bg = look_.pressed_background;
        fg = look_.pressed_text;
    } else if (hovered_) {
        if (look_.hover_background.isValid()) bg = look_.hover_background;
        if (look_.hover_text.isValid()) fg = look_.hover_text;
    }
    p.fillRect(rect(), bg);
    p.setPen(fg);
    p.setFont(font());
    const QRect inner = rect().adjusted(pad_x_, 0, -pad_x_, 0);
    const QString shown = QFontMetrics(font()).elidedText(text(), Qt::ElideRight, inner.width());
    p.drawText(inner, int(alignment_ | Qt::AlignVCenter) & ~int(Qt::AlignTop | Qt::AlignBottom), shown);
}

void FlatButton::enterEvent(QEnterEvent* e) {
    hovered_ = true;
    update();
    QAbstractButton::enterEvent(e);
}

void FlatButton::leaveEvent(QEvent* e) {
    hovered_ = false;
    update();
    QAbstractButton::leaveEvent(e);
}

}  // namespace lumetta
