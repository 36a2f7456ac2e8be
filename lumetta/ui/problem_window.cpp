#include "ui/problem_window.h"

#include "app/lumetta_app.h"
#include "common/palette.h"
#include "widgets/dialog_frame.h"
#include "widgets/fonts.h"
#include "widgets/widget_helpers.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <QVBoxLayout>

namespace lumetta {

namespace pal = palette;

ProblemWindow::ProblemWindow(LumettaApp& app, QWidget* parent) : QWidget(parent, Qt::Dialog), _app(app) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("問題紀錄"));
    resize(560, 460);
    setMinimumSize(420, 320);
    set_background(this, QColor(pal::PANEL));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* top = new QWidget(this);
    auto* top_layout = new QVBoxLayout(top);
    top_layout->setContentsMargins(24, 22, 24, 14);
    top_layout->setSpacing(4);
    top_layout->addWidget(make_label(QStringLiteral("本次執行的問題"), QColor(pal::TEXT), ui_font(18, true), top));
    top_layout->addWidget(
        make_label(QStringLiteral("最新的在最上面，最多保留 200 筆"), QColor(pal::MUTED), ui_font(9), top));
    top_layout->addSpacing(14 - top_layout->spacing());
    _list = new QListWidget(top);
    _list->setFont(ui_font(10));
    _list->setFrameShape(QFrame::NoFrame);
    _list->setWordWrap(true);
    _list->setStyleSheet(QStringLiteral("QListWidget { background: %1; color: %2; border: none; }"
                                        "QListWidget::item { padding: 4px 2px; }"
                                        "QListWidget::item:selected { background: %3; color: white; }")
                             .arg(pal::PANEL_2, pal::TEXT, pal::ACCENT));
    top_layout->addWidget(_list, 1);
    layout->addWidget(top, 1);

    QHBoxLayout* footer_layout = _dialog_footer(this);
    auto* done = dialog_button(QStringLiteral("完成"), accent_look(), ui_font(10), 24, 8, this);
    done->setObjectName(QStringLiteral("done"));
    footer_layout->addWidget(done);
    connect(done, &QAbstractButton::clicked, this, &QWidget::close);
    // Seen while the list is open: marking them read comes back here as one more change.
    connect(&_app, &LumettaApp::problems_changed, this, [this] {
        if (_app.unread_problems() > 0)
            _app.mark_problems_read();
        else
            fill();
    });
    _app.mark_problems_read();
    fill();
}

void ProblemWindow::fill() {
    _list->clear();
    for (const ProblemEntry& entry : _app.problems()) {
        // QListWidgetItem text is plain text: a name with markup stays as typed.
        auto* item = new QListWidgetItem(entry.time + QStringLiteral("    ") +
                                         (entry.problem ? QStringLiteral("⚠ ") : QStringLiteral("✓ ")) + entry.text);
        item->setForeground(QColor(entry.problem ? pal::RED : pal::GREEN));
        _list->addItem(item);
    }
    if (_app.problems().empty()) _list->addItem(QStringLiteral("本次執行尚無問題"));
}

}  // namespace lumetta
