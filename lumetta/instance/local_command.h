#pragma once
// What a later start (or a desktop shortcut running `lumetta --trigger ...`) asks the running
// instance through the single-instance socket, how it is written on the wire, and how the
// command line turns into it. Plain C++ with no toolkit: the command-line client loads
// nothing else.
//
// The wire: one request per connection, one line of UTF-8, "word" or "word value", ending in
// LF; the answer is one line, "ok", "ok <text>" (the status JSON), "no-effect <reason>" (the
// command was carried out and changed nothing) or "error <reason>" (not a request).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumetta::instance {

enum class CommandWord { show, trigger, scene, toggle_window, toggle_detection, stop_all, stop, status };

struct LocalCommand {
    CommandWord word = CommandWord::show;
    std::string value;  // UTF-8: the id or code of trigger and scene; empty for the others
    bool operator==(const LocalCommand&) const = default;
};

// A request line, LF included, is at most this long: ids and codes are short, and a reader
// that waits for a line must not hold more than this per connection.
inline constexpr std::size_t MAX_REQUEST = 4096;
// Answers are the server's own, but a client still stops reading somewhere (a status of a
// very large board is far below this).
inline constexpr std::size_t MAX_ANSWER = 16 * 1024 * 1024;

std::string encode_request(const LocalCommand& command);

// What the running instance did with a request: carried it out (text: the status JSON for
// "status", else empty), or took it and found nothing to do (text: why, for the user).
struct Answer {
    bool effect = true;
    std::string text;
    bool operator==(const Answer&) const = default;
};
// The answer line, LF included.
std::string encode_answer(const Answer& answer);

struct ParsedRequest {
    std::optional<LocalCommand> command;
    std::string error;  // why a line was refused, when it was
};
// One line without its LF (a CR before it is allowed). Refuses anything not written as above:
// unknown words, invalid UTF-8, control characters, a value missing or where none belongs.
ParsedRequest parse_request(std::string_view line);

// The command line of the program.
struct CommandLine {
    enum class Action { start, help, version, usage_error, send };
    Action action = Action::start;
    LocalCommand command;  // for send
    std::string error;     // for usage_error
};
// Arguments after the program's name, in UTF-8. Options are ours when they begin with "--"
// (and -h); other arguments, such as the toolkit's -platform or -display, are left to a plain
// start.
CommandLine parse_command_line(const std::vector<std::string>& arguments);

std::string usage_text();
std::string version_text();

}  // namespace lumetta::instance
