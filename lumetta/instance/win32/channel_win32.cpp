/*
 * Gives the Windows client its pipe name and its one exchange with the running instance.
 * user_scope identifies the user, channel_name adds the session, and send_request connects under
 * that name, hands over the foreground right, writes the request and reads one line for
 * read_answer to sort. One deadline covers the whole exchange.
 */
#include "instance/channel.h"

#include <QDeadlineTimer>
#include <QLocalSocket>
#include <QString>

#include <windows.h>
#include <sddl.h>

#include <vector>

namespace lumetta::instance {

std::string user_scope() {
    std::wstring key;
    HANDLE token = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        DWORD size = 0;
        // This first call only asks for the size. The SID returned by the second lies inside
        // buffer, which must therefore outlive the conversion to text.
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
        // On success length counts the terminating null: "ann" gives 4, and 3 characters are kept.
        if (GetUserNameW(name, &length) && length > 1) key.assign(name, length - 1);
    }
    return QString::fromStdWString(key).toStdString();
}

// Pipe names are seen by every session, so the name carries the session too.
std::string channel_name() {
    const std::string key = user_scope();
    if (key.empty()) return {};
    DWORD session = 0;
    ProcessIdToSessionId(GetCurrentProcessId(), &session);
    return "Lumetta." + key + "." + std::to_string(session);
}

namespace {

// Windows lets only the program the user just started take the foreground, so it passes that
// right on to the running one.
void let_server_come_forward(QLocalSocket& socket) {
    // Needs a connected socket, as the server's process is looked up through the pipe handle. When
    // that fails, the right is opened to any process instead.
    ULONG pid = 0;
    const auto pipe = reinterpret_cast<HANDLE>(socket.socketDescriptor());
    if (pipe && pipe != INVALID_HANDLE_VALUE && GetNamedPipeServerProcessId(pipe, &pid))
        AllowSetForegroundWindow(pid);
    else
        AllowSetForegroundWindow(ASFW_ANY);
}

}  // namespace

// The toolkit's local socket: a named pipe that the server made this user's only.
Reply send_request(const std::string& name, const LocalCommand& command, int timeout_ms) {
    Reply reply;
    if (name.empty()) return reply;
    const QDeadlineTimer deadline(timeout_ms);
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(name));
    if (!socket.waitForConnected(static_cast<int>(deadline.remainingTime()))) return reply;
    // Comes before the request is written, so the server already holds the right when it acts on
    // it.
    let_server_come_forward(socket);
    // Up to here a return means no_instance; from now on someone was reached, and every failure
    // means no_answer.
    reply.state = Reply::State::no_answer;
    const std::string request = encode_request(command);
    socket.write(request.data(), static_cast<qint64>(request.size()));
    while (!socket.canReadLine() && !deadline.hasExpired()) {
        if (socket.bytesAvailable() > static_cast<qint64>(MAX_ANSWER)) return reply;
        // A line that arrived before the server hung up is still used, since the loop looks for a
        // whole line first.
        if (socket.state() != QLocalSocket::ConnectedState && socket.bytesAvailable() == 0) return reply;
        socket.waitForReadyRead(static_cast<int>(deadline.remainingTime()));
    }
    if (!socket.canReadLine()) return reply;
    // The extra byte leaves room for the LF after MAX_ANSWER bytes of text. A longer line comes
    // back without its LF and is dropped below.
    QByteArray answer = socket.readLine(static_cast<qint64>(MAX_ANSWER) + 1);
    socket.disconnectFromServer();
    if (!answer.endsWith('\n')) return reply;
    answer.chop(1);
    return read_answer(std::string_view(answer.constData(), static_cast<size_t>(answer.size())));
}

}  // namespace lumetta::instance
