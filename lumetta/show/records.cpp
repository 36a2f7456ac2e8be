/*
 * Ties the records to their field tables: from_dict goes through the read templates to read_record
 * and to_dict goes to write_record, so both directions walk the same table. The templates are
 * defined here and instantiated for both JSON trees, which lets other sources call them without
 * including the tables.
 */
#include "show/records.h"

#include "show/record_fields.h"
#include "show/record_reading.h"

namespace lumetta {

std::string json_text_form(const ordered_json& value) { return JsonAccess<ordered_json>::text_form(value); }

bool json_truth(const ordered_json& value) { return truth_of(value); }

template <typename V>
std::optional<Cue> read_cue(const V& o) {
    return fields::read_record<Cue>(o);
}
template <typename V>
std::optional<LumettaEvent> read_event(const V& o) {
    return fields::read_record<LumettaEvent>(o);
}
template <typename V>
std::optional<LumettaSequence> read_sequence(const V& o) {
    return fields::read_record<LumettaSequence>(o);
}
template <typename V>
std::optional<LumettaScene> read_scene(const V& o) {
    return fields::read_record<LumettaScene>(o);
}

// A reader template added above needs its line here too, or callers in other sources fail to link.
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

ordered_json Cue::to_dict() const { return fields::write_record(*this); }
ordered_json LumettaEvent::to_dict() const { return fields::write_record(*this); }

std::string LumettaEvent::type_word() const {
    // A kept unknown word wins over event_type, so it is written back as it was read.
    return unknown_type ? *unknown_type : std::string(event_type_word(event_type));
}

void LumettaEvent::set_type_word(std::string_view word) {
    const std::optional<EventType> known = event_type_of_word(word);
    // Both members are set together. A known word clears any word kept earlier, or type_word would
    // go on returning the old one.
    event_type = known.value_or(EventType::interval);
    unknown_type = known ? std::nullopt : std::optional<std::string>(word);
}
ordered_json LumettaSequence::to_dict() const { return fields::write_record(*this); }
ordered_json LumettaScene::to_dict() const { return fields::write_record(*this); }

}  // namespace lumetta
