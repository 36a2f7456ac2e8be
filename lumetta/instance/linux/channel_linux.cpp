#include "instance/channel.h"

#include <QFile>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace lumetta::instance {

QString user_scope() {
    if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg) {
        struct stat st{};
        if (stat(xdg, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid()) return QFile::decodeName(xdg);
    }
    const std::string dir = "/tmp/lumetta-" + std::to_string(getuid());
    mkdir(dir.c_str(), 0700);
    struct stat st{};
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 077) != 0)
        return {};
    return QFile::decodeName(dir.c_str());
}

// The socket sits beside the lock, in the folder only this user can enter.
QString channel_name() {
    const QString dir = user_scope();
    return dir.isEmpty() ? QString() : dir + QStringLiteral("/lumetta.sock");
}

// Any X client may raise its own windows.
void let_server_come_forward(QLocalSocket&) {}

}  // namespace lumetta::instance
