#pragma once
// Starts the built program with its own data and runtime folders, runs commands and tools to
// their end, and ends what it started: the one start-up harness of the end-to-end tests.
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// Ends a started program when the test leaves early, so no instance outlives its test.
struct KillOnExit {
    QProcess& process;
    ~KillOnExit() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
};

// What a program run to its end gave. code is -1 when it crashed or was killed at its time-out.
struct Finished {
    int code = -1;
    QByteArray out, err;
};

struct ProgramRunner {
    QTemporaryDir appdata;
    QTemporaryDir runtime;

    // The runtime folder as a session's is: the owner's only.
    ProgramRunner() { QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner); }

    QString data_dir() const { return appdata.path() + "/Lumetta"; }
    QString config() const { return data_dir() + "/config.json"; }

    static QString program() { return qEnvironmentVariable("LUMETTA_BUILD_DIR") + "/lumetta"; }

    // The environment with this runner's folders in it.
    QProcessEnvironment environment(QProcessEnvironment env = QProcessEnvironment::systemEnvironment()) const {
        env.insert("APPDATA", appdata.path());
        env.insert("XDG_RUNTIME_DIR", runtime.path());
        return env;
    }

    void start(QProcess& process, const QString& platform, const QString& path = program()) const {
        // The caller's environment when it gave one, ours otherwise.
        QProcessEnvironment env =
            environment(process.processEnvironment().isEmpty() ? QProcessEnvironment::systemEnvironment()
                                                               : process.processEnvironment());
        env.insert("QT_QPA_PLATFORM", platform);
        process.setProcessEnvironment(env);
        process.start(path, {});
        QVERIFY2(process.waitForStarted(5000), qPrintable(process.errorString()));
    }

    // A command as a desktop shortcut runs it (`lumetta --trigger ...`), with this runner's folders.
    Finished command(const QStringList& arguments, const QString& path = program()) const {
        return run_to_end(path, arguments, environment());
    }

    // Runs a program or tool to its end; killed when it takes longer than timeout_ms.
    static Finished run_to_end(const QString& path, const QStringList& arguments,
                               const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(),
                               const QString& folder = {}, int timeout_ms = 10000,
                               QProcess::ProcessChannelMode channels = QProcess::SeparateChannels) {
        QProcess process;
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(channels);
        if (!folder.isEmpty()) process.setWorkingDirectory(folder);
        process.start(path, arguments);
        Finished run;
        if (!process.waitForFinished(timeout_ms)) {
            process.kill();
            process.waitForFinished(5000);
            run.err = "did not end within " + QByteArray::number(timeout_ms) + " ms\n";
        } else if (process.exitStatus() == QProcess::NormalExit) {
            run.code = process.exitCode();
        }
        run.out = process.readAllStandardOutput();
        run.err += process.readAllStandardError();
        return run;
    }

    // Waits for a started program that ends by itself: its exit code, -1 as above.
    static int wait_end(QProcess& process, int timeout_ms = 10000) {
        if (!process.waitForFinished(timeout_ms)) {
            process.kill();
            process.waitForFinished(5000);
            return -1;
        }
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    // Ends the program as the session does when it logs out: its exit code, -1 as above.
    static int stop(QProcess& process) {
        process.terminate();
        return wait_end(process);
    }
    // ... and true if it closed cleanly.
    static bool end(QProcess& process) { return stop(process) == 0; }

    void write_config(const QByteArray& bytes) const {
        QDir().mkpath(data_dir());
        QFile f(config());
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }

    static QByteArray read(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};
