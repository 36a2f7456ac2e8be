/*
 * Lists the session's problem entries and marks them read for as long as the window exists. The
 * constructor builds the list and footer, then listens for the app's change signal; fill()
 * rebuilds all rows from the app's entries instead of patching single ones. The app is used by
 * reference and must outlive the window.
 */
#include "ui/problem_window.h"
#include "ui/list_window.h"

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
    ListWindowParts parts = build_list_window(this, QStringLiteral("問題紀錄"), QStringLiteral("本次執行的問題"),
                                              QStringLiteral("最新的在最上面，最多保留 200 筆"));
    _list = parts.list;
    _list->setWordWrap(true);
    resize(560, 460);
    setMinimumSize(420, 320);

    QHBoxLayout* footer_layout = parts.footer;
    auto* done = dialog_button(QStringLiteral("完成"), accent_look(), ui_font(10), 24, 8, this);
    done->setObjectName(QStringLiteral("done"));
    footer_layout->addWidget(done);
    connect(done, &QAbstractButton::clicked, this, &QWidget::close);
    // Seen while the list is open: marking them read comes back here as one more change.
    connect(&_app, &LumettaApp::problems_changed, this, [this] {
        // With 2 unread, this pass only marks them; the change that follows finds 0 and refills
        // the list.
        if (_app.unread_problems() > 0)
            _app.mark_problems_read();
        else
            fill();
    });
    _app.mark_problems_read();
    // Fills directly, so the first content does not depend on a change signal.
    fill();
}

void ProblemWindow::fill() {
    _list->clear();
    // Rows keep the order of problems(); nothing is sorted here.
    for (const ProblemEntry& entry : _app.problems()) {
        // QListWidgetItem text is plain text: a name with markup stays as typed.
        auto* item = new QListWidgetItem(entry.time + QStringLiteral("    ") +
                                         (entry.problem ? QStringLiteral("⚠ ") : QStringLiteral("✓ ")) + entry.text);
        item->setForeground(QColor(entry.problem ? pal::RED : pal::GREEN));
        // The list now owns the item, and the next clear() deletes it.
        _list->addItem(item);
    }
    if (_app.problems().empty()) _list->addItem(QStringLiteral("本次執行尚無問題"));
}

}  // namespace lumetta
