// The command line of `lumetta`: what becomes a request, a usage error or a plain start.
#include "instance/local_command.h"

#include <QtTest>

using lumetta::instance::CommandLine;
using lumetta::instance::CommandWord;
using lumetta::instance::LocalCommand;
using lumetta::instance::parse_command_line;
using lumetta::instance::parse_request;

// Registers the enums as meta types, since the data columns pass their values through Qt's type
// system.
Q_DECLARE_METATYPE(CommandLine::Action)
Q_DECLARE_METATYPE(CommandWord)

class TestLocalCommand : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // In rows whose action is not send, show and the empty value are mere fillers: command_lines()
    // returns before it compares them.
    void command_lines_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<CommandLine::Action>("action");
        QTest::addColumn<CommandWord>("word");
        QTest::addColumn<QString>("value");
        using A = CommandLine::Action;
        using W = CommandWord;
        QTest::newRow("nothing starts") << QStringList{} << A::start << W::show << "";
        // Options meant for Qt must lead to a normal start and not to a usage error, unlike the
        // misspelt "--trigge" below.
        QTest::newRow("toolkit options start") << QStringList{"-platform", "offscreen"} << A::start << W::show << "";
        QTest::newRow("trigger") << QStringList{"--trigger", "BTN1"} << A::send << W::trigger << "BTN1";
        QTest::newRow("trigger=") << QStringList{"--trigger=紅 色"} << A::send << W::trigger << "紅 色";
        QTest::newRow("scene") << QStringList{"--scene", "s2"} << A::send << W::scene << "s2";
        QTest::newRow("toggle-window") << QStringList{"--toggle-window"} << A::send << W::toggle_window << "";
        QTest::newRow("toggle-detection") << QStringList{"--toggle-detection"} << A::send << W::toggle_detection << "";
        QTest::newRow("stop-all") << QStringList{"--stop-all"} << A::send << W::stop_all << "";
        QTest::newRow("stop one") << QStringList{"--stop", "c1"} << A::send << W::stop << "c1";
        QTest::newRow("status") << QStringList{"--status"} << A::send << W::status << "";
        // The error wins even though a valid --help follows it.
        QTest::newRow("unknown option before help")
            << QStringList{"--bogus", "--help"} << A::usage_error << W::show << "";
        QTest::newRow("-h") << QStringList{"-h"} << A::help << W::show << "";
        QTest::newRow("version") << QStringList{"--version"} << A::version << W::show << "";
        QTest::newRow("unknown option") << QStringList{"--trigge", "x"} << A::usage_error << W::show << "";
        QTest::newRow("missing value") << QStringList{"--trigger"} << A::usage_error << W::show << "";
        // An option in the place of a value counts as a missing value, so "--status" does not
        // become the name of a scene.
        QTest::newRow("option for a value") << QStringList{"--scene", "--status"} << A::usage_error << W::show << "";
        QTest::newRow("empty value") << QStringList{"--trigger="} << A::usage_error << W::show << "";
        QTest::newRow("blank value") << QStringList{"--trigger", "  "} << A::usage_error << W::show << "";
        // A request ends at its line feed, so this value would otherwise reach the socket as two
        // lines, the second being "show".
        QTest::newRow("line feed in value") << QStringList{"--trigger", "a\nshow"} << A::usage_error << W::show << "";
        QTest::newRow("value too long") << QStringList{"--trigger", QString(5000, u'x')} << A::usage_error << W::show
                                        << "";
        QTest::newRow("value to a bare option") << QStringList{"--status=1"} << A::usage_error << W::show << "";
        QTest::newRow("two commands") << QStringList{"--stop-all", "--status"} << A::usage_error << W::show << "";
    }
    void invalid_utf8_from_the_shell_is_a_usage_error() {
        // In order: a byte that UTF-8 does not use, an overlong NUL, a surrogate, and a three-byte
        // character that lacks its last byte.
        for (const char* bytes : {"\xff", "\xc0\x80", "\xed\xa0\x80", "a\xe4\xb8"}) {
            const CommandLine line = parse_command_line({"--trigger", bytes});
            QCOMPARE(line.action, CommandLine::Action::usage_error);
            // The same bytes must be refused on the socket too, where a client other than this
            // command line may send them.
            QVERIFY(!parse_request(std::string("trigger ") + bytes).command);
        }
        // Well-formed text of every length passes.
        QVERIFY(parse_request("trigger \xe7\xb4\x85\xf0\x9f\x94\xb4").command);
    }

    // Checks the parsed action, then sends a command through encode_request and parse_request to
    // prove that both ends agree on the wire format.
    void command_lines() {
        QFETCH(QStringList, arguments);
        QFETCH(CommandLine::Action, action);
        QFETCH(CommandWord, word);
        QFETCH(QString, value);
        std::vector<std::string> utf8;
        for (const QString& a : arguments) utf8.push_back(a.toStdString());
        const CommandLine line = parse_command_line(utf8);
        QCOMPARE(line.action, action);
        // A usage error must carry a message to show; its wording is left open.
        if (action == CommandLine::Action::usage_error) QVERIFY(!line.error.empty());
        if (action != CommandLine::Action::send) return;
        QVERIFY(line.command == (LocalCommand{word, value.toStdString()}));
        // What the command line makes, the socket reads back unchanged.
        std::string wire = lumetta::instance::encode_request(line.command);
        QVERIFY(wire.ends_with('\n'));
        // parse_request takes the line without its end, so "trigger BTN1\n" is handed over as
        // "trigger BTN1".
        wire.pop_back();
        QVERIFY(parse_request(wire).command == std::optional(line.command));
    }
};

QTEST_GUILESS_MAIN(TestLocalCommand)
#include "test_local_command.moc"
