#pragma once
// Each record's fields once, in their written order: the key, the member and the rule it is
// read by. Reading (from either JSON tree), to_dict and the configuration file's writer all
// walk these tables, so a key is spelt in one place.
#include "show/json_access.h"
#include "show/records.h"

#include <tuple>
#include <type_traits>
#include <utility>

namespace lumetta::fields {

// Reading rules. Reading accepts any value; values of the wrong type become something the
// program can use, so a hand-edited file can never break it later.
struct Required {};   // must be present; any value gives its text form (id, name)
struct Text {};       // null, arrays and objects keep the default; other values their text form
struct Integer {};    // read as an integer; a value that is not one keeps the default
struct Truth {};      // the truth of the value
struct Steps {};      // a sequence's steps, normalised (see read_field)
struct AnyText {};    // any value gives its text form
struct StepDelay {};  // read as an integer and raised to 0; a value that is not one fails the record
struct TypeWord {};   // an event's type: read like Text, through set_type_word and type_word

template <typename Record, typename Member, typename Rule>
struct Field {
    const char* key;
    Member Record::*member;
    Rule rule;
};
template <typename Record, typename Member, typename Rule>
Field(const char*, Member Record::*, Rule) -> Field<Record, Member, Rule>;

template <typename Record>
struct Table;

template <>
struct Table<Cue> {
    static constexpr std::tuple all{Field{"id", &Cue::id, Required{}},
                                    Field{"name", &Cue::name, Required{}},
                                    Field{"color", &Cue::color, Text{}},
                                    Field{"hotkey", &Cue::hotkey, Text{}},
                                    Field{"sound", &Cue::sound, Text{}},
                                    Field{"image", &Cue::image, Text{}},
                                    Field{"effect", &Cue::effect, Text{}},
                                    Field{"duration_ms", &Cue::duration_ms, Integer{}},
                                    Field{"text", &Cue::text, Text{}},
                                    Field{"text_size", &Cue::text_size, Integer{}},
                                    Field{"text_position", &Cue::text_position, Text{}},
                                    Field{"volume", &Cue::volume, Integer{}},
                                    Field{"cooldown_ms", &Cue::cooldown_ms, Integer{}},
                                    Field{"scene_id", &Cue::scene_id, Text{}},
                                    Field{"external_code", &Cue::external_code, Text{}},
                                    Field{"play_mode", &Cue::play_mode, Text{}},
                                    Field{"fade_in_ms", &Cue::fade_in_ms, Integer{}},
                                    Field{"fade_out_ms", &Cue::fade_out_ms, Integer{}}};
};

template <>
struct Table<LumettaEvent> {
    static constexpr std::tuple all{Field{"id", &LumettaEvent::id, Required{}},
                                    Field{"name", &LumettaEvent::name, Required{}},
                                    Field{"event_type", &LumettaEvent::event_type, TypeWord{}},
                                    Field{"cue_id", &LumettaEvent::cue_id, Text{}},
                                    Field{"enabled", &LumettaEvent::enabled, Truth{}},
                                    Field{"delay_seconds", &LumettaEvent::delay_seconds, Integer{}},
                                    Field{"daily_time", &LumettaEvent::daily_time, Text{}}};
};

template <>
struct Table<SequenceStep> {
    static constexpr std::tuple all{Field{"cue_id", &SequenceStep::cue_id, AnyText{}},
                                    Field{"delay_ms", &SequenceStep::delay_ms, StepDelay{}}};
};

template <>
struct Table<LumettaSequence> {
    static constexpr std::tuple all{
        Field{"id", &LumettaSequence::id, Required{}}, Field{"name", &LumettaSequence::name, Required{}},
        Field{"hotkey", &LumettaSequence::hotkey, Text{}}, Field{"steps", &LumettaSequence::steps, Steps{}}};
};

template <>
struct Table<LumettaScene> {
    static constexpr std::tuple all{
        Field{"id", &LumettaScene::id, Required{}}, Field{"name", &LumettaScene::name, Required{}},
        Field{"color", &LumettaScene::color, Text{}}, Field{"hotkey", &LumettaScene::hotkey, Text{}}};
};

// Calls f on every field of Record, in written order.
template <typename Record, typename F>
constexpr void for_each_field(F&& f) {
    std::apply([&](const auto&... field) { (f(field), ...); }, Table<Record>::all);
}

// Text members hold plain text or a word of the stage vocabulary, kept as written.
inline void set_text(std::string& member, std::string text) { member = std::move(text); }
inline void set_text(EffectText& member, std::string text) { member = EffectText::from_word(std::move(text)); }
inline void set_text(PositionText& member, std::string text) { member = PositionText::from_word(std::move(text)); }
inline const std::string& text_of(const std::string& member) { return member; }
inline const std::string& text_of(const EffectText& member) { return member.word(); }
inline const std::string& text_of(const PositionText& member) { return member.word(); }

template <typename Record, typename V>
std::optional<Record> read_record(const V& object);

// What a field writes: its member, or for an event's type the word it stands for.
template <typename Record, typename Member, typename Rule>
decltype(auto) written(const Record& record, const Field<Record, Member, Rule>& field) {
    if constexpr (std::is_same_v<Rule, TypeWord>)
        return record.type_word();
    else
        return (record.*field.member);
}

// Reads one field into the record; false when the record cannot be read.
template <typename V, typename Record, typename Member, typename Rule>
bool read_field(const V& object, Record& record, const Field<Record, Member, Rule>& field) {
    using A = JsonAccess<V>;
    [[maybe_unused]] Member& member = record.*field.member;
    const V* v = A::find(object, field.key);
    if constexpr (std::is_same_v<Rule, Required>) {
        if (!v) return false;
        set_text(member, A::text_form(*v));
    } else if constexpr (std::is_same_v<Rule, AnyText>) {
        if (v) set_text(member, A::text_form(*v));
    } else if constexpr (std::is_same_v<Rule, TypeWord>) {
        if (v && !A::is_null(*v) && !A::is_array(*v) && !A::is_object(*v)) record.set_type_word(A::text_form(*v));
    } else if constexpr (std::is_same_v<Rule, Text>) {
        if (v && !A::is_null(*v) && !A::is_array(*v) && !A::is_object(*v)) set_text(member, A::text_form(*v));
    } else if constexpr (std::is_same_v<Rule, Integer>) {
        if (!v) return true;
        if (auto n = A::to_int(*v)) member = *n;
    } else if constexpr (std::is_same_v<Rule, Truth>) {
        if (v) member = truth_of(*v);
    } else if constexpr (std::is_same_v<Rule, StepDelay>) {
        if (!v) return true;
        auto n = A::to_int(*v);
        if (!n) return false;
        member = *n < 0 ? 0 : *n;
    } else {
        static_assert(std::is_same_v<Rule, Steps>);
        // Absent or null: none. A number or a boolean: unreadable. A text or an object
        // yields none, as none of its parts is an object. Elements that are not objects
        // are dropped; each kept one is read by the step table alone.
        if (!v || A::is_null(*v)) return true;
        if (A::is_number_or_bool(*v)) return false;
        if (!A::is_array(*v)) return true;
        bool readable = true;
        A::for_each_element(*v, [&](const V& element) {
            if (!readable || !A::is_object(element)) return;
            if (auto step = read_record<typename Member::value_type>(element))
                member.push_back(std::move(*step));
            else
                readable = false;
        });
        return readable;
    }
    return true;
}

// A record from a JSON object, by its table; nothing when the value is not an object or a
// field's rule fails.
template <typename Record, typename V>
std::optional<Record> read_record(const V& object) {
    if (!JsonAccess<V>::is_object(object)) return std::nullopt;
    Record record;
    bool readable = true;
    for_each_field<Record>([&](const auto& field) {
        if (readable) readable = read_field(object, record, field);
    });
    if (!readable) return std::nullopt;
    return record;
}

// The written form of a record: every field, in table order.
template <typename Record>
ordered_json write_record(const Record& record) {
    ordered_json out = ordered_json::object();
    for_each_field<Record>([&](const auto& field) {
        const auto& member = written(record, field);
        using Member = std::decay_t<decltype(member)>;
        ordered_json& slot = out[field.key];
        if constexpr (std::is_same_v<Member, long long> || std::is_same_v<Member, bool>) {
            slot = member;
        } else if constexpr (std::is_same_v<Member, std::vector<SequenceStep>>) {
            slot = ordered_json::array();
            for (const SequenceStep& step : member) slot.push_back(write_record(step));
        } else {
            slot = text_of(member);
        }
    });
    return out;
}

}  // namespace lumetta::fields
