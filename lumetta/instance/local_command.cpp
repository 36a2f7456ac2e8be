#include "instance/local_command.h"

#include <QStringDecoder>

#include <array>
#include <utility>

namespace lumetta::instance {

namespace {

struct WordInfo {
    CommandWord word;
    const char* wire;    // on the socket
    const char* option;  // on the command line; nullptr when there is none
    bool takes_value;
};

constexpr std::array<WordInfo, 7> WORDS{{
    {CommandWord::show, "show", nullptr, false},
    {CommandWord::trigger, "trigger", "--trigger", true},
    {CommandWord::scene, "scene", "--scene", true},
    {CommandWord::toggle_window, "toggle-window", "--toggle-window", false},
    {CommandWord::toggle_detection, "toggle-detection", "--toggle-detection", false},
    {CommandWord::stop_all, "stop-all", "--stop-all", false},
    {CommandWord::status, "status", "--status", false},
}};

const WordInfo& info(CommandWord word) {
    for (const WordInfo& w : WORDS)
        if (w.word == word) return w;
    return WORDS.front();
}

// Why a value cannot travel, or an empty string.
QString value_problem(const QString& value) {
    if (value.trimmed().isEmpty()) return QStringLiteral("空白的值");
    for (QChar c : value)
        if (c.category() == QChar::Other_Control) return QStringLiteral("值含有控制字元");
    return {};
}

}  // namespace

QByteArray encode_request(const LocalCommand& command) {
    const WordInfo& w = info(command.word);
    QByteArray line(w.wire);
    if (w.takes_value) line += ' ' + command.value.toUtf8();
    return line + '\n';
}

ParsedRequest parse_request(QByteArrayView line) {
    if (line.endsWith('\r')) line.chop(1);
    if (line.size() >= MAX_REQUEST) return {std::nullopt, QStringLiteral("too long")};
    QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decode(line);
    if (decode.hasError()) return {std::nullopt, QStringLiteral("not UTF-8")};
    const qsizetype space = text.indexOf(u' ');
    const QString word = space < 0 ? text : text.left(space);
    for (const WordInfo& w : WORDS) {
        if (word != QLatin1String(w.wire)) continue;
        if (!w.takes_value) {
            if (space >= 0) return {std::nullopt, QStringLiteral("unexpected value")};
            return {LocalCommand{w.word, {}}, {}};
        }
        const QString value = space < 0 ? QString() : text.mid(space + 1);
        if (!value_problem(value).isEmpty()) return {std::nullopt, QStringLiteral("bad value")};
        return {LocalCommand{w.word, value}, {}};
    }
    return {std::nullopt, QStringLiteral("unknown command")};
}

CommandLine parse_command_line(const QStringList& arguments) {
    CommandLine result;
    const auto fail = [&result](QString error) {
        result = CommandLine{CommandLine::Action::usage_error, {}, std::move(error)};
        return result;
    };
    bool have_command = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& arg = arguments[i];
        if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) return {CommandLine::Action::help, {}, {}};
        if (arg == QLatin1String("--version")) return {CommandLine::Action::version, {}, {}};
        if (!arg.startsWith(QLatin1String("--"))) continue;  // the toolkit's, for a plain start
        // --trigger=BTN1 reads as --trigger BTN1.
        const qsizetype equals = arg.indexOf(u'=');
        const QString option = equals < 0 ? arg : arg.left(equals);
        const WordInfo* found = nullptr;
        for (const WordInfo& w : WORDS)
            if (w.option && option == QLatin1String(w.option)) found = &w;
        if (!found) return fail(QStringLiteral("不認得的選項：%1").arg(option));
        if (have_command) return fail(QStringLiteral("一次只能下一個指令"));
        LocalCommand command{found->word, {}};
        if (found->takes_value) {
            if (equals >= 0) command.value = arg.mid(equals + 1);
            else if (i + 1 < arguments.size() && !arguments[i + 1].startsWith(QLatin1String("--")))
                command.value = arguments[++i];
            else return fail(QStringLiteral("%1 需要一個值").arg(option));
            if (const QString problem = value_problem(command.value); !problem.isEmpty())
                return fail(QStringLiteral("%1：%2").arg(option, problem));
            if (encode_request(command).size() > MAX_REQUEST) return fail(QStringLiteral("%1：值太長").arg(option));
        } else if (equals >= 0) {
            return fail(QStringLiteral("%1 不接受值").arg(option));
        }
        result = CommandLine{CommandLine::Action::send, command, {}};
        have_command = true;
    }
    return result;
}

QString usage_text() {
    return QStringLiteral(
        "用法：lumetta [指令]\n"
        "沒有指令時啟動 Lumetta；已在執行時把它的主視窗帶到前面。\n"
        "指令交給正在執行的 Lumetta：\n"
        "  --trigger <ID 或代碼>  觸發音效卡或流程（ID），或目前場景中擴充按鈕代碼相符的音效卡\n"
        "  --scene <場景 ID>      切換場景\n"
        "  --toggle-window        顯示或隱藏主視窗\n"
        "  --toggle-detection     暫停或恢復按鍵偵測\n"
        "  --stop-all             停止所有音效、流程並清除舞台\n"
        "  --status               印出目前狀態（JSON，一行）\n"
        "  --help                 顯示這段說明\n"
        "  --version              顯示版本\n"
        "Lumetta 沒有執行時，指令以代碼 1 結束；用法錯誤以代碼 2 結束。\n");
}

QString version_text() { return QStringLiteral("Lumetta " LUMETTA_VERSION "\n"); }

}  // namespace lumetta::instance
