/*
 * Pairs an OS lock with a local socket: a start that finds the lock taken asks the holder to show
 * itself and gets null, while the holder answers requests once on_request has opened the server.
 */
#include "platform/instance_lock.h"

#include "platform/shared/activation_channel.h"
#include "platform/shared/instance_lock_os.h"

namespace lumetta::platform {

struct InstanceLock::Impl {
    std::unique_ptr<instance_os::HeldLock> lock;
    QString server_name;
    std::unique_ptr<ActivationServer> server;
};

std::unique_ptr<InstanceLock> InstanceLock::acquire() {
    instance_os::LockAttempt attempt = instance_os::take_lock();
    if (attempt.state == instance_os::LockState::taken) {
        // Can block for seconds while the holder is still starting; the result is ignored, so null
        // is returned even if nobody answered.
        if (!attempt.server_name.isEmpty()) ask_running_instance(attempt.server_name);
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    // When the lock is unavailable, impl stays empty and the caller still gets an object, with
    // held() false.
    if (attempt.state == instance_os::LockState::held) {
        impl->lock = std::move(attempt.lock);
        impl->server_name = attempt.server_name;
    }
    return std::make_unique<InstanceLock>(std::move(impl));
}

InstanceLock::InstanceLock(std::unique_ptr<Impl> impl) : _impl(std::move(impl)) {}

InstanceLock::~InstanceLock() { release(); }

bool InstanceLock::held() const { return _impl->lock != nullptr; }

void InstanceLock::on_request(std::function<instance::Answer(const instance::LocalCommand&)> handler) {
    if (!_impl->server) {
        // Only the holder may take the name; without one the program runs unreachable.
        if (!_impl->lock || _impl->server_name.isEmpty()) return;
        auto server = std::make_unique<ActivationServer>();
        if (!server->listen(_impl->server_name)) return;
        _impl->server = std::move(server);
    }
    _impl->server->set_handler(std::move(handler));
}

void InstanceLock::release() {
    // Server first: once the lock is free, another start may listen on the same name.
    _impl->server.reset();
    _impl->lock.reset();
}

}  // namespace lumetta::platform
