#include "ui/history_window.h"

#include "app/lumetta_app.h"
#include "app/root_window.h"
#include "common/palette.h"
#include "ui/flat_button.h"
#include "ui/fonts.h"
#include "ui/widgets.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <QVBoxLayout>

namespace lumetta {

namespace pal = palette;

HistoryWindow::HistoryWindow(LumettaApp* app, QWidget* parent) : QWidget(parent, Qt::Dialog), app_(app) {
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
    top_layout->addWidget(make_label(QStringLiteral("最多保留本次執行中的 100 筆紀錄"), QColor(pal::MUTED), ui_font(9), top));
    top_layout->addSpacing(14);
    list_ = new QListWidget(top);
    list_->setFont(ui_font(10));
    list_->setFrameShape(QFrame::NoFrame);
    list_->setStyleSheet(QStringLiteral("QListWidget { background: %1; color: %2; border: none; }"
                                        "QListWidget::item:selected { background: %3; color: white; }")
                             .arg(pal::PANEL_2, pal::TEXT, pal::ACCENT));
    top_layout->addWidget(list_, 1);
    layout->addWidget(top, 1);

    auto* line = new QWidget(this);
    line->setFixedHeight(1);
    set_background(line, QColor(pal::BORDER));
    layout->addWidget(line);
    auto* footer = new QWidget(this);
    auto* footer_layout = new QHBoxLayout(footer);
    footer_layout->setContentsMargins(24, 14, 24, 14);
    footer_layout->setSpacing(9);
    footer_layout->addStretch(1);
    auto* clear = new FlatButton(QStringLiteral("清除紀錄"),
                                 FlatLook{QColor(pal::PANEL_2), QColor(pal::MUTED), QColor(pal::BORDER), QColor(pal::TEXT), {}, {}},
                                 footer);
    clear->setObjectName(QStringLiteral("clear"));
    clear->setFont(ui_font(10));
    clear->set_padding(18, 8);
    auto* done = new FlatButton(QStringLiteral("完成"),
                                FlatLook{QColor(pal::ACCENT), Qt::white, QColor(pal::ACCENT_PRESSED), Qt::white, {}, {}},
                                footer);
    done->setObjectName(QStringLiteral("done"));
    done->setFont(ui_font(10));
    done->set_padding(24, 8);
    footer_layout->addWidget(clear);
    footer_layout->addWidget(done);
    layout->addWidget(footer);
    connect(clear, &QAbstractButton::clicked, this, &HistoryWindow::clear_history);
    connect(done, &QAbstractButton::clicked, this, &QWidget::close);
    fill();
}

void HistoryWindow::fill() {
    list_->clear();
    for (const HistoryEntry& entry : app_->trigger_history)
        list_->addItem(QString::fromStdString(entry.time) + QStringLiteral("    ") + QString::fromStdString(entry.name));
    if (app_->trigger_history.empty()) list_->addItem(QStringLiteral("尚無觸發紀錄"));
}

void HistoryWindow::clear_history() {
    app_->trigger_history.clear();
    list_->clear();
    list_->addItem(QStringLiteral("尚無觸發紀錄"));
}

QWidget* LumettaApp::show_history() {
    auto* window = new HistoryWindow(this, root);
    window->show();
    return window;
}

}  // namespace lumetta
