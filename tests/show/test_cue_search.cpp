// Finding cues by typed words, and the card size setting's words.
#include "show/cue_search.h"
#include "show/settings.h"

#include <QtTest>

using namespace lumetta;

Q_DECLARE_METATYPE(std::optional<CardSize>)

class TestCueSearch : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Every word must be found in one of name, caption, hotkey and code, folded alike on
    // both sides (letter case, full-width forms, compatibility characters).
    void matches_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("cue");  // name, text, hotkey, external code
        QTest::addColumn<bool>("found");
        const QStringList clap{"掌聲 Clap", "歡迎來到直播", "Ctrl+Alt+3", "BTN12"};
        QTest::newRow("no words: every cue") << "" << clap << true;
        QTest::newRow("blanks only") << " \u3000\t" << clap << true;
        QTest::newRow("part of the name") << "掌" << clap << true;
        QTest::newRow("letter case") << "CLAP" << clap << true;
        QTest::newRow("full-width letters") << "ｃｌａｐ" << clap << true;
        QTest::newRow("full-width digits in the code") << "ｂｔｎ１２" << clap << true;
        QTest::newRow("the caption") << "直播" << clap << true;
        QTest::newRow("the hotkey") << "alt+3" << clap << true;
        QTest::newRow("full-width hotkey") << "ＡＬＴ＋３" << clap << true;
        QTest::newRow("words in different fields") << "掌聲\u3000btn1" << clap << true;
        QTest::newRow("one word missing") << "掌聲 煙火" << clap << false;
        QTest::newRow("nothing like it") << "煙火" << clap << false;
        QTest::newRow("not across two fields") << "clap歡迎" << clap << false;
        QTest::newRow("full-width in the cue") << "bgm1" << QStringList{"ＢＧＭ１", "", "", ""} << true;
        QTest::newRow("half-width katakana") << "ﾊﾟﾁﾊﾟﾁ" << QStringList{"パチパチ", "", "", ""} << true;
        QTest::newRow("circled digit") << "1" << QStringList{"第①首", "", "", ""} << true;
        QTest::newRow("ligature") << "fire" << QStringList{"ﬁre", "", "", ""} << true;
        QTest::newRow("full case folding") << "strasse" << QStringList{"Straße", "", "", ""} << true;
        QTest::newRow("final sigma") << "ΟΔΟΣ" << QStringList{"οδος", "", "", ""} << true;
        QTest::newRow("accents still count") << "cafe" << QStringList{"café", "", "", ""} << false;
        QTest::newRow("markup is text") << "<b>" << QStringList{"<b>粗</b>", "", "", ""} << true;
        QTest::newRow("empty cue") << "a" << QStringList{"", "", "", ""} << false;
    }
    void matches() {
        QFETCH(QString, query);
        QFETCH(QStringList, cue);
        QFETCH(bool, found);
        Cue c;
        c.name = cue[0].toStdString();
        c.text = cue[1].toStdString();
        c.hotkey = cue[2].toStdString();
        c.external_code = cue[3].toStdString();
        QCOMPARE(CueQuery(query.toStdString()).matches(c), found);
        // The folded text a grid keeps finds the same.
        QCOMPARE(CueQuery(query.toStdString()).matches(cue_search_text(c)), found);
    }

    // A field of megabytes is searched by its beginning, never cut inside a character.
    void long_fields_by_their_beginning() {
        Cue c;
        c.name = std::string(SEARCH_FIELD_BYTES - 1, 'x') + "掌聲" + std::string(1'000'000, 'y') + "end";
        c.text = "直播";
        QVERIFY(CueQuery("xxx").matches(c));
        QVERIFY(!CueQuery("掌聲").matches(c));  // straddles the bound: dropped whole
        QVERIFY(!CueQuery("end").matches(c));
        QVERIFY(CueQuery("直播").matches(c));
        QVERIFY(cue_search_text(c).size() <= 4 * (SEARCH_FIELD_BYTES + 1));
        const std::string long_query(100'000, 'q');
        QCOMPARE(CueQuery(long_query).words().front().size(), SEARCH_FIELD_BYTES);
        // Ill-formed UTF-8 folds without harm.
        c.name = "\xff\xfe\xc3";
        QVERIFY(!CueQuery("a").matches(c));
    }

    void card_size_words() {
        QStringList labels;
        for (CardSize size : CARD_SIZES) {
            labels << card_size_label(size);
            QCOMPARE(card_size_from_word(card_size_word(size)), std::optional(size));
        }
        QCOMPARE(labels, (QStringList{"大", "中", "小"}));
        QCOMPARE(card_size_from_word("Small"), std::optional<CardSize>());
        QCOMPARE(card_size_from_word("小"), std::optional<CardSize>());
    }

    // Missing or unknown reads as medium; reading never changes what is stored, so an unknown
    // word stays in the file until a size is written.
    void card_size_setting_data() {
        QTest::addColumn<QString>("stored");  // JSON text, empty for absent
        QTest::addColumn<CardSize>("size");
        QTest::newRow("absent") << "" << CardSize::medium;
        QTest::newRow("null") << "null" << CardSize::medium;
        QTest::newRow("large") << "\"large\"" << CardSize::large;
        QTest::newRow("small") << "\"small\"" << CardSize::small;
        QTest::newRow("unknown word") << "\"huge\"" << CardSize::medium;
        QTest::newRow("label, not word") << "\"小\"" << CardSize::medium;
        QTest::newRow("number") << "2" << CardSize::medium;
        QTest::newRow("list") << "[\"small\"]" << CardSize::medium;
    }
    void card_size_setting() {
        QFETCH(QString, stored);
        QFETCH(CardSize, size);
        ordered_json settings = ordered_json::object();
        if (!stored.isEmpty()) settings["card_size"] = ordered_json::parse(stored.toStdString());
        const ordered_json before = settings;
        QCOMPARE(read_setting(settings, setting::card_size), size);
        QCOMPARE(settings, before);
        write_setting(settings, setting::card_size, CardSize::large);
        QCOMPARE(settings["card_size"], ordered_json("large"));
        // A new file does not write it until it is chosen.
        QVERIFY(!default_settings("t").contains("card_size"));
    }
};

QTEST_APPLESS_MAIN(TestCueSearch)
#include "test_cue_search.moc"
