// ThreadSanitizer builds only. QProcess starts its children with clone(CLONE_VM | CLONE_VFORK):
// the child then runs in this process's memory, and the sanitizer hooks it calls there (close,
// dup2...) rewrite the parent thread's own bookkeeping. From then on the sanitizer misses that
// thread's locks and reports races on data every thread touches under a mutex. Taking away
// CLONE_VM gives the child a copy to scribble on; the parent still waits for its exec.
#include <dlfcn.h>
#include <sched.h>
#include <sys/types.h>

#include <cstdarg>

extern "C" int clone(int (*fn)(void*), void* stack, int flags, void* arg, ...) {
    using Clone = int (*)(int (*)(void*), void*, int, void*, ...);
    static const Clone real = reinterpret_cast<Clone>(dlsym(RTLD_NEXT, "clone"));
    va_list rest;
    va_start(rest, arg);
    auto* parent_tid = va_arg(rest, pid_t*);
    void* tls = va_arg(rest, void*);
    auto* child_tid = va_arg(rest, pid_t*);
    va_end(rest);
    if ((flags & CLONE_VM) && (flags & CLONE_VFORK)) flags &= ~CLONE_VM;
    return real(fn, stack, flags, arg, parent_tid, tls, child_tid);
}
