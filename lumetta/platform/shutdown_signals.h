#pragma once
#include <functional>

namespace lumetta::platform {

// Runs handler on the event loop when the user or the session asks the program to end
// (SIGINT, SIGTERM; console close or log-off on Windows). A later call replaces the handler.
void install_shutdown_handler(std::function<void()> handler);

}  // namespace lumetta::platform
