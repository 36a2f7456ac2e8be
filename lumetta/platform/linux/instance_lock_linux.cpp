#include "platform/shared/instance_lock_os.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumetta::platform::instance_os {

namespace {

class FlockHold : public HeldLock {
public:
    explicit FlockHold(int fd) : _fd(fd) {}
    ~FlockHold() override {
        flock(_fd, LOCK_UN);
        ::close(_fd);
    }

private:
    int _fd;
};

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

}  // namespace

LockAttempt take_lock() {
    LockAttempt attempt;
    const std::string dir = runtime_dir();
    if (dir.empty()) return attempt;
    const int fd = ::open((dir + "/lumetta.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return attempt;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::close(fd);
        if (err != EWOULDBLOCK) return attempt;
        attempt.state = LockState::taken;
    } else {
        attempt.state = LockState::held;
        attempt.lock = std::make_unique<FlockHold>(fd);
    }
    // The socket sits beside the lock, in the folder only this user can enter.
    attempt.server_name = QString::fromStdString(dir + "/lumetta.sock");
    return attempt;
}

// Any X client may raise its own windows.
void let_server_come_forward(QLocalSocket&) {}

}  // namespace lumetta::platform::instance_os
