/*
 * Turns a parsed command line into output and an exit code. Actions that need no running instance
 * are settled on the spot; a send goes through send_request, and the state of the Reply picks the
 * stream, the text and the code. read_answer makes that Reply from the line received.
 */
#include "instance/channel.h"

#include <algorithm>
#include <cstdio>

namespace lumetta::instance {

namespace {

constexpr int COMMAND_TIMEOUT_MS = 5000;

void print(std::FILE* stream, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

}  // namespace

// The word must stand alone or be followed by a space, so "okay" stays no_answer. after drops the
// word and one space: "ok {}" gives "{}". For a bare "ok" the offset 3 is cut to the length 2,
// which gives an empty text where substr(3) would throw.
Reply read_answer(std::string_view line) {
    Reply reply{Reply::State::no_answer, {}};
    const auto after = [line](std::string_view word) {
        return std::string(line.substr(std::min(line.size(), word.size() + 1)));
    };
    if (line == "ok" || line.starts_with("ok "))
        reply = {Reply::State::answered, after("ok")};
    else if (line == "no-effect" || line.starts_with("no-effect "))
        reply = {Reply::State::no_effect, after("no-effect")};
    else if (line == "error" || line.starts_with("error "))
        reply = {Reply::State::refused, after("error")};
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
            print(stderr, line.error + '\n' + usage_text());
            return 2;
        case CommandLine::Action::send:
            break;
    }
    const Reply reply = send_request(channel_name(), line.command, COMMAND_TIMEOUT_MS);
    switch (reply.state) {
        case Reply::State::answered:
            // The other commands succeed silently, and a script sees just the code 0.
            if (line.command.word == CommandWord::status) print(stdout, reply.text + '\n');
            return 0;
        case Reply::State::no_effect:
            print(stderr, reply.text + '\n');
            return 3;
        case Reply::State::refused:
            print(stderr, "Lumetta 拒絕了這個指令：" + reply.text + '\n');
            return 1;
        case Reply::State::no_answer:
            print(stderr, "Lumetta 沒有回應\n");
            return 1;
        case Reply::State::no_instance:
            break;
    }
    print(stderr, "Lumetta 未在執行\n");
    return 1;
}

}  // namespace lumetta::instance
