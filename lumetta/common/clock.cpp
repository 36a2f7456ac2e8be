#include "common/clock.h"

#include <chrono>
#include <ctime>

namespace lumetta {

// Counts the time the computer slept, as the wall clock does (a countdown that came due
// during sleep fires on waking), yet never moves when the clock is set. Windows' steady
// clock already counts sleep; Linux's needs the boot-time clock.
double SystemClock::monotonic_seconds() const {
#if defined(__linux__)
    timespec now{};
    if (clock_gettime(CLOCK_BOOTTIME, &now) == 0) return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
#endif
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

QDateTime SystemClock::now() const { return QDateTime::currentDateTime(); }

namespace {
SystemClock system_clock;
Clock* current = &system_clock;
}  // namespace

Clock& clock() { return *current; }
void set_clock(Clock* c) { current = c ? c : &system_clock; }

}  // namespace lumetta
