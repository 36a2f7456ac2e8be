#include "platform/process_limits.h"

#include "platform/native_text.h"

#include <windows.h>

#include <string>

namespace lumetta::platform {

void lower_current_thread_priority() { SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL); }

RaisedPriority raise_current_thread_priority() {
    return SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL) ? RaisedPriority::realtime
                                                                                : RaisedPriority::none;
}

void name_current_thread(const char* name) {
    // Looked up at run time: Windows before 10 (1607) has no thread descriptions.
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (!kernel) return;
    const auto set =
        reinterpret_cast<SetDescription>(reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription")));
    if (!set) return;
    const std::u16string wide = utf8_to_utf16(name);
    set(GetCurrentThread(), reinterpret_cast<PCWSTR>(wide.c_str()));
}

// Sockets are not counted against a file limit on Windows.
int raise_open_file_limit() { return -1; }

}  // namespace lumetta::platform
