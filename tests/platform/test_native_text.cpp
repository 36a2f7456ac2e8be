// The system's text as the program's UTF-8: the hand-written conversions both systems run,
// and on this system paths, environment variables and error descriptions.
#include "platform/atomic_file.h"
#include "platform/native_text.h"
#include "show/data_paths.h"

#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <sys/resource.h>
#include <fstream>
#include <random>

using namespace lumetta;
using namespace lumetta::platform;

namespace {

// Mixes characters of three bytes, an ASCII space and an emoji that takes four bytes in UTF-8 and
// a surrogate pair in UTF-16.
const QByteArray CHINESE_AND_EMOJI = "使用者 資料夾 🎬";

// The size is passed along so that a NUL inside the text does not end it; the helpers below do the
// same.
std::u16string units(const QString& s) {
    return std::u16string(reinterpret_cast<const char16_t*>(s.utf16()), std::size_t(s.size()));
}

QString from_units(const std::u16string& s) {
    return QString(reinterpret_cast<const QChar*>(s.data()), qsizetype(s.size()));
}

// Builds text from raw code units, which allows lone surrogates that a proper string literal could
// not hold.
QString of(std::initializer_list<char16_t> list) { return from_units(std::u16string(list)); }

QByteArray bytes(const std::string& s) { return QByteArray(s.data(), qsizetype(s.size())); }
std::string text(const QByteArray& b) { return std::string(b.constData(), std::size_t(b.size())); }

// Qt replaces a malformed sequence with U+FFFD, whose bytes differ from the original, so the way
// back no longer matches. A U+FFFD already in the text passes.
bool well_formed(const std::string& s) { return QString::fromUtf8(bytes(s)).toUtf8() == bytes(s); }

}  // namespace

