#pragma once
// What each OS gives the single-instance lock: the lock itself (flock on Linux, a named mutex
// on Windows) and the per-user name of the activation server. The asking and the serving are
// the same everywhere (shared/instance_lock.cpp).
#include <QString>
#include <memory>

class QLocalSocket;

namespace lumetta::platform::instance_os {

// Held while it lives.
class HeldLock {
public:
    virtual ~HeldLock() = default;
};

enum class LockState { held, taken, unavailable };

struct LockAttempt {
    LockState state = LockState::unavailable;
    std::unique_ptr<HeldLock> lock;  // when held
    QString server_name;             // this user's activation server; empty when there is none
};

LockAttempt take_lock();

// Called by a later start once connected, before it asks: Windows lets only the program the
// user just started take the foreground, so it passes that right on to the running one.
void let_server_come_forward(QLocalSocket& socket);

}  // namespace lumetta::platform::instance_os
