/*
 * Adjusts scheduling for the calling thread and the open file limit for the whole process. All of
 * it is best effort: a refusal by the kernel shows at most in the return value.
 */
#include "platform/process_limits.h"

#include <algorithm>
#include <limits>
#include <sched.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

namespace lumetta::platform {

// Linux takes at most 15 bytes plus the terminator; a longer name is refused and the old one
// stays.
void name_current_thread(const char* name) { pthread_setname_np(pthread_self(), name); }

// Linux keeps a nice value per thread: the calling one only.
void lower_current_thread_priority() { setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10); }

RaisedPriority raise_current_thread_priority() {
    // Low among real-time priorities, under the sound server's own; not passed to children.
    sched_param param{};
    param.sched_priority = std::min(4, sched_get_priority_max(SCHED_FIFO));
    if (sched_setscheduler(gettid(), SCHED_FIFO | SCHED_RESET_ON_FORK, &param) == 0) return RaisedPriority::realtime;
    // Real-time scheduling and negative nice values have separate limits, so this may work where
    // the first was refused.
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), -11) == 0) return RaisedPriority::nice;
    return RaisedPriority::none;
}

int raise_open_file_limit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return -1;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    // Unlimited or larger than an int can hold: clamp, since the cast below would not keep the
    // value.
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > static_cast<rlim_t>(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    return static_cast<int>(limit.rlim_cur);
}

}  // namespace lumetta::platform
