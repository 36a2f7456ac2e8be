/*
 * Checks how a show's records and settings are written as JSON text and read back. Tests start
 * from a fresh state with default settings, load a text into it, then compare the records, the
 * reported outcome or the text written again. Bad input can end in two ways: a reported outcome,
 * with the first-run show put in place, or a thrown ConfigShapeError. Key order counts throughout,
 * so JSON is held in the ordered type. Two tests compare one way of making the file text with
 * another, so that the direct writer and the cached writer cannot drift from their plain
 * counterparts.
 */
#include "common/json_text.h"
#include "show/config_file.h"

#include <QtTest>

#include <functional>

using namespace lumetta;
using json = ordered_json;

namespace {

// Default settings with a fixed token, and no cues or scenes yet: those come from a load or from
// apply_first_run. Tests that need records straight away add them themselves.
ShowData fresh() {
    ShowData data;
    data.settings = default_settings("TOKENTOKENTOKEN0");
    return data;
}

// The ordered JSON type iterates in insertion order, so comparing this list checks the order of
// the keys as well as their presence.
std::vector<std::string> keys_of(const json& object) {
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
    return keys;
}

const char* const SCENE = R"({"id":"s1","name":"One"})";

}  // namespace

// Each test builds its own ShowData, so none depends on another having run. Qt Test calls a slot
// ending in _data first and then runs its namesake once for each row.
class TestConfigFile : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void first_run_state() {
        ShowData data = fresh();
        QTemporaryDir dir;
        // The temporary directory exists but holds no config.json, which gives the missing outcome
        // rather than a read failure.
        const auto report = load_config_file(std::filesystem::path(dir.path().toStdString()) / "config.json", data);
        QCOMPARE(int(report.outcome), int(LoadOutcome::missing));
        QCOMPARE(data.scenes.size(), std::size_t(1));
        QCOMPARE(data.scenes[0].id, std::string("default"));
        QCOMPARE(data.scenes[0].name, std::string("主要場景"));
        QCOMPARE(data.active_scene_id, std::string("default"));
        QCOMPARE(data.cues.size(), std::size_t(3));
        const char* names[] = {"掌聲", "驚喜登場", "重點提示"};
        const char* colors[] = {"#7C5CFC", "#FF6577", "#33D69F"};
        const char* hotkeys[] = {"F1", "F2", "F3"};
        const char* effects[] = {"彩紙", "閃光", "脈衝"};
        const long long durations[] = {2500, 1800, 1200};
        for (int i = 0; i < 3; ++i) {
            const Cue& c = data.cues[i];
            QCOMPARE(c.name, std::string(names[i]));
            QCOMPARE(c.color, std::string(colors[i]));
            QCOMPARE(c.hotkey, std::string(hotkeys[i]));
            QCOMPARE(c.effect.word(), std::string(effects[i]));
            QCOMPARE(c.duration_ms, durations[i]);
            QCOMPARE(c.scene_id, std::string("default"));
            // Ids are made at run time, so no fixed text can be expected: the length is checked
            // here and the difference between two of them below.
            QCOMPARE(c.id.size(), std::size_t(32));
            // The joined text is empty only if all three fields are.
            QCOMPARE(c.sound + c.image + c.text, std::string());
        }
        QVERIFY(data.cues[0].id != data.cues[1].id);
        // Loading must not create the file; first-run state exists in memory until something saves
        // it.
        QVERIFY(!QFile::exists(dir.filePath("config.json")));
    }

    void file_format_is_exact() {
        ShowData data = fresh();
        Cue cue;
        cue.id = "c1";
        cue.name = "掌聲";
        data.cues.push_back(cue);
        data.scenes.push_back(LumettaScene{"default", "主要場景", "#7C5CFC", ""});
        data.sequences.push_back(LumettaSequence{"q", "Q", "", {}});
        const std::string text = config_file_text(data);
        QVERIFY(
            text.rfind("{\n  \"version\": 6,\n  \"cues\": [\n    {\n      \"id\": \"c1\",\n      \"name\": \"掌聲\",",
                       0) == 0);
        // An empty list stays on one line even though the rest is indented.
        QVERIFY(text.find("\"steps\": []") != std::string::npos);
        QVERIFY(text.back() == '}');  // no line end after the last brace
        QCOMPARE(keys_of(json::parse(text)),
                 (std::vector<std::string>{"version", "cues", "events", "sequences", "scenes", "settings"}));
        // The order is part of the format: a new setting changes this list, and its place in the
        // defaults decides where it appears.
        QCOMPARE(keys_of(json::parse(text)["settings"]),
                 (std::vector<std::string>{"stage_mode", "topmost", "active_scene_id", "run_in_background",
                                           "detection_enabled", "toggle_detection_hotkey", "toggle_window_hotkey",
                                           "serial_enabled", "serial_port", "serial_baud", "remote_enabled",
                                           "remote_port", "remote_allow_lan", "remote_token"}));
    }

    // A file the program wrote reads back to the same bytes, unknown settings and all.
    void round_trip_is_byte_exact() {
        // An older version number, a cue pointing at a scene that does not exist, records with
        // most fields left out, and unknown keys both inside settings and at the top level.
        const std::string original = R"({"version": 3, "cues": [
            {"id": "a", "name": "甲", "scene_id": "s1", "duration_ms": 1234, "volume": 37},
            {"id": "b", "name": "乙", "scene_id": "gone"}],
          "events": [{"id": "e", "name": "E", "enabled": false}],
          "sequences": [{"id": "q", "name": "Q", "steps": [{"cue_id": "a", "delay_ms": 5}]}],
          "scenes": [{"id": "s1", "name": "One"}, {"id": "s2", "name": "Two", "color": "#123456"}],
          "settings": {"zeta": [1, {"x": "ü"}], "stage_mode": "black", "active_scene_id": "s2"},
          "ignored_top_level": 1})";
        ShowData data = fresh();
        QCOMPARE(int(load_config_text(original, data).outcome), int(LoadOutcome::loaded));
        QCOMPARE(data.active_scene_id, std::string("s2"));
        QCOMPARE(data.cues[1].scene_id, std::string("s1"));  // moved to the first scene
        QCOMPARE(data.settings["stage_mode"], json("black"));
        // Unknown settings go after the known ones, even though zeta comes first in the input.
        QCOMPARE(keys_of(data.settings).back(), std::string("zeta"));
        // The input is not in the written form, so the byte comparison is between the first and
        // second writing, not with the original. The version becomes 6, and the unknown top-level
        // key is dropped while the unknown setting is kept.
        const std::string first = config_file_text(data);
        QVERIFY(first.find("\"version\": 6") != std::string::npos);
        QVERIFY(first.find("ignored_top_level") == std::string::npos);
        QVERIFY(first.find("\"ü\"") != std::string::npos);  // non-ASCII written raw
        ShowData again = fresh();
        QCOMPARE(int(load_config_text(first, again).outcome), int(LoadOutcome::loaded));
        QCOMPARE(config_file_text(again), first);
    }

    // The file is written straight from the records; it must be the text the JSON library
    // would write for the same tree, whatever the strings hold.
    void writer_matches_the_library() {
        ShowData data = fresh();
        Cue odd;
        // Quote and backslash both need escaping in JSON, as do the control characters in the name
        // below.
        odd.id = "q\"uote\\back";
        odd.name = std::string("ctl\x01\x1f\b\f\n\r\t end") + "\x7f" + "é🎉";
        // The byte 0xFF never occurs in UTF-8, so both writers have to treat broken text alike.
        odd.sound = std::string("bad utf8 \xff here");
        // The lowest 64-bit value is built by subtraction because 9223372036854775808 does not fit
        // a long long as a literal.
        odd.duration_ms = -9223372036854775807LL - 1;
        odd.volume = 9223372036854775807LL;
        data.cues = {odd, Cue{}};
        data.events = {LumettaEvent{"e", "事件", EventType::daily, "", false, -5, "8:05"}};
        data.sequences = {LumettaSequence{"q", "Q", "F1", {{"a", 0}, {"b", 250}}}, LumettaSequence{"r", "R", "", {}}};
        data.scenes = {first_run_scene()};
        data.settings["nested"] = json::parse(R"({"a": [1, 2.5, {"b": null}], "c": {}, "d": []})");
        QCOMPARE(config_file_text(data), to_file_text(config_object(data)));
        // A state with nothing filled in, not even default settings, must also come out the same
        // from both writers.
        ShowData empty;
        QCOMPARE(config_file_text(empty), to_file_text(config_object(empty)));
    }

    // The records' part kept from the last save is used again only while no field written
    // has changed: after each change the text equals the one made afresh.
    void cached_text_follows_every_change() {
        // The first-run show supplies three cues and a scene for the changes to work on.
        auto with_cues = [] {
            ShowData d = fresh();
            apply_first_run(d);
            return d;
        };
        ShowData data = with_cues();
        data.events = {LumettaEvent{"e", "事件", EventType::daily, "c", true, 5, "8:05"}};
        data.sequences = {LumettaSequence{"q", "Q", "F1", {{"a", 0}, {"b", 250}}}};
        // The changes pile up on the same data, so their order matters. After "a cue gone" two of
        // the three cues remain, and "empty lists" has to come after the entries that index
        // events[0] and sequences[0].
        const std::vector<std::pair<const char*, std::function<void(ShowData&)>>> changes = {
            {"nothing", [](ShowData&) {}},
            {"settings only", [](ShowData& d) { d.settings["active_scene_id"] = "other"; }},
            {"cue name", [](ShowData& d) { d.cues[0].name += "x"; }},
            {"cue number", [](ShowData& d) { d.cues[0].volume = 99; }},
            {"cue effect", [](ShowData& d) { d.cues[0].effect = EffectText::from_word("震動"); }},
            {"cue caption place", [](ShowData& d) { d.cues[0].text_position = PositionText::from_word("上方"); }},
            {"text moved between fields", [](ShowData& d) { std::swap(d.cues[0].sound, d.cues[0].image); }},
            {"two cues swapped", [](ShowData& d) { std::swap(d.cues[0], d.cues[1]); }},
            {"a cue gone", [](ShowData& d) { d.cues.pop_back(); }},
            {"event switched off", [](ShowData& d) { d.events[0].enabled = false; }},
            {"event type", [](ShowData& d) { d.events[0].set_type_word("不明"); }},
            {"step delay", [](ShowData& d) { d.sequences[0].steps[1].delay_ms = 251; }},
            {"scene hotkey", [](ShowData& d) { d.scenes[0].hotkey = "F9"; }},
            {"empty lists", [](ShowData& d) { d.events.clear(), d.sequences.clear(); }},
        };
        // One cache lives through the whole loop. The "nothing" pass fills it, and "settings only"
        // then needs new settings in the text although the records are unchanged. A part kept too
        // long shows up as a difference from the text made afresh.
        ConfigTextCache cache;
        for (const auto& [name, change] : changes) {
            change(data);
            QVERIFY2(config_file_parts(data, cache).joined() == config_file_text(data), name);
        }
        // Text moved from one field to the next is a change too.
        ShowData a = with_cues(), b = with_cues();
        a.cues[0].sound = "ab", a.cues[0].image = "";
        b.cues[0].sound = "a", b.cues[0].image = "b";
        QVERIFY(records_fingerprint(a) != records_fingerprint(b));
    }

    // Three results are told apart: loaded, unreadable (reported, with the first-run show in
    // place) and shape (thrown as ConfigShapeError).
    void fallbacks_and_failures_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("outcome");  // loaded, unreadable, shape
        auto row = [](const char* name, const QByteArray& bytes, const char* outcome) {
            QTest::newRow(name) << bytes << QString(outcome);
        };
        row("empty object", "{}", "loaded");
        row("not utf-8", "{\"cues\": [{\"id\": \"a\", \"name\": \"\xff\"}]}", "unreadable");
        row("not json", "{cues:", "unreadable");
        // The JSON after the mark is valid; the three leading bytes alone make the file
        // unreadable.
        row("byte-order mark", "\xEF\xBB\xBF{}", "unreadable");
        row("empty file", "", "unreadable");
        row("top level array", "[]", "shape");
        row("top level text", "\"x\"", "shape");
        // Null, a number or a boolean in place of a list is unreadable. Empty text or an empty
        // object counts as an empty list, while non-empty text or a non-empty object is a shape
        // error, as is a list element of the wrong kind.
        row("cues null", "{\"cues\": null}", "unreadable");
        row("scenes number", "{\"scenes\": 5}", "unreadable");
        row("events boolean", "{\"events\": true}", "unreadable");
        row("cues empty text", "{\"cues\": \"\"}", "loaded");
        row("cues empty object", "{\"cues\": {}}", "loaded");
        row("cues text", "{\"cues\": \"abc\"}", "shape");
        row("cues object", "{\"cues\": {\"a\": 1}}", "shape");
        row("cue element number", "{\"cues\": [1]}", "shape");
        row("sequence element text", "{\"sequences\": [\"x\"]}", "shape");
        row("cue without name", "{\"cues\": [{\"id\": \"a\"}]}", "unreadable");
        // Elements are taken in order: the missing name in the first ends the load before the 5,
        // which alone would be a shape error, is reached.
        row("soft failure comes first", "{\"cues\": [{\"id\": \"a\"}, 5]}", "unreadable");
        row("bad sequence", "{\"sequences\": [{\"id\": \"q\", \"name\": \"Q\", \"steps\": 3}]}", "unreadable");
        row("settings text", "{\"settings\": \"x\"}", "unreadable");
        row("settings number", "{\"settings\": 1}", "unreadable");
        row("settings null", "{\"settings\": null}", "unreadable");
        row("settings empty text", "{\"settings\": \"\"}", "loaded");
        row("settings array", "{\"settings\": [1]}", "unreadable");
        // An array cannot serve as the active scene's id, but a number in the next row is accepted
        // and the file still loads.
        row("active scene array", "{\"settings\": {\"active_scene_id\": []}}", "unreadable");
        row("active scene number", "{\"settings\": {\"active_scene_id\": 3}}", "loaded");
        // Nesting: a hostile file must not overflow the stack while it is read.
        auto nested = [](int depth, const char* open, const char* close) {
            return "{\"settings\": {\"deep\": " + QByteArray(open).repeated(depth) + QByteArray(close).repeated(depth) +
                   "}}";
        };
        // The outer object and the settings object use two levels, so MAX_JSON_DEPTH - 2 arrays
        // reach the limit exactly and one more goes past it.
        row("settings nested to the limit", nested(int(MAX_JSON_DEPTH) - 2, "[", "]"), "loaded");
        row("settings nested past the limit", nested(int(MAX_JSON_DEPTH) - 1, "[", "]"), "unreadable");
        row("100000 arrays deep", QByteArray("[").repeated(100000) + QByteArray("]").repeated(100000), "unreadable");
        row("100000 objects deep", QByteArray("{\"a\":").repeated(100000) + "1" + QByteArray("}").repeated(100000),
            "unreadable");
        row("100000 arrays deep, unclosed", QByteArray("[").repeated(100000), "unreadable");
    }
    void fallbacks_and_failures() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, outcome);
        ShowData data = fresh();
        try {
            // The length is passed explicitly, so the view covers the whole byte array and does
            // not depend on a terminating zero.
            const auto report = load_config_text(std::string_view(bytes.constData(), bytes.size()), data);
            // A row that expects "shape" but does not throw fails here, since this yields only the
            // other two words.
            QCOMPARE(QString(report.outcome == LoadOutcome::loaded ? "loaded" : "unreadable"), outcome);
        } catch (const ConfigShapeError&) {
            // After a throw the contents of data are not checked, hence the early return.
            QCOMPARE(QString("shape"), outcome);
            return;
        }
        if (outcome == "unreadable") {
            QCOMPARE(data.cues.size(), std::size_t(3));  // first-run state
            QCOMPARE(data.scenes[0].id, std::string("default"));
        }
        // Holds for loaded files too: "{}" names no scenes, yet one must exist afterwards.
        QVERIFY(!data.scenes.empty());
    }

    // Lists taken in before a failure stay; the show itself falls back.
    void partial_state_after_failure() {
        // The sequence without a name makes the load fail after the events were taken in. The one
        // event stays and the bad sequence is not added. The black stage mode never reaches the
        // settings, and the file's scene and cue, though valid, give way to the first-run ones.
        ShowData data = fresh();
        const std::string text = std::string(R"({"scenes": [)") + SCENE + R"(],
            "cues": [{"id": "a", "name": "A", "scene_id": "s1"}],
            "events": [{"id": "e", "name": "E"}],
            "sequences": [{"id": "q"}],
            "settings": {"stage_mode": "black"}})";
        QCOMPARE(int(load_config_text(text, data).outcome), int(LoadOutcome::unreadable));
        QCOMPARE(data.events.size(), std::size_t(1));
        QCOMPARE(data.sequences.size(), std::size_t(0));
        QCOMPARE(data.settings["stage_mode"], json("green"));
        QCOMPARE(data.scenes[0].id, std::string("default"));
        QCOMPARE(data.cues.size(), std::size_t(3));
    }

    // An empty scene list is not a failure: the first-run scene is added, but the file's single
    // cue is kept instead of the three first-run cues. The cue's unknown scene "x" and the unknown
    // active scene "nope" both become "default".
    void scenes_and_active_scene() {
        ShowData data = fresh();
        QCOMPARE(int(load_config_text(R"({"scenes": [], "cues": [{"id": "a", "name": "A", "scene_id": "x"}],
            "settings": {"active_scene_id": "nope"}})",
                                      data)
                         .outcome),
                 int(LoadOutcome::loaded));
        QCOMPARE(data.scenes.size(), std::size_t(1));
        QCOMPARE(data.scenes[0].name, std::string("主要場景"));
        QCOMPARE(data.cues.size(), std::size_t(1));
        QCOMPARE(data.cues[0].scene_id, std::string("default"));
        QCOMPARE(data.active_scene_id, std::string("default"));
    }

    // The defaults hold 14 keys. Changing topmost leaves it at index 1, and the two unknown keys
    // land at 14 and 15 in the order given, making 16.
    void merge_keeps_places_and_appends_unknown() {
        json current = default_settings("t");
        merge_settings(current, json{{"new_key", 1}, {"topmost", false}, {"another", "x"}});
        const auto keys = keys_of(current);
        QCOMPARE(keys[1], std::string("topmost"));
        QCOMPARE(current["topmost"], json(false));
        QCOMPARE(keys.size(), std::size_t(16));
        QCOMPARE(keys[14], std::string("new_key"));
        QCOMPARE(keys[15], std::string("another"));
    }

    void utf8_check_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("valid");
        QTest::newRow("ascii") << QByteArray("abc") << true;
        QTest::newRow("cjk") << QByteArray("掌聲") << true;
        QTest::newRow("emoji") << QByteArray("\xF0\x9F\x8E\x89") << true;
        // C0 AF would decode to U+002F, the slash, which must be written as a single byte.
        QTest::newRow("overlong") << QByteArray("\xC0\xAF") << false;
        // ED A0 80 would decode to U+D800, half of a UTF-16 pair and not a character of its own.
        QTest::newRow("surrogate") << QByteArray("\xED\xA0\x80") << false;
        // E6 announces three bytes, but only two are there.
        QTest::newRow("truncated") << QByteArray("\xE6\x8E") << false;
        // In Latin-1 E9 is an accented e; in UTF-8 it opens a three-byte sequence, and here the
        // text ends.
        QTest::newRow("latin-1") << QByteArray("caf\xE9") << false;
    }
    void utf8_check() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, valid);
        QCOMPARE(is_valid_utf8(std::string_view(bytes.constData(), bytes.size())), valid);
    }
};

// Runs with a core application and no GUI, so no display is needed. The moc output is included
// below because the Q_OBJECT class is defined in a source file, not a header.
QTEST_GUILESS_MAIN(TestConfigFile)
#include "test_config_file.moc"
