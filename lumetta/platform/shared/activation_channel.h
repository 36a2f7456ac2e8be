#pragma once
// The local socket through which a later start asks the running instance to show its main
// window, answered on the running instance's own event loop. A request is one line ("show");
// the server answers "ok" and hangs up. Other lines are answered the same way and do nothing,
// so later commands can share the channel.
#include <QString>
#include <functional>
#include <memory>

class QLocalServer;
class QLocalSocket;

namespace lumetta::platform {

class ActivationServer {
public:
    // Longest request line, and how long a client may take to send it.
    static constexpr qint64 MAX_LINE = 64;
    static constexpr int DEFAULT_IDLE_MS = 5000;

    explicit ActivationServer(int idle_ms = DEFAULT_IDLE_MS);
    ~ActivationServer();
    ActivationServer(const ActivationServer&) = delete;
    ActivationServer& operator=(const ActivationServer&) = delete;

    // Listens on name for this user only. A name left by a crashed run is removed first: the
    // caller holds the lock that makes the name ours.
    bool listen(const QString& name);
    // Runs on the event loop for each "show" request; a later call replaces it.
    void set_handler(std::function<void()> handler);
    void close();

private:
    void _serve(QLocalSocket* socket);

    std::function<void()> _handler;
    std::unique_ptr<QLocalServer> _server;
    int _idle_ms;
};

// Sends "show" to the server at name. The running instance may still be starting, so this
// keeps trying for up to timeout_ms; true once the request was answered.
bool ask_running_instance(const QString& name, int timeout_ms = 3000);

}  // namespace lumetta::platform
