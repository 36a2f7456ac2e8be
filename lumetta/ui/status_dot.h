#pragma once
#include <QColor>
#include <QLabel>

namespace lumetta {

// The "●" beside the status text; it alone carries the status colour.
class StatusDot : public QLabel {
    Q_OBJECT
public:
    explicit StatusDot(QWidget* parent = nullptr);
    void set_color(const QColor& color);
    QColor color() const { return _color; }

private:
    QColor _color;
};

}  // namespace lumetta
