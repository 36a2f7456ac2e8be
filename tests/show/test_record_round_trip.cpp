// A show file with every field of every record, keys the program does not know, values of
// the wrong type and words outside the stage vocabulary: how both readers take it and the
// exact text it is written back as.
#include "show/config_file.h"

#include <QtTest>

using namespace lumetta;
using json = ordered_json;

namespace {

// Texts holding an escaped quote are plain literals: moc misreads them inside raw strings.
const char* const INPUT = R"({"version": 6,
 "cues": [
  {"id": "c1", "name": "掌聲", "color": "#FF6577", "hotkey": "Ctrl+Alt+1", "sound": "/s/a.wav",
   "image": "/i/a.gif", "effect": "閃光 + 彩紙", "duration_ms": 1500, "text": "謝謝", "text_size": 40,
   "text_position": "上方", "volume": 80, "cooldown_ms": 250, "scene_id": "s1", "external_code": "BTN1",
   "extra": {"x": 1}, "play_mode": "loop", "fade_in_ms": 200, "fade_out_ms": 1500},
  {"zzz": 1, "external_code": 5, "name": ["N"], "id": 7, "color": 123, "effect": "爆炸+閃光+  無 ",
   "text_position": "中間", "duration_ms": "abc", "text_size": "64", "volume": [1], "sound": null,
   "cooldown_ms": 2.5, "hotkey": {"a": 1}, "image": true, "play_mode": 5, "fade_in_ms": "x",
   "fade_out_ms": -40, "text": )"
                          "\"a\\\"b\\\\c\\n\\u0001\""
                          R"(, "scene_id": "s2"},
  {"id": "c3", "name": "x", "effect": 5, "text_position": null, "scene_id": "nope", "text_size": "１２",
   "play_mode": "bounce", "fade_in_ms": 1e12, "fade_out_ms": [3]},
  {"id": "c4", "name": "空", "effect": "", "text_position": " 上方", "play_mode": null, "fade_out_ms": null}
 ],
 "events": [
  {"id": "e1", "name": "開場", "event_type": "每日時間", "cue_id": "c1", "enabled": false, "delay_seconds": 30,
   "daily_time": "08:05", "more": null},
  {"id": "e2", "name": "E2", "event_type": "每週", "enabled": "", "delay_seconds": "x", "daily_time": 7,
   "cue_id": null},
  {"id": "e3", "name": "E3", "enabled": [0], "delay_seconds": 1e3}
 ],
 "sequences": [
  {"id": "q1", "name": "流程", "hotkey": "F5", "y": 2, "steps": [{"cue_id": "c1", "delay_ms": 0},
   {"delay_ms": "250", "cue_id": 5, "x": 1}, "t", {"delay_ms": -3}, {"cue_id": null, "delay_ms": 1.9}]},
  {"id": "q2", "name": "Q2", "steps": "abc"},
  {"id": "q3", "name": "Q3", "steps": null, "hotkey": 3}
 ],
 "scenes": [
  {"id": "s1", "name": "主要", "color": "#33D69F", "hotkey": "F9", "z": []},
  {"id": "s2", "name": "第二", "color": 123, "hotkey": {"a": 1}}
 ],
 "settings": {"stage_mode": "purple", "zeta": [1]}})";

