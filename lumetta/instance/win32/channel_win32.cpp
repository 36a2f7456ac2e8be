#include "instance/channel.h"

#include <QLocalSocket>

#include <windows.h>
#include <sddl.h>

#include <string>
#include <vector>

namespace lumetta::instance {

QString user_scope() {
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
    return QString::fromStdWString(key);
}

// Pipe names are seen by every session, so the name carries the session too.
QString channel_name() {
    const QString key = user_scope();
    if (key.isEmpty()) return {};
    DWORD session = 0;
    ProcessIdToSessionId(GetCurrentProcessId(), &session);
    return QStringLiteral("Lumetta.%1.%2").arg(key, QString::number(session));
}

void let_server_come_forward(QLocalSocket& socket) {
    ULONG pid = 0;
    const auto pipe = reinterpret_cast<HANDLE>(socket.socketDescriptor());
    if (pipe && pipe != INVALID_HANDLE_VALUE && GetNamedPipeServerProcessId(pipe, &pid))
        AllowSetForegroundWindow(pid);
    else
        AllowSetForegroundWindow(ASFW_ANY);
}

}  // namespace lumetta::instance
