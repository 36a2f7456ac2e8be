/*
 * Checks how single JSON values and whole records are read and written back: integers, times of
 * day, cues, events, sequences and scenes. Values go from JSON through a reader or from_dict and
 * come out as an optional, which is tested for content before it is looked into. Most wrong or
 * missing fields give way to a default or a converted value, but a record without id or name is
 * refused, and so is a sequence whose steps cannot be read. Slots ending in _data supply the rows
 * for the slot of the same name; the slots share no state.
 */
#include "show/int_reading.h"
#include "show/records.h"

#include <QtTest>

using namespace lumetta;
using json = ordered_json;

Q_DECLARE_METATYPE(std::optional<long long>)

class TestRecords : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void read_int_data() {
        // The value is JSON text, so a row for a string carries its own quotes: 42 is a number and
        // "\"250\"" a string. Where ok is false, expected is only a filler.
        QTest::addColumn<QString>("value");  // JSON text
        QTest::addColumn<bool>("ok");
        QTest::addColumn<qlonglong>("expected");
        QTest::newRow("integer") << "42" << true << 42LL;
        QTest::newRow("negative") << "-7" << true << -7LL;
        QTest::newRow("fraction cut") << "1.9" << true << 1LL;
        // Cut towards zero, not rounded down: -1.9 gives -1 and not -2.
        QTest::newRow("negative fraction cut") << "-1.9" << true << -1LL;
        QTest::newRow("true") << "true" << true << 1LL;
        QTest::newRow("false") << "false" << true << 0LL;
        QTest::newRow("text") << "\"250\"" << true << 250LL;
        QTest::newRow("text with blanks and sign") << "\"  +8 \"" << true << 8LL;
        QTest::newRow("text negative") << "\"-12\"" << true << -12LL;
        QTest::newRow("leading zeros") << "\"007\"" << true << 7LL;
        // An underscore is accepted only singly and between digits. The rows further down refuse
        // it doubled, at either end and after a sign.
        QTest::newRow("underscores") << "\"1_000_000\"" << true << 1000000LL;
        // Decimal digits of other scripts count by their value. The han numeral 五 below is not
        // such a digit and fails.
        QTest::newRow("full-width digits") << "\"１２３\"" << true << 123LL;
        QTest::newRow("arabic-indic digits") << "\"٤٢\"" << true << 42LL;
        QTest::newRow("ideographic space") << "\"\u3000"
                                              "5\u3000\""
                                           << true << 5LL;
        // Text too large for 64 bits stops at the largest signed value and does not fail, so
        // callers get a number and no sign that it was cut.
        QTest::newRow("huge saturates") << "\"99999999999999999999999\"" << true << 9223372036854775807LL;
        // Stricter than for numbers: the number 1.9 is cut to 1, but text must be a whole integer.
        QTest::newRow("text fraction") << "\"1.5\"" << false << 0LL;
        QTest::newRow("double underscore") << "\"1__0\"" << false << 0LL;
        QTest::newRow("leading underscore") << "\"_1\"" << false << 0LL;
        QTest::newRow("trailing underscore") << "\"1_\"" << false << 0LL;
        QTest::newRow("sign then underscore") << "\"+_1\"" << false << 0LL;
        QTest::newRow("sign only") << "\"-\"" << false << 0LL;
        QTest::newRow("space inside") << "\"1 2\"" << false << 0LL;
        QTest::newRow("sign apart") << "\"- 1\"" << false << 0LL;
        QTest::newRow("empty text") << "\"\"" << false << 0LL;
        QTest::newRow("hex") << "\"0x10\"" << false << 0LL;
        QTest::newRow("han numeral") << "\"五\"" << false << 0LL;
        QTest::newRow("null") << "null" << false << 0LL;
        QTest::newRow("array") << "[1]" << false << 0LL;
        QTest::newRow("object") << "{}" << false << 0LL;
    }
    void read_int() {
        QFETCH(QString, value);
        QFETCH(bool, ok);
        QFETCH(qlonglong, expected);
        // The slot has the same name as the function under test and hides it inside the class, so
        // the namespace must be written out.
        const auto result = lumetta::read_int(json::parse(value.toStdString()));
        QCOMPARE(result.has_value(), ok);
        if (ok) QCOMPARE(*result, expected);
    }

    void parse_daily_time_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("hour");  // -1: fails
        QTest::addColumn<int>("minute");
        QTest::newRow("blanks around") << "  7:05 " << 7 << 5;
        // The minute is read as a number, not as digits to be filled up: "8:5" is five past eight,
        // not ten to nine.
        QTest::newRow("short minute") << "8:5" << 8 << 5;
        QTest::newRow("padded") << " 08:05 " << 8 << 5;
        QTest::newRow("plus sign") << "+8:05" << 8 << 5;
        QTest::newRow("midnight") << "0:00" << 0 << 0;
        QTest::newRow("last minute") << "23:59" << 23 << 59;
        // Hours run from 0 to 23 and minutes from 0 to 59. 24:00 is refused and not taken as
        // midnight.
        QTest::newRow("hour 24") << "24:00" << -1 << 0;
        QTest::newRow("minute 60") << "12:60" << -1 << 0;
        // Exactly two pieces are accepted, so a time with seconds fails as a whole and is not
        // shortened.
        QTest::newRow("seconds") << "20:00:00" << -1 << 0;
        QTest::newRow("no colon") << "2000" << -1 << 0;
        QTest::newRow("empty") << "" << -1 << 0;
        QTest::newRow("negative") << "-1:00" << -1 << 0;
        QTest::newRow("empty piece") << "8:" << -1 << 0;
    }
    void parse_daily_time() {
        QFETCH(QString, text);
        QFETCH(int, hour);
        QFETCH(int, minute);
        const auto result = lumetta::parse_daily_time(text.toStdString());
        if (hour < 0) {
            QVERIFY(!result);
        } else {
            // QVERIFY returns from the slot when there is no result, so the lines below do not
            // read an empty optional.
            QVERIFY(result);
            QCOMPARE(result->first, hour);
            QCOMPARE(result->second, minute);
        }
    }

    void cue_defaults_and_written_form() {
        // Only id and name are known keys here; the rest of the cue must come from its defaults,
        // and the unknown key must not hinder reading.
        const auto cue = Cue::from_dict(json{{"name", "A"}, {"id", "x"}, {"unknown", 1}});
        QVERIFY(cue);
        QCOMPARE(cue->color, std::string("#7C5CFC"));
        QCOMPARE(cue->effect, EffectText());
        QCOMPARE(cue->duration_ms, 3000LL);
        QCOMPARE(cue->text_position, PositionText(CaptionPosition::bottom));
        QCOMPARE(cue->scene_id, std::string("default"));
        const json written = cue->to_dict();
        std::vector<std::string> keys;
        // The ordered tree is walked in the order of insertion, so this catches a moved field as
        // well as a missing or extra one, "unknown" included.
        for (auto it = written.begin(); it != written.end(); ++it) keys.push_back(it.key());
        const std::vector<std::string> order = {
            "id",          "name",        "color",         "hotkey",    "sound",         "image",
            "effect",      "duration_ms", "text",          "text_size", "text_position", "volume",
            "cooldown_ms", "scene_id",    "external_code", "play_mode", "fade_in_ms",    "fade_out_ms"};
        QCOMPARE(keys, order);
        QCOMPARE(Cue::from_dict(written), cue);  // reads back equal
    }

    // The four words read as their types and are written back as read; any other value
    // (a hand-edited file) is kept as its text and scheduled as an interval.
    void event_type_words_data() {
        QTest::addColumn<QString>("value");  // JSON
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("written");
        QTest::newRow("at start") << R"("啟動時")" << int(EventType::at_start) << "啟動時";
        QTest::newRow("countdown") << R"("倒數計時")" << int(EventType::countdown) << "倒數計時";
        QTest::newRow("interval") << R"("固定間隔")" << int(EventType::interval) << "固定間隔";
        QTest::newRow("daily") << R"("每日時間")" << int(EventType::daily) << "每日時間";
        // The type falls back to interval while the word is kept beside it, so saving a file does
        // not replace what was typed by hand.
        QTest::newRow("unknown word") << R"("每週")" << int(EventType::interval) << "每週";
        QTest::newRow("empty") << R"("")" << int(EventType::interval) << "";
        QTest::newRow("number") << "5" << int(EventType::interval) << "5";
    }
    void event_type_words() {
        QFETCH(QString, value);
        QFETCH(int, type);
        QFETCH(QString, written);
        // The value is parsed as JSON, so a row can also give something that is not text, such as
        // the number 5, which is kept as "5".
        const json object{{"id", "e"}, {"name", "E"}, {"event_type", json::parse(value.toStdString())}};
        const auto event = LumettaEvent::from_dict(object);
        QVERIFY(event);
        QCOMPARE(int(event->event_type), type);
        QCOMPARE(QString::fromStdString(event->type_word()), written);
        QCOMPARE(QString::fromStdString(event->to_dict()["event_type"].get<std::string>()), written);
    }

    // Records lacking one of the two are refused, two for a missing name and two for a missing id.
    void records_need_id_and_name() {
        QVERIFY(!Cue::from_dict(json{{"id", "x"}}));
        QVERIFY(!LumettaEvent::from_dict(json{{"name", "x"}}));
        QVERIFY(!LumettaSequence::from_dict(json{{"id", "x"}}));
        QVERIFY(!LumettaScene::from_dict(json{{"name", "x"}}));
        const auto event = LumettaEvent::from_dict(json{{"id", "e"}, {"name", "E"}});
        QVERIFY(event);
        // A missing type means countdown, whereas an unknown or empty word means interval. The two
        // cases must not be merged.
        QCOMPARE(event->event_type, EventType::countdown);
        QCOMPARE(event->daily_time, std::string("20:00"));
        QVERIFY(event->enabled);
        QCOMPARE(event->delay_seconds, 60LL);
    }

    void sequence_steps_are_normalised() {
        const json object = json::parse(R"({"id":"s","name":"S","steps":[
            {"cue_id":5,"delay_ms":"250","extra":true}, "text", {"delay_ms":-3}]})");
        const auto seq = LumettaSequence::from_dict(object);
        QVERIFY(seq);
        // The bare text between the two objects is dropped without a trace, so the third entry
        // becomes steps[1].
        QCOMPARE(seq->steps.size(), std::size_t(2));
        QCOMPARE(seq->steps[0], (SequenceStep{"5", 250}));
        // Without a cue_id the step stays, with an empty one, and the negative delay is raised to
        // 0.
        QCOMPARE(seq->steps[1], (SequenceStep{"", 0}));
        // Two keys are written for a step, so "extra" is gone.
        QCOMPARE(seq->to_dict()["steps"][0].size(), std::size_t(2));
    }

    void sequence_steps_cases_data() {
        QTest::addColumn<QString>("steps");  // JSON text, empty for absent
        QTest::addColumn<int>("count");      // -1: unreadable
        QTest::newRow("absent") << "" << 0;
        QTest::newRow("null") << "null" << 0;
        QTest::newRow("text") << "\"abc\"" << 0;
        QTest::newRow("object") << "{\"a\":{}}" << 0;
        // Numbers and booleans refuse the whole sequence, whereas null, text and an object count
        // as no steps.
        QTest::newRow("number") << "3" << -1;
        QTest::newRow("boolean") << "true" << -1;
        QTest::newRow("fraction delay") << "[{\"delay_ms\":1.9}]" << 1;
        // A delay that cannot be read costs the whole sequence and gets no default, unlike the
        // number fields of a cue. The number 1.9 in the row above is still cut to 1.
        QTest::newRow("text fraction delay") << "[{\"delay_ms\":\"1.5\"}]" << -1;
        QTest::newRow("null delay") << "[{\"delay_ms\":null}]" << -1;
    }
    void sequence_steps_cases() {
        QFETCH(QString, steps);
        QFETCH(int, count);
        json object{{"id", "s"}, {"name", "S"}};
        if (!steps.isEmpty()) object["steps"] = json::parse(steps.toStdString());
        const auto seq = LumettaSequence::from_dict(object);
        if (count < 0) {
            QVERIFY(!seq);
            return;
        }
        QVERIFY(seq);
        QCOMPARE(int(seq->steps.size()), count);
        // Only the row with the delay of 1.9 has one step, so the expected delay is fixed here.
        // Another row with a single step would have to give 1 too.
        if (count == 1) QCOMPARE(seq->steps[0].delay_ms, 1LL);
    }

    // Hand-edited values of the wrong type must leave something the program can use.
    void wrong_types_are_tolerated() {
        const json object = json::parse(R"({"id":7,"name":"N","color":123,"duration_ms":"abc",
            "text_size":"64","volume":[1],"sound":null,"cooldown_ms":2.5,"hotkey":{"a":1}})");
        const auto cue = Cue::from_dict(object);
        QVERIFY(cue);
        QCOMPARE(cue->id, std::string("7"));
        QCOMPARE(cue->color, std::string("123"));
        // "abc" is no number and gives the default, while the text "64" below is read as 64. The
        // list given as volume likewise falls back to 100.
        QCOMPARE(cue->duration_ms, 3000LL);
        QCOMPARE(cue->text_size, 64LL);
        QCOMPARE(cue->volume, 100LL);
        QCOMPARE(cue->sound, std::string());
        QCOMPARE(cue->cooldown_ms, 2LL);
        // A number can stand as text, as the colour does, but an object gives the default, here
        // empty.
        QCOMPARE(cue->hotkey, std::string());
        // A number serves as a switch as well: 0 turns the event off, although a missing value
        // means on.
        const auto event = LumettaEvent::from_dict(json{{"id", "e"}, {"name", "E"}, {"enabled", 0}});
        QVERIFY(event && !event->enabled);
    }

    void equality_is_by_value() {
        Cue a;
        a.id = "1";
        a.name = "A";
        Cue b = a;
        QVERIFY(a == b);
        // A single differing field must be enough; 99 is one off the default volume of 100.
        b.volume = 99;
        QVERIFY(!(a == b));
    }
};

// Runs without a window system, as only JSON and plain records are handled.
QTEST_GUILESS_MAIN(TestRecords)
#include "test_records.moc"
