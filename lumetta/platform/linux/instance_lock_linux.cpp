#include "platform/instance_lock.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumetta::platform {

struct InstanceLock::Impl {
    int fd = -1;
    std::string socket_path;
    QLocalServer* server = nullptr;
    std::function<void()> handler;
};

namespace {

// A folder only this user can enter: the session's runtime folder, else one in /tmp.
std::string runtime_dir() {
    if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg) {
        struct stat st{};
        if (stat(xdg, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid()) return xdg;
    }
    std::string dir = "/tmp/lumetta-" + std::to_string(getuid());
    mkdir(dir.c_str(), 0700);
    struct stat st{};
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() ||
        (st.st_mode & 077) != 0)
        return {};
    return dir;
}

// Ask the running instance to show its window. It may still be starting, so try for a while.
void ask_first_instance(const std::string& socket_path) {
    QDeadlineTimer deadline(3000);
    while (!deadline.hasExpired()) {
        QLocalSocket socket;
        socket.connectToServer(QString::fromStdString(socket_path));
        if (socket.waitForConnected(500)) {
            socket.write("show\n");
            socket.waitForBytesWritten(1000);
            socket.waitForReadyRead(1000);
            socket.disconnectFromServer();
            return;
        }
        QThread::msleep(100);
    }
}

}  // namespace

std::unique_ptr<InstanceLock> InstanceLock::acquire() {
    auto impl = std::make_unique<Impl>();
    const std::string dir = runtime_dir();
    if (dir.empty()) return std::make_unique<InstanceLock>(std::move(impl));
    const std::string lock_path = dir + "/lumetta.lock";
    impl->socket_path = dir + "/lumetta.sock";
    int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return std::make_unique<InstanceLock>(std::move(impl));
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::close(fd);
        if (err == EWOULDBLOCK) {
            ask_first_instance(impl->socket_path);
            return nullptr;
        }
        impl->socket_path.clear();
        return std::make_unique<InstanceLock>(std::move(impl));
    }
    impl->fd = fd;
    return std::make_unique<InstanceLock>(std::move(impl));
}

InstanceLock::InstanceLock(std::unique_ptr<Impl> impl) : _impl(std::move(impl)) {}

InstanceLock::~InstanceLock() { release(); }

bool InstanceLock::held() const { return _impl->fd >= 0; }

void InstanceLock::on_activation_request(std::function<void()> handler) {
    _impl->handler = std::move(handler);
    if (_impl->server || _impl->fd < 0 || _impl->socket_path.empty()) return;
    auto* server = new QLocalServer(QCoreApplication::instance());
    server->setSocketOptions(QLocalServer::UserAccessOption);
    const QString name = QString::fromStdString(_impl->socket_path);
    QLocalServer::removeServer(name);  // a stale socket of a crashed run; we hold the lock
    if (!server->listen(name)) {
        delete server;
        return;
    }
    _impl->server = server;
    Impl* impl = _impl.get();
    QObject::connect(server, &QLocalServer::newConnection, server, [server, impl] {
        while (QLocalSocket* socket = server->nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket, impl] {
                if (!socket->canReadLine()) {
                    if (socket->bytesAvailable() > 64) socket->abort();
                    return;
                }
                const QByteArray line = socket->readLine(64).trimmed();
                if (line == "show" && impl->handler) impl->handler();
                socket->write("ok\n");
                socket->disconnectFromServer();
            });
        }
    });
}

void InstanceLock::release() {
    if (_impl->server) {
        _impl->server->close();
        delete _impl->server;
        _impl->server = nullptr;
    }
    if (_impl->fd >= 0) {
        flock(_impl->fd, LOCK_UN);
        ::close(_impl->fd);
        _impl->fd = -1;
    }
}

}  // namespace lumetta::platform
