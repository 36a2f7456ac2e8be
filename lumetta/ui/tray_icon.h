#pragma once
// The icon in the desktop's tray: the way back to a main window that went to the
// background, and the few actions a show needs without it.
#include <QObject>
#include <QString>
#include <QSystemTrayIcon>

#include <functional>

class QAction;
class QMenu;

namespace lumetta {

class LumettaApp;

class TrayIcon : public QObject {
    Q_OBJECT
public:
    TrayIcon(LumettaApp& app, QObject* parent);
    ~TrayIcon() override;

    QSystemTrayIcon* icon() const { return _icon; }
    QMenu* menu() const { return _menu; }
    QAction* show_action = nullptr;       // 顯示 Lumetta
    QAction* detection_action = nullptr;  // 偵測中／已暫停
    QAction* stop_action = nullptr;       // 停止全部
    QAction* quit_action = nullptr;       // 結束 Lumetta

    // The main window went to the background: said once a run, so nobody thinks it quit.
    void window_withdrawn();
    // How the tray says it; a test puts its own here.
    std::function<void(const QString& title, const QString& text)> show_message;

    void _activated(QSystemTrayIcon::ActivationReason reason);
    void _update_detection();

private:
    LumettaApp& _app;
    QSystemTrayIcon* _icon = nullptr;
    QMenu* _menu = nullptr;
    bool _told_background = false;
};

}  // namespace lumetta
