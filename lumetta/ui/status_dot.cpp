#include "ui/status_dot.h"

#include "common/palette.h"

namespace lumetta {

StatusDot::StatusDot(QWidget* parent) : QLabel(QStringLiteral("●"), parent) {
    QFont f(QStringLiteral("Segoe UI"));
    f.setFamilies({QStringLiteral("Segoe UI"), QStringLiteral("DejaVu Sans")});
    f.setPointSize(9);
    setFont(f);
    set_color(QColor(palette::GREEN));
}

void StatusDot::set_color(const QColor& color) {
    if (!color.isValid()) return;  // a hand-edited colour that is no colour keeps the old one
    _color = color;
    QPalette p = palette();
    p.setColor(QPalette::WindowText, color);
    setPalette(p);
}

}  // namespace lumetta
