#include "app/event_scheduler.h"

#include "common/clock.h"
#include "show/int_reading.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>

namespace lumetta {

namespace {

EventRuntimeEntry::Signature signature_of(const LumettaEvent& event) {
    return {event.event_type, event.unknown_type, event.delay_seconds, event.daily_time, event.enabled};
}

bool same_signature(const EventRuntimeEntry::Signature& signature, const LumettaEvent& event) {
    return signature.enabled == event.enabled && signature.delay_seconds == event.delay_seconds &&
           signature.event_type == event.event_type && signature.unknown_type == event.unknown_type &&
           signature.daily_time == event.daily_time;
}

double delay_of(const LumettaEvent& event) { return static_cast<double>(std::max(1LL, event.delay_seconds)); }

// Switched off once it has fired.
bool is_one_shot(EventType type) { return type == EventType::at_start || type == EventType::countdown; }

// The UTC offset in force at an instant, in seconds.
int offset_at(qint64 utc_seconds) { return QDateTime::fromSecsSinceEpoch(utc_seconds, Qt::LocalTime).offsetFromUtc(); }

// The first instant at which the local clock reads the date at h:m. When a clock change
// skips that reading, the instant the skipped stretch ends.
qint64 local_moment(QDate date, int hour, int minute) {
    const qint64 naive = QDateTime(date, QTime(hour, minute), Qt::UTC).toSecsSinceEpoch();
    // A zone changes its offset at most once around a given day.
    const int before = offset_at(naive - 86400);
    const int after = offset_at(naive + 86400);
    std::optional<qint64> first;
    for (const int offset : {before, after}) {
        const qint64 candidate = naive - offset;
        if (offset_at(candidate) == offset) first = first ? std::min(*first, candidate) : candidate;
    }
    if (first) return *first;
    // In the gap: the offset changes somewhere between the two readings; find where.
    qint64 low = naive - std::max(before, after);
    qint64 high = naive - std::min(before, after);
    const int low_offset = offset_at(low);
    while (high - low > 1) {
        const qint64 middle = low + (high - low) / 2;
        (offset_at(middle) == low_offset ? low : high) = middle;
    }
    return high;
}

}  // namespace

EventScheduler::EventScheduler(EventHost& host, Clock& clock) : _host(host), _clock(clock) {}

double EventScheduler::_next_daily_timestamp(const std::string& daily_time, double wall_seconds) {
    const auto [hour, minute] = parse_daily_time(daily_time).value_or(std::pair{20, 0});
    const QDate today =
        QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::floor(wall_seconds * 1000.0)), Qt::LocalTime).date();
    qint64 next = local_moment(today, hour, minute);
    if (static_cast<double>(next) <= wall_seconds) next = local_moment(today.addDays(1), hour, minute);
    return static_cast<double>(next);
}

double EventScheduler::_wall_seconds() const { return static_cast<double>(_clock.now().toMSecsSinceEpoch()) / 1000.0; }

void EventScheduler::stop() {
    _stopped = true;
    _timers.cancel(_event_tick_id);
    _event_tick_id = NO_TIMER;
}

void EventScheduler::_sync_event_runtime() {
    _sync_runtime(_wall_seconds(), _clock.monotonic_seconds(), nullptr);
    _arm_event_tick();
}

// One pass over the events, cheap enough to run every tick with thousands of them: each
// entry is looked up once, compared field by field, and stamped; unstamped entries belong
// to events that are gone. With due, also collects the events due now, in list order.
void EventScheduler::_sync_runtime(double wall, double mono, std::vector<LumettaEvent>* due) {
    const std::uint64_t generation = ++_runtime_generation;
    for (const LumettaEvent& event : _host.scheduled_events()) {
        auto [it, added] = _event_runtime.try_emplace(event.id);
        EventRuntimeEntry& entry = it->second;
        if (added || !same_signature(entry.signature, event)) {
            entry = EventRuntimeEntry{signature_of(event), std::nullopt, false};
            if (event.enabled) {
                if (event.event_type == EventType::daily) {
                    entry.next_run = _next_daily_timestamp(event.daily_time, wall);
                    entry.on_wall_clock = true;
                } else if (event.event_type == EventType::at_start) {
                    entry.next_run = mono + 2.0;
                } else {
                    entry.next_run = mono + delay_of(event);
                }
            }
        }
        // A repeated id (a hand-edited file) is one entry, as it always was; it fires once.
        if (due && entry.seen != generation && event.enabled && entry.next_run &&
            (entry.on_wall_clock ? wall : mono) >= *entry.next_run)
            due->push_back(event);
        entry.seen = generation;
    }
    std::erase_if(_event_runtime, [generation](const auto& item) { return item.second.seen != generation; });
}

// The tick runs only while some event is armed: an idle scheduler sleeps. Every change
// that can arm one passes through _sync_event_runtime, which wakes it.
void EventScheduler::_arm_event_tick() {
    if (_stopped || _timers.pending(_event_tick_id)) return;
    const bool armed = std::any_of(_event_runtime.begin(), _event_runtime.end(),
                                   [](const auto& item) { return item.second.next_run.has_value(); });
    if (armed) _event_tick_id = _timers.after(EVENT_TICK_MS, [this] { _event_tick(); });
}

void EventScheduler::_event_tick() {
    _event_tick_id = NO_TIMER;
    if (_stopped) return;
    const double wall = _wall_seconds();
    const double mono = _clock.monotonic_seconds();
    std::vector<LumettaEvent> due;  // copies: a firing may change the list
    _sync_runtime(wall, mono, &due);
    for (const LumettaEvent& event : due) {
        if (_stopped) return;
        _host.fire_scheduled_event(event);
        auto it = _event_runtime.find(event.id);
        if (it == _event_runtime.end()) continue;
        EventRuntimeEntry& entry = it->second;
        if (is_one_shot(event.event_type)) {
            _host.switch_off_fired_event(event.id);
            const LumettaEvent* stored = find_by_id(_host.scheduled_events(), event.id);
            entry.next_run.reset();
            entry.signature = signature_of(stored ? *stored : event);
        } else if (event.event_type == EventType::daily) {
            entry.next_run = _next_daily_timestamp(event.daily_time, wall + 60.0);
        } else {
            entry.next_run = mono + delay_of(event);
        }
    }
    _arm_event_tick();
}

}  // namespace lumetta
