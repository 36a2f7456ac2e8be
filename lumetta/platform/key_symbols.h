#pragma once
// What a key of the keyboard gives without Shift. A key picker names keys by their plain
// symbol ("Ctrl+Shift+1"), while the toolkit reports the shifted one ("!").
#include <cstdint>
#include <optional>

namespace lumetta::platform {

// The printable ASCII symbol the key gives without Shift in the first layout group, from the
// native codes the toolkit reports with a key press; nothing when it has none or the system
// cannot say.
std::optional<char> unshifted_key_symbol(std::uint32_t native_scan_code, std::uint32_t native_virtual_key);

}  // namespace lumetta::platform
