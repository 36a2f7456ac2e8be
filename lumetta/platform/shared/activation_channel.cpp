#include "platform/shared/activation_channel.h"

#include "platform/shared/instance_lock_os.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>

namespace lumetta::platform {

ActivationServer::ActivationServer(int idle_ms) : _idle_ms(idle_ms) {}

ActivationServer::~ActivationServer() { close(); }

bool ActivationServer::listen(const QString& name) {
    close();
    auto server = std::make_unique<QLocalServer>();
    // On Windows the name is a pipe that any user could open; the folder guards it on Linux.
    server->setSocketOptions(QLocalServer::UserAccessOption);
    QLocalServer::removeServer(name);
    if (!server->listen(name)) return false;
    QObject::connect(server.get(), &QLocalServer::newConnection, server.get(), [this] {
        while (QLocalSocket* socket = _server->nextPendingConnection()) _serve(socket);
    });
    _server = std::move(server);
    return true;
}

void ActivationServer::set_handler(std::function<void()> handler) { _handler = std::move(handler); }

void ActivationServer::close() {
    // The connections are the server's children and go with it.
    if (_server) _server->close();
    _server.reset();
}

void ActivationServer::_serve(QLocalSocket* socket) {
    const auto drop = [socket] {
        socket->abort();
        socket->deleteLater();
    };
    QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    // A client that connects and stays silent must not hold a connection for ever.
    QTimer::singleShot(_idle_ms, socket, drop);
    QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket, drop] {
        if (socket->state() != QLocalSocket::ConnectedState) return;
        if (!socket->canReadLine()) {
            if (socket->bytesAvailable() > MAX_LINE) drop();
            return;
        }
        const QByteArray line = socket->readLine(MAX_LINE + 1);
        if (!line.endsWith('\n')) {  // longer than any request
            drop();
            return;
        }
        if (line.trimmed() == "show" && _handler) _handler();
        socket->write("ok\n");
        socket->disconnectFromServer();
    });
}

bool ask_running_instance(const QString& name, int timeout_ms) {
    QDeadlineTimer deadline(timeout_ms);
    while (!deadline.hasExpired()) {
        QLocalSocket socket;
        socket.connectToServer(name);
        if (socket.waitForConnected(500)) {
            instance_os::let_server_come_forward(socket);
            socket.write("show\n");
            socket.waitForBytesWritten(1000);
            const bool answered = socket.waitForReadyRead(1000);
            socket.disconnectFromServer();
            return answered;
        }
        QThread::msleep(100);
    }
    return false;
}

}  // namespace lumetta::platform
