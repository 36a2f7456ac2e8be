// The decoder alone, on files made here with the ffmpeg tool and on hostile ones: every
// file either decodes or is refused with a reason, and nothing crashes or hangs.
#include "audio/linux/sound_decoder.h"
#include "ffmpeg_tool.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <random>

using namespace lumetta;
using namespace lumetta::audio;

namespace {

bool ffmpeg(const QStringList& args) { return !test::run_ffmpeg(QStringList{"-loglevel", "error"} + args).isEmpty(); }

QByteArray read_file(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool write_file(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QByteArray noise(qsizetype size, unsigned seed) {
    std::mt19937 random(seed);  // the same bytes on every run
    QByteArray bytes(size, '\0');
    for (auto& b : bytes) b = static_cast<char>(random() & 0xFF);
    return bytes;
}

// What became of a decode run to its end.
struct Outcome {
    std::optional<QString> refused;  // by open or by the first sound
    std::optional<QString> failed;   // later, while decoding the rest
    std::int64_t frames = 0;
    bool complete = false;
};

Outcome decode(const QString& path) {
    Outcome o;
    Decoder decoder;
    o.refused = decoder.open(path.toUtf8());
    if (!o.refused) o.refused = decoder.decode_first_sound();
    if (o.refused) return o;
    std::atomic<bool> stop{false};
    // Bounded: a decode that never ends fails the test instead of hanging it.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!decoder.run(stop, std::chrono::steady_clock::now() + std::chrono::milliseconds(20)))
        if (std::chrono::steady_clock::now() > give_up) break;
    o.failed = decoder.failure();
    o.frames = decoder.pcm()->frames();
    o.complete = decoder.pcm()->complete();
    return o;
}

}  // namespace

class SoundDecoderTest : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    QString file(const QString& name) const { return _dir.filePath(name); }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(_dir.isValid());
        quiet_ffmpeg();
        QVERIFY2(!QStandardPaths::findExecutable("ffmpeg").isEmpty(), "the ffmpeg tool is needed");
        const QString tone = "sine=frequency=660:sample_rate=44100:duration=2";
        QVERIFY(
            ffmpeg({"-f", "lavfi", "-i", tone, "-ac", "2", "-c:a", "libmp3lame", "-b:a", "128k", file("tone.mp3")}));
        QVERIFY(ffmpeg({"-f", "lavfi", "-i", tone, "-ac", "1", "-c:a", "pcm_s16le", file("tone.wav")}));
        const QByteArray mp3 = read_file(file("tone.mp3"));
        QVERIFY(mp3.size() > 10000);
        QVERIFY(write_file(file("truncated.mp3"), mp3.left(mp3.size() * 2 / 5)));
        QVERIFY(write_file(file("mid_frame.mp3"), mp3.left(mp3.size() / 2 + 77)));
        QVERIFY(write_file(file("first_bytes.mp3"), mp3.left(300)));
        QVERIFY(write_file(file("zero.mp3"), {}));
        QVERIFY(write_file(file("zero.wav"), {}));
        QVERIFY(write_file(file("text.wav"), "RIFF? no, just a note about sounds\n"));
        QVERIFY(write_file(file("noise.wav"), noise(50000, 3)));
        QVERIFY(write_file(file("noise.mp3"), noise(50000, 4)));
        const QByteArray wav = read_file(file("tone.wav"));
        const qsizetype data = wav.indexOf("data");
        QVERIFY(data > 0);
        QVERIFY(write_file(file("header_then_noise.wav"), wav.left(data + 8) + noise(20000, 5)));
    }

    // A good file decodes to its length at 48 kHz stereo.
    void whole_files_decode_to_their_length() {
        for (const char* name : {"tone.mp3", "tone.wav"}) {
            const Outcome o = decode(file(name));
            QVERIFY2(!o.refused && !o.failed, qPrintable(o.refused.value_or(o.failed.value_or(""))));
            QVERIFY(o.complete);
            QVERIFY2(std::abs(o.frames - 2 * RATE) < RATE / 20, qPrintable(QString::number(o.frames)));
        }
    }

