#include "platform/key_symbols.h"

#include <QGuiApplication>
#include <X11/XKBlib.h>

namespace lumetta::platform {

std::optional<char> unshifted_key_symbol(std::uint32_t native_scan_code, std::uint32_t) {
    // The toolkit's own connection: the key code belongs to its server.
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Display* display = x11 ? x11->display() : nullptr;
    if (!display || native_scan_code < 8 || native_scan_code > 255) return std::nullopt;
    const KeySym sym = XkbKeycodeToKeysym(display, static_cast<KeyCode>(native_scan_code), 0, 0);
    // Latin-1 key symbols are their characters.
    if (sym < 0x21 || sym > 0x7e) return std::nullopt;
    return static_cast<char>(sym);
}

}  // namespace lumetta::platform
