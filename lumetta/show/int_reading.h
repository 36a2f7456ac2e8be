#pragma once
// The one rule by which every value is read as an integer, and the daily-time parser.
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <utility>

namespace lumetta {

// JSON integers as they are, fractions cut toward zero, true/false as 1/0, and text that
// is an optional sign and decimal digits of any script (single underscores allowed between
// digits) after surrounding white space is removed. Everything else fails (nullopt).
// Values beyond 64 bits are held at the nearest limit.
std::optional<long long> read_int(const nlohmann::ordered_json& value);
std::optional<long long> read_int_text(std::string_view text);

// Unicode white space removed from both ends.
std::string_view strip_space(std::string_view text);

inline constexpr const char* DAILY_TIME_ERROR = "invalid daily time";
// "H:MM" on a 24-hour clock; nullopt stands for the failure DAILY_TIME_ERROR.
std::optional<std::pair<int, int>> parse_daily_time(std::string_view text);

}  // namespace lumetta
