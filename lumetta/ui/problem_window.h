#pragma once
#include <QWidget>

class QListWidget;

namespace lumetta {

class LumettaApp;

// The session's problems, newest first; opening it marks them read. It follows the list
// while open, so a problem that comes meanwhile is not counted as unread.
class ProblemWindow : public QWidget {
    Q_OBJECT
public:
    ProblemWindow(LumettaApp& app, QWidget* parent);
    QListWidget* list() const { return _list; }

private:
    void fill();
    LumettaApp& _app;
    QListWidget* _list;
};

}  // namespace lumetta
