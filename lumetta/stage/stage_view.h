#pragma once
// The stage's window (a graphics view that is its own top-level window) and its image item.
#include <QGraphicsItem>
#include <QGraphicsView>
#include <QColor>
#include <QImage>
#include <QString>
#include <functional>

namespace lumetta::stage {

class StageView : public QGraphicsView {
public:
    explicit StageView(QGraphicsScene* scene);

    std::function<void()> on_resize;
    std::function<void()> on_move;
    std::function<void()> on_double_click;
    std::function<void()> on_escape;
    std::function<void()> on_f11;
    // Set while the program itself destroys the window.
    bool closing_for_good = false;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

// Shows one rendition centred on its position (half sizes cut to whole pixels).
class PhotoItem : public QGraphicsItem {
public:
    void set_image(QImage image);
    const QImage& image() const { return _image; }
    QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) override;

private:
    QImage _image;
};

}  // namespace lumetta::stage
