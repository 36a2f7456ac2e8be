#pragma once
// The four kinds of scheduled event. Their words are what the configuration file holds and
// the event editor and lists show; everywhere else the program speaks of the enum.
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace lumetta {

enum class EventType {
    at_start,   // shortly after start-up, once
    countdown,  // once, after delay_seconds
    interval,   // every delay_seconds
    daily,      // every day at daily_time
};

// In the order the event editor offers them.
inline constexpr std::array<EventType, 4> EVENT_TYPES{EventType::at_start, EventType::countdown, EventType::interval,
                                                      EventType::daily};

// The word the file and the screen use for the type.
const char* event_type_word(EventType type);
// The type a word stands for; nothing for a word of no type.
std::optional<EventType> event_type_of_word(std::string_view word);

}  // namespace lumetta
