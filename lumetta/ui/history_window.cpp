/*
 * Shows the app's trigger history as a plain list with buttons to clear it and to close. The rows
 * are read once, in the constructor, and are not updated while the window is open; opening another
 * window reads them afresh. Clearing empties the app's history and this list together.
 */
#include "ui/history_window.h"
#include "ui/list_window.h"

#include "app/lumetta_app.h"
#include "common/palette.h"
#include "common/qtext.h"
#include "widgets/dialog_frame.h"
#include "widgets/flat_button.h"
#include "widgets/fonts.h"
#include "widgets/widget_helpers.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <QVBoxLayout>

namespace lumetta {

namespace pal = palette;

// The frame comes from build_list_window, which also makes the window delete itself when closed,
// so it has to be created with new.
HistoryWindow::HistoryWindow(LumettaApp& app, QWidget* parent) : QWidget(parent, Qt::Dialog), _app(app) {
    ListWindowParts parts = build_list_window(this, QStringLiteral("觸發紀錄"), QStringLiteral("最近觸發"),
                                              QStringLiteral("最多保留本次執行中的 100 筆紀錄"));
    _list = parts.list;
    resize(480, 500);
    setMinimumSize(400, 340);

    QHBoxLayout* footer_layout = parts.footer;
    footer_layout->setSpacing(9);
    auto* clear =
        dialog_button(QStringLiteral("清除紀錄"),
                      flat_look(QColor(pal::PANEL_2), QColor(pal::MUTED), QColor(pal::BORDER), QColor(pal::TEXT)),
                      ui_font(10), 18, 8, this);
    clear->setObjectName(QStringLiteral("clear"));
    auto* done = dialog_button(QStringLiteral("完成"), accent_look(), ui_font(10), 24, 8, this);
    done->setObjectName(QStringLiteral("done"));
    footer_layout->addWidget(clear);
    footer_layout->addWidget(done);
    connect(clear, &QAbstractButton::clicked, this, &HistoryWindow::clear_history);
    connect(done, &QAbstractButton::clicked, this, &QWidget::close);
    fill();
}

// An empty history gets one placeholder row, which is an ordinary list item and counts as one.
void HistoryWindow::fill() {
    _list->clear();
    for (const HistoryEntry& entry : _app.trigger_history()) _list->addItem(shown(entry.time + "    " + entry.name));
    if (_app.trigger_history().empty()) _list->addItem(QStringLiteral("尚無觸發紀錄"));
}

void HistoryWindow::clear_history() {
    _app.clear_history();
    // The list does not follow the app, so it is emptied here by hand and given the same
    // placeholder that fill() uses.
    _list->clear();
    _list->addItem(QStringLiteral("尚無觸發紀錄"));
}

}  // namespace lumetta
