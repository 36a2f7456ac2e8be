#include "common/one_shot_timers.h"

#include <QTimer>
#include <climits>

namespace lumetta {

OneShotTimers::OneShotTimers(QObject* parent) : QObject(parent) {}

OneShotTimers::~OneShotTimers() { cancel_all(); }

TimerHandle OneShotTimers::after(int ms, std::function<void()> fn) {
    const TimerHandle handle = _next++;
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    connect(timer, &QTimer::timeout, this, [this, handle, fn = std::move(fn)]() mutable {
        auto it = _timers.find(handle);
        if (it == _timers.end()) return;
        it->second->deleteLater();
        _timers.erase(it);
        // Moved out first: fn may cancel or start other timers, even cancel_all.
        auto work = std::move(fn);
        work();
    });
    _timers.emplace(handle, timer);
    timer->start(ms < 0 ? 0 : ms);
    return handle;
}

bool OneShotTimers::cancel(TimerHandle handle) {
    auto it = _timers.find(handle);
    if (it == _timers.end()) return false;
    it->second->stop();
    it->second->deleteLater();
    _timers.erase(it);
    return true;
}

void OneShotTimers::cancel_all() {
    for (auto& [handle, timer] : _timers) {
        timer->stop();
        timer->deleteLater();
    }
    _timers.clear();
}

bool OneShotTimers::pending(TimerHandle handle) const { return _timers.count(handle) != 0; }

int clamp_timer_ms(long long ms) {
    if (ms < 0) return 0;
    if (ms > INT_MAX) return INT_MAX;
    return static_cast<int>(ms);
}

}  // namespace lumetta
