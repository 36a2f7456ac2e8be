#pragma once
// Small helpers for palette-coloured widgets without style sheets (they are slow by the hundred).
#include <QColor>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QWidget>

#include "common/palette.h"

namespace lumetta {

inline void set_background(QWidget* w, const QColor& color) {
    w->setAutoFillBackground(true);
    QPalette p = w->palette();
    p.setColor(QPalette::Window, color);
    w->setPalette(p);
}

inline void set_text_color(QWidget* w, const QColor& color) {
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, color);
    p.setColor(QPalette::Text, color);
    p.setColor(QPalette::ButtonText, color);
    w->setPalette(p);
}

inline QLabel* make_label(const QString& text, const QColor& fg, const QFont& font, QWidget* parent,
                          const QColor& bg = QColor()) {
    auto* label = new QLabel(text, parent);
    // What a user wrote is never markup.
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    set_text_color(label, fg);
    if (bg.isValid()) set_background(label, bg);
    return label;
}

// child inside a holder with the given margins: the gaps of a grid's rows and cells.
inline QWidget* padded(QWidget* child, QWidget* parent, int left, int top, int right, int bottom) {
    auto* holder = new QWidget(parent);
    auto* line = new QHBoxLayout(holder);
    line->setContentsMargins(left, top, right, bottom);
    line->addWidget(child);
    return holder;
}

// A check box or radio button on a panel of this colour.
inline QString toggle_style(const char* class_name, const char* background) {
    // The indicator is the dark look's (a tick on ACCENT, round radios), drawn by the style.
    return QStringLiteral("%1 { color: %2; background: %3; }")
        .arg(QLatin1String(class_name), QLatin1String(palette::TEXT), QLatin1String(background));
}

}  // namespace lumetta
