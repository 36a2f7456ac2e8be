#include "show/records.h"

#include "show/int_reading.h"
#include "show/json_access.h"
#include "show/record_reading.h"

namespace lumetta {

namespace {

// Reading accepts any value; values of the wrong type become something the program can
// use, so a hand-edited file can never break it later.
template <typename V>
void read_text(const V& object, const char* key, std::string& field) {
    using A = JsonAccess<V>;
    const V* v = A::find(object, key);
    if (!v || A::is_null(*v) || A::is_array(*v) || A::is_object(*v)) return;
    field = A::text_form(*v);
}

template <typename V>
void read_integer(const V& object, const char* key, long long& field) {
    const V* v = JsonAccess<V>::find(object, key);
    if (!v) return;
    if (auto n = JsonAccess<V>::to_int(*v)) field = *n;
}

template <typename V>
void read_bool(const V& object, const char* key, bool& field) {
    if (const V* v = JsonAccess<V>::find(object, key)) field = truth_of(*v);
}

// id and name: required; any present value gives its text form.
template <typename V>
bool read_identity(const V& object, std::string& id, std::string& name) {
    using A = JsonAccess<V>;
    const V* i = A::find(object, "id");
    const V* n = A::find(object, "name");
    if (!i || !n) return false;
    id = A::text_form(*i);
    name = A::text_form(*n);
    return true;
}

}  // namespace

std::string json_text_form(const ordered_json& value) { return JsonAccess<ordered_json>::text_form(value); }

bool json_truth(const ordered_json& value) { return truth_of(value); }

template <typename V>
std::optional<Cue> read_cue(const V& o) {
    if (!JsonAccess<V>::is_object(o)) return std::nullopt;
    Cue c;
    if (!read_identity(o, c.id, c.name)) return std::nullopt;
    read_text(o, "color", c.color);
    read_text(o, "hotkey", c.hotkey);
    read_text(o, "sound", c.sound);
    read_text(o, "image", c.image);
    read_text(o, "effect", c.effect);
    read_integer(o, "duration_ms", c.duration_ms);
    read_text(o, "text", c.text);
    read_integer(o, "text_size", c.text_size);
    read_text(o, "text_position", c.text_position);
    read_integer(o, "volume", c.volume);
    read_integer(o, "cooldown_ms", c.cooldown_ms);
    read_text(o, "scene_id", c.scene_id);
    read_text(o, "external_code", c.external_code);
    return c;
}

template <typename V>
std::optional<LumettaEvent> read_event(const V& o) {
    if (!JsonAccess<V>::is_object(o)) return std::nullopt;
    LumettaEvent e;
    if (!read_identity(o, e.id, e.name)) return std::nullopt;
    read_text(o, "event_type", e.event_type);
    read_text(o, "cue_id", e.cue_id);
    read_bool(o, "enabled", e.enabled);
    read_integer(o, "delay_seconds", e.delay_seconds);
    read_text(o, "daily_time", e.daily_time);
    return e;
}

template <typename V>
std::optional<LumettaSequence> read_sequence(const V& o) {
    using A = JsonAccess<V>;
    if (!A::is_object(o)) return std::nullopt;
    LumettaSequence s;
    if (!read_identity(o, s.id, s.name)) return std::nullopt;
    read_text(o, "hotkey", s.hotkey);
    const V* steps = A::find(o, "steps");
    if (!steps || A::is_null(*steps)) return s;
    if (A::is_number_or_bool(*steps)) return std::nullopt;
    // A text or an object yields no steps: none of its parts is an object.
    if (!A::is_array(*steps)) return s;
    bool readable = true;
    A::for_each_element(*steps, [&](const V& element) {
        if (!readable || !A::is_object(element)) return;
        SequenceStep step;
        if (const V* id = A::find(element, "cue_id")) step.cue_id = A::text_form(*id);
        if (const V* delay = A::find(element, "delay_ms")) {
            auto ms = A::to_int(*delay);
            if (!ms) {
                readable = false;
                return;
            }
            step.delay_ms = *ms < 0 ? 0 : *ms;
        }
        s.steps.push_back(std::move(step));
    });
    if (!readable) return std::nullopt;
    return s;
}

template <typename V>
std::optional<LumettaScene> read_scene(const V& o) {
    if (!JsonAccess<V>::is_object(o)) return std::nullopt;
    LumettaScene s;
    if (!read_identity(o, s.id, s.name)) return std::nullopt;
    read_text(o, "color", s.color);
    read_text(o, "hotkey", s.hotkey);
    return s;
}

#define LUMETTA_READERS(V)                                              \
    template std::optional<Cue> read_cue<V>(const V&);                  \
    template std::optional<LumettaEvent> read_event<V>(const V&);       \
    template std::optional<LumettaSequence> read_sequence<V>(const V&); \
    template std::optional<LumettaScene> read_scene<V>(const V&);
LUMETTA_READERS(ordered_json)
LUMETTA_READERS(rapidjson::Value)
#undef LUMETTA_READERS

std::optional<Cue> Cue::from_dict(const ordered_json& o) { return read_cue(o); }
std::optional<LumettaEvent> LumettaEvent::from_dict(const ordered_json& o) { return read_event(o); }
std::optional<LumettaSequence> LumettaSequence::from_dict(const ordered_json& o) { return read_sequence(o); }
std::optional<LumettaScene> LumettaScene::from_dict(const ordered_json& o) { return read_scene(o); }

ordered_json Cue::to_dict() const {
    return ordered_json{{"id", id},
                        {"name", name},
                        {"color", color},
                        {"hotkey", hotkey},
                        {"sound", sound},
                        {"image", image},
                        {"effect", effect},
                        {"duration_ms", duration_ms},
                        {"text", text},
                        {"text_size", text_size},
                        {"text_position", text_position},
                        {"volume", volume},
                        {"cooldown_ms", cooldown_ms},
                        {"scene_id", scene_id},
                        {"external_code", external_code}};
}

ordered_json LumettaEvent::to_dict() const {
    return ordered_json{{"id", id},
                        {"name", name},
                        {"event_type", event_type},
                        {"cue_id", cue_id},
                        {"enabled", enabled},
                        {"delay_seconds", delay_seconds},
                        {"daily_time", daily_time}};
}

ordered_json LumettaSequence::to_dict() const {
    ordered_json list = ordered_json::array();
    for (const auto& step : steps) list.push_back(ordered_json{{"cue_id", step.cue_id}, {"delay_ms", step.delay_ms}});
    return ordered_json{{"id", id}, {"name", name}, {"hotkey", hotkey}, {"steps", std::move(list)}};
}

ordered_json LumettaScene::to_dict() const {
    return ordered_json{{"id", id}, {"name", name}, {"color", color}, {"hotkey", hotkey}};
}

}  // namespace lumetta
