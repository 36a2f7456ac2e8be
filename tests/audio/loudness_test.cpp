// Loudness of real files, made here with the ffmpeg tool and decoded by the engine's decoder,
// against the ffmpeg tool's own EBU R128 meter on the same files; the gain rule applied to
// them, measured again by that meter; and measurements remembered per version of a file.
#include "audio/linux/loudness.h"
#include "audio/linux/sound_cache.h"
#include "audio/linux/sound_decoder.h"
#include "ffmpeg_tool.h"

#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>

using namespace lumetta::audio;
using lumetta::audio::test::make;

namespace {

// What the ffmpeg tool's meter says of a file.
std::optional<Loudness> ffmpeg_meter(const QString& file) { return test::ffmpeg_meter({"-i", file, "-map", "0:a"}); }

std::shared_ptr<Pcm> decode(const QString& path) {
    Decoder decoder;
    if (decoder.open(path.toUtf8()) || decoder.decode_first_sound()) return nullptr;
    std::atomic<bool> stop{false};
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!decoder.run(stop, std::chrono::steady_clock::now() + std::chrono::milliseconds(20)))
        if (std::chrono::steady_clock::now() > give_up) return nullptr;
    if (decoder.failure() || !decoder.pcm()->complete()) return nullptr;
    return decoder.pcm();
}

// The sound times a gain as a 16-bit WAV file, as the mixer would play it; counts the
// samples that had to be clipped.
bool write_gained_wav(const QString& path, const Pcm& pcm, double gain_db, int& clipped) {
    const double factor = gain_factor(gain_db);
    QByteArray data;
    clipped = 0;
    for (std::int64_t at = 0; at < pcm.frames();) {
        std::int64_t count = 0;
        const std::int16_t* s = pcm.span(at, count);
        for (std::int64_t k = 0; k < count * CHANNELS; ++k) {
            double v = std::round(s[k] * factor);
            if (v > 32767 || v < -32768) {
                ++clipped;
                v = std::clamp(v, -32768.0, 32767.0);
            }
            const auto sample = static_cast<std::int16_t>(v);
            data.append(reinterpret_cast<const char*>(&sample), 2);
        }
        at += count;
    }
    const auto u32 = [](quint32 v) { return QByteArray(reinterpret_cast<const char*>(&v), 4); };
    const auto u16 = [](quint16 v) { return QByteArray(reinterpret_cast<const char*>(&v), 2); };
    QByteArray wav = "RIFF" + u32(36 + static_cast<quint32>(data.size())) + "WAVEfmt " + u32(16) + u16(1) +
                     u16(CHANNELS) + u32(RATE) + u32(RATE * CHANNELS * 2) + u16(CHANNELS * 2) + u16(16) + "data" +
                     u32(static_cast<quint32>(data.size())) + data;
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(wav) == wav.size();
}

QString describe(const Loudness& l) { return QString("%1 LUFS, %2 dBTP").arg(l.integrated_lufs).arg(l.true_peak_dbtp); }

}  // namespace

