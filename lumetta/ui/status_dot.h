#pragma once
#include <QColor>
#include <QWidget>

namespace lumetta {

// The small round dot beside the status text; it alone carries the status colour.
class StatusDot : public QWidget {
    Q_OBJECT
public:
    explicit StatusDot(QWidget* parent = nullptr);
    void set_color(const QColor& color);
    QColor color() const { return color_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QColor color_;
};

}  // namespace lumetta
