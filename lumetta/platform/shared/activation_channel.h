#pragma once
// The local socket through which a later start asks the running instance to show its main
// window, and a command line hands it a command (instance/local_command.h), answered on the
// running instance's own event loop. One request per connection: the server answers one line
// and hangs up. A line that is not a request is answered "error ..." and does nothing; one
// longer than MAX_REQUEST, or not finished in time, is dropped without an answer.
#include "instance/local_command.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>

class QLocalServer;
class QLocalSocket;

namespace lumetta::platform {

class ActivationServer {
public:
    using Handler = std::function<instance::Answer(const instance::LocalCommand&)>;
    // How long a client may take to send its line, and how many may be connected at once.
    static constexpr int DEFAULT_IDLE_MS = 5000;
    static constexpr int MAX_CONNECTIONS = 16;

    explicit ActivationServer(int idle_ms = DEFAULT_IDLE_MS);
    ~ActivationServer();
    ActivationServer(const ActivationServer&) = delete;
    ActivationServer& operator=(const ActivationServer&) = delete;

    // Listens on name for this user only. A name left by a crashed run is removed first: the
    // caller holds the lock that makes the name ours.
    bool listen(const QString& name);
    // Runs on the event loop for each request and gives the answer, once the command has been
    // carried out. A later call replaces it. Without one, requests are answered "ok" and do
    // nothing.
    void set_handler(Handler handler);
    void close();
    int connections() const { return _connections; }

private:
    void _serve(QLocalSocket* socket);

    Handler _handler;
    std::unique_ptr<QLocalServer> _server;
    int _idle_ms;
    int _connections = 0;
};

// Sends "show" to the server at name. The running instance may still be starting, so this
// keeps trying for up to timeout_ms; true once the request was answered.
bool ask_running_instance(const QString& name, int timeout_ms = 3000);

}  // namespace lumetta::platform
