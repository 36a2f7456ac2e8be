#include "ui/status_dot.h"

#include "common/palette.h"

#include <QPainter>

namespace lumetta {

StatusDot::StatusDot(QWidget* parent) : QWidget(parent), color_(palette::GREEN) {
    setFixedSize(10, 10);
}

void StatusDot::set_color(const QColor& color) {
    if (!color.isValid()) return;  // a hand-edited colour that is no colour keeps the old one
    color_ = color;
    update();
}

void StatusDot::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color_);
    p.drawEllipse(rect());
}

}  // namespace lumetta
