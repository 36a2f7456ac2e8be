#include "show/records.h"

#include "show/int_reading.h"

namespace lumetta {

namespace {

using value_t = ordered_json::value_t;

const ordered_json* find(const ordered_json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// Reading accepts any value; values of the wrong type become something the program can
// use, so a hand-edited file can never break it later.
void read_text(const ordered_json& object, const char* key, std::string& field) {
    const ordered_json* v = find(object, key);
    if (!v || v->is_null() || v->is_array() || v->is_object()) return;
    field = json_text_form(*v);
}

void read_integer(const ordered_json& object, const char* key, long long& field) {
    const ordered_json* v = find(object, key);
    if (!v) return;
    if (auto n = read_int(*v)) field = *n;
}

void read_bool(const ordered_json& object, const char* key, bool& field) {
    if (const ordered_json* v = find(object, key)) field = json_truth(*v);
}

// id and name: required; any present value gives its text form.
bool read_identity(const ordered_json& object, std::string& id, std::string& name) {
    const ordered_json* i = find(object, "id");
    const ordered_json* n = find(object, "name");
    if (!i || !n) return false;
    id = json_text_form(*i);
    name = json_text_form(*n);
    return true;
}

}  // namespace

std::string json_text_form(const ordered_json& value) {
    if (value.is_string()) return value.get<std::string>();
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool json_truth(const ordered_json& value) {
    switch (value.type()) {
    case value_t::null: return false;
    case value_t::boolean: return value.get<bool>();
    case value_t::number_integer: return value.get<long long>() != 0;
    case value_t::number_unsigned: return value.get<unsigned long long>() != 0;
    case value_t::number_float: return value.get<double>() != 0.0;
    case value_t::string: return !value.get_ref<const std::string&>().empty();
    case value_t::array:
    case value_t::object: return !value.empty();
    default: return true;
    }
}

std::optional<Cue> Cue::from_dict(const ordered_json& o) {
    if (!o.is_object()) return std::nullopt;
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

std::optional<LumettaEvent> LumettaEvent::from_dict(const ordered_json& o) {
    if (!o.is_object()) return std::nullopt;
    LumettaEvent e;
    if (!read_identity(o, e.id, e.name)) return std::nullopt;
    read_text(o, "event_type", e.event_type);
    read_text(o, "cue_id", e.cue_id);
    read_bool(o, "enabled", e.enabled);
    read_integer(o, "delay_seconds", e.delay_seconds);
    read_text(o, "daily_time", e.daily_time);
    return e;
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

std::optional<LumettaSequence> LumettaSequence::from_dict(const ordered_json& o) {
    if (!o.is_object()) return std::nullopt;
    LumettaSequence s;
    if (!read_identity(o, s.id, s.name)) return std::nullopt;
    read_text(o, "hotkey", s.hotkey);
    const ordered_json* steps = find(o, "steps");
    if (!steps || steps->is_null()) return s;
    if (steps->is_number() || steps->is_boolean()) return std::nullopt;
    // A text or an object yields no steps: none of its parts is an object.
    if (!steps->is_array()) return s;
    for (const auto& element : *steps) {
        if (!element.is_object()) continue;
        SequenceStep step;
        if (const ordered_json* id = find(element, "cue_id")) step.cue_id = json_text_form(*id);
        if (const ordered_json* delay = find(element, "delay_ms")) {
            auto ms = read_int(*delay);
            if (!ms) return std::nullopt;
            step.delay_ms = *ms < 0 ? 0 : *ms;
        }
        s.steps.push_back(std::move(step));
    }
    return s;
}

ordered_json LumettaSequence::to_dict() const {
    ordered_json list = ordered_json::array();
    for (const auto& step : steps)
        list.push_back(ordered_json{{"cue_id", step.cue_id}, {"delay_ms", step.delay_ms}});
    return ordered_json{{"id", id}, {"name", name}, {"hotkey", hotkey}, {"steps", std::move(list)}};
}

std::optional<LumettaScene> LumettaScene::from_dict(const ordered_json& o) {
    if (!o.is_object()) return std::nullopt;
    LumettaScene s;
    if (!read_identity(o, s.id, s.name)) return std::nullopt;
    read_text(o, "color", s.color);
    read_text(o, "hotkey", s.hotkey);
    return s;
}

ordered_json LumettaScene::to_dict() const {
    return ordered_json{{"id", id}, {"name", name}, {"color", color}, {"hotkey", hotkey}};
}

}  // namespace lumetta
