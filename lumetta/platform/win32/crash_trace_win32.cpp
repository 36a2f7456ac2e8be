#include "platform/crash_trace.h"

namespace lumetta::platform {

// Windows builds report the kind and message; the chain needs debug symbols there.
void enable_throw_traces() {}
std::string last_throw_trace() { return {}; }
std::string readable_type_name(const char* mangled) { return mangled; }

}  // namespace lumetta::platform
