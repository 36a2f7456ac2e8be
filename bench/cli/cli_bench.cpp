// `lumetta --trigger c1` from process start to the running instance calling trigger, median
// of RUNS, against the same run's start of the full program alone (`lumetta-app --version`:
// what every command would cost if it loaded the toolkit's GUI and the media libraries), the
// small client's own start (`lumetta --version`) and an empty process (/bin/true).
// The running program writes when each trigger reaches it (LUMETTA_BENCH_TRIGGER_LOG) on
// the monotonic clock this bench reads too.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace {

constexpr int RUNS = 50;

qint64 now_ns() { return std::chrono::nanoseconds(std::chrono::steady_clock::now().time_since_epoch()).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Starts a program without the copying of a big parent process; gives its exit code.
int spawn_and_wait(const QByteArray& program, const QList<QByteArray>& args, qint64* started_ns) {
    std::vector<char*> argv{const_cast<char*>(program.constData())};
    for (const QByteArray& a : args) argv.push_back(const_cast<char*>(a.constData()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    if (started_ns) *started_ns = now_ns();
    const int failed = posix_spawn(&pid, program.constData(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double median_start_ms(const QByteArray& program, const QList<QByteArray>& args) {
    std::vector<double> ms;
    for (int i = 0; i < RUNS; ++i) {
        qint64 start = 0;
        spawn_and_wait(program, args, &start);
        ms.push_back((now_ns() - start) / 1e6);
    }
    return median(ms);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication qapp(argc, argv);
    const QString build = QCoreApplication::applicationDirPath() + "/../..";
    const QByteArray client = QFile::encodeName(QDir(build).absoluteFilePath("lumetta"));
    const QByteArray full = QFile::encodeName(QDir(build).absoluteFilePath("lumetta-app"));

    QTemporaryDir appdata, runtime;
    QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QDir().mkpath(appdata.path() + "/Lumetta");
    QFile config(appdata.path() + "/Lumetta/config.json");
    if (!config.open(QIODevice::WriteOnly)) return 1;
    config.write(R"({"version": 1, "cues": [{"id": "c1", "name": "c1", "text": "BENCH", "duration_ms": 100}],
                    "settings": {"stage_mode": "green"}})");
    config.close();
    const QString log_path = runtime.path() + "/triggers.log";
    qputenv("APPDATA", QFile::encodeName(appdata.path()));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("LUMETTA_BENCH_TRIGGER_LOG", QFile::encodeName(log_path));

    QProcess program;
    program.setStandardOutputFile(QProcess::nullDevice());
    program.setStandardErrorFile(QProcess::nullDevice());
    program.start(QString::fromLocal8Bit(client), {});
    if (!program.waitForStarted(5000)) return 1;
    // Up once --status answers.
    bool up = false;
    for (QDeadlineTimer deadline(30000); !up && !deadline.hasExpired();)
        if (!(up = spawn_and_wait(client, {"--status"}, nullptr) == 0)) QThread::msleep(50);
    if (!up) {
        std::fprintf(stderr, "the program did not come up\n");
        program.kill();
        program.waitForFinished(5000);
        return 1;
    }

    std::vector<double> to_trigger, to_exit;
    for (int i = 0; i < RUNS; ++i) {
        qint64 start = 0;
        if (spawn_and_wait(client, {"--trigger", "c1"}, &start) != 0) {
            std::fprintf(stderr, "--trigger failed\n");
            break;
        }
        to_exit.push_back((now_ns() - start) / 1e6);
        // The line is written before the answer, so it is there once the client has ended.
        QFile log(log_path);
        if (!log.open(QIODevice::ReadOnly)) break;
        const QList<QByteArray> lines = log.readAll().trimmed().split('\n');
        if (lines.size() != i + 1) {
            std::fprintf(stderr, "trigger %d was not seen\n", i + 1);
            break;
        }
        to_trigger.push_back((lines.last().toLongLong() - start) / 1e6);
        QThread::msleep(20);  // the stage's caption settles between presses
    }
    program.terminate();
    if (!program.waitForFinished(10000)) {
        program.kill();
        program.waitForFinished(5000);
    }

    const double client_version = median_start_ms(client, {"--version"});
    const double full_version = median_start_ms(full, {"--version"});
    const double empty = median_start_ms("/bin/true", {});
    std::printf(
        "lumetta --trigger: process start -> trigger in the running instance, median of %zu: %.1f ms "
        "(goal <= 50 ms)\n",
        to_trigger.size(), median(to_trigger));
    std::printf("lumetta --trigger: process start -> exit 0, median: %.1f ms\n", median(to_exit));
    std::printf("baseline, same run, median of %d starts each:\n", RUNS);
    std::printf("  full program lumetta-app --version (the toolkit loaded; the media come later): %.1f ms\n",
                full_version);
    std::printf("  small client lumetta --version:                                               %.1f ms\n",
                client_version);
    std::printf("  /bin/true:                                                                    %.1f ms\n", empty);
    std::printf("the command path against a full-program start: %.2fx\n", median(to_trigger) / full_version);
    return to_trigger.size() == RUNS ? 0 : 1;
}
