/*
 * Keeps scene coordinates equal to viewport pixels and passes window events on to callbacks set by
 * the view's owner; an unset callback is skipped. PhotoItem draws a finished image unscaled around
 * its own position, so whoever sets the image decides its size.
 */
#include "stage/stage_view.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>

namespace lumetta::stage {

StageView::StageView(QGraphicsScene* scene) : QGraphicsView(scene) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Without anchors the view does not shift the scene to hold a point in place when it is
    // resized.
    setTransformationAnchor(QGraphicsView::NoAnchor);
    setResizeAnchor(QGraphicsView::NoAnchor);
    setFocusPolicy(Qt::StrongFocus);
    // Scene coordinates are window pixels: the scene always spans exactly the viewport.
    setSceneRect(0, 0, 2, 2);
}

void StageView::resizeEvent(QResizeEvent* event) {
    QGraphicsView::resizeEvent(event);
    // Updated before on_resize runs, so the callback already finds the scene matching the new
    // viewport.
    setSceneRect(0, 0, viewport()->width(), viewport()->height());
    if (on_resize) on_resize();
}

void StageView::moveEvent(QMoveEvent* event) {
    QGraphicsView::moveEvent(event);
    if (on_move) on_move();
}

void StageView::closeEvent(QCloseEvent* event) {
    if (closing_for_good) {
        event->accept();
        return;
    }
    // The close box only withdraws the stage; the main window brings it back.
    event->ignore();
    hide();
}

void StageView::mouseDoubleClickEvent(QMouseEvent* event) {
    // Without a callback, or with another button, the event takes the base class's usual path.
    if (event->button() == Qt::LeftButton && on_double_click) {
        on_double_click();
        event->accept();
        return;
    }
    QGraphicsView::mouseDoubleClickEvent(event);
}

void StageView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && on_escape) {
        on_escape();
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_F11 && on_f11) {
        on_f11();
        event->accept();
        return;
    }
    QGraphicsView::keyPressEvent(event);
}

void PhotoItem::set_image(QImage image) {
    // Has to come before the swap: boundingRect depends on _image, and the scene must learn of the
    // change while the old bounds still hold.
    prepareGeometryChange();
    _image = std::move(image);
    update();
}

QRectF PhotoItem::boundingRect() const {
    // Halves are cut to whole pixels, so a 101 wide image spans -50 to 51. paint uses the same
    // offsets; if the two differed, drawing would fall outside the bounds.
    return QRectF(-(_image.width() / 2), -(_image.height() / 2), _image.width(), _image.height());
}

void PhotoItem::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) {
    if (_image.isNull()) return;
    painter->drawImage(QPointF(-(_image.width() / 2), -(_image.height() / 2)), _image);
}

}  // namespace lumetta::stage
