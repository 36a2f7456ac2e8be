#pragma once
// The frame the run's lists (firings, problems) share: a heading, a note, the list, and a
// footer for the window's buttons.
#include <QString>

class QHBoxLayout;
class QListWidget;
class QWidget;

namespace lumetta {

struct ListWindowParts {
    QListWidget* list;
    QHBoxLayout* footer;
};

// Lays window out as such a list window, deleted when closed.
ListWindowParts build_list_window(QWidget* window, const QString& title, const QString& heading, const QString& note);

}  // namespace lumetta
