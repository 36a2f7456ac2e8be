#pragma once
// A pseudo-terminal pair made by socat: the listener opens port(), the test plays the
// button box by writing to the other end. Killing socat unplugs the device; starting it
// again plugs it back in under the same names.
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <fcntl.h>
#include <unistd.h>

struct SocatPair {
    QTemporaryDir dir;
    QProcess socat;
    int device_fd = -1;

    QString port() const { return dir.path() + "/port"; }
    QString device() const { return dir.path() + "/device"; }

    // True once both ends exist and the device end is open for writing. Also after unplug.
    bool start() {
        socat.start("socat", {"-d", "pty,raw,echo=0,link=" + port(), "pty,raw,echo=0,link=" + device()});
        if (!socat.waitForStarted(5000)) return false;
        QDeadlineTimer deadline(5000);
        while (!(QFile::exists(port()) && QFile::exists(device()))) {
            if (deadline.hasExpired() || socat.state() != QProcess::Running) return false;
            QThread::msleep(10);
        }
        device_fd = ::open(device().toLocal8Bit().constData(), O_WRONLY | O_NOCTTY);
        return device_fd >= 0;
    }

    bool write(const QByteArray& bytes) {
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(device_fd, bytes.constData() + done, bytes.size() - done);
            if (n <= 0) return false;
            done += n;
        }
        return true;
    }

    void unplug() {
        if (device_fd >= 0) ::close(device_fd);
        device_fd = -1;
        if (socat.state() != QProcess::NotRunning) {
            socat.kill();
            socat.waitForFinished(5000);
        }
        // Killed, socat leaves its links behind; an unplugged device's node goes away, and a
        // link left to a pty number the system hands out again would lead somewhere else.
        ::unlink(port().toLocal8Bit().constData());
        ::unlink(device().toLocal8Bit().constData());
    }

    ~SocatPair() { unplug(); }
};
