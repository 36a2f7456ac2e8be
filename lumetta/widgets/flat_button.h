#pragma once
// A flat button drawn in the palette's colours: background and text, their pressed (and
// optionally hovered) variants, inner padding and alignment. Cheap enough for every card.
#include <QAbstractButton>
#include <QColor>

namespace lumetta {

struct FlatLook {
    QColor background, text, pressed_background, pressed_text;
    QColor hover_background, hover_text;  // invalid: same as normal
};

class FlatButton : public QAbstractButton {
    Q_OBJECT
public:
    FlatButton(const QString& text, const FlatLook& look, QWidget* parent = nullptr);
    void set_look(const FlatLook& look);
    const FlatLook& look() const { return _look; }
    void set_padding(int horizontal, int vertical);
    void set_alignment(Qt::Alignment alignment);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    FlatLook _look;
    int _pad_x = 12, _pad_y = 6;
    Qt::Alignment _alignment = Qt::AlignCenter;
    bool _hovered = false;
};

}  // namespace lumetta
