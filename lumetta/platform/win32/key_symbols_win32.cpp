#include "platform/key_symbols.h"

#include <windows.h>

namespace lumetta::platform {

std::optional<char> unshifted_key_symbol(std::uint32_t, std::uint32_t native_virtual_key) {
    // The virtual key is the same with or without Shift; its plain character comes from
    // the active layout.
    const UINT ch = MapVirtualKeyW(native_virtual_key, MAPVK_VK_TO_CHAR) & 0x7fff;
    if (ch < 0x21 || ch > 0x7e) return std::nullopt;
    return static_cast<char>(ch);
}

}  // namespace lumetta::platform