    void hostile_files_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("refusal");  // the start of the reason; empty: it plays what is there
        QTest::newRow("zero-byte mp3") << "zero.mp3"
                                       << "無法";
        QTest::newRow("zero-byte wav") << "zero.wav"
                                       << "無法";
        QTest::newRow("text named .wav") << "text.wav"
                                         << "無法辨識音效檔案的格式";
        QTest::newRow("random bytes named .wav") << "noise.wav"
                                                 << "無法";
        QTest::newRow("random bytes named .mp3") << "noise.mp3"
                                                 << "無法辨識音效檔案的格式";
        QTest::newRow("a missing file") << "nothing.mp3"
                                        << "無法讀取音效檔案";
        QTest::newRow("mp3 truncated") << "truncated.mp3"
                                       << "";
        QTest::newRow("mp3 cut mid-frame") << "mid_frame.mp3"
                                           << "";
        QTest::newRow("only the mp3's first bytes") << "first_bytes.mp3"
                                                    << "無法辨識音效檔案的格式";
        // Noise as 16-bit samples is still sound: it plays.
        QTest::newRow("wav header then noise") << "header_then_noise.wav"
                                               << "";
    }
    void hostile_files() {
        QFETCH(QString, name);
        QFETCH(QString, refusal);
        const Outcome o = decode(file(name));
        if (o.refused) {
            qDebug("%s: refused: %s", qPrintable(name), qPrintable(*o.refused));
            QVERIFY2(!refusal.isEmpty(), "a file that should play was refused");
            QVERIFY2(o.refused->startsWith(refusal), qPrintable(*o.refused));
            QVERIFY2(o.refused->contains("FFmpeg") || o.refused->size() > 6, qPrintable(*o.refused));
            return;
        }
        QVERIFY2(refusal.isEmpty(), "a file with nothing to play was taken");
        // What is there plays, no more than the whole file holds; damage found later is
        // told, and the decode has ended either way.
        qDebug("%s: %lld frames%s", qPrintable(name), static_cast<long long>(o.frames),
               o.failed ? qPrintable(", then: " + *o.failed) : "");
        QVERIFY(o.frames > 0);
        QVERIFY(o.frames <= 3 * RATE);
        QVERIFY(o.complete || o.failed);
    }

    void truncated_mp3_keeps_what_it_holds() {
        const Outcome whole = decode(file("tone.mp3"));
        const Outcome cut = decode(file("truncated.mp3"));
        QVERIFY(!cut.refused);
        // Two fifths of the bytes hold about two fifths of the sound.
        QVERIFY2(std::abs(cut.frames - whole.frames * 2 / 5) < RATE / 10, qPrintable(QString::number(cut.frames)));
    }

    // The buffer grows in blocks that never move, so what a reader was given stays valid.
    void the_buffer_grows_in_place_while_read() {
        Pcm pcm;
        std::vector<std::int16_t> block(static_cast<std::size_t>(Pcm::BLOCK_FRAMES) * CHANNELS);
        for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::int16_t>(i % 1000);
        QVERIFY(pcm.append(block.data(), Pcm::BLOCK_FRAMES / 2));
        std::int64_t count = 0;
        const std::int16_t* first = pcm.span(0, count);
        QCOMPARE(count, Pcm::BLOCK_FRAMES / 2);
        // Many blocks later the first samples are still where a reader found them.
        for (int i = 0; i < 200; ++i) QVERIFY(pcm.append(block.data(), Pcm::BLOCK_FRAMES));
        QCOMPARE(pcm.span(0, count), first);
        QCOMPARE(count, Pcm::BLOCK_FRAMES);
        QCOMPARE(pcm.frames(), Pcm::BLOCK_FRAMES / 2 + 200 * Pcm::BLOCK_FRAMES);
        const std::int16_t* across = pcm.span(Pcm::BLOCK_FRAMES - 1, count);
        QCOMPARE(count, std::int64_t(1));
        QCOMPARE(across[0], block[(Pcm::BLOCK_FRAMES / 2 - 1) * CHANNELS]);
        QVERIFY(!pcm.complete());
        pcm.finish();
        QVERIFY(pcm.complete());
    }
};

QTEST_GUILESS_MAIN(SoundDecoderTest)
#include "sound_decoder_test.moc"
