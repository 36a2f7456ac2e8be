#include "platform/shutdown_signals.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <windows.h>

namespace lumetta::platform {

namespace {
std::function<void()> shutdown_handler;

BOOL WINAPI on_console_event(DWORD) {
    // Runs on a system thread: hand the work to the event loop.
    if (auto* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(
            app,
            [] {
                if (shutdown_handler) shutdown_handler();
            },
            Qt::QueuedConnection);
    return TRUE;
}
}  // namespace

void install_shutdown_handler(std::function<void()> handler) {
    const bool first = !shutdown_handler;
    shutdown_handler = std::move(handler);
    if (first) SetConsoleCtrlHandler(on_console_event, TRUE);
}

}  // namespace lumetta::platform