class TestNativeText : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void from_utf16_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QByteArray>("expected");
        const QByteArray fffd = "\xEF\xBF\xBD";
        QTest::newRow("empty") << QString() << QByteArray();
        QTest::newRow("chinese and emoji") << QString::fromUtf8(CHINESE_AND_EMOJI) << CHINESE_AND_EMOJI;
        // 0x10000 + 0x3C * 0x400 + 0x3AC = 0x1F3AC, which takes four bytes.
        QTest::newRow("surrogate pair") << of({0xD83C, 0xDFAC}) << QByteArray("\xF0\x9F\x8E\xAC");
        QTest::newRow("highest value") << of({0xDBFF, 0xDFFF}) << QByteArray("\xF4\x8F\xBF\xBF");
        QTest::newRow("highest of the first plane") << of({0xFFFF}) << QByteArray("\xEF\xBF\xBF");
        QTest::newRow("NUL inside") << of({'a', 0, 'b'}) << QByteArray("a\0b", 3);
        QTest::newRow("lone high at the end") << of({'a', 0xD83C}) << "a" + fffd;
        // The letter after a lone high surrogate must survive: the decoder may look at the next
        // unit but not consume it.
        QTest::newRow("lone high before a letter") << of({0xD83C, 'a'}) << fffd + "a";
        QTest::newRow("lone low") << of({0xDFAC}) << fffd;
        QTest::newRow("pair reversed") << of({0xDFAC, 0xD83C}) << fffd + fffd;
        // Only the first high surrogate is replaced; the second still has to find its low partner.
        QTest::newRow("two highs, then a low") << of({0xD83C, 0xD83C, 0xDFAC}) << fffd + "\xF0\x9F\x8E\xAC";
    }
    void from_utf16() {
        QFETCH(QString, input);
        QFETCH(QByteArray, expected);
        QCOMPARE(bytes(platform::utf16_to_utf8(units(input))), expected);
    }

    void to_utf16_data() {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("expected");
        const QString r(QChar(0xFFFD));
        QTest::newRow("empty") << QByteArray() << QString();
        QTest::newRow("chinese and emoji") << CHINESE_AND_EMOJI << QString::fromUtf8(CHINESE_AND_EMOJI);
        QTest::newRow("NUL inside") << QByteArray("a\0b", 3) << of({'a', 0, 'b'});
        QTest::newRow("highest value") << QByteArray("\xF4\x8F\xBF\xBF") << of({0xDBFF, 0xDFFF});
        // One U+FFFD for each maximal part that could have begun a character.
        QTest::newRow("stray continuation") << QByteArray("a\x80z") << "a" + r + "z";
        QTest::newRow("bytes never used") << QByteArray("\xFF\xFE\xC0\xC1") << r + r + r + r;
        QTest::newRow("overlong slash") << QByteArray("\xC0\xAF") << r + r;
        // After E0 the next byte must be at least A0, so 80 cannot continue it. None of the three
        // bytes belongs to a valid beginning, and each gets its own mark.
        QTest::newRow("overlong in three bytes") << QByteArray("\xE0\x80\xAF") << r + r + r;
        // ED may be followed by 80 to 9F at most, which shuts out the surrogates; A0 therefore
        // starts anew and three marks result.
        QTest::newRow("surrogate spelled in UTF-8") << QByteArray("\xED\xA0\x80") << r + r + r;
        QTest::newRow("pair spelled in UTF-8") << QByteArray("\xED\xA0\xBC\xED\xBE\xAC") << r + r + r + r + r + r;
        QTest::newRow("past U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << r + r + r + r;
        QTest::newRow("five-byte lead") << QByteArray("\xF8\x88\x80\x80\x80") << r + r + r + r + r;
        // The literal is split because "a" is a hex digit and would be read as part of the escape
        // before it. The two bytes are a valid beginning of one character, so they give a single
        // mark.
        QTest::newRow("cut short before a letter") << QByteArray(
                                                          "\xE8\xB3"
                                                          "a")
                                                   << r + "a";
        // Three of four bytes are present and valid so far, hence one mark and not three.
        QTest::newRow("cut short at the end") << QByteArray("a\xF0\x9F\x8E") << "a" + r;
        QTest::newRow("cut short before a character") << QByteArray(
                                                             "\xC3"
                                                             "資")
                                                      << r + "資";
    }
    void to_utf16() {
        QFETCH(QByteArray, input);
        QFETCH(QString, expected);
        QCOMPARE(from_units(platform::utf8_to_utf16(text(input))), expected);
        const std::string repaired = valid_utf8(text(input));
        // valid_utf8 must repair just as the conversion does: the expected UTF-16, marks included,
        // is spelled in UTF-8 and compared.
        QCOMPARE(bytes(repaired), bytes(platform::utf16_to_utf8(units(expected))));
        QVERIFY(well_formed(repaired));
    }

    // Any text of valid characters goes there and back, spelled as Qt spells it.
    void random_text_round_trips() {
        // A fixed seed, so that a failing round comes back on the next run.
        std::mt19937 random(20240611);
        std::uniform_int_distribution<char32_t> plane(0, 3), low(0, 0xFFFF);
        for (int round = 0; round < 300; ++round) {
            std::u32string chars;
            for (int n = int(random() % 40); n > 0; --n) {
                // About one character in four gets a higher plane, from 1 to 16; the largest
                // result is 0x100000 + 0xFFFF = 0x10FFFF, the last code point.
                char32_t c = (plane(random) == 0 ? 0x10000 * (1 + random() % 16) : 0) + low(random);
                // Surrogate values are not characters and would not survive the round trip, so a
                // plain ASCII character takes their place.
                if (c >= 0xD800 && c <= 0xDFFF) c = 0x24;
                chars += c;
            }
            const QString expected = QString::fromUcs4(chars.data(), qsizetype(chars.size()));
            const std::string utf8 = platform::utf16_to_utf8(units(expected));
            QCOMPARE(bytes(utf8), expected.toUtf8());
            QCOMPARE(from_units(platform::utf8_to_utf16(utf8)), expected);
            QCOMPARE(valid_utf8(utf8), utf8);
        }
    }

    void paths_carry_their_text_data() {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("path_text");
        QTest::newRow("chinese and emoji") << CHINESE_AND_EMOJI << CHINESE_AND_EMOJI;
        QTest::newRow("plain") << QByteArray("Lumetta") << QByteArray("Lumetta");
        // A Linux name need not be UTF-8; it still shows, and still names the same file.
        QTest::newRow("not UTF-8") << QByteArray("x\xFFy") << QByteArray("x\xEF\xBF\xBDy");
    }
    void paths_carry_their_text() {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, path_text);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Both parts go through path_from_text, so the folder's name has the bytes of the row and
        // not Qt's spelling of them.
        const std::filesystem::path folder =
            path_from_text(text(QFile::encodeName(dir.path()))) / path_from_text(text(name));
        QCOMPARE(bytes(platform::path_text(folder.filename())), path_text);
        QCOMPARE(bytes(platform::path_text(folder / "config.json")),
                 QFile::encodeName(dir.path()) + "/" + path_text + "/config.json");

        // The system sees the name the text spells.
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "config.json") << "{}";
        QList<QByteArray> entries;
        for (const auto& entry : std::filesystem::directory_iterator(folder.parent_path()))
            entries << bytes(entry.path().filename().native());
        // Compared with the raw name and not with path_text: for "x\xFFy" the disk must hold the
        // FF byte, though the shown text has U+FFFD there.
        QCOMPARE(entries, QList<QByteArray>{name});
        if (name == path_text)  // Qt spells names in UTF-8 itself
            QVERIFY(QFile::exists(dir.path() + "/" + QString::fromUtf8(name) + "/config.json"));
        // Needed before the QTemporaryDir cleans up, as its own removal would stumble over the
        // name that is not UTF-8.
        std::filesystem::remove_all(folder);  // Qt cannot name it to remove it
    }

    void environment_is_read_intact() {
        const char* name = "LUMETTA_TEST_TEXT";
        qunsetenv(name);
        QVERIFY(!environment_text(name));
        qputenv(name, CHINESE_AND_EMOJI);
        // The fallback "unset" tells a missing variable from an empty one: the check further down
        // expects an empty string and would fail on "unset".
        QCOMPARE(bytes(environment_text(name).value_or("unset")), CHINESE_AND_EMOJI);
        qputenv(name, QByteArray(""));
        QCOMPARE(environment_text(name).value_or("unset"), std::string());
        qunsetenv(name);
    }

    void data_folder_follows_a_chinese_appdata() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QByteArray appdata = QFile::encodeName(dir.path()) + "/" + CHINESE_AND_EMOJI;
        // Asked separately because qgetenv returns an empty array both for an unset variable and
        // for an empty one, and the two are restored differently.
        const bool had = qEnvironmentVariableIsSet("APPDATA");
        const QByteArray saved = qgetenv("APPDATA");
        qputenv("APPDATA", appdata);
        // The path is worked out while the variable is changed, but compared after it is restored:
        // a failing QCOMPARE returns at once and would leave the changed value to later tests.
        const std::string shown = platform::path_text(config_path());
        if (had)
            qputenv("APPDATA", saved);
        else
            qunsetenv("APPDATA");
        QCOMPARE(bytes(shown), appdata + "/Lumetta/config.json");
    }

    void error_codes_read_as_text_data() {
        QTest::addColumn<int>("kind");  // 0: an errno, 1: generic, 2: system, 3: another category
        QTest::addColumn<int>("code");
        QTest::newRow("errno") << 0 << ENOENT;
        // Codes without a known meaning must still give readable text, not an empty string.
        QTest::newRow("unknown errno") << 0 << 99999;
        QTest::newRow("generic") << 1 << EACCES;
        QTest::newRow("system") << 2 << ENOSPC;
        QTest::newRow("stream") << 3 << int(std::io_errc::stream);
        QTest::newRow("unknown generic") << 1 << -7;
    }
    void error_codes_read_as_text() {
        QFETCH(int, kind);
        QFETCH(int, code);
        std::string text;
        switch (kind) {
            case 0:
                text = system_error_text(code);
                break;
            case 1:
                text = error_code_text(std::error_code(code, std::generic_category()));
                break;
            case 2:
                text = error_code_text(std::error_code(code, std::system_category()));
                break;
            default:
                // The data column holds a plain int, so the stream error is turned back into its
                // enum to get its own category.
                text = error_code_text(std::make_error_code(std::io_errc(code)));
                break;
        }
        QVERIFY(well_formed(text));
        const QString shown = QString::fromUtf8(bytes(text));
        // The wording depends on the system and its language, so the test asks for no more than
        // one letter in well-formed text.
        QVERIFY2(std::any_of(shown.begin(), shown.end(), [](QChar c) { return c.isLetter(); }), text.c_str());
    }

    // A failed save says which file, in the user's own spelling, and why.
    void failed_save_names_the_file() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const auto folder = path_from_text(text(QFile::encodeName(dir.path()))) /
                            path_from_text(text(CHINESE_AND_EMOJI));  // never made
        // The folder does not exist, so creating the temporary file fails with ENOENT. The message
        // must name config.json, which the user knows, and not the .tmp path where the step
        // failed.
        const auto error = replace_file_atomically(folder / "config.json", folder / "config.json.tmp", "{}", true);
        QVERIFY(error);
        QVERIFY(well_formed(*error));
        QVERIFY2(error->find(platform::path_text(folder / "config.json")) != std::string::npos, error->c_str());
        QVERIFY2(error->find(".tmp") == std::string::npos, error->c_str());
        QVERIFY2(error->find(system_error_text(ENOENT)) != std::string::npos, error->c_str());
    }

    // A write cut short (a full disk; here the file-size limit) keeps the old file, names
    // it and leaves no temporary file behind.
    void cut_short_write_leaves_no_temporary_file() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const auto folder = path_from_text(text(QFile::encodeName(dir.path())));
        const auto target = folder / "backup.json", tmp = folder / ".backup.json.tmp";
        // The function returns an error text or nothing, so the negation means success. This first
        // save puts the old content in place that must survive below.
        QVERIFY(!replace_file_atomically(target, tmp, "old", true));
        struct rlimit old_limit {};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
        // Passing the file-size limit raises SIGXFSZ, which by default ends the process. When it
        // is ignored, the write fails with an error that the code can report.
        const auto old_signal = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = old_limit;
        // Just the soft limit is lowered; with the hard limit untouched, the old value can be set
        // again afterwards. The text of 1,048,576 bytes is far past these 4096.
        small.rlim_cur = 4096;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        const auto error = replace_file_atomically(target, tmp, std::string(1 << 20, 'x'), true);
        // Restored before the first check, because a failing check returns at once. The limit goes
        // back before the signal handler, so no write meets the small limit with the default
        // action in force.
        setrlimit(RLIMIT_FSIZE, &old_limit);
        std::signal(SIGXFSZ, old_signal);
        QVERIFY(error);
        QVERIFY2(error->find(platform::path_text(target)) != std::string::npos, error->c_str());
        QVERIFY2(error->find(".tmp") == std::string::npos, error->c_str());
        // The failed save must have removed its partial file itself; nothing in the test does so.
        QVERIFY(!std::filesystem::exists(tmp));
        std::ifstream in(target);
        std::string kept;
        in >> kept;
        QCOMPARE(kept, std::string("old"));
    }
};

QTEST_GUILESS_MAIN(TestNativeText)
#include "test_native_text.moc"
