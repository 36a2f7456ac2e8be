#pragma once
// One running instance per user. A second start asks the first to bring its main
// window forward and ends; a command line (lumetta --trigger ...) reaches the first the same
// way.
#include "instance/local_command.h"

#include <QByteArray>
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

    // The handler runs on the event loop for each request of a later start ("show") or of a
    // command line, and gives the answer once it has carried the command out.
    void on_request(std::function<instance::Answer(const instance::LocalCommand&)> handler);
    void release();
    bool held() const;

    struct Impl;
    explicit InstanceLock(std::unique_ptr<Impl> impl);

private:
    std::unique_ptr<Impl> _impl;
};

}  // namespace lumetta::platform
