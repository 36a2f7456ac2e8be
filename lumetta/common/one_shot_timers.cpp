#include "common/one_shot_timers.h"

#include <QTimer>
#include <climits>

namespace lumetta {

OneShotTimers::OneShotTimers(QObject* parent) : QObject(parent) {}

OneShotTimers::~OneShotTimers() { cancel_all(); }

TimerHandle OneShotTimers::after(int ms, std::function<void()> fn) {
    const TimerHandle handle = next_++;
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    connect(timer, &QTimer::timeout, this, [this, handle, fn = std::move(fn)]() mutable {
        auto it = timers_.find(handle);
        if (it == timers_.end()) return;
        it->second->deleteLater();
        timers_.erase(it);
        // Moved out first: fn may cancel or start other timers, even cancel_all.
        auto work = std::move(fn);
        work();
    });
    timers_.emplace(handle, timer);
    timer->start(ms < 0 ? 0 : ms);
    return handle;
}

bool OneShotTimers::cancel(TimerHandle handle) {
    auto it = timers_.find(handle);
    if (it == timers_.end()) return false;
    it->second->stop();
    it->second->deleteLater();
    timers_.erase(it);
    return true;
}

void OneShotTimers::cancel_all() {
    for (auto& [handle, timer] : timers_) {
        timer->stop();
        timer->deleteLater();
    }
    timers_.clear();
}

bool OneShotTimers::pending(TimerHandle handle) const { return timers_.count(handle) != 0; }

int clamp_timer_ms(long long ms) {
    if (ms < 0) return 0;
    if (ms > INT_MAX) return INT_MAX;
    return static_cast<int>(ms);
}

}  // namespace lumetta
