/*
 * Runs work once after a delay, on the event loop or, after hold(), on time stepped by
 * run_until(). An entry in either map means the work is still pending: it is erased before the
 * work runs, and cancelling erases it too. Both maps share one handle counter.
 */
#include "common/one_shot_timers.h"

#include <QTimer>
#include <algorithm>
#include <chrono>
#include <climits>

namespace lumetta {

OneShotTimers::OneShotTimers(QObject* parent) : QObject(parent) {}

OneShotTimers::~OneShotTimers() { cancel_all(); }

TimerHandle OneShotTimers::after(int ms, std::function<void()> fn) {
    const TimerHandle handle = _next++;
    if (_holding) {
        // Counts from held time: work running at 100 that asks for 50 is due at 150, so the same
        // run_until(200) still runs it.
        _held.emplace(handle, Held{_held_now + (ms < 0 ? 0 : ms), std::move(fn)});
        return handle;
    }
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms);
    connect(timer, &QTimer::timeout, this, [this, handle, due, fn = std::move(fn)]() mutable {
        auto it = _timers.find(handle);
        if (it == _timers.end()) return;
        // Deleted later because this runs inside the timer's own signal.
        it->second->deleteLater();
        _timers.erase(it);
        // Moved out first: fn may cancel or start other timers, even cancel_all.
        auto work = std::move(fn);
        const auto late = std::chrono::steady_clock::now() - due;
        _firing_late_ms = std::max<long long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(late).count());
        work();
    });
    _timers.emplace(handle, timer);
    timer->start(ms < 0 ? 0 : ms);
    return handle;
}

bool OneShotTimers::cancel(TimerHandle handle) {
    if (_held.erase(handle) != 0) return true;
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
    _held.clear();
}

bool OneShotTimers::pending(TimerHandle handle) const { return _timers.count(handle) != 0 || _held.count(handle) != 0; }

void OneShotTimers::hold() { _holding = true; }

std::size_t OneShotTimers::run_until(long long ms) {
    std::size_t ran = 0;
    for (;;) {
        auto next = _held.end();
        // Searched afresh each round, since the work just run may have added or cancelled entries;
        // on equal times the lower handle, started earlier, wins.
        for (auto it = _held.begin(); it != _held.end(); ++it)
            if (it->second.due <= ms && (next == _held.end() || it->second.due < next->second.due ||
                                         (it->second.due == next->second.due && it->first < next->first)))
                next = it;
        if (next == _held.end()) break;
        _held_now = std::max(_held_now, next->second.due);
        // Moved out first, as on the event loop: fn may cancel or start timers.
        auto work = std::move(next->second.fn);
        _held.erase(next);
        _firing_late_ms = 0;
        work();
        ++ran;
    }
    // Time moves on even when nothing was due, so the next after() counts from ms.
    _held_now = std::max(_held_now, ms);
    return ran;
}

int clamp_timer_ms(long long ms) {
    if (ms < 0) return 0;
    if (ms > INT_MAX) return INT_MAX;
    return static_cast<int>(ms);
}

}  // namespace lumetta
