/*
 * Translates commands between three forms: program arguments, LocalCommand and the line on the
 * socket. parse_command_line builds a command from arguments, encode_request writes it as a line,
 * and parse_request reads such a line back; the WORDS table drives all three, so the spellings
 * stay in one place. Both parsers put values through text_problem and blank, and both hold to
 * MAX_REQUEST, so a command accepted from the arguments is also accepted as a request.
 */
#include "instance/local_command.h"

#include <array>
#include <utility>

namespace lumetta::instance {

namespace {

struct WordInfo {
    CommandWord word;
    std::string_view wire;    // on the socket
    std::string_view option;  // on the command line; empty when there is none
    bool takes_value;
};

// A command needs a row here to be encoded or recognised. The first row is also what info falls
// back to for a word it can't find. show has no option, so parse_command_line can't produce it.
constexpr std::array<WordInfo, 8> WORDS{{
    {CommandWord::show, "show", "", false},
    {CommandWord::trigger, "trigger", "--trigger", true},
    {CommandWord::scene, "scene", "--scene", true},
    {CommandWord::toggle_window, "toggle-window", "--toggle-window", false},
    {CommandWord::toggle_detection, "toggle-detection", "--toggle-detection", false},
    {CommandWord::stop_all, "stop-all", "--stop-all", false},
    {CommandWord::stop, "stop", "--stop", true},
    {CommandWord::status, "status", "--status", false},
}};

const WordInfo& info(CommandWord word) {
    for (const WordInfo& w : WORDS)
        if (w.word == word) return w;
    return WORDS.front();
}

// Reads one code point of well-formed UTF-8 (no overlong forms, surrogates or values past
// U+10FFFF); -1 when there is none at text[at].
long next_code_point(std::string_view text, std::size_t& at) {
    // The caller must pass at < text.size(), since the lead byte is read unchecked. On failure at
    // stays where it was. Example: E4 B8 AD starts with cp = 4, becomes 0x138 after B8 and 0x4E2D
    // after AD, and at moves on by 3.
    const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    int extra = 0;
    long cp = 0, least = 0;
    if (lead < 0x80) {
        ++at;
        return lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        extra = 1, cp = lead & 0x1F, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        extra = 2, cp = lead & 0x0F, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        extra = 3, cp = lead & 0x07, least = 0x10000;
    } else {
        return -1;
    }
    // at + extra is the index of the last byte needed, so a sequence cut off by the end of the
    // text is refused before anything past it is read.
    if (at + static_cast<std::size_t>(extra) >= text.size()) return -1;
    for (int i = 1; i <= extra; ++i) {
        const unsigned char c = byte(at + static_cast<std::size_t>(i));
        if ((c & 0xC0) != 0x80) return -1;
        cp = (cp << 6) | (c & 0x3F);
    }
    // The lead byte alone doesn't rule these out: E0 9F BF decodes to 0x7FF, below the 0x800 that
    // three bytes must reach, ED A0 80 to the surrogate 0xD800, and F4 90 80 80 to 0x110000.
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
    at += static_cast<std::size_t>(extra) + 1;
    return cp;
}

enum class TextProblem { none, not_utf8, control };

// The control characters (C0, DEL, C1) end lines or hide text; none belongs in an id or a code.
TextProblem text_problem(std::string_view text) {
    // Each good code point moves at forward by at least one byte, so the loop ends. The first
    // problem met decides the result, whatever follows it.
    for (std::size_t at = 0; at < text.size();) {
        const long cp = next_code_point(text, at);
        if (cp < 0) return TextProblem::not_utf8;
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return TextProblem::control;
    }
    return TextProblem::none;
}

// An empty text counts as blank too.
bool blank(std::string_view text) { return text.find_first_not_of(' ') == std::string_view::npos; }

}  // namespace

// The value goes in unchecked, so the caller must have ruled out an LF, which would end the line
// early. The space is written even before an empty value, and parse_request then answers "bad
// value".
std::string encode_request(const LocalCommand& command) {
    const WordInfo& w = info(command.word);
    std::string line(w.wire);
    if (w.takes_value) line += ' ' + command.value;
    return line + '\n';
}

// The text must hold no LF, because the client cuts the answer at the first one.
std::string encode_answer(const Answer& answer) {
    std::string line = answer.effect ? "ok" : "no-effect";
    if (!answer.text.empty()) line += ' ' + answer.text;
    return line + '\n';
}

ParsedRequest parse_request(std::string_view line) {
    // The CR goes first, so it neither counts towards the length nor shows up as a control
    // character.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // MAX_REQUEST includes the LF that is already gone here, hence >=: 4095 bytes still pass, 4096
    // don't.
    if (line.size() >= MAX_REQUEST) return {std::nullopt, "too long"};
    const TextProblem problem = text_problem(line);
    if (problem == TextProblem::not_utf8) return {std::nullopt, "not UTF-8"};
    const std::size_t space = line.find(' ');
    const std::string_view word = line.substr(0, space);
    for (const WordInfo& w : WORDS) {
        if (word != w.wire) continue;
        // Only the first space separates, so a value may hold spaces: "scene main hall" gives
        // "main hall".
        const std::string_view value = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
        if (!w.takes_value) {
            // Even a lone trailing space is refused: "status " is not "status".
            if (space != std::string_view::npos) return {std::nullopt, "unexpected value"};
            return {LocalCommand{w.word, {}}, {}};
        }
        if (problem == TextProblem::control || blank(value)) return {std::nullopt, "bad value"};
        return {LocalCommand{w.word, std::string(value)}, {}};
    }
    return {std::nullopt, "unknown command"};
}

CommandLine parse_command_line(const std::vector<std::string>& arguments) {
    const auto fail = [](std::string error) {
        return CommandLine{CommandLine::Action::usage_error, {}, std::move(error)};
    };
    CommandLine result;
    bool have_command = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& arg = arguments[i];
        // Help and version win as soon as they are reached, even after a complete command, but an
        // error in an earlier argument is reported first.
        if (arg == "--help" || arg == "-h") return {CommandLine::Action::help, {}, {}};
        if (arg == "--version") return {CommandLine::Action::version, {}, {}};
        if (!arg.starts_with("--")) continue;  // the toolkit's, for a plain start
        // --trigger=BTN1 reads as --trigger BTN1.
        const std::size_t equals = arg.find('=');
        // Without an equals sign the whole argument is the option. Only the first sign splits, so
        // --trigger=a=b carries the value a=b.
        const std::string option = arg.substr(0, equals);
        const WordInfo* found = nullptr;
        for (const WordInfo& w : WORDS)
            if (!w.option.empty() && option == w.option) found = &w;
        if (!found) return fail("不認得的選項：" + option);
        if (have_command) return fail("一次只能下一個指令");
        LocalCommand command{found->word, {}};
        if (found->takes_value) {
            if (equals != std::string::npos)
                command.value = arg.substr(equals + 1);
            else if (i + 1 < arguments.size() && !arguments[i + 1].starts_with("--"))
                command.value = arguments[++i];
            else
                return fail(option + " 需要一個值");
            switch (text_problem(command.value)) {
                case TextProblem::not_utf8:
                    return fail(option + "：值不是 UTF-8 文字");
                case TextProblem::control:
                    return fail(option + "：值含有控制字元");
                case TextProblem::none:
                    break;
            }
            if (blank(command.value)) return fail(option + "：空白的值");
            // Measures the finished line, LF included, to match the limit in parse_request. For
            // trigger that leaves 4096 - 7 - 1 - 1 = 4087 bytes of value.
            if (encode_request(command).size() > MAX_REQUEST) return fail(option + "：值太長");
        } else if (equals != std::string::npos) {
            return fail(option + " 不接受值");
        }
        result = CommandLine{CommandLine::Action::send, command, {}};
        have_command = true;
    }
    return result;
}

