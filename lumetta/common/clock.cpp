#include "common/clock.h"

#include <chrono>

namespace lumetta {

double SystemClock::monotonic_seconds() const {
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
