#pragma once
// What a later start (or a desktop shortcut running `lumetta --trigger ...`) asks the running
// instance through the single-instance socket, how it is written on the wire, and how the
// command line turns into it.
//
// The wire: one request per connection, one line of UTF-8, "word" or "word value", ending in
// LF; the answer is one line, "ok", "ok <text>" (the status JSON) or "error <reason>".
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace lumetta::instance {

enum class CommandWord { show, trigger, scene, toggle_window, toggle_detection, stop_all, status };

struct LocalCommand {
    CommandWord word = CommandWord::show;
    QString value;  // the id or code of trigger and scene; empty for the others
    bool operator==(const LocalCommand&) const = default;
};

// A request line, LF included, is at most this long: ids and codes are short, and a reader
// that waits for a line must not hold more than this per connection.
inline constexpr qsizetype MAX_REQUEST = 4096;
// Answers are the server's own, but a client still stops reading somewhere (a status of a
// very large board is far below this).
inline constexpr qsizetype MAX_ANSWER = 16 * 1024 * 1024;

QByteArray encode_request(const LocalCommand& command);

struct ParsedRequest {
    std::optional<LocalCommand> command;
    QString error;  // why a line was refused, when it was
};
// One line without its LF (a CR before it is allowed). Refuses anything not written as above:
// unknown words, invalid UTF-8, control characters, a value missing or where none belongs.
ParsedRequest parse_request(QByteArrayView line);

// The command line of the program.
struct CommandLine {
    enum class Action { start, help, version, usage_error, send };
    Action action = Action::start;
    LocalCommand command;  // for send
    QString error;         // for usage_error
};
// Arguments after the program's name. Options are ours when they begin with "--" (and -h);
// other arguments, such as the toolkit's -platform or -display, are left to a plain start.
CommandLine parse_command_line(const QStringList& arguments);

QString usage_text();
QString version_text();

}  // namespace lumetta::instance
