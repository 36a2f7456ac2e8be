// The sound engine shuts SDL down when it goes: SDL holds a D-Bus connection from its start
// until SDL_Quit. A process of its own, since SDL gives up on D-Bus for good once a start
// finds no bus, and a private session bus to connect to.
#include "audio/linux/sdl_sound_engine.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using namespace lumetta;

namespace {

int open_sockets() {
    int n = 0;
    for (const QFileInfo& fd : QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::System | QDir::NoDotAndDotDot))
        if (fd.symLinkTarget().contains(QLatin1String("socket:"))) ++n;
    return n;
}

}  // namespace

class AudioShutdownTest : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    QProcess _bus;
    QString _sound;

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(_dir.isValid());
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty()) QSKIP("dbus-daemon is not installed");
        _bus.start(daemon,
                   {"--session", "--nofork", "--print-address=1", "--address=unix:path=" + _dir.filePath("bus")});
        QVERIFY(_bus.waitForStarted(10000));
        QTRY_VERIFY_WITH_TIMEOUT(_bus.canReadLine(), 10000);
        qputenv("DBUS_SESSION_BUS_ADDRESS", _bus.readLine().trimmed());
        qputenv("SDL_AUDIODRIVER", "disk");
        qputenv("SDL_DISKAUDIOFILE", _dir.filePath("out.raw").toUtf8());

        _sound = _dir.filePath("short.wav");
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"), {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                                                "sine=sample_rate=48000:duration=0.2", _sound});
        QVERIFY(ffmpeg.waitForFinished(60000));
        QCOMPARE(ffmpeg.exitCode(), 0);
    }

    void cleanupTestCase() {
        if (_bus.state() == QProcess::NotRunning) return;
        _bus.terminate();
        if (!_bus.waitForFinished(5000)) {
            _bus.kill();
            _bus.waitForFinished(5000);
        }
    }

    // Twice: SDL must start again, bus and all, after a shutdown.
    void d_bus_connection_ends_with_the_engine() {
        const int before = open_sockets();
        for (int round = 0; round < 2; ++round) {
            auto engine = audio::make_sdl_sound_engine();
            QVERIFY(engine);
            const PlayResult started = engine->play(_sound, 1000);
            QVERIFY2(started.failure == PlayResult::Failure::NONE, qPrintable(started.error));
            QVERIFY2(open_sockets() > before, "SDL made no D-Bus connection");
            engine.reset();
            QCOMPARE(open_sockets(), before);
        }
    }
};

QTEST_GUILESS_MAIN(AudioShutdownTest)
#include "audio_shutdown_test.moc"
