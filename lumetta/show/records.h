#pragma once
// The records a show is made of, their defaults, their written form and their tolerant reading.
#include "show/event_type.h"
#include "show/stage_vocabulary.h"

#include <nlohmann/json.hpp>
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumetta {

using ordered_json = nlohmann::ordered_json;

inline constexpr const char* DEFAULT_COLOR = "#7C5CFC";  // ACCENT
inline constexpr const char* DEFAULT_SCENE_ID = "default";
// Target ids of the two system hotkeys.
inline constexpr const char* TOGGLE_WINDOW_ID = "__toggle_window__";
inline constexpr const char* TOGGLE_DETECTION_ID = "__toggle_detection__";

struct Cue {
    std::string id;
    std::string name;
    std::string color = DEFAULT_COLOR;
    std::string hotkey;
    std::string sound;
    std::string image;
    EffectText effect;
    long long duration_ms = 3000;
    std::string text;
    long long text_size = 52;
    PositionText text_position;
    long long volume = 100;
    long long cooldown_ms = 0;
    std::string scene_id = DEFAULT_SCENE_ID;
    std::string external_code;
    // How its sound plays: a play-mode word (unknown words play as "overlap" and are kept),
    // and its fades in milliseconds (taken within 0..10000 when it plays).
    std::string play_mode = "overlap";
    long long fade_in_ms = 0;
    long long fade_out_ms = 0;

    bool operator==(const Cue&) const = default;
    // nullopt when id or name is missing.
    static std::optional<Cue> from_dict(const ordered_json& object);
    ordered_json to_dict() const;
};

struct LumettaEvent {
    std::string id;
    std::string name;
    EventType event_type = EventType::countdown;
    std::string cue_id;
    bool enabled = true;
    long long delay_seconds = 60;
    std::string daily_time = "20:00";
    // A type word of no known type (a hand-edited file), kept to be written back and shown
    // as it was read; such an event is scheduled as an interval.
    std::optional<std::string> unknown_type{};

    bool operator==(const LumettaEvent&) const = default;
    // The type's word, as the file holds it and the screen shows it.
    std::string type_word() const;
    // The type a word stands for; a word of no known type is kept and runs as an interval.
    void set_type_word(std::string_view word);
    static std::optional<LumettaEvent> from_dict(const ordered_json& object);
    ordered_json to_dict() const;
};

struct SequenceStep {
    std::string cue_id;
    long long delay_ms = 0;
    bool operator==(const SequenceStep&) const = default;
};

struct LumettaSequence {
    std::string id;
    std::string name;
    std::string hotkey;
    std::vector<SequenceStep> steps;

    bool operator==(const LumettaSequence&) const = default;
    // Also nullopt when a step's delay cannot be read or steps is a number or a boolean.
    static std::optional<LumettaSequence> from_dict(const ordered_json& object);
    ordered_json to_dict() const;
};

struct LumettaScene {
    std::string id;
    std::string name;
    std::string color = DEFAULT_COLOR;
    std::string hotkey;

    bool operator==(const LumettaScene&) const = default;
    static std::optional<LumettaScene> from_dict(const ordered_json& object);
    ordered_json to_dict() const;
};

// Exists only while the program runs: the two system hotkeys.
struct HotkeyBinding {
    std::string id;
    std::string name;
    std::string hotkey;
    bool operator==(const HotkeyBinding&) const = default;
};

// How a JSON value of the wrong type reads as text: strings as they are, other values in
// their JSON form. Hand-edited files may hold numbers where text belongs.
std::string json_text_form(const ordered_json& value);
// The truth of a value as a setting test reads it: false, 0, null, "" and empty
// containers are false; everything else is true.
bool json_truth(const ordered_json& value);

// The record of a list with this id, or nullptr. Pointers are good until the list changes.
template <typename Record>
Record* find_by_id(std::vector<Record>& records, std::string_view id) {
    auto it = std::find_if(records.begin(), records.end(), [&](const Record& r) { return r.id == id; });
    return it == records.end() ? nullptr : &*it;
}
template <typename Record>
const Record* find_by_id(const std::vector<Record>& records, std::string_view id) {
    auto it = std::find_if(records.begin(), records.end(), [&](const Record& r) { return r.id == id; });
    return it == records.end() ? nullptr : &*it;
}

}  // namespace lumetta
