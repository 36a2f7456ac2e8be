#include "ui/history_window.h"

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

HistoryWindow::HistoryWindow(LumettaApp& app, QWidget* parent) : QWidget(parent, Qt::Dialog), _app(app) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("觸發紀錄"));
    resize(480, 500);
    setMinimumSize(400, 340);
    set_background(this, QColor(pal::PANEL));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* top = new QWidget(this);
    auto* top_layout = new QVBoxLayout(top);
    top_layout->setContentsMargins(24, 22, 24, 14);
    top_layout->setSpacing(4);
    top_layout->addWidget(make_label(QStringLiteral("最近觸發"), QColor(pal::TEXT), ui_font(18, true), top));
    top_layout->addWidget(
        make_label(QStringLiteral("最多保留本次執行中的 100 筆紀錄"), QColor(pal::MUTED), ui_font(9), top));
    top_layout->addSpacing(14 - top_layout->spacing());
    _list = new QListWidget(top);
    _list->setFont(ui_font(10));
    _list->setFrameShape(QFrame::NoFrame);
    _list->setStyleSheet(QStringLiteral("QListWidget { background: %1; color: %2; border: none; }"
                                        "QListWidget::item:selected { background: %3; color: white; }")
                             .arg(pal::PANEL_2, pal::TEXT, pal::ACCENT));
    top_layout->addWidget(_list, 1);
    layout->addWidget(top, 1);

    QHBoxLayout* footer_layout = _dialog_footer(this);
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

void HistoryWindow::fill() {
    _list->clear();
    for (const HistoryEntry& entry : _app.trigger_history()) _list->addItem(shown(entry.time + "    " + entry.name));
    if (_app.trigger_history().empty()) _list->addItem(QStringLiteral("尚無觸發紀錄"));
}

void HistoryWindow::clear_history() {
    _app.clear_history();
    _list->clear();
    _list->addItem(QStringLiteral("尚無觸發紀錄"));
}

}  // namespace lumetta
