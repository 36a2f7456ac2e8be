// One scheduler tick with many events, none of them due: the time per tick for growing
// numbers of events, against a tick with no events at all measured in the same run.
//   bench_event_tick
#include "app/event_scheduler.h"
#include "common/clock.h"
#include "common/ids.h"

#include <QCoreApplication>
#include <QDateTime>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

using namespace lumetta;

namespace {

double now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

// The events alone: nothing is due, so nothing fires.
struct Events final : EventHost {
    std::vector<LumettaEvent> events;
    const std::vector<LumettaEvent>& scheduled_events() const override { return events; }
    void fire_scheduled_event(const LumettaEvent&) override {}
    void switch_off_fired_event(const std::string&) override {}
};

// Median milliseconds of one tick with n events armed far ahead, of the four types and one
// of no known type.
double tick_ms(int n) {
    ManualClock time(QDateTime(QDate(2026, 5, 1), QTime(9, 0)));
    Events host;
    const char* types[] = {"固定間隔", "倒數計時", "每日時間", "每週"};
    for (int i = 0; i < n; ++i) {
        LumettaEvent event{new_id(), "事件 " + std::to_string(i), EventType::countdown, "c1", true, 3600 + i, "20:00"};
        event.set_type_word(types[i % 4]);
        host.events.push_back(std::move(event));
    }
    EventScheduler scheduler(host, time);
    scheduler._sync_event_runtime();
    std::vector<double> samples;
    for (int i = 0; i < 200; ++i) {
        time.advance(0.5);
        const double start = now_ms();
        scheduler._event_tick();
        samples.push_back(now_ms() - start);
    }
    std::sort(samples.begin(), samples.end());
    scheduler.stop();
    return samples[samples.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication qapp(argc, argv);
    const double empty = tick_ms(0);
    std::printf("event tick, median of 200 ticks, no event due\n");
    std::printf("%8s %12s %14s\n", "events", "ms/tick", "vs no events");
    std::printf("%8d %12.4f %14s\n", 0, empty, "1.0x");
    for (int n : {100, 1000, 10000, 20000}) {
        const double ms = tick_ms(n);
        std::printf("%8d %12.4f %13.1fx   %.3f us/event\n", n, ms, ms / std::max(empty, 1e-6), ms * 1000.0 / n);
    }
    std::printf("goal: <= 1 ms per tick at 10000 events\n");
    return 0;
}
