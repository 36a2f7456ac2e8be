#include "platform/shared/instance_lock_os.h"

#include <QLocalSocket>

#include <windows.h>
#include <sddl.h>

#include <string>
#include <vector>

namespace lumetta::platform::instance_os {

namespace {

class MutexHold : public HeldLock {
public:
    explicit MutexHold(HANDLE mutex) : _mutex(mutex) {}
    ~MutexHold() override { CloseHandle(_mutex); }

private:
    HANDLE _mutex;
};

// The user's SID, or failing that the user's name; empty when neither is known.
std::wstring user_key() {
    std::wstring key;
    HANDLE token = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        DWORD size = 0;
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        std::vector<unsigned char> buffer(size);
        LPWSTR text = nullptr;
        if (size && GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
            ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
            key = text;
            LocalFree(text);
        }
        CloseHandle(token);
    }
    if (key.empty()) {
        wchar_t name[257] = {};
        DWORD length = 257;
        if (GetUserNameW(name, &length) && length > 1) key.assign(name, length - 1);
    }
    return key;
}

}  // namespace

LockAttempt take_lock() {
    LockAttempt attempt;
    const std::wstring key = user_key();
    // Local\ is this session's; the key makes it this user's too (another account started
    // with "run as" shares the session).
    std::wstring mutex_name = L"Local\\Lumetta.SingleInstance";
    if (!key.empty()) mutex_name += L"." + key;
    HANDLE mutex = CreateMutexW(nullptr, TRUE, mutex_name.c_str());
    if (!mutex) return attempt;
    const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
    // Pipe names are seen by every session, so the server's name carries the session too.
    DWORD session = 0;
    ProcessIdToSessionId(GetCurrentProcessId(), &session);
    if (!key.empty())
        attempt.server_name =
            QStringLiteral("Lumetta.%1.%2").arg(QString::fromStdWString(key), QString::number(session));
    if (existed) {
        CloseHandle(mutex);
        attempt.state = LockState::taken;
    } else {
        attempt.state = LockState::held;
        attempt.lock = std::make_unique<MutexHold>(mutex);
    }
    return attempt;
}

void let_server_come_forward(QLocalSocket& socket) {
    ULONG pid = 0;
    const auto pipe = reinterpret_cast<HANDLE>(socket.socketDescriptor());
    if (pipe && pipe != INVALID_HANDLE_VALUE && GetNamedPipeServerProcessId(pipe, &pid))
        AllowSetForegroundWindow(pid);
    else
        AllowSetForegroundWindow(ASFW_ANY);
}

}  // namespace lumetta::platform::instance_os
