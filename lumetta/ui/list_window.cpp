/*
 * Builds the common frame of a list window: heading and note above a list that takes the spare
 * height, then a footer. The caller gets back the list to fill and the footer for its buttons.
 */
#include "ui/list_window.h"

#include "common/palette.h"
#include "widgets/dialog_frame.h"
#include "widgets/fonts.h"
#include "widgets/widget_helpers.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <QVBoxLayout>

namespace lumetta {

namespace pal = palette;

ListWindowParts build_list_window(QWidget* window, const QString& title, const QString& heading, const QString& note) {
    // Closing the window deletes it, so it must live on the heap, and a pointer kept to it goes
    // stale then.
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(title);
    set_background(window, QColor(pal::PANEL));

    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* top = new QWidget(window);
    auto* top_layout = new QVBoxLayout(top);
    top_layout->setContentsMargins(24, 22, 24, 14);
    top_layout->setSpacing(4);
    top_layout->addWidget(make_label(heading, QColor(pal::TEXT), ui_font(18, true), top));
    top_layout->addWidget(make_label(note, QColor(pal::MUTED), ui_font(9), top));
    // The layout adds its own 4 pixels between note and list, so 10 more make the gap 14.
    top_layout->addSpacing(14 - top_layout->spacing());
    auto* list = new QListWidget(top);
    list->setFont(ui_font(10));
    list->setFrameShape(QFrame::NoFrame);
    list->setStyleSheet(QStringLiteral("QListWidget { background: %1; color: %2; border: none; }"
                                       "QListWidget::item:selected { background: %3; color: white; }")
                            .arg(pal::PANEL_2, pal::TEXT, pal::ACCENT));
    top_layout->addWidget(list, 1);
    layout->addWidget(top, 1);
    return {list, _dialog_footer(window)};
}

}  // namespace lumetta
