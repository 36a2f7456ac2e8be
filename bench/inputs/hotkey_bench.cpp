// Time from an XTest key press to the service's callback, with the 40 ms poll alone and
// with the hotkey thread waking the event loop; and what the hotkey thread costs while
// idle, against a thread that wakes every 10 ms as a plain polling loop would.
//
//   hotkey_bench [presses] [idle seconds]     (defaults 200 and 30)
//
// Uses DISPLAY, or starts its own Xvfb when there is none.
#include "inputs/global_hotkeys.h"
#include "x_test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <X11/keysym.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <thread>

#include <sys/syscall.h>
#include <unistd.h>

using namespace lumetta;

namespace {

// Waits in an event loop and not in a sleep, so the timers and callbacks of this thread go on
// working meanwhile.
void run_loop_for(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

struct Figures {
    double median_ms;
    double p90_ms;
    int missed;
};

// The flag fired must be the same variable that the service's callback sets, because this loop
// learns of a press only through it. The fixed seed gives the poll run and the wake-up run the
// same sequence of waits, which keeps the two comparable.
Figures measure(GlobalHotkeys& service, testing::KeyPresser& keys, bool& fired, int presses) {
    std::mt19937 random(42);
    std::uniform_int_distribution<int> phase(0, 40);
    std::vector<double> samples;
    int missed = 0;
    for (int i = 0; i < presses; ++i) {
        run_loop_for(phase(random));  // a random point of the poll period
        // Cleared just before the press, so a callback that came during the wait above is not
        // taken for this one.
        fired = false;
        QElapsedTimer clock;
        clock.start();
        keys.tap({XK_Control_L, XK_Alt_L}, XK_3);
        QEventLoop loop;
        QTimer guard;
        QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
        guard.start(1000);
        while (!fired && guard.isActive()) loop.processEvents(QEventLoop::WaitForMoreEvents);
        if (!fired) {
            ++missed;
            continue;
        }
        samples.push_back(clock.nsecsElapsed() / 1e6);
    }
    std::sort(samples.begin(), samples.end());
    // With no samples there is nothing to index; the zero median also makes main() leave out the
    // ratio.
    if (samples.empty()) return {0, 0, missed};
    // With 200 sorted samples the median is the one at index 100 and p90 the one at index 180.
    return {samples[samples.size() / 2], samples[std::min(samples.size() - 1, samples.size() * 9 / 10)], missed};
}

// Nanoseconds this thread has run, from the scheduler's own account.
long long cpu_ns(long tid) {
    QFile file(QStringLiteral("/proc/self/task/%1/schedstat").arg(tid));
    // Minus one stands for a file that could not be opened, as when the thread has ended.
    if (!file.open(QIODevice::ReadOnly)) return -1;
    return file.readAll().split(' ').value(0).toLongLong();
}

// utime + stime in clock ticks, fields 14 and 15 of stat.
long long cpu_ticks(long tid) {
    QFile file(QStringLiteral("/proc/self/task/%1/stat").arg(tid));
    if (!file.open(QIODevice::ReadOnly)) return -1;
    const QByteArray line = file.readAll();
    // The thread name stands in parentheses and may itself hold spaces, so splitting starts after
    // the last one closes. Index 0 is then field 3 of the line, which puts fields 14 and 15 at 11
    // and 12.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    return fields.value(11).toLongLong() + fields.value(12).toLongLong();
}

// Adds the voluntary and the nonvoluntary context switches, as both lines contain the searched
// text. The figure therefore includes preemptions as well as real wake-ups from sleep.
long long wakeups(long tid) {
    QFile file(QStringLiteral("/proc/self/task/%1/status").arg(tid));
    if (!file.open(QIODevice::ReadOnly)) return -1;
    long long total = 0;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (line.contains("ctxt_switches:")) total += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
    return total;
}

long find_thread(const QByteArray& name) {
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid) + QStringLiteral("/comm"));
        // The kernel ends comm with a newline, hence the trim. It also cuts names to 15
        // characters; LumettaHotkeys has 14 and so matches whole.
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name) return tid.toLong();
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int presses = argc > 1 ? std::atoi(argv[1]) : 200;
    const int idle_seconds = argc > 2 ? std::atoi(argv[2]) : 30;

    // Declared ahead of the service and the key presser, so it is destroyed after them and a
    // private display outlives its users.
    testing::PrivateXServer own_server;
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        if (!own_server.start()) {
            std::fprintf(stderr, "no DISPLAY and Xvfb could not start\n");
            return 1;
        }
        // Set before the service and the key presser are created, so both find the new display.
        qputenv("DISPLAY", own_server.display().toUtf8());
    }
    std::printf("X display %s\n", qgetenv("DISPLAY").constData());

    QObject root;
    // Declared before the service, whose callback holds a reference to it.
    bool fired = false;
    GlobalHotkeys service(&root, [&](const std::string&) { fired = true; });
    // This has to be the same combination that measure() taps, or no press would reach the
    // callback.
    const QStringList errors = service.bind_all({{"cue", "bench", "Ctrl+Alt+3"}});
    if (!errors.isEmpty()) {
        std::fprintf(stderr, "bind_all: %s\n", errors.join(QStringLiteral("; ")).toUtf8().constData());
        return 1;
    }
    testing::KeyPresser keys;
    if (!keys.ok()) return 1;

    std::printf("\nXTest press -> callback, %d presses of Ctrl+Alt+3 from a second connection\n", presses);
    service.set_wake_on_press(false);
    const Figures poll = measure(service, keys, fired, presses);
    std::printf("  40 ms poll only   median %7.3f ms   p90 %7.3f ms   missed %d\n", poll.median_ms, poll.p90_ms,
                poll.missed);
    // The wake-up stays on from here, so the idle figures below are for the thread in this mode.
    service.set_wake_on_press(true);
    const Figures woken = measure(service, keys, fired, presses);
    std::printf("  with wake-up      median %7.3f ms   p90 %7.3f ms   missed %d\n", woken.median_ms, woken.p90_ms,
                woken.missed);
    if (woken.median_ms > 0)
        std::printf("  median %.0fx faster than the poll alone (goal: median under 5 ms)\n",
                    poll.median_ms / woken.median_ms);

    const long hotkey_tid = find_thread("LumettaHotkeys");
    if (hotkey_tid < 0) {
        std::fprintf(stderr, "no thread named LumettaHotkeys\n");
        return 1;
    }
    // Baseline in the same run: a thread that looks for work every 10 ms.
    std::atomic<long> baseline_tid{-1};
    std::mutex mutex;
    std::condition_variable stop_signal;
    bool stop = false;
    std::thread baseline([&] {
        // The files under /proc are named by kernel thread id, which std::thread does not give, so
        // the thread reports its own. The main thread waits until the value is no longer -1.
        baseline_tid = static_cast<long>(::syscall(SYS_gettid));
        // wait_for releases the mutex while it sleeps, so main() can take it to set stop. The loop
        // wakes about 100 times a second.
        std::unique_lock lock(mutex);
        while (!stop) stop_signal.wait_for(lock, std::chrono::milliseconds(10));
    });
    while (baseline_tid < 0) std::this_thread::yield();
    const long main_tid = static_cast<long>(::syscall(SYS_gettid));

    // The kernel's counters run from the start of each thread, so readings are taken here and
    // subtracted after the idle time.
    const long long hotkey_ns0 = cpu_ns(hotkey_tid), hotkey_ticks0 = cpu_ticks(hotkey_tid),
                    hotkey_wake0 = wakeups(hotkey_tid);
    const long long base_ns0 = cpu_ns(baseline_tid), base_wake0 = wakeups(baseline_tid);
    const long long main_ns0 = cpu_ns(main_tid);
    QElapsedTimer idle;
    idle.start();
    run_loop_for(idle_seconds * 1000);  // the 40 ms poll keeps running meanwhile
    // Shares are worked out from the time that really passed, not from the seconds asked for.
    const double seconds = idle.nsecsElapsed() / 1e9;
    const long long hotkey_ns = cpu_ns(hotkey_tid) - hotkey_ns0, hotkey_ticks = cpu_ticks(hotkey_tid) - hotkey_ticks0;
    const long long hotkey_wake = wakeups(hotkey_tid) - hotkey_wake0;
    const long long base_ns = cpu_ns(baseline_tid) - base_ns0, base_wake = wakeups(baseline_tid) - base_wake0;
    const long long main_ns = cpu_ns(main_tid) - main_ns0;
    {
        // Setting the flag under the mutex keeps the change from falling between the baseline's
        // test and its wait, where the notification would be lost.
        std::lock_guard lock(mutex);
        stop = true;
    }
    stop_signal.notify_all();
    baseline.join();

    // At 100 ticks a second one tick is 10 ms, too coarse for a thread that hardly runs; the
    // nanosecond figure is therefore the main one.
    const double tick_ms = 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
    std::printf("\nidle for %.1f s, CPU time per thread\n", seconds);
    // Nanoseconds / 1e7 / seconds gives percent of a core: 15 ms over 30 s is 1.5e7 / 1e7 / 30 =
    // 0.05 %.
    std::printf(
        "  LumettaHotkeys       %8.3f ms  = %.5f %% of a core, %lld wake-ups (stat: %lld ticks of %.0f ms)  goal < "
        "0.05 %%\n",
        hotkey_ns / 1e6, hotkey_ns / 1e7 / seconds, hotkey_wake, hotkey_ticks, tick_ms);
    std::printf("  10 ms loop baseline  %8.3f ms  = %.5f %% of a core, %lld wake-ups\n", base_ns / 1e6,
                base_ns / 1e7 / seconds, base_wake);
    if (hotkey_ns > 0) std::printf("  baseline / hotkey thread = %.0fx\n", static_cast<double>(base_ns) / hotkey_ns);
    std::printf("  event loop (40 ms poll) %.3f ms = %.5f %% of a core\n", main_ns / 1e6, main_ns / 1e7 / seconds);

    // Closed explicitly while the root object and the flag used by the callback still exist.
    service.close();
    return 0;
}
