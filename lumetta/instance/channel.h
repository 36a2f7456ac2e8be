#pragma once
// This user's single-instance socket: its name, and the client side that later starts and
// command-line calls use. The server side is the platform layer's ActivationServer.
#include "instance/local_command.h"

#include <QString>

class QLocalSocket;

namespace lumetta::instance {

// Linux: the folder only this user can enter that holds the lock and the socket (the
// session's runtime folder, else /tmp/lumetta-UID made 0700). Windows: the user's SID, else
// the user's name. Empty when there is none.
QString user_scope();

// The socket's name for this user (and, on Windows, this session); empty when there is none.
QString channel_name();

// Called by a client once connected, before it asks: Windows lets only the program the user
// just started take the foreground, so it passes that right on to the running one.
void let_server_come_forward(QLocalSocket& socket);

struct Reply {
    enum class State { answered, refused, no_instance, no_answer };
    State state = State::no_instance;
    QByteArray text;  // after "ok " or "error "
};

// One request: connects once (no waiting for an instance that is not there), sends, and
// waits at most timeout_ms in all for the answer line.
Reply send_request(const QString& name, const LocalCommand& command, int timeout_ms);

// Carries out a parsed command line other than a plain start: prints help, the version, the
// usage or the answer, and gives the exit code (0 done, 1 no instance or no answer, 2 usage).
int run_command_line(const CommandLine& line);

}  // namespace lumetta::instance
