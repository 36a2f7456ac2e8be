/*
 * Decides by a file lock whether this process is the user's one running instance, without waiting
 * for a holder to let go. When no lock can be made, the attempt goes back in its initial state.
 */
#include "platform/shared/instance_lock_os.h"

#include "instance/channel.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace lumetta::platform::instance_os {

namespace {

// Owns the descriptor: the lock lasts as long as this object.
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

}  // namespace

LockAttempt take_lock() {
    LockAttempt attempt;
    const instance::UserScope scope = instance::choose_user_scope();
    // Said where it can be seen: a program that may run twice, or not at all when asked.
    if (!scope.warning.empty()) std::fprintf(stderr, "Lumetta：%s\n", scope.warning.c_str());
    const std::string dir = scope.dir;
    if (dir.empty()) return attempt;
    const int fd = ::open((dir + "/lumetta.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return attempt;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved first, since close may change errno.
        const int err = errno;
        ::close(fd);
        // Only EWOULDBLOCK shows that someone else holds the lock.
        if (err != EWOULDBLOCK) return attempt;
        attempt.state = LockState::taken;
    } else {
        attempt.state = LockState::held;
        attempt.lock = std::make_unique<FlockHold>(fd);
    }
    // Filled in whether the lock is held or taken.
    attempt.server_name = QFile::decodeName(instance::channel_name().c_str());
    return attempt;
}

}  // namespace lumetta::platform::instance_os
