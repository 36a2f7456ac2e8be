/*
 * Turns SIGINT, SIGTERM and SIGHUP into a handler call on the Qt event loop. The signal side
 * writes a byte to a socket pair, and a notifier on the other end wakes the loop. The application
 * object must exist first, as it owns the notifier.
 */
#include "platform/shutdown_signals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace lumetta::platform {

namespace {
int wake_fds[2] = {-1, -1};
std::function<void()> shutdown_handler;

void on_signal(int) {
    const char byte = 1;
    // Only async-signal-safe work here; the event loop does the rest.
    [[maybe_unused]] auto n = ::write(wake_fds[1], &byte, 1);
}
}  // namespace

void install_shutdown_handler(std::function<void()> handler) {
    shutdown_handler = std::move(handler);
    // A later call just swaps the handler; sockets and signal actions stay as they are.
    if (wake_fds[0] >= 0) return;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, wake_fds) != 0) return;
    auto* notifier = new QSocketNotifier(wake_fds[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        char buffer[16];
        // Drains the non-blocking socket until read fails, so signals that piled up give one call.
        while (::read(wake_fds[0], buffer, sizeof buffer) > 0) {
        }
        if (shutdown_handler) shutdown_handler();
    });
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
}

}  // namespace lumetta::platform
