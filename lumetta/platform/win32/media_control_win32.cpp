/*
 * Sends text commands to MCI through two functions looked up in winmm.dll when the control is
 * made. The factory hands the loaded module to the control, which keeps it loaded as long as the
 * function pointers are in use. Without the library or either function there is no control, only
 * nullptr.
 */
#include "platform/media_control.h"

#include <windows.h>
#include <mmsystem.h>

#include <string>

namespace lumetta::platform {

namespace {

using SendStringW = MCIERROR(WINAPI*)(LPCWSTR, LPWSTR, UINT, HWND);
using GetErrorStringW = BOOL(WINAPI*)(MCIERROR, LPWSTR, UINT);

// Counted in characters, as the W calls expect, not in bytes.
constexpr UINT REPLY_CHARS = 512;

class MciMediaControl final : public MediaControl {
public:
    MciMediaControl(HMODULE winmm, SendStringW send, GetErrorStringW error)
        : _winmm(winmm), _send(send), _error(error) {}
    ~MciMediaControl() override { FreeLibrary(_winmm); }

    // Gives 0 with MCI's reply, or the MCI error code with its message. The message stays empty if
    // the code has no text, since the buffer starts zeroed.
    std::pair<int, QString> send(const QString& command) override {
        const std::wstring wide = command.toStdWString();
        wchar_t reply[REPLY_CHARS] = {};
        const MCIERROR code = _send(wide.c_str(), reply, REPLY_CHARS, nullptr);
        if (code != 0) {
            wchar_t text[REPLY_CHARS] = {};
            _error(code, text, REPLY_CHARS);
            return {static_cast<int>(code), QString::fromWCharArray(text)};
        }
        return {0, QString::fromWCharArray(reply)};
    }

private:
    HMODULE _winmm;
    SendStringW _send;
    GetErrorStringW _error;
};

template <typename F>
F bind(HMODULE module, const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace

// MCI keeps nothing decoded; the budget is of no use here.
std::unique_ptr<MediaControl> make_media_control(long long) {
    // Bound at run time: a system without winmm gets no media layer instead of failing to start.
    HMODULE winmm = LoadLibraryW(L"winmm.dll");
    if (!winmm) return nullptr;
    auto send = bind<SendStringW>(winmm, "mciSendStringW");
    auto error = bind<GetErrorStringW>(winmm, "mciGetErrorStringW");
    if (!send || !error) {
        FreeLibrary(winmm);
        return nullptr;
    }
    return std::make_unique<MciMediaControl>(winmm, send, error);
}

}  // namespace lumetta::platform