// The exit codes named in this text are the ones run_command_line returns, so the two must change
// together.
std::string usage_text() {
    return "用法：lumetta [指令]\n"
           "沒有指令時啟動 Lumetta；已在執行時把它的主視窗帶到前面。\n"
           "指令交給正在執行的 Lumetta：\n"
           "  --trigger <ID 或代碼>  觸發音效卡或流程（ID），或目前場景中擴充按鈕代碼相符的音效卡\n"
           "  --scene <場景 ID>      切換場景\n"
           "  --toggle-window        顯示或隱藏主視窗\n"
           "  --toggle-detection     暫停或恢復按鍵偵測\n"
           "  --stop-all             停止所有音效、流程並清除舞台\n"
           "  --stop <ID>            停止該音效卡正在播放的音效（依它的淡出）\n"
           "  --status               印出目前狀態（JSON，一行）\n"
           "  --help                 顯示這段說明\n"
           "  --version              顯示版本\n"
           "Lumetta 沒有執行時，指令以代碼 1 結束；用法錯誤以代碼 2 結束；\n"
           "指令沒有效果（找不到按鈕、代碼或場景，或偵測已暫停）時以代碼 3 結束，原因印在標準錯誤。\n";
}

std::string version_text() { return "Lumetta " LUMETTA_VERSION "\nLicense " LUMETTA_LICENSE "\n"; }

}  // namespace lumetta::instance
