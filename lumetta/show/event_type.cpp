/*
 * Translates event types to their words and back; the way back compares against event_type_word(),
 * so the words are written in one place.
 */
#include "show/event_type.h"

namespace lumetta {

const char* event_type_word(EventType type) {
    switch (type) {
        case EventType::at_start:
            return "啟動時";
        case EventType::countdown:
            return "倒數計時";
        case EventType::interval:
            return "固定間隔";
        case EventType::daily:
            return "每日時間";
    }
    // Reached for a value outside the enumerators, which then counts as a countdown.
    return "倒數計時";
}

std::optional<EventType> event_type_of_word(std::string_view word) {
    for (EventType type : EVENT_TYPES)
        if (word == event_type_word(type)) return type;
    return std::nullopt;
}

}  // namespace lumetta
