#include "platform/instance_lock.h"

#include <windows.h>

namespace lumetta::platform {

struct InstanceLock::Impl {
    HANDLE mutex = nullptr;
};

std::unique_ptr<InstanceLock> InstanceLock::acquire() {
    auto impl = std::make_unique<Impl>();
    HANDLE handle = CreateMutexW(nullptr, TRUE, L"Local\\Lumetta.SingleInstance");
    if (!handle) return std::make_unique<InstanceLock>(std::move(impl));
    if (GetLastError() != ERROR_ALREADY_EXISTS) {
        impl->mutex = handle;
        return std::make_unique<InstanceLock>(std::move(impl));
    }
    if (HWND window = FindWindowW(nullptr, L"Lumetta")) {
        ShowWindow(window, SW_RESTORE);
        SetForegroundWindow(window);
    }
    CloseHandle(handle);
    return nullptr;
}

InstanceLock::InstanceLock(std::unique_ptr<Impl> impl) : _impl(std::move(impl)) {}

InstanceLock::~InstanceLock() { release(); }

bool InstanceLock::held() const { return _impl->mutex != nullptr; }

// Windows finds the window by its title; nothing to serve.
void InstanceLock::on_activation_request(std::function<void()>) {}

void InstanceLock::release() {
    if (_impl->mutex) {
        CloseHandle(_impl->mutex);
        _impl->mutex = nullptr;
    }
}

}  // namespace lumetta::platform