// As the program writes it: fields in their order, unknown keys gone, unknown words kept.
const char* const WRITTEN = R"({
  "version": 6,
  "cues": [
    {
      "id": "c1",
      "name": "掌聲",
      "color": "#FF6577",
      "hotkey": "Ctrl+Alt+1",
      "sound": "/s/a.wav",
      "image": "/i/a.gif",
      "effect": "閃光 + 彩紙",
      "duration_ms": 1500,
      "text": "謝謝",
      "text_size": 40,
      "text_position": "上方",
      "volume": 80,
      "cooldown_ms": 250,
      "scene_id": "s1",
      "external_code": "BTN1",
      "play_mode": "loop",
      "fade_in_ms": 200,
      "fade_out_ms": 1500
    },
    {
      "id": "7",
      "name": )"
                            "\"[\\\"N\\\"]\""
                            R"(,
      "color": "123",
      "hotkey": "",
      "sound": "",
      "image": "true",
      "effect": "爆炸+閃光+  無 ",
      "duration_ms": 3000,
      "text": )"
                            "\"a\\\"b\\\\c\\n\\u0001\""
                            R"(,
      "text_size": 64,
      "text_position": "中間",
      "volume": 100,
      "cooldown_ms": 2,
      "scene_id": "s2",
      "external_code": "5",
      "play_mode": "5",
      "fade_in_ms": 0,
      "fade_out_ms": -40
    },
    {
      "id": "c3",
      "name": "x",
      "color": "#7C5CFC",
      "hotkey": "",
      "sound": "",
      "image": "",
      "effect": "5",
      "duration_ms": 3000,
      "text": "",
      "text_size": 12,
      "text_position": "下方",
      "volume": 100,
      "cooldown_ms": 0,
      "scene_id": "s1",
      "external_code": "",
      "play_mode": "bounce",
      "fade_in_ms": 1000000000000,
      "fade_out_ms": 0
    },
    {
      "id": "c4",
      "name": "空",
      "color": "#7C5CFC",
      "hotkey": "",
      "sound": "",
      "image": "",
      "effect": "",
      "duration_ms": 3000,
      "text": "",
      "text_size": 52,
      "text_position": " 上方",
      "volume": 100,
      "cooldown_ms": 0,
      "scene_id": "s1",
      "external_code": "",
      "play_mode": "overlap",
      "fade_in_ms": 0,
      "fade_out_ms": 0
    }
  ],
  "events": [
    {
      "id": "e1",
      "name": "開場",
      "event_type": "每日時間",
      "cue_id": "c1",
      "enabled": false,
      "delay_seconds": 30,
      "daily_time": "08:05"
    },
    {
      "id": "e2",
      "name": "E2",
      "event_type": "每週",
      "cue_id": "",
      "enabled": false,
      "delay_seconds": 60,
      "daily_time": "7"
    },
    {
      "id": "e3",
      "name": "E3",
      "event_type": "倒數計時",
      "cue_id": "",
      "enabled": true,
      "delay_seconds": 1000,
      "daily_time": "20:00"
    }
  ],
  "sequences": [
    {
      "id": "q1",
      "name": "流程",
      "hotkey": "F5",
      "steps": [
        {
          "cue_id": "c1",
          "delay_ms": 0
        },
        {
          "cue_id": "5",
          "delay_ms": 250
        },
        {
          "cue_id": "",
          "delay_ms": 0
        },
        {
          "cue_id": "null",
          "delay_ms": 1
        }
      ]
    },
    {
      "id": "q2",
      "name": "Q2",
      "hotkey": "",
      "steps": []
    },
    {
      "id": "q3",
      "name": "Q3",
      "hotkey": "3",
      "steps": []
    }
  ],
  "scenes": [
    {
      "id": "s1",
      "name": "主要",
      "color": "#33D69F",
      "hotkey": "F9"
    },
    {
      "id": "s2",
      "name": "第二",
      "color": "123",
      "hotkey": ""
    }
  ],
  "settings": {
    "stage_mode": "purple",
    "zeta": [
      1
    ]
  }
})";

// Takes one list of the tree through Record::from_dict and to_dict, element by element and in
// order, without the loader. What the loader does across records, such as checking scenes,
// therefore does not show in the result.
template <typename Record>
json written_list(const json& top, const char* key) {
    json out = json::array();
    // The tree is const, so operator[] cannot add a missing key and the key must exist. INPUT
    // holds the four lists asked for.
    for (const json& element : top[key]) {
        const auto record = Record::from_dict(element);
        // One unreadable record turns the whole result into null. Its dump is "null", which equals
        // none of the expected lists, so a lost record cannot pass unseen.
        if (!record) return nullptr;
        out.push_back(record->to_dict());
    }
    return out;
}

}  // namespace

