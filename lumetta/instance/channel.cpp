#include "instance/channel.h"

#include <QDeadlineTimer>
#include <QLocalSocket>

#include <cstdio>

namespace lumetta::instance {

namespace {

constexpr int COMMAND_TIMEOUT_MS = 5000;

void print(std::FILE* stream, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
}

}  // namespace

Reply send_request(const QString& name, const LocalCommand& command, int timeout_ms) {
    Reply reply;
    if (name.isEmpty()) return reply;
    const QDeadlineTimer deadline(timeout_ms);
    QLocalSocket socket;
    socket.connectToServer(name);
    // A missing or stale socket fails at once; only a live server can keep this waiting.
    if (!socket.waitForConnected(static_cast<int>(deadline.remainingTime()))) return reply;
    let_server_come_forward(socket);
    reply.state = Reply::State::no_answer;
    socket.write(encode_request(command));
    QByteArray answer;
    while (!deadline.hasExpired()) {
        if (socket.canReadLine()) break;
        if (socket.bytesAvailable() > MAX_ANSWER) return reply;
        if (socket.state() != QLocalSocket::ConnectedState && socket.bytesAvailable() == 0) return reply;
        socket.waitForReadyRead(static_cast<int>(deadline.remainingTime()));
    }
    if (!socket.canReadLine()) return reply;
    answer = socket.readLine(MAX_ANSWER + 1);
    socket.disconnectFromServer();
    if (!answer.endsWith('\n')) return reply;
    answer.chop(1);
    if (answer == "ok" || answer.startsWith("ok ")) {
        reply.state = Reply::State::answered;
        reply.text = answer.mid(3);
    } else if (answer.startsWith("error")) {
        reply.state = Reply::State::refused;
        reply.text = answer.mid(6);
    }
    return reply;
}

int run_command_line(const CommandLine& line) {
    switch (line.action) {
    case CommandLine::Action::start:
        return 0;
    case CommandLine::Action::help:
        print(stdout, usage_text());
        return 0;
    case CommandLine::Action::version:
        print(stdout, version_text());
        return 0;
    case CommandLine::Action::usage_error:
        print(stderr, line.error + u'\n' + usage_text());
        return 2;
    case CommandLine::Action::send:
        break;
    }
    const Reply reply = send_request(channel_name(), line.command, COMMAND_TIMEOUT_MS);
    switch (reply.state) {
    case Reply::State::answered:
        if (line.command.word == CommandWord::status) print(stdout, QString::fromUtf8(reply.text) + u'\n');
        return 0;
    case Reply::State::refused:
        print(stderr, QStringLiteral("Lumetta 拒絕了這個指令：%1\n").arg(QString::fromUtf8(reply.text)));
        return 1;
    case Reply::State::no_answer:
        print(stderr, QStringLiteral("Lumetta 沒有回應\n"));
        return 1;
    case Reply::State::no_instance:
        break;
    }
    print(stderr, QStringLiteral("Lumetta 未在執行\n"));
    return 1;
}

}  // namespace lumetta::instance
