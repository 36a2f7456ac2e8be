/*
 * Checks the hotkey text parser and the two questions asked of its result, with Qt Test data
 * tables. Qt Test runs a method once for every row its _data partner adds, and QFETCH picks the
 * values out by column name, so names and types must agree in both. One table pins the modifier
 * mask and virtual key code, or the refusal, of a text; the other parses a text and pins what
 * is_bare and takes_typing say of it.
 */
#include "show/hotkey_grammar.h"

#include <QTest>

using namespace lumetta::hotkey_grammar;

class HotkeyGrammarTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void parse_data();
    void parse();
    void bare_and_typing_data();
    void bare_and_typing();
};

void HotkeyGrammarTest::parse_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<int>("vk");

    // The values follow the order in which the columns were added. A refused row gets zeros for
    // mask and key, which parse() does not compare.
    auto ok = [](const char* name, const QString& text, int modifiers, int vk) {
        QTest::newRow(name) << text << true << modifiers << vk;
    };
    auto bad = [](const char* name, const QString& text) { QTest::newRow(name) << text << false << 0 << 0; };

    bad("empty", "");
    bad("three blanks", "   ");
    bad("ideographic blank", QString::fromUtf8("\u3000"));
    ok("lower case, spaced", "ctrl + alt + 3", MOD_CONTROL | MOD_ALT, 0x33);
    ok("Control+Shift+a", "Control+Shift+a", MOD_CONTROL | MOD_SHIFT, 0x41);
    ok("repeated modifier", "Win+Ctrl+Ctrl+1", MOD_WIN | MOD_CONTROL, 0x31);
    // 15 is 1 + 2 + 4 + 8, the four modifier bits set together.
    ok("all four modifiers", "Alt+Win+Shift+Ctrl+Z", 15, 0x5A);
    ok("picker form", "Ctrl+Alt+F10", MOD_CONTROL | MOD_ALT, 0x79);
    // Cut at the plus signs this gives "", "ctrl", "", "a", "", and the empty pieces count for
    // nothing. By the same rule "Ctrl++" further down is left with a modifier and no key, so it is
    // refused.
    ok("empty pieces dropped", "+ctrl++a+", MOD_CONTROL, 0x41);
    ok("blanks around the text", "  Shift+Space  ", MOD_SHIFT, 0x20);
    ok("ideographic blank trimmed", QString::fromUtf8("Ctrl+\u3000A"), MOD_CONTROL, 0x41);

    ok("F1", "F1", 0, 0x70);
    ok("F13 alone", "F13", 0, 0x7C);
    ok("f24", "f24", 0, 0x87);
    // Function keys follow one another from F1 at 0x70, so F19 is 0x70 + 18 = 0x82.
    ok("F19", "F19", 0, 0x82);
    bad("F25", "F25");
    bad("F0", "F0");
    // The number must be written without a leading zero, although its value would be in range.
    bad("F01", "F01");
    ok("F alone is the letter", "F", 0, 0x46);
    ok("bare letter", "q", 0, 0x51);
    ok("bare digit", "0", 0, 0x30);

    bad("modifiers only", "Ctrl+Alt");
    bad("two keys", "A+B");
    bad("plus as key", "Ctrl++");
    bad("full-width plus", QString::fromUtf8("Ctrl\uFF0BA"));

    ok("Page Up", "Page Up", 0, 0x21);
    ok("PAGEUP", "PAGEUP", 0, 0x21);
    ok("page down", "ctrl+page down", MOD_CONTROL, 0x22);
    bad("Page Up, two blanks", "Page  Up");
    bad("Page Up, tab", "Page\tUp");
    bad("PgUp", "PgUp");
    bad("Escape", "Escape");
    bad("Return", "Return");
    bad("Del", "Ctrl+Alt+Del");
    ok("named keys", "Shift+esc", MOD_SHIFT, 0x1B);
    ok("Enter", "Enter", 0, 0x0D);
    ok("Tab", "tab", 0, 0x09);
    ok("Backspace", "Backspace", 0, 0x08);
    ok("End", "End", 0, 0x23);
    ok("Home", "Home", 0, 0x24);
    ok("arrows", "Alt+Left", MOD_ALT, 0x25);
    ok("Up", "Up", 0, 0x26);
    ok("Right", "Right", 0, 0x27);
    ok("Down", "Down", 0, 0x28);
    ok("Insert", "Insert", 0, 0x2D);
    ok("Delete", "Ctrl+Alt+Delete", MOD_CONTROL | MOD_ALT, 0x2E);

    // Full Unicode upper-casing: dotless i becomes I, long s spells SHIFT, sharp s
    // becomes two letters.
    ok("dotless i", QString::fromUtf8("ctrl+\u0131"), MOD_CONTROL, 0x49);
    ok("long s", QString::fromUtf8("\u017Fhift+a"), MOD_SHIFT, 0x41);
    bad("sharp s", QString::fromUtf8("\u00DF"));
    // Single keys other than A-Z and 0-9 would name unrelated keys on Windows.
    bad("accented letter", QString::fromUtf8("Ctrl+\u00E9"));
    bad("full-width letter", QString::fromUtf8("Ctrl+\uFF21"));
    bad("Arabic-Indic digit", QString::fromUtf8("Ctrl+\u0663"));
    bad("punctuation", "Ctrl+.");
}

void HotkeyGrammarTest::parse() {
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(int, modifiers);
    QFETCH(int, vk);

    // The three calls below pass a std::string, a QString and a char pointer. All must agree on
    // refused texts too, where two empty results compare equal.
    const auto parsed = lumetta::hotkey_grammar::parse(text.toStdString());
    QCOMPARE(parsed.has_value(), valid);
    // A refused text has no result to look into, so its fields are read for valid rows only.
    if (valid) {
        QCOMPARE(parsed->modifiers, modifiers);
        QCOMPARE(parsed->vk, vk);
    }
    QVERIFY(lumetta::hotkey_grammar::parse(text) == parsed);
    QVERIFY(lumetta::hotkey_grammar::parse(text.toUtf8().constData()) == parsed);
}

// Bare keys are let go while the program's own windows have the keyboard; those that type
// are asked about in the editors.
void HotkeyGrammarTest::bare_and_typing_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("bare");
    QTest::addColumn<bool>("typing");
    QTest::newRow("letter") << "Q" << true << true;
    QTest::newRow("Shift alone still types") << "Shift+Q" << true << true;
    QTest::newRow("F13") << "F13" << true << false;
    QTest::newRow("space") << "SPACE" << true << true;
    QTest::newRow("Ctrl") << "Ctrl+Q" << false << false;
    QTest::newRow("Alt") << "Alt+F13" << false << false;
    QTest::newRow("Win") << "Win+1" << false << false;
}

void HotkeyGrammarTest::bare_and_typing() {
    QFETCH(QString, text);
    QFETCH(bool, bare);
    QFETCH(bool, typing);
    const auto key = lumetta::hotkey_grammar::parse(text);
    // QVERIFY leaves the method when it fails, so the result is not dereferenced when the text was
    // refused.
    QVERIFY(key);
    QCOMPARE(is_bare(*key), bare);
    QCOMPARE(takes_typing(*key), typing);
}

QTEST_GUILESS_MAIN(HotkeyGrammarTest)
#include "hotkey_grammar_test.moc"
