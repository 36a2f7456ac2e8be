// What the program costs while nobody uses it: CPU and wake-ups of the built program over a
// stretch of seconds, with the serial buttons and the control server on, its window shown
// and then hidden, against the same program polling its inputs (the baseline).
//   bench_idle [seconds per measurement, default 60]
// Needs an X server (DISPLAY) and socat.
#include "socat_pair.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

#include <X11/Xlib.h>

#include <cstdio>
#include <memory>
#include <unistd.h>

namespace {

// Both fields are totals that keep growing while the process runs, so one snapshot says little;
// measure() takes two and uses the difference.
struct Usage {
    double cpu_seconds = 0;
    long long switches = 0;  // context switches of every thread: each is a wake-up or a preemption
};

// Reads a snapshot from /proc. A file that cannot be opened adds nothing, so a process that is
// gone gives zeros and not an error.
Usage usage_of(qint64 pid) {
    Usage u;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray line = stat.readAll();
        // The command name stands in parentheses and may itself hold spaces or a ')', so the split
        // starts after the last ')'; the + 2 also skips the blank that follows it.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        // utime and stime are fields 14 and 15; after the command they sit at 11 and 12.
        u.cpu_seconds = (fields.value(11).toDouble() + fields.value(12).toDouble()) / double(sysconf(_SC_CLK_TCK));
    }
    // The stat line already sums CPU time over the threads, but context switches are kept per
    // thread, so each task's status is read. A thread may end between the listing and the open; it
    // is skipped.
    for (const QString& task :
         QDir(QStringLiteral("/proc/%1/task").arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile status(QStringLiteral("/proc/%1/task/%2/status").arg(pid).arg(task));
        if (!status.open(QIODevice::ReadOnly)) continue;
        // The text matches both the voluntary and the nonvoluntary line, so the two counts are
        // added.
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.contains("ctxt_switches:")) u.switches += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
    }
    return u;
}

// Xlib's default handler ends the process on an error. A window can vanish between being listed
// and being asked for its name, and that must not stop the bench.
int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

// Walks the window tree depth first, w included, and appends each window whose whole title
// matches. A window without a name is still searched for children.
void find_titled(Display* d, Window w, QList<Window>& out) {
    char* name = nullptr;
    if (XFetchName(d, w, &name) && name) {
        if (QByteArray(name) == "Lumetta") out << w;
        XFree(name);
    }
    Window root, parent, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &count)) return;
    for (unsigned int i = 0; i < count; ++i) find_titled(d, children[i], out);
    if (children) XFree(children);
}

// The close box: with running in the background on (the default), the window hides.
bool hide_main_window(Display* d) {
    // The search starts at the root and goes all the way down, because a window manager may have
    // put the program's window inside a frame of its own.
    QList<Window> windows;
    find_titled(d, DefaultRootWindow(d), windows);
    for (Window w : windows) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(d, w, False, NoEventMask, &e);
    }
    // Nothing after this asks the X server for a reply, so without the flush the messages could
    // sit in Xlib's buffer while the caller sleeps.
    XFlush(d);
    return !windows.isEmpty();
}

struct Figures {
    double shown_percent = 0, hidden_percent = 0, shown_wakes = 0, hidden_wakes = 0;
};

