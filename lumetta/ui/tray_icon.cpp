/*
 * Puts LumettaApp behind a tray icon: menu entries and icon clicks call straight into it, and no
 * copy of its detection state is kept here. The way back is the detection_changed signal, which
 * refreshes the detection entry from the application. The menu is built before the icon that shows
 * it, and on destruction the icon is hidden before the menu goes.
 */
#include "ui/tray_icon.h"

#include "app/lumetta_app.h"
#include "ui/app_icon.h"

#include <QAction>
#include <QMenu>

namespace lumetta {

TrayIcon::TrayIcon(LumettaApp& app, QObject* parent) : QObject(parent), _app(app) {
    _menu = new QMenu();
    show_action = _menu->addAction(QStringLiteral("顯示 Lumetta"), this, [this] { _app.show_main_window(); });
    detection_action = _menu->addAction(QString(), this, [this] { _app.toggle_detection(); });
    detection_action->setCheckable(true);
    stop_action = _menu->addAction(QStringLiteral("停止全部"), this, [this] { _app.clear_all(); });
    _menu->addSeparator();
    quit_action = _menu->addAction(QStringLiteral("結束 Lumetta"), this, [this] { _app.quit(); });
    // The entry was made without a label; this first call gives it one.
    _update_detection();
    connect(&_app, &LumettaApp::detection_changed, this, [this] { _update_detection(); });

    _icon = new QSystemTrayIcon(app_icon(), this);
    _icon->setToolTip(QStringLiteral("Lumetta"));
    _icon->setContextMenu(_menu);
    connect(_icon, &QSystemTrayIcon::activated, this, &TrayIcon::_activated);
    show_message = [this](const QString& title, const QString& text) {
        _icon->showMessage(title, text, QSystemTrayIcon::Information, 4000);
    };
    _icon->show();
}

TrayIcon::~TrayIcon() {
    _icon->hide();
    delete _menu;  // a top-level menu has no parent to take it
}

void TrayIcon::_activated(QSystemTrayIcon::ActivationReason reason) {
    // A click shows or hides the window; the menu has its own button.
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) _app.toggle_window_visibility();
}

void TrayIcon::_update_detection() {
    // Qt flips a checkable action by itself on a click, so the mark is set again from the
    // application's state.
    detection_action->setChecked(_app.detection_enabled());
    detection_action->setText(_app.detection_enabled() ? QStringLiteral("偵測中") : QStringLiteral("已暫停"));
}

void TrayIcon::window_withdrawn() {
    // exchange gives back the old flag: false on the first call, true on later ones.
    if (std::exchange(_told_background, true)) return;
    if (show_message) show_message(QStringLiteral("Lumetta"), QStringLiteral("Lumetta 正在背景執行"));
}

}  // namespace lumetta
