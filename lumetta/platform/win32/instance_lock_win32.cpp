#include "platform/shared/instance_lock_os.h"

#include "instance/channel.h"

#include <windows.h>

#include <string>

namespace lumetta::platform::instance_os {

namespace {

class MutexHold : public HeldLock {
public:
    explicit MutexHold(HANDLE mutex) : _mutex(mutex) {}
    ~MutexHold() override { CloseHandle(_mutex); }

private:
    HANDLE _mutex;
};

}  // namespace

LockAttempt take_lock() {
    LockAttempt attempt;
    const std::wstring key = QString::fromStdString(instance::user_scope()).toStdWString();
    // Local\ is this session's; the key makes it this user's too (another account started
    // with "run as" shares the session).
    std::wstring mutex_name = L"Local\\Lumetta.SingleInstance";
    if (!key.empty()) mutex_name += L"." + key;
    HANDLE mutex = CreateMutexW(nullptr, TRUE, mutex_name.c_str());
    if (!mutex) return attempt;
    const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
    attempt.server_name = QString::fromStdString(instance::channel_name());
    if (existed) {
        CloseHandle(mutex);
        attempt.state = LockState::taken;
    } else {
        attempt.state = LockState::held;
        attempt.lock = std::make_unique<MutexHold>(mutex);
    }
    return attempt;
}

}  // namespace lumetta::platform::instance_os
