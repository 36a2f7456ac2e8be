#pragma once
// What each OS gives the single-instance lock: the lock itself (flock on Linux, a named mutex
// on Windows) beside the per-user socket name of instance/channel.h. The asking and the
// serving are the same everywhere (shared/instance_lock.cpp).
#include <QString>
#include <memory>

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

}  // namespace lumetta::platform::instance_os
