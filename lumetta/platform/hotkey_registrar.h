#pragma once
// System-wide hotkeys. Every call except wake() belongs to the one thread that called
// open(): Windows posts a hotkey's message to the thread that registered it, and an X
// connection is kept to one thread.
#include <memory>
#include <vector>

namespace lumetta::platform {

class HotkeyRegistrar {
public:
    virtual ~HotkeyRegistrar() = default;

    // Makes the connection or message queue; false when it cannot.
    virtual bool open() = 0;
    // modifiers are the Win32 MOD_ flags, vk a Win32 virtual-key code. False when the
    // system refuses, whatever the reason (most often another program holds the keys).
    virtual bool register_hotkey(int id, int modifiers, int vk) = 0;
    virtual void unregister_hotkey(int id) = 0;
    // Sleeps until a press, a wake() or timeout_ms; appends the ids of pressed hotkeys
    // in the order they came.
    virtual void wait_for_presses(int timeout_ms, std::vector<int>& pressed) = 0;
    // True once the connection to the system is gone for good.
    virtual bool lost() const = 0;
    virtual void close() = 0;

    // Any thread: ends the current or next wait_for_presses early.
    virtual void wake() = 0;
};

// nullptr when this system offers no global hotkeys (no X display). display names an X
// display; nullptr means the DISPLAY variable. Windows ignores it.
std::unique_ptr<HotkeyRegistrar> make_hotkey_registrar(const char* display = nullptr);

}  // namespace lumetta::platform
