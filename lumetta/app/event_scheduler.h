#pragma once
// The scheduler of timed events: a table of next runs computed from the events, a tick that
// fires those that are due, and the next moment a daily time comes round. It reads the
// events and fires them through a small interface of the engine, so it runs on its own
// with a clock of the caller's choosing.
#include "common/one_shot_timers.h"
#include "show/records.h"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace lumetta {

class Clock;

// The scheduler's state for one event: what its next run was computed from, and when.
struct EventRuntimeEntry {
    struct Signature {
        EventType event_type = EventType::countdown;
        std::optional<std::string> unknown_type;
        long long delay_seconds = 0;
        std::string daily_time;
        bool enabled = false;
        bool operator==(const Signature&) const = default;
    };
    Signature signature;
    // Seconds: on the wall clock (since 1970, UTC) for daily times; on the monotonic clock
    // for everything counted "after N seconds", so setting the clock moves neither.
    std::optional<double> next_run;
    bool on_wall_clock = false;
    std::uint64_t seen = 0;  // the synchronisation that last found its event
};

// What the scheduler needs of the engine.
class EventHost {
public:
    virtual ~EventHost() = default;
    // The events, in list order.
    virtual const std::vector<LumettaEvent>& scheduled_events() const = 0;
    // Fires the event's target and records it (not a manual firing).
    virtual void fire_scheduled_event(const LumettaEvent& event) = 0;
    // A one-shot event has fired: it is switched off and the show saved.
    virtual void switch_off_fired_event(const std::string& event_id) = 0;
};

class EventScheduler {
public:
    EventScheduler(EventHost& host, Clock& clock);

    // Brings the table in line with the events: new events and those whose timing fields
    // changed are armed afresh, others keep their next run. Wakes the tick when some event
    // is armed.
    void _sync_event_runtime();
    // Every EVENT_TICK_MS while an event is armed: fires each event that is due, at most
    // once per tick; missed firings are not made up.
    void _event_tick();
    // Forgets every next run (an import replaced the events).
    void clear() { _event_runtime.clear(); }
    // Ends the tick for good.
    void stop();
    // Whether a tick is waiting to run.
    bool ticking() const { return _timers.pending(_event_tick_id); }

    const std::unordered_map<std::string, EventRuntimeEntry>& event_runtime() const { return _event_runtime; }

    // The next moment after wall_seconds at which the local clock reads the daily time
    // (20:00 when unreadable), under the zone's rules: a time skipped by a clock change
    // comes at the end of the gap, a repeated one once.
    static double _next_daily_timestamp(const std::string& daily_time, double wall_seconds);
    static constexpr int EVENT_TICK_MS = 500;

private:
    double _wall_seconds() const;
    void _arm_event_tick();
    void _sync_runtime(double wall, double mono, std::vector<LumettaEvent>* due);

    EventHost& _host;
    Clock& _clock;
    std::unordered_map<std::string, EventRuntimeEntry> _event_runtime;
    std::uint64_t _runtime_generation = 0;
    OneShotTimers _timers;
    TimerHandle _event_tick_id = NO_TIMER;
    bool _stopped = false;
};

}  // namespace lumetta
