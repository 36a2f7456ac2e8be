#pragma once
#include <QWidget>

class QListWidget;

namespace lumetta {

class LumettaApp;

// The firings of this run, as they stood when the window opened; it can clear them.
class HistoryWindow : public QWidget {
    Q_OBJECT
public:
    HistoryWindow(LumettaApp* app, QWidget* parent);
    void clear_history();
    QListWidget* list() const { return list_; }

private:
    void fill();
    LumettaApp* app_;
    QListWidget* list_;
};

}  // namespace lumetta
