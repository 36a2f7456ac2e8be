#pragma once
// One running instance per user. A second start asks the first to bring its main
// window forward and ends.
#include <functional>
#include <memory>

namespace lumetta::platform {

class InstanceLock {
public:
    // Gives the held lock, or nullptr when another instance holds it; that instance has
    // then been asked to show its main window. If no lock can be made at all, gives a
    // lock that holds nothing, so the program still starts.
    static std::unique_ptr<InstanceLock> acquire();
    ~InstanceLock();

    // The handler runs on the event loop when a later start asks for the main window.
    void on_activation_request(std::function<void()> handler);
    void release();
    bool held() const;

    struct Impl;
    explicit InstanceLock(std::unique_ptr<Impl> impl);

private:
    std::unique_ptr<Impl> _impl;
};

}  // namespace lumetta::platform
