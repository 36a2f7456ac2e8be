#pragma once
// The written form of a key combination ("Ctrl+Alt+3", "F13") and its reading into
// Win32 modifier flags and a virtual-key code. Every editor validates with parse.
#include <QString>
#include <optional>
#include <string_view>

// windows.h defines these names as macros with the same values.
#pragma push_macro("MOD_ALT")
#pragma push_macro("MOD_CONTROL")
#pragma push_macro("MOD_SHIFT")
#pragma push_macro("MOD_WIN")
#undef MOD_ALT
#undef MOD_CONTROL
#undef MOD_SHIFT
#undef MOD_WIN

namespace lumetta::hotkey_grammar {

inline constexpr int MOD_ALT = 0x1;
inline constexpr int MOD_CONTROL = 0x2;
inline constexpr int MOD_SHIFT = 0x4;
inline constexpr int MOD_WIN = 0x8;

struct ParsedHotkey {
    int modifiers = 0;  // OR of the MOD_ flags
    int vk = 0;         // Win32 virtual-key code, never 0
    auto operator<=>(const ParsedHotkey&) const = default;
};

// Nothing for blank or unreadable text; callers that must tell the two apart test the
// trimmed text first. Text is UTF-8.
std::optional<ParsedHotkey> parse(std::string_view text);
std::optional<ParsedHotkey> parse(const QString& text);
inline std::optional<ParsedHotkey> parse(const char* text) { return parse(std::string_view(text)); }
// True for a key held without Ctrl, Alt or Win other than F1-F24: grabbed system-wide it
// takes that key from typing in every program (Shift alone still types).
bool takes_typing(const ParsedHotkey& key);
// Without Ctrl, Alt or Win (Shift alone does not count): a key as one types it, F13 or a letter.
bool is_bare(int modifiers);
inline bool is_bare(const ParsedHotkey& key) { return is_bare(key.modifiers); }
// Empty or white space only: no hotkey at all.
bool is_blank(std::string_view text);

}  // namespace lumetta::hotkey_grammar

#pragma pop_macro("MOD_WIN")
#pragma pop_macro("MOD_SHIFT")
#pragma pop_macro("MOD_CONTROL")
#pragma pop_macro("MOD_ALT")
