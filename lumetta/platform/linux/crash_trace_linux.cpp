/*
 * Stands in for the C++ runtime's throw function and, once switched on, stores the raw call stack
 * of a throw in thread-local memory before the real throw runs. Turning these addresses into text
 * waits until last_throw_trace is called, which must happen on the thread that threw. A later
 * throw on that thread overwrites the record.
 */
#include "platform/crash_trace.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace lumetta::platform {

namespace {
std::atomic<bool> traces_on{false};
thread_local void* frames[64];
thread_local int frame_count = 0;
}  // namespace

void enable_throw_traces() { traces_on = true; }

std::string readable_type_name(const char* mangled) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    // A name that cannot be demangled comes back as it was, so a plain C name such as main stays
    // readable.
    return status == 0 && name ? name.get() : mangled;
}

std::string last_throw_trace() {
    if (frame_count == 0) return {};
    std::string out;
    char** symbols = backtrace_symbols(frames, frame_count);
    // Frame 0 is the throw hook itself.
    for (int i = 1; i < frame_count; ++i) {
        std::string line = symbols ? symbols[i] : "?";
        // "binary(mangled+0x12) [0x...]": make the function name readable.
        const auto open = line.find('(');
        const auto plus = line.find('+', open == std::string::npos ? 0 : open);
        // "app(_Z3foov+0x12)" becomes "app(foo()+0x12)"; "app(+0x12)" has no name between the
        // marks and is kept as it is.
        if (open != std::string::npos && plus != std::string::npos && plus > open + 1) {
            const std::string mangled = line.substr(open + 1, plus - open - 1);
            line = line.substr(0, open + 1) + readable_type_name(mangled.c_str()) + line.substr(plus);
        }
        out += "  " + line + "\n";
    }
    std::free(symbols);
    return out;
}

}  // namespace lumetta::platform

// Interposes the C++ runtime's throw so that every exception carries its call chain.
namespace __cxxabiv1 {
extern "C" void __cxa_throw(void* object, std::type_info* type, void (*destructor)(void*)) {
    using Throw = void (*)(void*, std::type_info*, void (*)(void*));
    // RTLD_NEXT finds the definition after this one; calling __cxa_throw by name would only come
    // back here.
    static Throw real = reinterpret_cast<Throw>(dlsym(RTLD_NEXT, "__cxa_throw"));
    if (lumetta::platform::traces_on.load(std::memory_order_relaxed))
        lumetta::platform::frame_count = backtrace(lumetta::platform::frames, 64);
    real(object, type, destructor);
    __builtin_unreachable();
}
}  // namespace __cxxabiv1
