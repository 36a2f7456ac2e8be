#pragma once
// Every known setting once: its key, its type and its default, in the file's order.
// Reading keeps the file's tolerance (a hand-edited file may hold any JSON value), and
// settings the program does not know stay in the map untouched.
#include "show/card_size.h"
#include "show/records.h"
#include "show/stage_vocabulary.h"

#include <string>
#include <string_view>
#include <tuple>

namespace lumetta {

template <typename T>
struct SettingKey {
    const char* name;
    T fallback;
};
using TruthSetting = SettingKey<bool>;
using TextSetting = SettingKey<std::string_view>;
using IntSetting = SettingKey<long long>;
using ModeSetting = SettingKey<StageMode>;
using SizeSetting = SettingKey<CardSize>;

namespace setting {
inline constexpr ModeSetting stage_mode{"stage_mode", StageMode::green};
inline constexpr TruthSetting topmost{"topmost", true};
inline constexpr TextSetting active_scene_id{"active_scene_id", DEFAULT_SCENE_ID};
inline constexpr TruthSetting run_in_background{"run_in_background", true};
inline constexpr TruthSetting detection_enabled{"detection_enabled", true};
#ifdef _WIN32
inline constexpr TextSetting toggle_detection_hotkey{"toggle_detection_hotkey", "Ctrl+Alt+F12"};
inline constexpr TextSetting toggle_window_hotkey{"toggle_window_hotkey", "Ctrl+Alt+F10"};
#else
// The X server keeps Ctrl+Alt+F1-F12 for switching consoles; with Shift they are free.
inline constexpr TextSetting toggle_detection_hotkey{"toggle_detection_hotkey", "Ctrl+Alt+Shift+F12"};
inline constexpr TextSetting toggle_window_hotkey{"toggle_window_hotkey", "Ctrl+Alt+Shift+F10"};
#endif
inline constexpr TruthSetting serial_enabled{"serial_enabled", false};
inline constexpr TextSetting serial_port{"serial_port", ""};
inline constexpr IntSetting serial_baud{"serial_baud", 9600};
inline constexpr TruthSetting remote_enabled{"remote_enabled", false};
inline constexpr IntSetting remote_port{"remote_port", 8765};
inline constexpr TruthSetting remote_allow_lan{"remote_allow_lan", false};
// Its default is a fresh token, made when the defaults are.
inline constexpr TextSetting remote_token{"remote_token", ""};

// Where sounds go. Written only once chosen, so a new file stays as it was and older
// versions keep them as unknown settings.
inline constexpr TextSetting audio_output_device{"audio_output_device", ""};
inline constexpr TextSetting audio_monitor_device{"audio_monitor_device", ""};
inline constexpr IntSetting audio_monitor_volume{"audio_monitor_volume", 100};

// Every sound at one loudness: the switch and the target in LUFS (-30..-5). Written only
// once chosen, like the sound devices.
inline constexpr TruthSetting audio_normalize{"audio_normalize", false};
inline constexpr IntSetting audio_target_lufs{"audio_target_lufs", -16};
inline constexpr long long TARGET_LUFS_MIN = -30, TARGET_LUFS_MAX = -5;

// The stage window's place, "{w}x{h}+{x}+{y}"; "" is the first-run place. Written once the
// window is moved, like the sound devices.
inline constexpr TextSetting stage_geometry{"stage_geometry", ""};
// Whether the stage window was shown when the program ended; shown again at the next start.
// Written only once it differs from what the file holds, like the stage's place.
inline constexpr TruthSetting stage_shown{"stage_shown", false};

// How large the board draws its cards. Written only once chosen, like the sound devices.
inline constexpr SizeSetting card_size{"card_size", CardSize::medium};

// All of them but the sound devices and the stage's place and state, in the order a new file
// writes them.
inline constexpr auto ALL = std::tuple{stage_mode,           topmost,           active_scene_id,
                                       run_in_background,    detection_enabled, toggle_detection_hotkey,
                                       toggle_window_hotkey, serial_enabled,    serial_port,
                                       serial_baud,          remote_enabled,    remote_port,
                                       remote_allow_lan,     remote_token};
}  // namespace setting

// The defaults of every known setting; the token is made by the caller.
ordered_json default_settings(const std::string& remote_token);

// The truth of the stored value; the default when absent.
bool read_setting(const ordered_json& settings, TruthSetting key);
// The stored value as text (other JSON values in their JSON form); the default when
// absent or null.
std::string read_setting(const ordered_json& settings, TextSetting key);
// The stored value read as an integer; the default when absent. Throws
// std::invalid_argument with a message for the user when it cannot be read as one.
long long read_setting(const ordered_json& settings, IntSetting key);
// The stored mode; the default when absent or null, nothing for a word the program does not
// know (which stays in the file as it is until a mode is chosen).
std::optional<StageMode> read_setting(const ordered_json& settings, ModeSetting key);
// The stored size; the default when absent or a word the program does not know (which
// stays in the file as it is until a size is chosen).
CardSize read_setting(const ordered_json& settings, SizeSetting key);

void write_setting(ordered_json& settings, TruthSetting key, bool value);
void write_setting(ordered_json& settings, TextSetting key, std::string_view value);
void write_setting(ordered_json& settings, IntSetting key, long long value);
void write_setting(ordered_json& settings, ModeSetting key, StageMode value);
void write_setting(ordered_json& settings, SizeSetting key, CardSize value);

}  // namespace lumetta
