#pragma once
// This user's single-instance socket: its name, and the client side that later starts and
// command-line calls use. The server side is the platform layer's ActivationServer.
#include "instance/local_command.h"

#include <string>

namespace lumetta::instance {

// Linux: the folder only this user can enter that holds the lock and the socket (the
// session's runtime folder, else /tmp/lumetta-UID made 0700, else a folder in the user's
// cache folder; each only when it is a folder, not a link, owned by the user and 0700). Windows: the user's SID, else
// the user's name. UTF-8; empty when there is none.
std::string user_scope();

// Linux: the folder of user_scope, and when the usual one could not be used, what went
// wrong and where the program went instead, for a warning.
struct UserScope {
    std::string dir;
    std::string warning;
};
UserScope choose_user_scope();

// The socket's name for this user (and, on Windows, this session); empty when there is none.
std::string channel_name();

struct Reply {
    enum class State { answered, no_effect, refused, no_instance, no_answer };
    State state = State::no_instance;
    std::string text;  // after "ok ", "no-effect " or "error "
};

// One request: connects once (no waiting for an instance that is not there), sends, and
// waits at most timeout_ms in all for the answer line. On Windows it asks a running
// instance to come forward on the user's behalf (only the program the user just started may
// take the foreground).
Reply send_request(const std::string& name, const LocalCommand& command, int timeout_ms);

// Sorts an answer line (LF removed) into the reply.
Reply read_answer(std::string_view line);

// Carries out a parsed command line other than a plain start: prints help, the version, the
// usage or the answer, and gives the exit code (0 done, 1 no instance or no answer, 2 usage,
// 3 carried out without effect, the reason on stderr).
int run_command_line(const CommandLine& line);

}  // namespace lumetta::instance
