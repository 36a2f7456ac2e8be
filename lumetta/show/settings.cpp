/*
 * Reads and writes typed settings in one JSON object. The key's type selects the overload, and
 * with it the conversion. Reads look names up with find, so a missing key is not inserted, and the
 * mode and size settings are stored as words and turned back into enums on reading.
 */
#include "show/settings.h"

#include "show/int_reading.h"

#include <stdexcept>

namespace lumetta {

ordered_json default_settings(const std::string& remote_token) {
    ordered_json settings = ordered_json::object();
    // The comma fold runs left to right, so keys are inserted in the order of ALL.
    std::apply([&](const auto&... key) { (write_setting(settings, key, key.fallback), ...); }, setting::ALL);
    // ALL has already written this key with its fallback; assigning again replaces the value and
    // keeps the key's place.
    write_setting(settings, setting::remote_token, remote_token);
    return settings;
}

bool read_setting(const ordered_json& settings, TruthSetting key) {
    auto it = settings.find(key.name);
    return it == settings.end() ? key.fallback : json_truth(*it);
}

std::string read_setting(const ordered_json& settings, TextSetting key) {
    auto it = settings.find(key.name);
    if (it == settings.end() || it->is_null()) return std::string(key.fallback);
    return json_text_form(*it);
}

long long read_setting(const ordered_json& settings, IntSetting key) {
    auto it = settings.find(key.name);
    if (it == settings.end()) return key.fallback;
    // A stored null is not treated as absent here, unlike in the text and mode reads: it goes to
    // read_int too.
    if (auto n = read_int(*it)) return *n;
    throw std::invalid_argument(std::string("設定「") + key.name + "」不是整數：" + json_text_form(*it));
}

std::optional<StageMode> read_setting(const ordered_json& settings, ModeSetting key) {
    auto it = settings.find(key.name);
    if (it == settings.end() || it->is_null()) return key.fallback;
    return stage_mode_from_word(json_text_form(*it));
}

CardSize read_setting(const ordered_json& settings, SizeSetting key) {
    auto it = settings.find(key.name);
    // The type check must come before get_ref, which throws on a value that is not a string. A
    // stored 5 therefore gives the fallback.
    if (it == settings.end() || !it->is_string()) return key.fallback;
    return card_size_from_word(it->get_ref<const std::string&>()).value_or(key.fallback);
}

void write_setting(ordered_json& settings, TruthSetting key, bool value) { settings[key.name] = value; }
void write_setting(ordered_json& settings, TextSetting key, std::string_view value) {
    settings[key.name] = std::string(value);
}
void write_setting(ordered_json& settings, IntSetting key, long long value) { settings[key.name] = value; }
void write_setting(ordered_json& settings, ModeSetting key, StageMode value) {
    settings[key.name] = std::string(stage_mode_word(value));
}
void write_setting(ordered_json& settings, SizeSetting key, CardSize value) {
    settings[key.name] = std::string(card_size_word(value));
}

}  // namespace lumetta
