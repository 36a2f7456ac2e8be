// Every sound at one loudness, as it is heard: real files (one made 20 dB quieter) decoded by
// the engine and measured by its worker, played with normalisation on through SDL's disk
// driver, and what left the mixer measured by the ffmpeg tool's own EBU R128 meter. A file
// whose gain would clip is held under -1 dBTP; a later start takes the figures from the
// cache file, and a changed file is measured again.
#include "audio/linux/sdl_sound_engine.h"
#include "audio/loudness_gain.h"
#include "ffmpeg_tool.h"

#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>

using namespace lumetta;
using namespace lumetta::audio;

namespace {

constexpr int TARGET_LUFS = -30;  // both files within +12 / -24 dB of it
constexpr double SECONDS = 4.0;
constexpr qint64 FRAME_BYTES = CHANNELS * 2;

// A file made from a generator, as 16-bit WAV.
bool make(const QString& source, const QString& out) { return test::make(source, {"-c:a", "pcm_s16le", out}); }

// The ffmpeg tool's integrated loudness and true peak of what the disk driver wrote.
std::optional<Loudness> heard(const QString& raw) {
    return test::ffmpeg_meter(
        {"-f", "s16le", "-ar", QString::number(RATE), "-ac", QString::number(CHANNELS), "-i", raw});
}

}  // namespace

class LoudnessPlaybackTest : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    int _runs = 0;
    QString file(const QString& name) const { return _dir.filePath(name); }
    std::filesystem::path cache_file() const { return file("loudness-cache.json").toStdString(); }

    // A fresh start of the engine, normalising, its device writing to a file of its own.
    struct Start {
        QString out;
        std::unique_ptr<SoundEngine> engine;
        SdlSoundEngine* sdl() const { return static_cast<SdlSoundEngine*>(engine.get()); }
    };
    Start start() {
        Start s;
        s.out = file(QStringLiteral("heard%1.raw").arg(++_runs));
        qputenv("SDL_AUDIODRIVER", "disk");
        qputenv("SDL_DISKAUDIOFILE", s.out.toUtf8());
        s.engine = audio::make_sdl_sound_engine();
        s.engine->set_loudness_cache(cache_file());
        s.engine->set_loudness(true, TARGET_LUFS);
        return s;
    }

    // Decoded in full and measured (or found measured) before it plays.
    bool ready(const Start& s, const QString& path) {
        s.engine->warm({path});
        return QTest::qWaitFor([&] { return s.engine->warming() == 0 && s.sdl()->loudness()->idle(); }, 30000);
    }

    // Plays the file whole and gives what left the mixer from the play on, in a file.
    QString play_whole(const Start& s, const QString& path) {
        const qint64 before = QFileInfo(s.out).size();
        const PlayResult played = s.engine->play(path, 1000);
        if (played.failure != PlayResult::Failure::NONE) return {};
        const qint64 wanted = before + qint64(SECONDS * RATE) * FRAME_BYTES + RATE / 10 * FRAME_BYTES;
        if (!QTest::qWaitFor([&] { return QFileInfo(s.out).size() >= wanted; }, 60000)) return {};
        QFile all(s.out);
        if (!all.open(QIODevice::ReadOnly) || !all.seek(before)) return {};
        const QString part = s.out + ".part";
        QFile out(part);
        if (!out.open(QIODevice::WriteOnly) || out.write(all.read(wanted - before)) != wanted - before) return {};
        return part;
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(_dir.isValid());
        quiet_ffmpeg();
        const QString pink = QStringLiteral(
                                 "anoisesrc=color=pink:amplitude=0.5:seed=7:duration=%1:sample_rate=48000,"
                                 "aformat=channel_layouts=stereo")
                                 .arg(SECONDS);
        QVERIFY(make(pink, file("pink.wav")));
        QVERIFY(make(pink + ",volume=-20dB", file("pink_quiet.wav")));
        // Quiet, with single-sample spikes near full scale: its loudness asks for more gain
        // than its peaks allow.
        const QString spikes = "0.01*sin(2*PI*1000*t)+0.95*lt(mod(n\\,24000)\\,1)";
        QVERIFY(make(QStringLiteral("aevalsrc=%1|%1:s=48000:d=%2").arg(spikes, QString::number(SECONDS)),
                     file("spikes.wav")));
    }

    void both_files_at_the_target() {
        const Start s = start();
        QList<Loudness> levels;
        for (const char* name : {"pink.wav", "pink_quiet.wav"}) {
            QVERIFY(ready(s, file(name)));
            const QString recorded = play_whole(s, file(name));
            if (const auto known = s.sdl()->loudness()->cache()->find(*file_identity(file(name))))
                qInfo("%s measured %.2f LUFS %.2f dBTP", name, known->integrated_lufs, known->true_peak_dbtp);
            QVERIFY2(!recorded.isEmpty(), name);
            const auto l = heard(recorded);
            QVERIFY(l);
            qInfo("%s heard at %.2f LUFS, true peak %.2f dBTP", name, l->integrated_lufs, l->true_peak_dbtp);
            QVERIFY(std::abs(l->integrated_lufs - TARGET_LUFS) <= 1.0);
            levels << *l;
        }
        QVERIFY(std::abs(levels[0].integrated_lufs - levels[1].integrated_lufs) <= 1.0);
        QCOMPARE(s.sdl()->loudness()->measured(), 2);
    }

    void a_gain_that_would_clip_is_held_under_the_ceiling() {
        const Start s = start();
        QVERIFY(ready(s, file("spikes.wav")));
        const auto l = heard(play_whole(s, file("spikes.wav")));
        QVERIFY(l);
        qInfo("spikes heard at %.2f LUFS, true peak %.2f dBTP", l->integrated_lufs, l->true_peak_dbtp);
        QVERIFY(l->true_peak_dbtp <= PEAK_CEILING_DBTP + 0.2);
        QVERIFY(l->integrated_lufs < TARGET_LUFS - 1.0);  // it could not reach the target
    }

    // A later start finds the figures in the cache file; a file changed since is measured again.
    void later_starts_use_the_cache() {
        {
            const Start s = start();
            QVERIFY(ready(s, file("pink_quiet.wav")));
            QCOMPARE(s.sdl()->loudness()->measured(), 0);
            const auto l = heard(play_whole(s, file("pink_quiet.wav")));
            QVERIFY(l && std::abs(l->integrated_lufs - TARGET_LUFS) <= 1.0);
        }
        QVERIFY(make(QStringLiteral("anoisesrc=color=pink:amplitude=0.5:seed=8:duration=%1:sample_rate=48000,"
                                    "aformat=channel_layouts=stereo,volume=-10dB")
                         .arg(SECONDS + 1),
                     file("pink_quiet.wav")));
        const Start s = start();
        QVERIFY(ready(s, file("pink_quiet.wav")));
        QCOMPARE(s.sdl()->loudness()->measured(), 1);
        const auto l = heard(play_whole(s, file("pink_quiet.wav")));
        QVERIFY(l && std::abs(l->integrated_lufs - TARGET_LUFS) <= 1.0);
    }
};

int main(int argc, char* argv[]) {
    if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty()) {
        std::fprintf(stderr, "SKIPPED: the ffmpeg tool is not installed\n");
        return 77;
    }
    QCoreApplication app(argc, argv);
    LoudnessPlaybackTest tc;
    return QTest::qExec(&tc, argc, argv);
}
#include "loudness_playback_test.moc"
