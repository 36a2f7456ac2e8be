// Sound devices for real: a PulseAudio server of the test's own with two devices,
// "stream_out" and "headset" (the default), both remapped onto one four-channel null sink,
// so a single recording of that sink holds what each device played, sample-aligned:
// stream_out in channels 1-2, headset in 3-4.
#include "audio/audio_player.h"
#include "audio/linux/sdl_sound_engine.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

using namespace lumetta;

namespace {

constexpr int RATE = 48000;
constexpr int LEVEL = 8192;  // the test sound: a quarter of full scale, one second
constexpr int ONSET = 1000;

bool run(const QString& program, const QStringList& args, QByteArray* out = nullptr) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished(5000);
        return false;
    }
    if (out) *out = p.readAllStandardOutput();
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// What one device played in a recording: where its sound starts and how loud it is.
struct Heard {
    qint64 onset = -1;  // frame, -1 when silent
    int level = 0;      // median of the left channel where it sounds
};

Heard heard(const QByteArray& raw, int first_channel) {
    const auto* s = reinterpret_cast<const std::int16_t*>(raw.constData());
    const qint64 frames = raw.size() / 8;
    Heard h;
    for (qint64 f = 0; f < frames; ++f)
        if (std::abs(s[f * 4 + first_channel]) > ONSET) {
            h.onset = f;
            break;
        }
    if (h.onset < 0) return h;
    // Over the sounding frames only: a busy machine may leave gaps in what a device plays,
    // which is the sound server's timing, not ours.
    std::vector<int> middle;
    for (qint64 f = h.onset; f < frames; ++f)
        if (std::abs(s[f * 4 + first_channel]) > ONSET) middle.push_back(s[f * 4 + first_channel]);
    if (middle.empty()) return h;
    std::nth_element(middle.begin(), middle.begin() + middle.size() / 2, middle.end());
    h.level = middle[middle.size() / 2];
    return h;
}

}  // namespace

