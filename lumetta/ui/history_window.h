#pragma once
#include <QWidget>

class QListWidget;

namespace lumetta {

class LumettaApp;

// The firings of this run, as they stood when the window opened; it can clear them.
class HistoryWindow : public QWidget {
    Q_OBJECT
public:
    HistoryWindow(LumettaApp& app, QWidget* parent);
    void clear_history();
    QListWidget* list() const { return _list; }

private:
    void fill();
    LumettaApp& _app;
    QListWidget* _list;
};

}  // namespace lumetta