// One full run with its own data directory, config and serial pair, so the two variants start
// alike. Returns false, with out untouched, if socat or the program does not start.
bool measure(bool polling, int seconds, Display* d, Figures& out) {
    SocatPair serial;
    if (!serial.start()) return false;
    QTemporaryDir appdata, runtime;
    QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QTcpServer probe;
    // Port 0 lets the system pick a free port; the probe is closed again so that the program can
    // listen on it.
    probe.listen(QHostAddress::LocalHost, 0);
    const int port = probe.serverPort();
    probe.close();
    QDir().mkpath(appdata.path() + "/Lumetta");
    QFile config(appdata.path() + "/Lumetta/config.json");
    config.open(QIODevice::WriteOnly);
    config.write(
        QJsonDocument(QJsonObject{{"version", 6},
                                  {"cues", QJsonArray{QJsonObject{{"id", "c1"}, {"name", "燈"}, {"text", "x"}}}},
                                  {"settings", QJsonObject{{"serial_enabled", true},
                                                           {"serial_port", serial.port()},
                                                           {"remote_enabled", true},
                                                           {"remote_port", port}}}})
            .toJson());
    // Closing writes out the buffered text, which has to be on disk before the program starts and
    // reads it.
    config.close();

    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("APPDATA", appdata.path());
    env.insert("XDG_RUNTIME_DIR", runtime.path());
    env.insert("QT_QPA_PLATFORM", "xcb");
    // The environment is copied from the bench's own, so the variable is removed explicitly; an
    // inherited one would turn the second run into the baseline too.
    if (polling)
        env.insert("LUMETTA_BENCH_INPUT_POLLING", "1");
    else
        env.remove("LUMETTA_BENCH_INPUT_POLLING");
    program.setProcessEnvironment(env);
    program.start(
        qEnvironmentVariable("LUMETTA_BUILD_DIR", QCoreApplication::applicationDirPath() + "/../..") + "/lumetta", {});
    if (!program.waitForStarted(5000)) return false;
    QThread::sleep(4);  // start-up settles: fonts, the stage, the first draws
    // Turns two snapshots into rates: 0.06 s more CPU time over 60 s is 0.1 %, and 600 more
    // switches are 10 per second.
    const auto span = [&](double& percent, double& wakes) {
        const Usage a = usage_of(program.processId());
        QThread::sleep(static_cast<unsigned long>(seconds));
        const Usage b = usage_of(program.processId());
        percent = 100.0 * (b.cpu_seconds - a.cpu_seconds) / seconds;
        wakes = double(b.switches - a.switches) / seconds;
    };
    span(out.shown_percent, out.shown_wakes);
    hide_main_window(d);
    // Leaves the work of hiding itself out of the second span.
    QThread::sleep(2);
    span(out.hidden_percent, out.hidden_wakes);
    program.terminate();
    // The program has to be gone before the function returns, since its directories and serial
    // pair are removed then.
    if (!program.waitForFinished(10000)) {
        program.kill();
        program.waitForFinished(5000);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication qapp(argc, argv);
    // atoi gives 0 for text that is no number, and the lower limit of 1 keeps the divisions by
    // seconds valid.
    const int seconds = argc > 1 ? std::max(1, atoi(argv[1])) : 60;
    const std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(nullptr), XCloseDisplay);
    if (!display) {
        std::fprintf(stderr, "needs an X server (DISPLAY)\n");
        return 1;
    }
    XSetErrorHandler(ignore_x_errors);
    Figures polled, ours;
    // The runs follow one another, so they do not compete for the CPU. At 60 s each takes about
    // 126 s: 4 to settle, 60 shown, 2 to hide, 60 hidden.
    if (!measure(true, seconds, display.get(), polled) || !measure(false, seconds, display.get(), ours)) {
        std::fprintf(stderr, "could not start the program or socat\n");
        return 1;
    }
    std::printf("idle program, serial and remote on, %d s each (CPU %% of one core; context switches/s)\n", seconds);
    std::printf("  inputs polled (baseline): shown %.3f %% %6.1f/s   hidden %.3f %% %6.1f/s\n", polled.shown_percent,
                polled.shown_wakes, polled.hidden_percent, polled.hidden_wakes);
    std::printf("  woken by the inputs:      shown %.3f %% %6.1f/s   hidden %.3f %% %6.1f/s\n", ours.shown_percent,
                ours.shown_wakes, ours.hidden_percent, ours.hidden_wakes);
    std::printf("  goal: <= 0.2 %% of a core\n");
    return 0;
}
