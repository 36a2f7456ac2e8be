#pragma once
// Starts the built program with its own data and runtime folders.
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

struct ProgramRunner {
    QTemporaryDir appdata;
    QTemporaryDir runtime;

    // The runtime folder as a session's is: the owner's only.
    ProgramRunner() { QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner); }

    QString data_dir() const { return appdata.path() + "/Lumetta"; }
    QString config() const { return data_dir() + "/config.json"; }

    static QString program() { return qEnvironmentVariable("LUMETTA_BUILD_DIR") + "/lumetta"; }

    void start(QProcess& process, const QString& platform, const QString& path = program()) const {
        // The caller's environment when it gave one, ours otherwise.
        QProcessEnvironment env = process.processEnvironment().isEmpty() ? QProcessEnvironment::systemEnvironment()
                                                                         : process.processEnvironment();
        env.insert("APPDATA", appdata.path());
        env.insert("XDG_RUNTIME_DIR", runtime.path());
        env.insert("QT_QPA_PLATFORM", platform);
        process.setProcessEnvironment(env);
        process.start(path, {});
        QVERIFY2(process.waitForStarted(5000), qPrintable(process.errorString()));
    }

    // Ends the program as the session does when it logs out; true if it closed cleanly.
    static bool end(QProcess& process) {
        process.terminate();
        return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit &&
               process.exitCode() == 0;
    }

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
