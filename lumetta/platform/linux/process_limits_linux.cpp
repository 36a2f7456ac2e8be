#include "platform/process_limits.h"

#include <limits>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

namespace lumetta::platform {

void name_current_thread(const char* name) { pthread_setname_np(pthread_self(), name); }

// Linux keeps a nice value per thread: the calling one only.
void lower_current_thread_priority() { setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10); }

int raise_open_file_limit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return -1;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > static_cast<rlim_t>(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    return static_cast<int>(limit.rlim_cur);
}

}  // namespace lumetta::platform
