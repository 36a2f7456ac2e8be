#include "platform/hotkey_registrar.h"

#include <windows.h>

namespace lumetta::platform {

namespace {

class Win32HotkeyRegistrar final : public HotkeyRegistrar {
public:
    Win32HotkeyRegistrar() : _wake_event(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

    ~Win32HotkeyRegistrar() override {
        if (_wake_event) CloseHandle(_wake_event);
    }

    bool open() override {
        // Windows makes the thread's message queue on its first message call; it must
        // exist before the first registration.
        PeekMessageW(&_message, nullptr, 0, 0, PM_NOREMOVE);
        return true;
    }

    bool register_hotkey(int id, int modifiers, int vk) override {
        // No MOD_NOREPEAT: auto-repeat fires the hotkey again.
        return RegisterHotKey(nullptr, id, static_cast<UINT>(modifiers), static_cast<UINT>(vk)) != 0;
    }

    void unregister_hotkey(int id) override { UnregisterHotKey(nullptr, id); }

    void wait_for_presses(int timeout_ms, std::vector<int>& pressed) override {
        if (take_hotkey_messages(pressed)) return;
        if (_wake_event) {
            // Wakes for a hotkey message on this thread's queue or for wake().
            MsgWaitForMultipleObjectsEx(1, &_wake_event, static_cast<DWORD>(timeout_ms), QS_HOTKEY,
                                        MWMO_INPUTAVAILABLE);
        } else {
            Sleep(10);
        }
        take_hotkey_messages(pressed);
    }

    bool lost() const override { return false; }

    // UnregisterHotKey has been called for each id; the queue goes with the thread.
    void close() override {}

    void wake() override {
        if (_wake_event) SetEvent(_wake_event);
    }

private:
    bool take_hotkey_messages(std::vector<int>& pressed) {
        bool any = false;
        // Only WM_HOTKEY is taken; nothing else on this queue is dispatched.
        while (PeekMessageW(&_message, nullptr, WM_HOTKEY, WM_HOTKEY, PM_REMOVE)) {
            pressed.push_back(static_cast<int>(_message.wParam));
            any = true;
        }
        return any;
    }

    HANDLE _wake_event = nullptr;
    MSG _message{};  // reused for every PeekMessageW
};

}  // namespace

std::unique_ptr<HotkeyRegistrar> make_hotkey_registrar(const char*) { return std::make_unique<Win32HotkeyRegistrar>(); }

}  // namespace lumetta::platform
