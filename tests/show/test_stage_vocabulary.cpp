// The stage words of a show: modes, caption positions and effect texts, word to value and back.
#include "show/settings.h"
#include "show/stage_vocabulary.h"

#include <QtTest>

using namespace lumetta;

// Registers with Qt's meta-type system the types that addColumn and QFETCH carry through the data
// tables below.
Q_DECLARE_METATYPE(std::optional<StageMode>)
Q_DECLARE_METATYPE(CaptionPosition)
Q_DECLARE_METATYPE(std::optional<CaptionPosition>)
Q_DECLARE_METATYPE(std::optional<Effect>)
Q_DECLARE_METATYPE(std::vector<Effect>)

namespace {

// The length comes from the view, so the word needs no terminating zero. Decoding it as UTF-8 lets
// the Chinese words be compared as QString.
QString qword(std::string_view w) { return QString::fromUtf8(w.data(), qsizetype(w.size())); }

}  // namespace

// Each slot ending in _data fills the table for the slot of the same name, which then runs once
// per row. The slots share no state, so a row or a slot can be added or run alone.
class TestStageVocabulary : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void mode_words_data() {
        QTest::addColumn<QString>("word");
        QTest::addColumn<std::optional<StageMode>>("mode");
        QTest::newRow("green") << "green" << std::optional(StageMode::green);
        QTest::newRow("transparent") << "transparent" << std::optional(StageMode::transparent);
        QTest::newRow("black") << "black" << std::optional(StageMode::black);
        // Matching is exact: another case, a blank in front or an empty string gives no mode
        // instead of a near guess.
        QTest::newRow("other case") << "Black" << std::optional<StageMode>();
        QTest::newRow("blank around") << " green" << std::optional<StageMode>();
        QTest::newRow("empty") << "" << std::optional<StageMode>();
        // This is the label that mode_labels expects for green. It must not be read as a word,
        // since labels are for display and words are what gets stored.
        QTest::newRow("label, not word") << "綠幕" << std::optional<StageMode>();
        QTest::newRow("unknown") << "purple" << std::optional<StageMode>();
    }
    void mode_words() {
        QFETCH(QString, word);
        QFETCH(std::optional<StageMode>, mode);
        QCOMPARE(stage_mode_from_word(word.toStdString()), mode);
        // The way back is checked only for rows with a mode, because an empty optional must not be
        // dereferenced.
        if (mode) QCOMPARE(qword(stage_mode_word(*mode)), word);
    }

    void mode_labels() {
        QCOMPARE(STAGE_MODES.size(), std::size_t(3));
        QStringList labels;
        // The labels follow the order of STAGE_MODES, so reordering that array fails the
        // comparison below even when each label is right.
        for (StageMode m : STAGE_MODES) labels << stage_mode_label(m);
        QCOMPARE(labels, (QStringList{"綠幕", "透明", "黑色"}));
    }

    // The setting reads as a mode; a word the program does not know reads as none and stays
    // in the settings as it was, until a mode is chosen.
    void mode_setting_data() {
        QTest::addColumn<QString>("stored");  // JSON text, empty for absent
        QTest::addColumn<std::optional<StageMode>>("mode");
        // An absent key and a null both read as green, the default. A value that is present but
        // unusable, as in the last three rows, reads as no mode instead.
        QTest::newRow("absent") << "" << std::optional(StageMode::green);
        QTest::newRow("null") << "null" << std::optional(StageMode::green);
        QTest::newRow("black") << "\"black\"" << std::optional(StageMode::black);
        QTest::newRow("unknown") << "\"purple\"" << std::optional<StageMode>();
        QTest::newRow("number") << "3" << std::optional<StageMode>();
        // An array is not unwrapped, even when its single element is a known word.
        QTest::newRow("array") << "[\"black\"]" << std::optional<StageMode>();
    }
    void mode_setting() {
        QFETCH(QString, stored);
        QFETCH(std::optional<StageMode>, mode);
        ordered_json settings = ordered_json::object();
        // The row with empty text leaves the key out altogether; parsing an empty string as JSON
        // would throw.
        if (!stored.isEmpty()) settings["stage_mode"] = ordered_json::parse(stored.toStdString());
        // The copy shows that reading has no side effect: an unknown "purple" must still be there
        // afterwards, neither dropped nor replaced by the default.
        const ordered_json before = settings;
        QCOMPARE(read_setting(settings, setting::stage_mode), mode);
        QCOMPARE(settings, before);
        // Writing replaces whatever the row had stored, a number or an array included, with the
        // plain word.
        write_setting(settings, setting::stage_mode, StageMode::transparent);
        QCOMPARE(settings["stage_mode"], ordered_json("transparent"));
        QCOMPARE(default_settings("t")["stage_mode"], ordered_json("green"));
    }

    void position_words_data() {
        QTest::addColumn<QString>("word");
        QTest::addColumn<std::optional<CaptionPosition>>("known");
        QTest::addColumn<CaptionPosition>("placed");  // how a cue with this word places its caption
        QTest::newRow("top") << "上方" << std::optional(CaptionPosition::top) << CaptionPosition::top;
        QTest::newRow("middle") << "中央" << std::optional(CaptionPosition::middle) << CaptionPosition::middle;
        QTest::newRow("bottom") << "下方" << std::optional(CaptionPosition::bottom) << CaptionPosition::bottom;
        // Close in meaning to the word for the middle, yet not in the vocabulary, so the lookup
        // finds nothing and the caption falls back to the bottom.
        QTest::newRow("unknown") << "中間" << std::optional<CaptionPosition>() << CaptionPosition::bottom;
        QTest::newRow("empty") << "" << std::optional<CaptionPosition>() << CaptionPosition::bottom;
        QTest::newRow("blank around") << " 上方 " << std::optional<CaptionPosition>() << CaptionPosition::bottom;
        // U+3000 is not trimmed here, whereas effect texts do ignore it around a name.
        QTest::newRow("ideographic blank")
            << "上方\u3000" << std::optional<CaptionPosition>() << CaptionPosition::bottom;
    }
    void position_words() {
        QFETCH(QString, word);
        QFETCH(std::optional<CaptionPosition>, known);
        QFETCH(CaptionPosition, placed);
        QCOMPARE(caption_position_from_word(word.toStdString()), known);
        if (known) QCOMPARE(qword(caption_position_word(*known)), word);
        // The cue keeps the word as written, for its file.
        const PositionText text = PositionText::from_word(word.toStdString());
        QCOMPARE(text.position(), placed);
        QCOMPARE(QString::fromStdString(text.word()), word);
        // Equality goes by the word, not by the place. "中間" is placed at the bottom, but
        // PositionText(bottom) holds "下方", so the two differ; "上方" equals PositionText(top)
        // because the words agree.
        QCOMPARE(text == PositionText(placed), bool(known));
    }

    void positions_offered_in_order() {
        QCOMPARE(caption_position_words(), (QStringList{"上方", "中央", "下方"}));
        QCOMPARE(PositionText().word(), std::string("下方"));
    }

    void effect_words() {
        const QStringList words{"閃光", "震動", "彩紙", "脈衝", "放大", "縮小", "旋轉", "淡入淡出", "彩色邊框"};
        // A failed comparison leaves the slot at once, so this size check also keeps the indexing
        // of ALL_EFFECTS in the loop within range.
        QCOMPARE(int(ALL_EFFECTS.size()), words.size());
        for (int i = 0; i < words.size(); ++i) {
            QCOMPARE(qword(effect_word(ALL_EFFECTS[i])), words[i]);
            QCOMPARE(effect_from_word(words[i].toStdString()), std::optional(ALL_EFFECTS[i]));
        }
        // The lookup takes one bare effect name. The word for none, blanks, part of a name and
        // joined names all fail here; splitting and trimming belong to EffectText.
        for (const char* other : {"無", "", " 閃光", "閃光 ", "閃", "閃光+彩紙", "＋"})
            QVERIFY2(!effect_from_word(other), other);
    }

    void effect_texts_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::vector<Effect>>("effects");
        QTest::addColumn<bool>("unknown");
        QTest::addColumn<bool>("none");  // exactly the word for none
        using E = Effect;
        QTest::newRow("none") << "無" << std::vector<E>{} << false << true;
        QTest::newRow("empty") << "" << std::vector<E>{} << false << false;
        // Splitting at the plus signs leaves only blank parts, which are skipped and do not count
        // as unknown names.
        QTest::newRow("only plus and blanks") << " + + " << std::vector<E>{} << false << false;
        // Names no effect, yet is_none is false, because that holds only for the exact word
        // without blanks.
        QTest::newRow("none with blanks") << " 無 " << std::vector<E>{} << false << false;
        QTest::newRow("one") << "閃光" << std::vector<E>{E::flash} << false << false;
        // Duplicates are kept, so the list can be longer than the set of distinct effects.
        QTest::newRow("twice without blanks") << "閃光+閃光" << std::vector<E>{E::flash, E::flash} << false << false;
        QTest::newRow("order kept") << "縮小 + 放大" << std::vector<E>{E::zoom_out, E::zoom_in} << false << false;
        QTest::newRow("extra blanks") << "  放大  +\t旋轉 " << std::vector<E>{E::zoom_in, E::rotate} << false << false;
        QTest::newRow("ideographic blanks")
            << "\u3000脈衝\u3000+彩紙" << std::vector<E>{E::pulse, E::confetti} << false << false;
        // The word for none is skipped as a part of a combination: it neither cancels the other
        // effects nor counts as unknown.
        QTest::newRow("none inside") << "無 + 脈衝 + 無" << std::vector<E>{E::pulse} << false << false;
        QTest::newRow("unknown only") << "爆炸 + 煙火" << std::vector<E>{} << true << false;
        // Blanks are trimmed only around a part. The one inside "閃 光" makes it an unknown name, as
        // "爆炸" is, and confetti alone is left.
        QTest::newRow("mixed with unknown") << "爆炸 + 彩紙 + 閃 光" << std::vector<E>{E::confetti} << true << false;
        // Only the ASCII plus separates, so the whole text is one unknown name and neither flash
        // nor confetti is found.
        QTest::newRow("full-width plus is a name") << "閃光＋彩紙" << std::vector<E>{} << true << false;
        QTest::newRow("other case of none") << "无" << std::vector<E>{} << true << false;
    }
    void effect_texts() {
        QFETCH(QString, text);
        QFETCH(std::vector<Effect>, effects);
        QFETCH(bool, unknown);
        QFETCH(bool, none);
        const EffectText effect = EffectText::from_word(text.toStdString());
        const EffectCombination combination = effect.combination();
        QCOMPARE(combination.effects, effects);
        QCOMPARE(combination.names_unknown, unknown);
        // Unknown names count as naming something: "爆炸 + 煙火" gives no effects but true here, while
        // "無" and the empty text give false.
        QCOMPARE(combination.names_anything(), unknown || !effects.empty());
        QCOMPARE(effect.is_none(), none);
        // Kept as written, whatever it names.
        QCOMPARE(QString::fromStdString(effect.word()), text);
    }

    void effect_texts_from_values() {
        QCOMPARE(EffectText().word(), std::string("無"));
        QCOMPARE(EffectText({}).word(), std::string("無"));
        QCOMPARE(EffectText{Effect::shake}.word(), std::string("震動"));
        const EffectText three{Effect::zoom_in, Effect::rotate, Effect::confetti};
        // Values are joined with a blank on both sides of the plus, in the order given, and
        // reading the text back yields the same list.
        QCOMPARE(three.word(), std::string("放大 + 旋轉 + 彩紙"));
        QCOMPARE(three.combination().effects, (std::vector{Effect::zoom_in, Effect::rotate, Effect::confetti}));
        // Equal as written: the same effects spelt otherwise are another text.
        QVERIFY(EffectText::from_word("放大 + 旋轉 + 彩紙") == three);
        QVERIFY(!(EffectText::from_word("放大+旋轉+彩紙") == three));
    }

    void offered_texts() {
        QStringList words;
        for (const EffectText& text : offered_effect_texts()) {
            words << QString::fromStdString(text.word());
            // An offered text with a misspelt effect would be kept as written and merely report an
            // unknown name, so it is checked here.
            QVERIFY(!text.combination().names_unknown);
        }
        // Fixes wording, spacing and order: the word for none, then the nine single effects in the
        // order of ALL_EFFECTS, then the combinations.
        const QStringList expected{"無",
                                   "閃光",
                                   "震動",
                                   "彩紙",
                                   "脈衝",
                                   "放大",
                                   "縮小",
                                   "旋轉",
                                   "淡入淡出",
                                   "彩色邊框",
                                   "閃光 + 彩紙",
                                   "脈衝 + 彩紙",
                                   "閃光 + 脈衝",
                                   "震動 + 閃光",
                                   "震動 + 彩紙",
                                   "閃光 + 震動 + 彩紙",
                                   "閃光 + 震動 + 彩紙 + 脈衝",
                                   "放大 + 閃光",
                                   "放大 + 彩紙",
                                   "縮小 + 脈衝",
                                   "旋轉 + 彩色邊框",
                                   "淡入淡出 + 脈衝",
                                   "放大 + 旋轉 + 彩紙",
                                   "放大 + 彩色邊框 + 彩紙"};
        QCOMPARE(words, expected);
    }
};

// Runs with a QCoreApplication only, so these tests need no display.
QTEST_GUILESS_MAIN(TestStageVocabulary)
#include "test_stage_vocabulary.moc"