class LoudnessTest : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    QString file(const QString& name) const { return _dir.filePath(name); }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(_dir.isValid());
        quiet_ffmpeg();
        // A 1 kHz tone at -20 dBFS and pink noise, each also made 20 dB quieter; a quiet tone
        // with single-sample spikes near full scale; a tone too short for a gating block;
        // silence.
        const QString tone = "aevalsrc=%1*sin(2*PI*1000*t)|%1*sin(2*PI*1000*t):s=48000:d=%2";
        QVERIFY(make(tone.arg("0.1").arg(8), {"-c:a", "pcm_s16le", file("tone.wav")}));
        QVERIFY(make(tone.arg("0.01").arg(8), {"-c:a", "pcm_s16le", file("tone_quiet.wav")}));
        QVERIFY(make(tone.arg("0.1").arg(0.2), {"-c:a", "pcm_s16le", file("tone_short.wav")}));
        const QString pink = "anoisesrc=color=pink:amplitude=0.5:seed=7:duration=8:sample_rate=44100";
        const QStringList mp3 = {"-ac", "2", "-c:a", "libmp3lame", "-b:a", "192k"};
        QVERIFY(make(pink, mp3 + QStringList{file("pink.mp3")}));
        QVERIFY(make(pink + ",volume=-20dB", mp3 + QStringList{file("pink_quiet.mp3")}));
        const QString spikes = "0.03*sin(2*PI*1000*t)+0.95*lt(mod(n\\,24000)\\,1)";
        QVERIFY(make("aevalsrc=" + spikes + "|" + spikes + ":s=48000:d=8", {"-c:a", "pcm_s16le", file("spikes.wav")}));
        QVERIFY(make("anullsrc=r=48000:cl=stereo:d=2", {"-c:a", "pcm_s16le", file("silence.wav")}));
    }

    // Within half a loudness unit of the ffmpeg tool's meter, and the true peak as close.
    void agrees_with_the_ffmpeg_meter_data() {
        QTest::addColumn<QString>("name");
        for (const char* name : {"tone.wav", "tone_quiet.wav", "pink.mp3", "pink_quiet.mp3", "spikes.wav"})
            QTest::newRow(name) << name;
    }
    void agrees_with_the_ffmpeg_meter() {
        QFETCH(QString, name);
        const auto pcm = decode(file(name));
        QVERIFY(pcm);
        const auto ours = measure_loudness(*pcm);
        const auto theirs = ffmpeg_meter(file(name));
        QVERIFY(ours);
        QVERIFY(theirs);
        qDebug("%s: ours %s, ffmpeg %s", qPrintable(name), qPrintable(describe(*ours)), qPrintable(describe(*theirs)));
        QVERIFY(std::abs(ours->integrated_lufs - theirs->integrated_lufs) <= 0.5);
        QVERIFY(std::abs(ours->true_peak_dbtp - theirs->true_peak_dbtp) <= 0.5);
    }

    // A file and the same made 20 dB quieter, each played at its gain, come out at the
    // target by the ffmpeg tool's meter, unclipped.
    void normalised_pairs_meet_at_the_target_data() {
        QTest::addColumn<QString>("loud");
        QTest::addColumn<QString>("quiet");
        QTest::addColumn<double>("target");
        QTest::newRow("tone") << "tone.wav"
                              << "tone_quiet.wav" << -30.0;
        QTest::newRow("pink noise, mp3") << "pink.mp3"
                                         << "pink_quiet.mp3" << -30.0;
    }
    void normalised_pairs_meet_at_the_target() {
        QFETCH(QString, loud);
        QFETCH(QString, quiet);
        QFETCH(double, target);
        std::vector<double> landed;
        for (const QString& name : {loud, quiet}) {
            const auto pcm = decode(file(name));
            QVERIFY(pcm);
            const auto measured = measure_loudness(*pcm);
            QVERIFY(measured);
            const double gain = normalisation_gain_db(measured->integrated_lufs, measured->true_peak_dbtp, target);
            const QString out = file("gained_" + name + ".wav");
            int clipped = 0;
            QVERIFY(write_gained_wav(out, *pcm, gain, clipped));
            QCOMPARE(clipped, 0);
            const auto after = ffmpeg_meter(out);
            QVERIFY(after);
            qDebug("%s: %s, gain %+.2f dB -> %s", qPrintable(name), qPrintable(describe(*measured)), gain,
                   qPrintable(describe(*after)));
            QVERIFY(std::abs(after->integrated_lufs - target) <= 1.0);
            QVERIFY(after->true_peak_dbtp <= PEAK_CEILING_DBTP + 0.2);
            landed.push_back(after->integrated_lufs);
        }
        QVERIFY(std::abs(landed[0] - landed[1]) <= 1.0);
    }

    // A quiet sound with sharp peaks would need more gain than its peaks allow: it is raised
    // only until they touch -1 dBTP.
    void peaks_hold_the_gain_at_the_ceiling() {
        const auto pcm = decode(file("spikes.wav"));
        QVERIFY(pcm);
        const auto measured = measure_loudness(*pcm);
        QVERIFY(measured);
        const double target = -16;
        const double gain = normalisation_gain_db(measured->integrated_lufs, measured->true_peak_dbtp, target);
        QVERIFY2(target - measured->integrated_lufs > MAX_BOOST_DB, "the file should ask for more than the limit");
        QCOMPARE(gain, PEAK_CEILING_DBTP - measured->true_peak_dbtp);
        int clipped = 0;
        QVERIFY(write_gained_wav(file("spikes_gained.wav"), *pcm, gain, clipped));
        QCOMPARE(clipped, 0);
        const auto after = ffmpeg_meter(file("spikes_gained.wav"));
        QVERIFY(after);
        qDebug("spikes: %s, gain %+.2f dB -> %s", qPrintable(describe(*measured)), gain, qPrintable(describe(*after)));
        QVERIFY(std::abs(after->true_peak_dbtp - PEAK_CEILING_DBTP) <= 0.2);
        QVERIFY(after->integrated_lufs < target - 1);
    }

    // Silence has no loudness to match; a sound shorter than a gating block is measured over
    // all of it, as loud as the same tone held longer.
    void silence_and_short_sounds() {
        const auto silence = decode(file("silence.wav"));
        QVERIFY(silence);
        QVERIFY(silence->frames() > RATE);
        QVERIFY(!measure_loudness(*silence));
        QVERIFY(!measure_loudness(Pcm()));
        const auto short_tone = decode(file("tone_short.wav"));
        const auto long_tone = decode(file("tone.wav"));
        QVERIFY(short_tone && long_tone);
        QVERIFY(short_tone->frames() < RATE * 4 / 10);
        const auto a = measure_loudness(*short_tone);
        const auto b = measure_loudness(*long_tone);
        QVERIFY(a && b);
        qDebug("200 ms: %s; 8 s: %s", qPrintable(describe(*a)), qPrintable(describe(*b)));
        QVERIFY(std::abs(a->integrated_lufs - b->integrated_lufs) <= 0.5);
    }

    void stop_ends_the_measurement() {
        const auto pcm = decode(file("pink.mp3"));
        QVERIFY(pcm);
        std::atomic<bool> stop{true};
        QVERIFY(!measure_loudness(*pcm, &stop));
        stop = false;
        QVERIFY(measure_loudness(*pcm, &stop));
    }

    // Measured a piece at a time, alongside the decode or after it, as on the decoder's
    // worker: the same result as in one go, and every call makes headway.
    void measured_in_pieces() {
        const auto whole = decode(file("pink.mp3"));
        QVERIFY(whole);
        const auto reference = measure_loudness(*whole);
        QVERIFY(reference);
        const std::atomic<bool> stop{false};
        const auto past = std::chrono::steady_clock::now() - std::chrono::seconds(1);
        {
            LoudnessMeter meter(whole);
            int calls = 0;
            while (!meter.run(stop, past)) QVERIFY(++calls <= whole->frames() / Pcm::BLOCK_FRAMES + 1);
            QVERIFY(calls >= whole->frames() / Pcm::BLOCK_FRAMES - 1);
            QVERIFY(meter.result());
            QCOMPARE(meter.result()->integrated_lufs, reference->integrated_lufs);
            QCOMPARE(meter.result()->true_peak_dbtp, reference->true_peak_dbtp);
        }
        {
            Decoder decoder;
            QVERIFY(!decoder.open(file("pink.mp3").toUtf8()));
            QVERIFY(!decoder.decode_first_sound());
            LoudnessMeter meter(decoder.pcm());
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            bool decoded = false;
            while (!meter.run(stop, std::chrono::steady_clock::now() + std::chrono::milliseconds(1))) {
                QVERIFY(std::chrono::steady_clock::now() < give_up);
                if (!decoded)
                    decoded = decoder.run(stop, std::chrono::steady_clock::now() + std::chrono::milliseconds(1));
            }
            QVERIFY(meter.result());
            QCOMPARE(meter.result()->integrated_lufs, reference->integrated_lufs);
            QCOMPARE(meter.result()->true_peak_dbtp, reference->true_peak_dbtp);
        }
        {
            LoudnessMeter meter(whole);
            const std::atomic<bool> stopped{true};
            QVERIFY(meter.run(stopped, std::chrono::steady_clock::time_point::max()));
            QVERIFY(meter.done() && !meter.result());
        }
    }

    // Measured once per version of a file: the cache answers for the same file (with stop
    // set, only it can), on a later start too, and not once the file has changed.
    void measured_once_per_version_of_a_file() {
        const QString sound = file("cue.wav");
        QVERIFY(QFile::copy(file("tone.wav"), sound));
        const QString cache_path = file("loudness-cache.json");
        LoudnessCache cache(std::filesystem::path(cache_path.toStdString()));
        std::atomic<bool> stop{true};

        const auto pcm = decode(sound);
        QVERIFY(pcm);
        QVERIFY(!measure_and_remember(cache, sound, *pcm, &stop));
        const auto first = measure_and_remember(cache, sound, *pcm);
        QVERIFY(first);
        QCOMPARE(cache.size(), 1);
        const auto again = measure_and_remember(cache, sound, *pcm, &stop);
        QVERIFY(again);
        QCOMPARE(again->integrated_lufs, first->integrated_lufs);

        // The identity the sound cache decoded is the one the file gives now.
        FileKey key;
        QVERIFY(!key_of(sound.toUtf8(), key));
        const FileIdentity decoded = identity_of(key);
        const auto now = file_identity(sound);
        QVERIFY(now);
        QCOMPARE(decoded.path, now->path);
        QCOMPARE(decoded.size, now->size);
        QCOMPARE(decoded.mtime_ms, now->mtime_ms);
        QVERIFY(measure_and_remember(cache, decoded, *pcm, &stop));

        QVERIFY(cache.save());
        {
            LoudnessCache later(std::filesystem::path(cache_path.toStdString()));
            QVERIFY(measure_and_remember(later, sound, *pcm, &stop));
        }

        // Another sound in the same file, with another time.
        QVERIFY(QFile::remove(sound));
        QVERIFY(QFile::copy(file("pink.mp3"), sound));
        QFile f(sound);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.setFileTime(QDateTime::fromMSecsSinceEpoch(now->mtime_ms + 5000), QFileDevice::FileModificationTime));
        f.close();
        const auto changed = decode(sound);
        QVERIFY(changed);
        QVERIFY(!measure_and_remember(cache, sound, *changed, &stop));
        const auto remeasured = measure_and_remember(cache, sound, *changed);
        QVERIFY(remeasured);
        QVERIFY(std::abs(remeasured->integrated_lufs - first->integrated_lufs) > 0.5);
        QCOMPARE(cache.size(), 1);
        QVERIFY(measure_and_remember(cache, sound, *changed, &stop));

        // A sound still decoding is left for when it is whole.
        Pcm partial;
        std::vector<std::int16_t> samples(RATE * CHANNELS, 1000);
        QVERIFY(partial.append(samples.data(), RATE));
        QVERIFY(!measure_and_remember(cache, file("tone_quiet.wav"), partial));
        QCOMPARE(cache.size(), 1);
    }
};

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty()) {
        std::fprintf(stderr, "SKIPPED: the ffmpeg tool is not installed\n");
        return 77;  // ctest's SKIP_RETURN_CODE for these tests
    }
    LoudnessTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "loudness_test.moc"