class AudioDevicesTest : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    QProcess _server;
    QObject _root;
    QString _sound;
    QStringList _notices;
    audio::SdlSoundEngine* _engine = nullptr;  // the current player's

    QString path(const QString& name) const { return _dir.filePath(name); }

    bool pactl(const QStringList& args, QByteArray* out = nullptr) { return run(QStringLiteral("pactl"), args, out); }

    // Records the shared sink while `act` runs and until the sound has had time to end.
    QByteArray record(const std::function<bool()>& act) {
        QProcess rec;
        rec.start(QStringLiteral("parec"),
                  {"-d", "bus.monitor", "--raw", "--format=s16le", "--rate=48000", "--channels=4",
                   "--channel-map=front-left,front-right,rear-left,rear-right", "--latency-msec=10"});
        if (!rec.waitForStarted(5000)) return {};
        QByteArray raw;
        // Recording for real before the sound starts.
        QElapsedTimer t;
        t.start();
        while (raw.size() < 8 * RATE / 10 && t.elapsed() < 10000) {
            rec.waitForReadyRead(100);
            raw += rec.readAllStandardOutput();
            QCoreApplication::processEvents();
        }
        if (!act()) {
            rec.kill();
            rec.waitForFinished(5000);
            return {};
        }
        const qint64 wanted = raw.size() + 8LL * RATE * 16 / 10;
        while (raw.size() < wanted && t.elapsed() < 20000) {
            rec.waitForReadyRead(50);
            raw += rec.readAllStandardOutput();
            QCoreApplication::processEvents();
        }
        rec.kill();
        rec.waitForFinished(5000);
        return raw;
    }

    std::unique_ptr<AudioPlayer> player(const SoundRoute& route) {
        auto engine = std::make_unique<audio::SdlSoundEngine>(DEFAULT_SOUND_MEMORY_BYTES);
        _engine = engine.get();
        auto p = std::make_unique<AudioPlayer>(&_root, std::move(engine));
        p->set_notice_listener([this](const QString& message) { _notices << message; });
        p->set_route(route);
        return p;
    }

    // What each device played: the sound on the devices expected, at their levels.
    void check_heard(const QByteArray& raw, bool on_stream_out, bool on_headset, int monitor_volume) {
        QVERIFY(!raw.isEmpty());
        const Heard out = heard(raw, 0), head = heard(raw, 2);
        qDebug("stream_out %lld %d, headset %lld %d", out.onset, out.level, head.onset, head.level);
        QCOMPARE(out.onset >= 0, on_stream_out);
        QCOMPARE(head.onset >= 0, on_headset);
        if (on_stream_out) QVERIFY2(std::abs(out.level - LEVEL) < LEVEL / 50, qPrintable(QString::number(out.level)));
        const int head_level = LEVEL * (on_stream_out ? monitor_volume : 100) / 100;
        if (on_headset)
            QVERIFY2(std::abs(head.level - head_level) < LEVEL / 50, qPrintable(QString::number(head.level)));
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(_dir.isValid());
        for (const char* tool : {"pulseaudio", "parec", "pactl", "ffmpeg"})
            QVERIFY2(!QStandardPaths::findExecutable(tool).isEmpty(), tool);
        QVERIFY(run("ffmpeg", {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                               "aevalsrc=0.25|0.25:s=48000:d=1", "-c:a", "pcm_s16le", path("dc.wav")}));
        _sound = path("dc.wav");

        const QString socket = path("native");
        QFile script(path("server.pa"));
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write(
            QStringLiteral(
                "load-module module-native-protocol-unix socket=%1 auth-anonymous=1\n"
                "load-module module-null-sink sink_name=bus rate=48000 channels=4 "
                "channel_map=front-left,front-right,rear-left,rear-right sink_properties=device.description=bus\n"
                "load-module module-remap-sink sink_name=stream_out master=bus rate=48000 channels=2 "
                "channel_map=front-left,front-right master_channel_map=front-left,front-right remix=no "
                "sink_properties=device.description=stream_out\n"
                "load-module module-remap-sink sink_name=headset master=bus rate=48000 channels=2 "
                "channel_map=front-left,front-right master_channel_map=rear-left,rear-right remix=no "
                "sink_properties=device.description=headset\n"
                "set-default-sink headset\n")
                .arg(socket)
                .toUtf8());
        script.close();
        // Everything of the server's and its clients' under the test's folder.
        QDir().mkpath(path("home"));
        qputenv("HOME", path("home").toUtf8());
        qputenv("XDG_CONFIG_HOME", path("home").toUtf8());
        qputenv("PULSE_RUNTIME_PATH", path("runtime").toUtf8());
        qputenv("PULSE_SERVER", ("unix:" + socket).toUtf8());
        qputenv("SDL_AUDIODRIVER", "pulseaudio");
        _server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        _server.start("pulseaudio", {"-n", "-F", script.fileName(), "--daemonize=no", "--exit-idle-time=-1",
                                     "--use-pid-file=no", "--disable-shm=yes", "--log-level=error"});
        QVERIFY(_server.waitForStarted(10000));
        QElapsedTimer t;
        t.start();
        bool up = false;
        while (!up && t.elapsed() < 15000) {
            up = pactl({"info"});
            if (!up) QThread::msleep(50);
        }
        QVERIFY2(up, "the sound server did not come up");
    }

    void cleanupTestCase() {
        _server.terminate();
        if (!_server.waitForFinished(5000)) {
            _server.kill();
            _server.waitForFinished(5000);
        }
    }

    void init() { _notices.clear(); }

    void devices_are_listed_by_name() {
        auto p = player({});
        const QStringList devices = p->output_devices();
        QVERIFY2(devices.contains("stream_out") && devices.contains("headset"), qPrintable(devices.join(", ")));
    }

    // Where a sound lands: nothing chosen is the default device; a chosen one alone; with a
    // second device both, the second at its share of the level, and both mixers taking the
    // sound in with the first step after the play, from its first frame.
    void routes_data() {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("monitor");
        QTest::addColumn<int>("monitor_volume");
        QTest::addColumn<bool>("on_stream_out");
        QTest::addColumn<bool>("on_headset");
        QTest::newRow("default") << ""
                                 << "" << 100 << false << true;
        QTest::newRow("chosen") << "stream_out"
                                << "" << 100 << true << false;
        QTest::newRow("chosen and heard at half") << "stream_out"
                                                  << "headset" << 50 << true << true;
    }
    void routes() {
        QFETCH(QString, output);
        QFETCH(QString, monitor);
        QFETCH(int, monitor_volume);
        QFETCH(bool, on_stream_out);
        QFETCH(bool, on_headset);
        auto p = player({output, monitor, monitor_volume});
        // Decoded in full first, so no mixer waits for the decoder.
        p->warm({_sound});
        QTRY_COMPARE_WITH_TIMEOUT(p->warming(), 0, 10000);
        for (int round = 0; round < 2; ++round) {
            const QByteArray raw = record([&] { return !p->play(_sound); });
            QVERIFY(!raw.isEmpty());
            const audio::SdlSoundEngine::Steps steps = _engine->steps(*p->handles().rbegin());
            QVERIFY(steps.out);
            QCOMPARE(steps.monitor.has_value(), !monitor.isEmpty());
            QCOMPARE(steps.out->first_sound, steps.out->queued);
            if (steps.monitor) QCOMPARE(steps.monitor->first_sound, steps.monitor->queued);
            check_heard(raw, on_stream_out, on_headset, monitor_volume);
            if (QTest::currentTestFailed()) return;
        }
        QVERIFY2(_notices.isEmpty(), qPrintable(_notices.join('\n')));
    }

    // The router alone: a monitor device that is not there is told once and skipped, the
    // sound plays on the output; the test tone goes to both devices of the route.
    void router_skips_a_missing_monitor_and_tones_on_both() {
        audio::DeviceRouter router;
        router.set_notice_listener([this](const QString& message) { _notices << message; });
        router.set_route({"stream_out", "no_such_device", 100});
        QCOMPARE(router.ready(), std::nullopt);
        QCOMPARE(router.ready(), std::nullopt);
        QCOMPARE(_notices, QStringList{"同時輸出的音效裝置無法使用，暫時略過：no_such_device"});
        auto pcm = std::make_shared<audio::Pcm>();
        std::vector<std::int16_t> samples(static_cast<std::size_t>(RATE) * 2, LEVEL);
        pcm->append(samples.data(), RATE);
        pcm->finish();
        std::optional<audio::RoutedVoices> voices;
        QByteArray raw = record([&] {
            voices = router.start(pcm, 1000);
            return voices.has_value();
        });
        QVERIFY(voices && !voices->monitor);
        QVERIFY(heard(raw, 0).onset >= 0);
        QVERIFY(heard(raw, 2).onset < 0);

        router.set_route({"stream_out", "headset", 100});
        raw = record([&] { return !router.play_test_tone(); });
        QVERIFY(heard(raw, 0).onset >= 0);
        QVERIFY(heard(raw, 2).onset >= 0);
        QCOMPARE(_notices.size(), 1);
    }

    // The chosen device goes away while the program runs: the next sound plays on the
    // default, the change is told once, and the choice is kept for when it comes back.
    void a_device_that_goes_away_falls_back_to_the_default() {
        auto p = player({"stream_out", "", 100});
        QByteArray raw = record([&] { return !p->play(_sound); });
        QVERIFY(heard(raw, 0).onset >= 0);

        QByteArray modules;
        QVERIFY(pactl({"list", "short", "modules"}, &modules));
        QString id;
        for (const QByteArray& line : modules.split('\n'))
            if (line.contains("sink_name=stream_out")) id = QString::fromUtf8(line.split('\t').value(0));
        QVERIFY(!id.isEmpty());
        QVERIFY(pactl({"unload-module", id}));

        raw = record([&] {
            const auto error = p->play(_sound);
            if (error) qWarning("%s", qPrintable(*error));
            return !error;
        });
        QVERIFY(heard(raw, 2).onset >= 0);
        QCOMPARE(_notices, QStringList{"音效輸出裝置無法使用，改用系統預設：stream_out"});
        // Played again: still on the default, and told only once.
        raw = record([&] { return !p->play(_sound); });
        QVERIFY(heard(raw, 2).onset >= 0);
        QCOMPARE(_notices.size(), 1);

        // Back again: the next sound goes to it.
        QVERIFY(pactl({"load-module", "module-remap-sink", "sink_name=stream_out", "master=bus", "rate=48000",
                       "channels=2", "channel_map=front-left,front-right", "master_channel_map=front-left,front-right",
                       "remix=no", "sink_properties=device.description=stream_out"}));
        QElapsedTimer t;
        t.start();
        while (!p->output_devices().contains("stream_out") && t.elapsed() < 10000) QTest::qWait(50);
        raw = record([&] { return !p->play(_sound); });
        QVERIFY(heard(raw, 0).onset >= 0);
        QVERIFY(heard(raw, 2).onset < 0);
    }
};

QTEST_GUILESS_MAIN(AudioDevicesTest)
#include "audio_devices_test.moc"