// Both slots start from INPUT and are held against WRITTEN, one through the file's text and one
// through the parsed tree. A change to a default or to the order of fields must be made in WRITTEN
// too, and then holds for both readers.
class TestRecordRoundTrip : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void file_reader_and_writer() {
        ShowData data;
        const auto report = load_config_text(INPUT, data);
        // Values of the wrong type do not make the file fail: the outcome is still loaded, and the
        // fields concerned get a default or a converted value.
        QCOMPARE(int(report.outcome), int(LoadOutcome::loaded));
        const std::string written = config_file_text(data);
        // The exact text is compared, indentation and field order included. In the second cue a
        // duration of "abc" becomes 3000, a size of "64" becomes 64 and a cooldown of 2.5 becomes
        // 2. A list given as the name is kept as its JSON text, while an object given as the
        // hotkey becomes empty. A null cue_id is written as "" in an event but as "null" in a
        // step.
        QCOMPARE(QString::fromStdString(written), QString::fromUtf8(WRITTEN));
        // Written back, the file reads as the same show and writes the same text again.
        ShowData again;
        // The first writing has already settled the odd values, so a second pass must change
        // nothing: a step's "null" is now ordinary text, and words such as "bounce" and "purple"
        // are still kept.
        QCOMPARE(int(load_config_text(written, again).outcome), int(LoadOutcome::loaded));
        QCOMPARE(config_file_text(again), written);
        // Equal text alone would not show a difference in memory that the writer hides, so the
        // records themselves are compared as well.
        QVERIFY(again.cues == data.cues && again.events == data.events);
        QVERIFY(again.sequences == data.sequences && again.scenes == data.scenes);
        // The tree form and the file text are one.
        QCOMPARE(config_object(data).dump(2), json::parse(written).dump(2));
    }

    // from_dict and to_dict over the ordered tree give what the file reader and writer give
    // (cues of scenes the file does not hold are moved to its first scene by the loader only).
    void ordered_tree_reader_and_to_dict() {
        // The ordered tree keeps keys as they were inserted. That lets the dumps below check the
        // order of fields and not only their values.
        const json top = json::parse(INPUT);
        json expected = json::parse(WRITTEN);
        // The third cue names a scene that is not in the file. The loader moves it to s1, the
        // first scene, but from_dict sees a single record and keeps the word as it stands.
        expected["cues"][2]["scene_id"] = "nope";
        // The fourth cue names no scene, so from_dict gives it "default". The file holds only s1
        // and s2, which is why the loader wrote s1 here too.
        expected["cues"][3]["scene_id"] = "default";
        QCOMPARE(written_list<Cue>(top, "cues").dump(), expected["cues"].dump());
        // Covers the words and switches of events: "每週" is kept though it is not a known type, an
        // enabled of "" reads as false and one of [0] as true, and a delay of "x" falls back to
        // 60.
        QCOMPARE(written_list<LumettaEvent>(top, "events").dump(), expected["events"].dump());
        // Of the five steps of q1 the bare text "t" is dropped and four remain, with -3 raised to
        // 0 and 1.9 cut to 1. Steps given as text or null leave an empty list.
        QCOMPARE(written_list<LumettaSequence>(top, "sequences").dump(), expected["sequences"].dump());
        // A number given as a colour is kept as the text "123", while an object given as a hotkey
        // becomes empty, as it does for cues.
        QCOMPARE(written_list<LumettaScene>(top, "scenes").dump(), expected["scenes"].dump());
    }
};

// No window system is needed, since only text and records are handled.
QTEST_GUILESS_MAIN(TestRecordRoundTrip)
#include "test_record_round_trip.moc"
