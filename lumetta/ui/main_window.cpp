// The main window's layout. For now the footer's status line; the sidebar, header, scene
// bar and card grid take their places above it.
#include "app/lumetta_app.h"
#include "app/root_window.h"
#include "common/palette.h"
#include "ui/status_dot.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace lumetta {

void LumettaApp::_build() {
    auto* outer = new QVBoxLayout(root);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addStretch(1);

    auto* footer = new QWidget(root);
    footer->setObjectName(QStringLiteral("footer"));
    footer->setStyleSheet(QStringLiteral("#footer { background: %1; }").arg(palette::PANEL_2));
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(16, 10, 16, 10);
    status_dot = new StatusDot(footer);
    auto* text = new QLabel(status_var.get(), footer);
    text->setObjectName(QStringLiteral("status_text"));
    text->setStyleSheet(QStringLiteral("color: %1;").arg(palette::MUTED));
    QObject::connect(&status_var, &ObservableText::changed, text, &QLabel::setText);
    row->addWidget(status_dot, 0, Qt::AlignVCenter);
    row->addWidget(text, 1);
    outer->addWidget(footer);
}

}  // namespace lumetta
