#pragma once
// One-shot timers on the event loop, held by handle so that pending work can be
// cancelled on replacement, on clear and at shut-down.
#include <QObject>
#include <cstdint>
#include <functional>
#include <unordered_map>

class QTimer;

namespace lumetta {

using TimerHandle = std::uint64_t;  // 0 is never a live handle
inline constexpr TimerHandle NO_TIMER = 0;

class OneShotTimers : public QObject {
    Q_OBJECT
public:
    explicit OneShotTimers(QObject* parent = nullptr);
    ~OneShotTimers() override;

    // Runs fn once after ms milliseconds (negative counts as 0). Precise timers, so
    // timers with equal times run in the order they were started.
    TimerHandle after(int ms, std::function<void()> fn);
    // Cancelling a fired, cancelled or unknown handle does nothing; gives whether it was pending.
    bool cancel(TimerHandle handle);
    void cancel_all();
    bool pending(TimerHandle handle) const;
    std::size_t pending_count() const { return _timers.size() + _held.size(); }
    // While a timer's work runs: how long after its time it came (ms; 0 while held).
    long long firing_late_ms() const { return _firing_late_ms; }

    // For checks that step time themselves: from now on timers wait for run_until instead of
    // the event loop (those already started keep to the event loop).
    void hold();
    // Runs every held timer due at most ms after hold(), in order of due time and then of
    // start, each seeing its own time as now; gives how many ran.
    std::size_t run_until(long long ms);

private:
    struct Held {
        long long due;
        std::function<void()> fn;
    };
    std::unordered_map<TimerHandle, QTimer*> _timers;
    std::unordered_map<TimerHandle, Held> _held;
    bool _holding = false;
    long long _held_now = 0;
    TimerHandle _next = 1;
    long long _firing_late_ms = 0;
};

// Clamp a millisecond count held as a 64-bit value to what a timer accepts.
int clamp_timer_ms(long long ms);

}  // namespace lumetta
