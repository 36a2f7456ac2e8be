#include "platform/shared/activation_channel.h"

#include "instance/channel.h"

#include <QDeadlineTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <memory>
#include <string_view>

namespace lumetta::platform {

ActivationServer::ActivationServer(int idle_ms) : _idle_ms(idle_ms) {}

ActivationServer::~ActivationServer() { close(); }

bool ActivationServer::listen(const QString& name) {
    close();
    auto server = std::make_unique<QLocalServer>();
    // Owner-only: the socket file's mode on Linux (inside a folder only the user may enter
    // anyway), the pipe's access list on Windows, where any user could otherwise open it.
    server->setSocketOptions(QLocalServer::UserAccessOption);
    QLocalServer::removeServer(name);
    if (!server->listen(name)) return false;
    QObject::connect(server.get(), &QLocalServer::newConnection, server.get(), [this] {
        while (QLocalSocket* socket = _server->nextPendingConnection()) {
            // A flood of connections costs a few sockets, never more.
            if (_connections >= MAX_CONNECTIONS) {
                socket->abort();
                socket->deleteLater();
                continue;
            }
            _serve(socket);
        }
    });
    _server = std::move(server);
    return true;
}

void ActivationServer::set_handler(Handler handler) { _handler = std::move(handler); }

void ActivationServer::close() {
    // The connections are the server's children and go with it.
    if (_server) _server->close();
    _server.reset();
    _connections = 0;
}

void ActivationServer::_serve(QLocalSocket* socket) {
    ++_connections;
    // Counted once however the connection ends; the server's own end (close) resets the count.
    QObject::connect(socket, &QObject::destroyed, _server.get(), [this] { --_connections; });
    const auto drop = [socket] {
        socket->abort();
        socket->deleteLater();
    };
    QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    // A client that connects and stays silent must not hold a connection for ever.
    QTimer::singleShot(_idle_ms, socket, drop);
    auto answered = std::make_shared<bool>(false);
    QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket, drop, answered] {
        if (socket->state() != QLocalSocket::ConnectedState || *answered) {
            socket->readAll();  // anything after the one request is not read
            return;
        }
        if (!socket->canReadLine()) {
            if (socket->bytesAvailable() >= qint64(instance::MAX_REQUEST)) drop();
            return;
        }
        QByteArray line = socket->readLine(qint64(instance::MAX_REQUEST) + 1);
        if (!line.endsWith('\n')) {  // longer than any request
            drop();
            return;
        }
        line.chop(1);
        *answered = true;
        const instance::ParsedRequest request =
            instance::parse_request(std::string_view(line.constData(), static_cast<size_t>(line.size())));
        QByteArray answer;
        if (!request.command) {
            answer = "error " + QByteArray::fromStdString(request.error) + '\n';
        } else {
            // The handler may run a nested event loop (a message box); the socket may be gone after.
            QPointer<QLocalSocket> alive(socket);
            const instance::Answer result = _handler ? _handler(*request.command) : instance::Answer{};
            if (!alive) return;
            answer = QByteArray::fromStdString(instance::encode_answer(result));
        }
        socket->write(answer);
        socket->disconnectFromServer();
    });
}

bool ask_running_instance(const QString& name, int timeout_ms) {
    QDeadlineTimer deadline(timeout_ms);
    while (!deadline.hasExpired()) {
        const instance::Reply reply =
            instance::send_request(name.toStdString(), {instance::CommandWord::show, {}}, 2000);
        if (reply.state != instance::Reply::State::no_instance) return reply.state == instance::Reply::State::answered;
        QThread::msleep(100);
    }
    return false;
}

}  // namespace lumetta::platform
