/*
 * Refuses a close request and runs close_handler instead; with none set, Qt closes normally.
 */
#include "app/root_window.h"

#include <QCloseEvent>

namespace lumetta {

void RootWindow::closeEvent(QCloseEvent* event) {
    if (close_handler) {
        event->ignore();
        close_handler();
        return;
    }
    QWidget::closeEvent(event);
}

}  // namespace lumetta
