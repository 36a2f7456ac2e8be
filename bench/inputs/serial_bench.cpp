// Time from a line feed written to a pseudo-terminal until the engine fires the cue, with
// the listener waking the event loop and with the 60 ms routing tick alone; and what the
// reader thread costs while its device is silent, against a reader that looks at its
// stop flag every 250 ms.
//
//   serial_bench [presses] [idle seconds]     (defaults 500 and 30)
#include "app/lumetta_app.h"
#include "inputs/serial_button_listener.h"
#include "socat_pair.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QSerialPort>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>

using namespace lumetta;

namespace {

void run_loop_for(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

struct Figures {
    double median_ms = 0, p99_ms = 0;
    int missed = 0;
};

Figures measure(LumettaApp& app, SocatPair& device, int presses) {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> phase(0, 60);
    std::vector<double> samples;
    Figures f;
    bool fired = false;
    QObject::connect(&app, &LumettaApp::history_changed, &app, [&] { fired = true; });
    for (int i = 0; i < presses; ++i) {
        run_loop_for(phase(random));  // a random point of the tick period
        fired = false;
        QElapsedTimer clock;
        clock.start();
        device.write("BTN1\n");
        QEventLoop loop;
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
        guard.start(1000);
        while (!fired && guard.isActive()) loop.processEvents(QEventLoop::WaitForMoreEvents);
        if (fired)
            samples.push_back(clock.nsecsElapsed() / 1e6);
        else
            ++f.missed;
    }
    QObject::disconnect(&app, &LumettaApp::history_changed, &app, nullptr);
    if (samples.empty()) return f;
    std::sort(samples.begin(), samples.end());
    f.median_ms = samples[samples.size() / 2];
    f.p99_ms = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
    return f;
}

long find_thread(const QByteArray& name) {
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid) + QStringLiteral("/comm"));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name) return tid.toLong();
    }
    return -1;
}

// Nanoseconds the thread has run, from the scheduler's own account.
long long cpu_ns(long tid) {
    QFile file(QStringLiteral("/proc/self/task/%1/schedstat").arg(tid));
    if (!file.open(QIODevice::ReadOnly)) return -1;
    return file.readAll().split(' ').value(0).toLongLong();
}

double idle_percent(long tid, int seconds) {
    const long long before = cpu_ns(tid);
    run_loop_for(seconds * 1000);
    const long long after = cpu_ns(tid);
    if (tid < 0 || before < 0 || after < 0) return -1;
    return 100.0 * (after - before) / (seconds * 1e9);
}

// What the listener's loop would be if it only looked at its flag every 250 ms.
void slow_reader(const QString& port, std::atomic<bool>& stop) {
    QSerialPort serial;
    serial.setPortName(port);
    if (!serial.open(QIODevice::ReadOnly)) return;
    while (!stop.load()) serial.waitForReadyRead(250);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication qapp(argc, argv);
    const int presses = argc > 1 ? std::atoi(argv[1]) : 500;
    const int idle_seconds = argc > 2 ? std::atoi(argv[2]) : 30;

    QTemporaryDir appdata;
    qputenv("APPDATA", appdata.path().toUtf8());
    SocatPair device;
    if (!device.start()) {
        std::fprintf(stderr, "socat could not make a pseudo-terminal pair\n");
        return 1;
    }
    AppServices services;  // no stage, sound or hotkeys: the routing alone
    LumettaApp app(std::move(services));
    Cue cue;
    cue.id = "bench";
    cue.name = "bench";
    cue.external_code = "btn1";
    cue.text = "x";
    BackupContents only{app.show(), app.setting(setting::serial_baud), app.setting(setting::remote_port)};
    only.data.cues = {cue};
    app.apply_import(std::move(only));
    if (auto error = app.apply_serial_settings(true, device.port(), 115200, false)) {
        std::fprintf(stderr, "%s\n", qPrintable(*error));
        return 1;
    }

    app.set_input_polling(true);  // the listener's wake off too
    const Figures tick = measure(app, device, presses);
    app.set_input_polling(false);
    const Figures woken = measure(app, device, presses);
    std::printf("line feed -> trigger over %d presses\n", presses);
    std::printf("  60 ms tick alone (baseline): median %.2f ms, p99 %.2f ms, missed %d\n", tick.median_ms, tick.p99_ms,
                tick.missed);
    std::printf("  woken by the listener:       median %.2f ms, p99 %.2f ms, missed %d\n", woken.median_ms,
                woken.p99_ms, woken.missed);
    if (woken.median_ms > 0)
        std::printf("  ratio (baseline / woken, median): %.1f\n", tick.median_ms / woken.median_ms);

    const double ours = idle_percent(find_thread("LumettaSerial"), idle_seconds);
    app.apply_serial_settings(false, device.port(), 115200, false);
    std::atomic<bool> stop{false};
    QThread* slow = QThread::create([&] { slow_reader(device.port(), stop); });
    slow->setObjectName(QStringLiteral("SlowReader"));
    slow->start();
    run_loop_for(200);
    const double baseline = idle_percent(find_thread("SlowReader"), idle_seconds);
    stop = true;
    slow->wait(2000);
    delete slow;
    std::printf(
        "reader thread idle over %d s with a silent device: %.4f %% of a core "
        "(250 ms reader, baseline: %.4f %%)\n",
        idle_seconds, ours, baseline);
    return 0;
}
