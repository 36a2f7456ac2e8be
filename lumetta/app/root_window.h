#pragma once
#include <QWidget>
#include <functional>

namespace lumetta {

// The main window. Its close box runs a handler instead of closing.
class RootWindow : public QWidget {
    Q_OBJECT
public:
    explicit RootWindow(QWidget* parent = nullptr) : QWidget(parent) {}
    std::function<void()> close_handler;

protected:
    void closeEvent(QCloseEvent* event) override;
};

}  // namespace lumetta
