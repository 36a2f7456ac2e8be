#pragma once
#include <string>

namespace lumetta::platform {

// Records the call chain at every throw on this thread, so a start-up failure can say
// how it came about. Cheap enough: exceptions are rare in this program.
void enable_throw_traces();
// The chain of calls recorded at the most recent throw on this thread, one frame a line.
std::string last_throw_trace();
// The readable name of a type as the compiler names it.
std::string readable_type_name(const char* mangled);

}  // namespace lumetta::platform
