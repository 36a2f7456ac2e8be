// The real sound engine: files made here with the ffmpeg tool, decoded and mixed for real,
// and what left the mixer read back from SDL's disk audio driver.
#include "audio/audio_player.h"
#include "audio/linux/sdl_sound_engine.h"
#include "envelope_check.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <thread>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <random>
#include <vector>

using namespace lumetta;

Q_DECLARE_METATYPE(lumetta::PlayOptions)

namespace {

constexpr int RATE = 48000;
// Sounds start at a buffer boundary after play; a few buffers of slack for "at once".
constexpr int SLACK_FRAMES = 4096;
// A sound whose decode falls behind (a busy machine) waits, silent, a whole mixer buffer or
// more at a time; no stretch of a test sound is silent this long.
constexpr std::size_t GAP_FRAMES = 128;

using Samples = std::vector<std::int16_t>;  // interleaved stereo

Samples to_samples(const QByteArray& bytes) {
    Samples s(static_cast<std::size_t>(bytes.size() / 2));
    // Nothing captured yet is common while waiting; an empty vector's data() may be null.
    if (!s.empty()) std::memcpy(s.data(), bytes.constData(), s.size() * 2);
    return s;
}

Samples read_samples(const QString& path, qint64 skip_bytes = 0) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    f.seek(skip_bytes);
    return to_samples(f.readAll());
}

// The data chunk of a 16-bit PCM WAV file.
Samples wav_samples(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QByteArray all = f.readAll();
    qsizetype at = 12;
    while (at + 8 <= all.size()) {
        const quint32 size = qFromLittleEndian<quint32>(all.constData() + at + 4);
        if (all.mid(at, 4) == "data") return to_samples(all.mid(at + 8, size));
        at += 8 + size + (size & 1);
    }
    return {};
}

std::size_t first_sound(const Samples& s) {
    for (std::size_t i = 0; i < s.size(); ++i)
        if (s[i] != 0) return i & ~std::size_t(1);
    return s.size();
}

// The samples without the silent stretches a sound still decoding waited through.
Samples without_gaps(const Samples& s) {
    Samples kept;
    std::size_t run = 0;  // silent frames in a row so far, held back
    for (std::size_t i = 0; i + 1 < s.size(); i += 2) {
        if (s[i] == 0 && s[i + 1] == 0) {
            ++run;
            continue;
        }
        if (run > 0 && run < GAP_FRAMES) kept.insert(kept.end(), 2 * run, 0);
        run = 0;
        kept.push_back(s[i]);
        kept.push_back(s[i + 1]);
    }
    return kept;
}

// Frames where either side sounds.
std::size_t count_sounding(const Samples& s) {
    std::size_t n = 0;
    for (std::size_t i = 0; i + 1 < s.size(); i += 2)
        if (s[i] != 0 || s[i + 1] != 0) ++n;
    return n;
}

std::size_t count_equal(const Samples& s, std::int16_t left, std::int16_t right) {
    std::size_t n = 0;
    for (std::size_t i = 0; i + 1 < s.size(); i += 2)
        if (s[i] == left && s[i + 1] == right) ++n;
    return n;
}

bool ffmpeg(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral("ffmpeg"), QStringList{"-hide_banner", "-loglevel", "error", "-y"} + args);
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished(5000);
        return false;
    }
    if (p.exitCode() != 0) qWarning("%s", p.readAllStandardError().constData());
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The loudest sample of the file as the ffmpeg tool decodes it, in its own channels.
int reference_peak(const QString& path) {
    QProcess p;
    p.start(QStringLiteral("ffmpeg"), {"-hide_banner", "-loglevel", "error", "-i", path, "-f", "s16le", "-"});
    if (!p.waitForFinished(60000)) return -1;
    const QByteArray bytes = p.readAllStandardOutput();
    int peak = 0;
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2)
        peak = std::max(peak, std::abs(int(qFromLittleEndian<qint16>(bytes.constData() + i))));
    return peak;
}

// How many 48 kHz frames the ffmpeg tool decodes from the file.
qint64 reference_frames(const QString& path) {
    QProcess p;
    p.start(QStringLiteral("ffmpeg"),
            {"-hide_banner", "-loglevel", "error", "-i", path, "-f", "s16le", "-ar", "48000", "-ac", "2", "-"});
    if (!p.waitForFinished(60000)) return -1;
    return p.readAllStandardOutput().size() / 4;
}

// A 16-bit stereo 48 kHz WAV header whose data chunk says it holds this many bytes.
QByteArray wav_header(quint32 data_bytes) {
    QByteArray h(44, '\0');
    auto put32 = [&](int at, quint32 v) { qToLittleEndian(v, h.data() + at); };
    auto put16 = [&](int at, quint16 v) { qToLittleEndian(v, h.data() + at); };
    h.replace(0, 4, "RIFF");
    put32(4, 36 + data_bytes);
    h.replace(8, 8, "WAVEfmt ");
    put32(16, 16);
    put16(20, 1);  // PCM
    put16(22, 2);
    put32(24, RATE);
    put32(28, RATE * 4);
    put16(32, 4);
    put16(34, 16);
    h.replace(36, 4, "data");
    put32(40, data_bytes);
    return h;
}

// Where the payload of the top-level mdat box starts, or -1.
qsizetype mdat_payload(const QByteArray& mp4) {
    qsizetype at = 0;
    while (at + 8 <= mp4.size()) {
        const quint32 size = qFromBigEndian<quint32>(mp4.constData() + at);
        if (mp4.mid(at + 4, 4) == "mdat") return at + 8;
        if (size < 8) return -1;
        at += size;
    }
    return -1;
}

QByteArray garbage(qsizetype size) {
    std::mt19937 random(7);  // the same bytes on every run
    QByteArray bytes(size, '\0');
    for (auto& b : bytes) b = static_cast<char>(random() & 0xFF);
    return bytes;
}

// The file with its bytes from 40 % to 90 % of the way from `from` replaced by garbage.
QByteArray damaged_past(const QByteArray& file, qsizetype from) {
    const qsizetype begin = from + (file.size() - from) * 2 / 5;
    const qsizetype end = from + (file.size() - from) * 9 / 10;
    return file.left(begin) + garbage(end - begin) + file.mid(end);
}

bool write_file(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QByteArray read_file(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

class AudioPlaybackTest : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    QObject _root;
    QString _out;  // what the disk driver writes for the current test
    std::unique_ptr<AudioPlayer> _player;
    int _out_count = 0;
    QStringList _failures;   // what the player reported after a start
    bool _off_main = false;  // a report came on another thread

    QString file(const QString& name) const { return _dir.filePath(name); }

    // A new player whose device writes to a fresh output file.
    void start_player() {
        _player.reset();
        _out = file(QStringLiteral("out%1.raw").arg(++_out_count));
        qputenv("SDL_AUDIODRIVER", "disk");
        qputenv("SDL_DISKAUDIOFILE", _out.toUtf8());
        _player = std::make_unique<AudioPlayer>(&_root, audio::make_sdl_sound_engine());
        _failures.clear();
        _off_main = false;
        _player->set_failure_listener([this](const QString& message) {
            _failures << message;
            if (QThread::currentThread() != thread()) _off_main = true;
        });
    }

    qint64 out_size() const { return QFileInfo(_out).size(); }

    // The length the engine gives for a sound now, -1 when it cannot tell.
    long long length(SoundHandle sound) const { return _player->engine()->length_ms(sound).value_or(-1); }
    SoundHandle only_sound() const { return _player->handles().empty() ? 0 : *_player->handles().begin(); }

    bool sounding_since(qint64 offset) const {
        const Samples s = read_samples(_out, offset);
        return first_sound(s) < s.size();
    }

    // Waits until the output holds at least this many bytes.
    bool wait_out(qint64 bytes) {
        return QTest::qWaitFor([&] { return out_size() >= bytes; }, 20000);
    }

    // Decodes the files in full ahead of their plays, so that what leaves the mixer does not
    // depend on how fast the machine decodes.
    void warmed(const QStringList& paths) {
        _player->warm(paths);
        QTRY_COMPARE_WITH_TIMEOUT(_player->warming(), 0, 20000);
    }

    // Starts the sound on the engine itself: no close timer cuts it short when the disk
    // driver of a busy machine writes slower than the sound plays. 0 when it did not start.
    SoundHandle start(const QString& path, int volume = 100) {
        const PlayResult started = _player->engine()->play(path, volume * 10);
        if (started.failure != PlayResult::Failure::NONE) qWarning("%s", qPrintable(started.error));
        return started.handle;
    }

    // Plays (from memory unless streamed) and waits until the sound, frames long, has left
    // the mixer (or nothing came for a while); gives the output from the moment of the play.
    Samples play_and_capture(const QString& path, int volume, qint64 frames, bool streamed = false) {
        if (!streamed) warmed({path});
        const qint64 before = out_size();
        if (!start(path, volume)) return {};
        wait_sound(before, frames);
        return read_samples(_out, before);
    }

    bool wait_sound(qint64 before, qint64 frames) {
        return QTest::qWaitFor(
            [&] {
                const Samples s = read_samples(_out, before);
                const std::size_t at = first_sound(s);
                const std::size_t need = 2 * static_cast<std::size_t>(frames + SLACK_FRAMES);
                return at < s.size() ? s.size() >= at + need : s.size() >= need + 2 * SLACK_FRAMES;
            },
            20000);
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(_dir.isValid());
        QVERIFY2(!QStandardPaths::findExecutable("ffmpeg").isEmpty(), "the ffmpeg tool is needed");
        const QString sine48 = "sine=frequency=440:sample_rate=48000:duration=1";
        const QString tone = "sine=frequency=660:sample_rate=44100:duration=1.5";
        QVERIFY(ffmpeg({"-f", "lavfi", "-i", sine48, "-ac", "2", "-c:a", "pcm_s16le", file("sine48.wav")}));
        QVERIFY(ffmpeg({"-f", "lavfi", "-i", "aevalsrc=0.1|0.1:s=48000:d=1", "-c:a", "pcm_s16le", file("dc.wav")}));
        QVERIFY(ffmpeg({"-f", "lavfi", "-i", "aevalsrc=0.1:s=48000:d=1", "-c:a", "pcm_s16le", file("dc_mono.wav")}));
        QVERIFY(ffmpeg({"-f", "lavfi", "-i", "aevalsrc=0.1|0.1:s=48000:d=3", "-c:a", "pcm_s16le", file("dc3.wav")}));
        QVERIFY(
            ffmpeg({"-f", "lavfi", "-i", "aevalsrc=0.2|0.2:s=48000:d=1", "-c:a", "pcm_s16le", file("dc_loud.wav")}));
        QVERIFY(ffmpeg({"-f", "lavfi", "-i", tone, "-ac", "2", "-c:a", "pcm_s16le", file("tone.wav")}));
        QVERIFY(
            ffmpeg({"-f", "lavfi", "-i", tone, "-ac", "2", "-c:a", "libmp3lame", "-b:a", "128k", file("tone.mp3")}));
        QVERIFY(ffmpeg({"-f", "lavfi", "-i", tone, "-ac", "2", "-c:a", "wmav2", file("tone.wma")}));
        QVERIFY(ffmpeg({"-f", "lavfi", "-i", tone, "-ac", "2", "-c:a", "aac", file("tone.m4a")}));
        QVERIFY(ffmpeg({"-f", "lavfi", "-i", tone, "-ac", "1", "-c:a", "aac", "-f", "adts", file("tone.aac")}));
        QVERIFY(ffmpeg({"-f", "lavfi", "-i", "sine=frequency=330:sample_rate=44100:duration=20", "-ac", "2", "-c:a",
                        "libmp3lame", file("long.mp3")}));
        QVERIFY(ffmpeg({"-f", "lavfi", "-i", "sine=frequency=330:sample_rate=44100:duration=180", "-ac", "2", "-c:a",
                        "libmp3lame", "-b:a", "64k", file("three_minutes.mp3")}));
        QVERIFY(QFile::copy(file("tone.mp3"), file("開場 音效 (1).mp3")));
        QVERIFY(QFile::copy(file("tone.mp3"), file("really_mp3.wav")));
        QVERIFY(QDir(_dir.path()).mkdir("folder.wav"));
        QFile empty(file("empty.wav"));
        QVERIFY(empty.open(QIODevice::WriteOnly));
        empty.close();
        QFile text(file("notes.mp3"));
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("these are not sounds\n");
        text.close();
        QFile noise(file("noise.m4a"));
        QVERIFY(noise.open(QIODevice::WriteOnly));
        std::srand(7);
        QByteArray bytes(20000, '\0');
        for (auto& b : bytes) b = static_cast<char>(std::rand());
        noise.write(bytes);
        noise.close();
        QFile cut(file("cut.wav"));  // a header that promises data that is not there
        QVERIFY(cut.open(QIODevice::WriteOnly));
        QFile whole(file("sine48.wav"));
        QVERIFY(whole.open(QIODevice::ReadOnly));
        cut.write(whole.read(44));
        cut.close();

        // Files whose header reads but that hold no playable sound, or whose sound is damaged
        // past its start. The m4a's index comes first, so its sound can be damaged alone.
        QVERIFY(ffmpeg(
            {"-f", "lavfi", "-i", tone, "-ac", "2", "-c:a", "aac", "-movflags", "+faststart", file("indexed.m4a")}));
        QVERIFY(ffmpeg({"-f", "lavfi", "-i", "color=c=black:s=16x16:d=1", "-c:v", "mjpeg", file("video.mkv")}));
        QVERIFY(write_file(file("no_samples.wav"), wav_header(0)));
        QVERIFY(write_file(file("promised_samples.wav"), wav_header(2 * RATE * 4)));
        const QByteArray m4a = read_file(file("indexed.m4a"));
        const qsizetype sound = mdat_payload(m4a);
        QVERIFY(sound > 0);
        QVERIFY(write_file(file("index_only.m4a"), m4a.left(sound)));
        QVERIFY(write_file(file("index_then_garbage.m4a"), m4a.left(sound) + garbage(m4a.size() - sound)));
        QVERIFY(write_file(file("damaged.m4a"), damaged_past(m4a, sound)));
        QVERIFY(write_file(file("cut_short.m4a"), m4a.left(sound + (m4a.size() - sound) / 2)));
        QVERIFY(write_file(file("damaged.mp3"), damaged_past(read_file(file("tone.mp3")), 0)));

        // 480 Hz at 48 kHz, as it is decoded: 3 s, 1 s, and a quarter second of whole periods.
        for (const auto& [name, seconds] :
             {std::pair{"shape3.wav", "3"}, {"shape1.wav", "1"}, {"shape_loop.wav", "0.25"}})
            QVERIFY(ffmpeg({"-f", "lavfi", "-i",
                            QStringLiteral("sine=frequency=480:sample_rate=48000:duration=%1").arg(seconds), "-ac", "2",
                            "-c:a", "pcm_s16le", file(name)}));
    }

    void init() { start_player(); }
    void cleanup() { _player.reset(); }

    void mixer_output_equals_the_file_scaled_by_volume_data() {
        QTest::addColumn<int>("volume");
        QTest::newRow("full") << 100;
        QTest::newRow("37") << 37;
        QTest::newRow("silent") << 0;
    }
    void mixer_output_equals_the_file_scaled_by_volume() {
        QFETCH(int, volume);
        const Samples source = wav_samples(file("sine48.wav"));
        QCOMPARE(source.size(), std::size_t(2 * RATE));
        const Samples out = play_and_capture(file("sine48.wav"), volume, RATE);
        const std::size_t at = first_sound(out);
        if (volume == 0) {
            QCOMPARE(at, out.size());
            return;
        }
        QVERIFY2(at < out.size(), "nothing left the mixer");
        const std::size_t offset = at - first_sound(source);
        QVERIFY(out.size() >= offset + source.size());
        for (std::size_t i = 0; i < source.size(); ++i) {
            const double want = source[i] * volume / 100.0;
            const double tolerance = volume == 100 ? 0 : std::abs(want) * 0.01 + 1;
            if (std::abs(out[offset + i] - want) > tolerance)
                QFAIL(qPrintable(QString("sample %1: %2, expected %3").arg(i).arg(out[offset + i]).arg(want)));
        }
        // Nothing more after the end of the sound.
        for (std::size_t i = offset + source.size(); i < out.size(); ++i) QCOMPARE(out[i], std::int16_t(0));
    }

    void same_file_twice_plays_both_at_once() {
        const std::int16_t level = wav_samples(file("dc.wav")).at(100);
        QVERIFY(level > 1000);
        warmed({file("dc.wav")});
        QCOMPARE(_player->play(file("dc.wav")), std::nullopt);
        QCOMPARE(_player->play(file("dc.wav")), std::nullopt);
        QCOMPARE(_player->handles().size(), std::size_t(2));
        _player->stop_all();
        QVERIFY(wait_out(out_size() + 2 * SLACK_FRAMES * 4));
        // Again on the engine alone, for the whole of both sounds. Counted from here: a busy
        // mixer may have let a step of the two stopped plays out.
        const qint64 after_stop = out_size();
        const SoundHandle first = start(file("dc.wav"));
        const SoundHandle second = start(file("dc.wav"));
        QVERIFY(first && second);
        QVERIFY(wait_sound(after_stop, 2 * RATE));
        const Samples out = read_samples(_out, after_stop);
        const auto both = static_cast<std::int16_t>(2 * level);
        const std::size_t together = count_equal(out, both, both);
        const std::size_t alone = count_equal(out, level, level);
        // A busy machine may let the mixer run a step between the two plays: then the
        // second starts that much later. Either way both play in full, summed where they
        // overlap, and they overlap completely when the mixer took them in at one step.
        QCOMPARE(together + alone / 2, std::size_t(RATE));
        QCOMPARE(alone % 2, std::size_t(0));
        QVERIFY(together > 0);
        auto* sdl = dynamic_cast<audio::SdlSoundEngine*>(_player->engine());
        QVERIFY(sdl);
        const auto a = sdl->steps(first).out, b = sdl->steps(second).out;
        QVERIFY(a && b);
        if (a->queued == b->queued) QCOMPARE(together, std::size_t(RATE));
    }

    // Late callbacks are gaps in the sound: the device's thread runs at the highest priority
    // this system grants a thread (the same as a thread of the test's own gets).
    void device_thread_gets_the_priority_the_system_allows() {
        auto* sdl = dynamic_cast<audio::SdlSoundEngine*>(_player->engine());
        QVERIFY(sdl);
        QCOMPARE(_player->play(file("dc.wav")), std::nullopt);
        QTRY_VERIFY_WITH_TIMEOUT(sdl->output_thread_priority().has_value(), 20000);
        platform::RaisedPriority allowed = platform::RaisedPriority::none;
        std::thread probe([&allowed] { allowed = platform::raise_current_thread_priority(); });
        probe.join();
        QCOMPARE(*sdl->output_thread_priority(), allowed);
    }

    void mono_plays_at_full_level_on_both_sides() {
        const std::int16_t level = wav_samples(file("dc_mono.wav")).at(100);
        const Samples out = play_and_capture(file("dc_mono.wav"), 100, RATE);
        QCOMPARE(count_equal(out, level, level), std::size_t(RATE));
    }

    void stop_all_silences_the_next_buffer() {
        const qint64 before = out_size();
        QCOMPARE(_player->play(file("dc3.wav")), std::nullopt);
        QTRY_VERIFY_WITH_TIMEOUT(sounding_since(before), 10000);
        _player->stop_all();
        QVERIFY(_player->handles().empty());
        const qint64 stopped = out_size();
        QVERIFY(wait_out(stopped + 4 * SLACK_FRAMES * 4));
        const Samples after = read_samples(_out, stopped + SLACK_FRAMES * 4);
        QCOMPARE(first_sound(after), after.size());
    }

    // A finished sound's channel goes to the next sound; closing the finished one later must
    // not stop the sound that now plays there.
    void closing_a_finished_sound_spares_its_channels_next_user() {
        warmed({file("dc.wav"), file("dc3.wav")});
        const qint64 before = out_size();
        QCOMPARE(_player->play(file("dc.wav")), std::nullopt);
        const SoundHandle finished = only_sound();
        QVERIFY(wait_sound(before, RATE));
        const qint64 second = out_size();
        QCOMPARE(_player->play(file("dc3.wav")), std::nullopt);
        QTRY_VERIFY_WITH_TIMEOUT(sounding_since(second), 10000);
        _player->_close(finished);
        QCOMPARE(_player->handles().size(), std::size_t(1));
        const qint64 closed = out_size();
        QVERIFY(wait_out(closed + 4 * SLACK_FRAMES * 4));
        const Samples after = read_samples(_out, closed);
        QVERIFY(after.size() >= 8 * SLACK_FRAMES);
        for (std::size_t i = 0; i < 8 * SLACK_FRAMES; ++i) QVERIFY(after[i] != 0);
    }

    void sixty_four_at_once_then_a_start_failure_is_closed() {
        // Decoded and cached first, so every start below happens inside play.
        const qint64 before = out_size();
        QCOMPARE(_player->play(file("dc3.wav"), 1), std::nullopt);
        QTRY_VERIFY_WITH_TIMEOUT(sounding_since(before), 10000);
        _player->stop_all();
        for (int i = 0; i < 64; ++i) QCOMPARE(_player->play(file("dc3.wav"), 1), std::nullopt);
        const auto refused = _player->play(file("dc3.wav"), 1);
        QVERIFY(refused.has_value());
        QVERIFY2(refused->startsWith("無法播放音效：沒有可用的播放聲道"), qPrintable(*refused));
        QCOMPARE(_player->handles().size(), std::size_t(64));
        _player->stop_all();
        QVERIFY(_player->handles().empty());
        QCOMPARE(_player->play(file("dc3.wav"), 1), std::nullopt);
    }

    // Handles the engine never gave, or has let go, change nothing: the sound plays on.
    void requests_for_unknown_handles_do_nothing() {
        const std::int16_t level = wav_samples(file("dc3.wav")).at(100);
        warmed({file("dc3.wav")});
        const qint64 before = out_size();
        QCOMPARE(_player->play(file("dc3.wav")), std::nullopt);
        const SoundHandle sound = only_sound();
        SoundEngine* engine = _player->engine();
        for (const SoundHandle other : {SoundHandle(0), sound + 1, ~SoundHandle(0)}) {
            QCOMPARE(engine->length_ms(other), std::nullopt);
            engine->set_volume(other, 0);
            engine->stop(other);
        }
        QVERIFY(length(sound) > 0);
        QVERIFY(wait_sound(before, RATE));
        QVERIFY(count_equal(read_samples(_out, before), level, level) >= std::size_t(RATE - SLACK_FRAMES));
        QCOMPARE(_player->handles().size(), std::size_t(1));
    }

    void files_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("message");  // empty: plays; else the message's start
        QTest::addColumn<int>("length_ms");    // expected length, 0 when it does not play
        QTest::newRow("wav 44.1 kHz") << "tone.wav"
                                      << "" << 1500;
        QTest::newRow("mp3") << "tone.mp3"
                             << "" << 1500;
        QTest::newRow("wma") << "tone.wma"
                             << "" << 1500;
        QTest::newRow("m4a") << "tone.m4a"
                             << "" << 1500;
        QTest::newRow("aac mono") << "tone.aac"
                                  << "" << 1500;
        QTest::newRow("blanks and non-ASCII") << "開場 音效 (1).mp3"
                                              << "" << 1500;
        QTest::newRow("mp3 named .wav") << "really_mp3.wav"
                                        << "" << 1500;
        QTest::newRow("missing") << "nothing.wav"
                                 << "找不到音效檔案" << 0;
        QTest::newRow("empty name") << ""
                                    << "找不到音效檔案" << 0;
        QTest::newRow("folder") << "folder.wav"
                                << "無法開啟音效：" << 0;
        QTest::newRow("empty file") << "empty.wav"
                                    << "無法開啟音效：" << 0;
        QTest::newRow("text") << "notes.mp3"
                              << "無法開啟音效：" << 0;
        QTest::newRow("random bytes") << "noise.m4a"
                                      << "無法開啟音效：" << 0;
        QTest::newRow("header only") << "cut.wav"
                                     << "無法開啟音效：" << 0;
        QTest::newRow("no samples") << "no_samples.wav"
                                    << "無法開啟音效：檔案中沒有可播放的聲音" << 0;
        QTest::newRow("samples promised, file ends") << "promised_samples.wav"
                                                     << "無法開啟音效：檔案中沒有可播放的聲音" << 0;
        QTest::newRow("m4a index only") << "index_only.m4a"
                                        << "無法開啟音效：檔案中沒有可播放的聲音" << 0;
        QTest::newRow("m4a index then garbage") << "index_then_garbage.m4a"
                                                << "無法開啟音效：無法解碼音效檔案的聲音" << 0;
        QTest::newRow("video without sound") << "video.mkv"
                                             << "無法開啟音效：檔案中沒有聲音" << 0;
    }
    void files() {
        QFETCH(QString, name);
        QFETCH(QString, message);
        QFETCH(int, length_ms);
        const QString path = name.isEmpty() ? QString() : file(name);
        const auto result = _player->play(path);
        if (!message.isEmpty()) {
            QVERIFY2(result.has_value(), "played");
            QVERIFY2(result->startsWith(message), qPrintable(*result));
            // The engine's reason follows the prefix, in Chinese.
            QVERIFY2(result->size() > QStringLiteral("無法開啟音效：").size() || message == SOUND_NOT_FOUND,
                     qPrintable(*result));
            QVERIFY(_player->handles().empty());
            return;
        }
        QVERIFY2(!result.has_value(), qPrintable(result.value_or("")));
        // Played again on the engine alone, fresh, for the whole of the sound.
        _player.reset();
        start_player();
        _player->engine()->set_failure_listener([this](SoundHandle, const QString& error) { _failures << error; });
        const qint64 before = out_size();
        const SoundHandle first = start(path);
        QVERIFY(first);
        // Before decoding: the container's length (encoders pad a little) with time to decode.
        const long long estimate = length(first);
        QVERIFY2(estimate >= length_ms - 80 && estimate <= length_ms * 11 / 10 + 600,
                 qPrintable(QString::number(estimate)));
        // Waited for by what sounded, which a busy machine may spread out with gaps.
        const auto expected = static_cast<std::size_t>(length_ms * RATE / 1000);
        QVERIFY(
            QTest::qWaitFor([&] { return count_sounding(read_samples(_out, before)) >= expected - RATE / 20; }, 20000));
        QVERIFY(wait_out(out_size() + 2 * SLACK_FRAMES * 4));
        // The whole file has played, so a failure would be in by now.
        QVERIFY2(_failures.isEmpty(), qPrintable(_failures.join('\n')));
        const Samples out = read_samples(_out, before);
        // As loud as the ffmpeg tool decodes it, on both sides (a mono file too).
        const int peak = reference_peak(path);
        std::int16_t peak_left = 0, peak_right = 0;
        std::size_t sounding = 0;
        for (std::size_t i = 0; i + 1 < out.size(); i += 2) {
            peak_left = std::max<std::int16_t>(peak_left, out[i]);
            peak_right = std::max<std::int16_t>(peak_right, out[i + 1]);
            if (out[i] != 0) ++sounding;
        }
        QVERIFY2(std::abs(peak_left - peak) < peak / 20, qPrintable(QString("%1 %2").arg(peak_left).arg(peak)));
        QVERIFY2(std::abs(peak_right - peak) < peak / 20, qPrintable(QString("%1 %2").arg(peak_right).arg(peak)));
        QVERIFY2(std::abs(static_cast<int>(sounding) - length_ms * RATE / 1000) < RATE / 10,
                 qPrintable(QString::number(sounding)));

        // Once decoded, the length is that of the decoded sound to the millisecond.
        QCOMPARE(_player->play(path), std::nullopt);
        const long long exact = length(*_player->handles().rbegin());
        const qint64 frames = reference_frames(path);
        QVERIFY2(std::abs(exact - frames * 1000 / RATE) <= 1, qPrintable(QString("%1 %2").arg(exact).arg(frames)));
    }

    // Play answers at once and the sound starts; the damage is found by the worker later. The
    // sound stops there, the failure is told once, on the event loop, for the sound's
    // instance, which is closed.
    void damage_past_the_start_is_reported_once_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("reason");
        QTest::newRow("aac packets") << "damaged.m4a"
                                     << "無法解碼音效檔案的聲音";
        QTest::newRow("m4a cut short") << "cut_short.m4a"
                                       << "音效檔案讀取失敗";
        QTest::newRow("mp3 frames") << "damaged.mp3"
                                    << "無法解碼音效檔案的聲音";
    }
    void damage_past_the_start_is_reported_once() {
        QFETCH(QString, name);
        QFETCH(QString, reason);
        const std::int16_t level = wav_samples(file("dc.wav")).at(100);
        QCOMPARE(_player->play(file(name)), std::nullopt);
        QCOMPARE(_player->handles().size(), std::size_t(1));
        QTRY_COMPARE_WITH_TIMEOUT(_failures.size(), 1, 20000);
        QVERIFY2(_failures[0].startsWith("無法播放音效：" + reason), qPrintable(_failures[0]));
        QVERIFY2(_failures[0].contains("（FFmpeg："), qPrintable(_failures[0]));
        QVERIFY(!_off_main);
        // The player closes only the sound the report names.
        QVERIFY(_player->handles().empty());

        // Known to be damaged now: refused at once, with the same reason.
        const QString reported = _failures[0].mid(QStringLiteral("無法播放音效：").size());
        QCOMPARE(_player->play(file(name)).value_or(QString()), "無法開啟音效：" + reported);
        QVERIFY(_player->handles().empty());

        // Nothing of it plays after the report (a buffer or two may be on their way): a sound
        // played now is all that leaves the mixer, and no second report comes.
        warmed({file("dc.wav")});
        const qint64 quiet_from = out_size() + 2 * SLACK_FRAMES * 4;
        QVERIFY(wait_out(quiet_from));
        QVERIFY(start(file("dc.wav")));
        QVERIFY(wait_sound(quiet_from, RATE));
        const Samples out = read_samples(_out, quiet_from);
        QCOMPARE(count_equal(out, level, level), std::size_t(RATE));
        QCOMPARE(count_equal(out, 0, 0), out.size() / 2 - RATE);
        QCOMPARE(_failures.size(), 1);
    }

    void long_file_decodes_in_the_background_and_plays() {
        const qint64 before = out_size();
        QCOMPARE(_player->play(file("long.mp3")), std::nullopt);
        const SoundHandle sound = only_sound();
        const long long estimate = length(sound);
        QVERIFY2(estimate >= 20000 - 80 && estimate <= 22600, qPrintable(QString::number(estimate)));
        QTRY_VERIFY_WITH_TIMEOUT(sounding_since(before), 10000);
        // Once the decode ends, the playing instance knows its exact length.
        QTRY_VERIFY_WITH_TIMEOUT(std::abs(length(sound) - 20000) <= 80, 10000);
        _player->stop_all();
        // Played again, it comes from the cache with its exact length.
        QCOMPARE(_player->play(file("long.mp3")), std::nullopt);
        const long long again = length(only_sound());
        QVERIFY2(std::abs(again - 20000) <= 80, qPrintable(QString::number(again)));
    }

    void stop_before_the_decode_ends_keeps_it_silent() {
        // A fresh copy, so nothing is cached yet.
        QVERIFY(QFile::copy(file("long.mp3"), file("long2.mp3")));
        const int peak = reference_peak(file("long2.mp3"));
        const qint64 before = out_size();
        QCOMPARE(_player->play(file("long2.mp3")), std::nullopt);
        _player->stop_all();
        // The second play waits for the same decode; when it ends only that one may sound.
        QCOMPARE(_player->play(file("long2.mp3")), std::nullopt);
        QVERIFY(wait_sound(before, RATE));
        const Samples out = read_samples(_out, before);
        int loudest = 0;
        for (std::int16_t v : out) loudest = std::max(loudest, std::abs(int(v)));
        QVERIFY2(std::abs(loudest - peak) < peak / 20, qPrintable(QString("%1 %2").arg(loudest).arg(peak)));
    }

    void short_sound_is_not_held_up_by_a_long_decode() {
        QVERIFY(QFile::copy(file("dc.wav"), file("short_fresh.wav")));
        const std::int16_t level = wav_samples(file("dc.wav")).at(100);
        const qint64 before = out_size();
        // The long one plays silently while it decodes.
        QCOMPARE(_player->play(file("three_minutes.mp3"), 0), std::nullopt);
        QCOMPARE(_player->play(file("short_fresh.wav")), std::nullopt);
        QTRY_VERIFY_WITH_TIMEOUT(sounding_since(before), 20000);
        // The short one sounds, long before the long file is decoded.
        const Samples out = read_samples(_out, before);
        const std::size_t at = first_sound(out);
        QCOMPARE(out.at(at + 200), level);
        QCOMPARE(out.at(at + 201), level);
    }

    // A first play starts while the rest decodes; what leaves the mixer is the same, sample
    // for sample, as a play of the whole decoded sound: no frame lost or repeated.
    void first_play_streams_seamlessly() {
        QVERIFY(QFile::copy(file("long.mp3"), file("streamed.mp3")));
        const qint64 frames = 4 * RATE;
        const qint64 before = out_size();
        QCOMPARE(_player->play(file("streamed.mp3")), std::nullopt);
        const SoundHandle first = only_sound();
        // A busy machine may decode more slowly than the sound plays: the sound then waits,
        // silent, and goes on where it was. What sounded is compared.
        Samples streamed;
        QVERIFY(QTest::qWaitFor(
            [&] {
                streamed = without_gaps(read_samples(_out, before));
                return streamed.size() >= first_sound(streamed) + 2 * frames;
            },
            30000));
        // Still decoding when it started: the length was the container's estimate.
        QTRY_VERIFY_WITH_TIMEOUT(std::abs(length(first) - 20000) <= 80, 10000);
        _player->stop_all();
        // Let what was mixed before the stop leave first.
        QVERIFY(wait_out(out_size() + 2 * SLACK_FRAMES * 4));
        const Samples cached = without_gaps(play_and_capture(file("streamed.mp3"), 100, frames));
        _player->stop_all();
        const std::size_t a = first_sound(streamed), b = first_sound(cached);
        QVERIFY(a < streamed.size() && b < cached.size());
        QVERIFY(streamed.size() >= a + 2 * frames && cached.size() >= b + 2 * frames);
        for (std::size_t i = 0; i < 2 * static_cast<std::size_t>(frames); ++i)
            if (streamed[a + i] != cached[b + i])
                QFAIL(qPrintable(
                    QString("sample %1: %2 streamed, %3 cached").arg(i).arg(streamed[a + i]).arg(cached[b + i])));
    }

    // Warmed files are kept in memory, a file changed since is decoded again, and warming
    // stops at the memory budget without pushing out others.
    void warming_fills_memory_up_to_its_budget() {
        QStringList copies;
        for (int i = 1; i <= 4; ++i) {
            copies << file(QStringLiteral("warm%1.mp3").arg(i));
            QVERIFY(QFile::copy(file("tone.mp3"), copies.last()));
        }
        const QString changing = file("warm_changing.wav");
        QVERIFY(QFile::copy(file("dc.wav"), changing));
        // Decoded sound is kept in blocks of 16384 frames.
        const auto kept = [](qint64 frames) { return (frames + 16383) / 16384 * 16384 * 4; };
        const qint64 mp3 = kept(reference_frames(copies[0]));
        const qint64 wav = kept(RATE);

        _player->warm(copies + QStringList{changing, file("nothing.mp3"), file("notes.mp3")});
        QTRY_COMPARE_WITH_TIMEOUT(_player->warming(), 0, 20000);
        QCOMPARE(_player->memory_in_use(), 4 * mp3 + wav);
        QVERIFY(QFile::remove(changing));
        QVERIFY(QFile::copy(file("dc_loud.wav"), changing));
        const std::int16_t loud = wav_samples(file("dc_loud.wav")).at(100);
        QCOMPARE(count_equal(play_and_capture(changing, 100, RATE), loud, loud), std::size_t(RATE));
        // The bad file was found while warming: a press says why at once.
        QVERIFY(_player->play(file("notes.mp3")).value_or("").startsWith("無法開啟音效："));

        // Room for two and a half of them: two are kept, and warming ends there.
        _player.reset();
        _player = std::make_unique<AudioPlayer>(&_root, audio::make_sdl_sound_engine(mp3 * 5 / 2));
        _player->warm(copies);
        QTRY_COMPARE_WITH_TIMEOUT(_player->warming(), 0, 20000);
        QCOMPARE(_player->memory_in_use(), 2 * mp3);
    }

    void changed_file_is_decoded_again() {
        const QString path = file("changing.wav");
        QVERIFY(QFile::copy(file("dc.wav"), path));
        const std::int16_t quiet = wav_samples(file("dc.wav")).at(100);
        const std::int16_t loud = wav_samples(file("dc_loud.wav")).at(100);
        Samples out = play_and_capture(path, 100, RATE);
        QCOMPARE(count_equal(out, quiet, quiet), std::size_t(RATE));
        // Same size, new content and time.
        QVERIFY(QFile::remove(path));
        QVERIFY(QFile::copy(file("dc_loud.wav"), path));
        out = play_and_capture(path, 100, RATE);
        QCOMPARE(count_equal(out, loud, loud), std::size_t(RATE));
    }

    // Sounds in their shapes, recorded: fades within 10 ms of linear, a stop silent once its
    // fade-out is over, a loop sample for sample over three rounds until stop_all fades it,
    // hostile options bounded; the player tells each end once.
    void shapes_as_recorded_data() {
        constexpr double inf = std::numeric_limits<double>::infinity();
        QTest::addColumn<QString>("name");
        QTest::addColumn<PlayOptions>("options");
        QTest::addColumn<QString>("stop");  // "", stop, stop_all
        QTest::addColumn<int>("stop_after_ms");
        QTest::addColumn<PlayOptions>("heard");  // what the recording should show
        QTest::newRow("fade in, and out over the end")
            << "shape1.wav" << PlayOptions{300, 200, false, 0.0} << "" << 0 << PlayOptions{300, 200, false, 0.0};
        QTest::newRow("stop fades out") << "shape3.wav" << PlayOptions{0, 250, false, 0.0} << "stop" << 500
                                        << PlayOptions{0, 250, false, 0.0};
        QTest::newRow("stop during the fade-in") << "shape3.wav" << PlayOptions{1000, 400, false, 0.0} << "stop" << 300
                                                 << PlayOptions{1000, 400, false, 0.0};
        QTest::newRow("loop three rounds, stop_all fades it") << "shape_loop.wav" << PlayOptions{0, 250, true, 0.0}
                                                              << "stop_all" << 800 << PlayOptions{0, 250, true, 0.0};
        QTest::newRow("hostile options bounded")
            << "shape1.wav" << PlayOptions{-100, -100, false, inf} << "" << 0 << PlayOptions{0, 0, false, 12.0};
    }
    void shapes_as_recorded() {
        using envelope_check::frames_of_ms;
        using envelope_check::ramp;
        QFETCH(QString, name);
        QFETCH(PlayOptions, options);
        QFETCH(QString, stop);
        QFETCH(int, stop_after_ms);
        QFETCH(PlayOptions, heard);
        const QString path = file(name);
        const Samples source = wav_samples(path);
        const auto length = static_cast<std::int64_t>(source.size() / 2);
        warmed({path});
        QList<SoundHandle> ended;
        _player->set_ended_listener([&](SoundHandle sound) { ended << sound; });
        SoundHandle sound = 0;
        QCOMPARE(_player->play(path, 100, &sound, options), std::nullopt);
        QCOMPARE(_player->engine()->length_ms(sound).has_value(), !options.loop);
        // Where it starts in the recording: at the mixer step that first held it, one buffer
        // a step from the device's opening.
        auto* sdl = dynamic_cast<audio::SdlSoundEngine*>(_player->engine());
        QVERIFY(sdl);
        QTRY_VERIFY_WITH_TIMEOUT(sdl->steps(sound).out && sdl->steps(sound).out->first_sound >= 0, 20000);
        const std::int64_t start = sdl->steps(sound).out->first_sound * audio::Mixer::BUFFER_FRAMES;

        const std::int64_t fade_in = frames_of_ms(heard.fade_in_ms), fade = frames_of_ms(heard.fade_out_ms);
        const double factor = std::pow(10.0, heard.gain_db / 20);
        const envelope_check::Source from_start = [&](std::int64_t t, int side) {
            t -= start;
            if (t < 0 || (!heard.loop && t >= length)) return 0;
            return int(source[static_cast<std::size_t>(2 * (t % length) + side)]);
        };
        // The fade-out over the end of a sound that is not looped.
        const auto tail = [&](std::int64_t t) {
            if (heard.loop || fade == 0) return 1.0;
            return std::clamp(double(start + length - 1 - t) / double(fade), 0.0, 1.0);
        };
        std::int64_t end = start + length;  // where it is silent from
        std::optional<std::int64_t> halt;   // where the stop's fade-out starts
        const auto envelope = [&](std::int64_t t) {
            if (!halt || t < *halt) return ramp(t, start, fade_in) * tail(t);
            return ramp(*halt, start, fade_in) * (1.0 - ramp(t, *halt, fade)) * tail(t);
        };
        if (!stop.isEmpty()) {
            QVERIFY(QTest::qWaitFor([&] { return out_size() / 4 >= start + frames_of_ms(stop_after_ms); }, 20000));
            const std::int64_t written = out_size() / 4;
            if (stop == u"stop")
                _player->stop(sound);
            else
                _player->stop_all();
            // What had left the mixer by then is written, but for what the file still buffers.
            const std::int64_t written_after = out_size() / 4;
            QVERIFY(!_player->playing(sound));
            QVERIFY(wait_out((written_after + fade + 2 * SLACK_FRAMES) * 4));
            const Samples out = read_samples(_out);
            // The fade starts at the first buffer mixed after the stop: the one that departs
            // from the unstopped sound, or one a little before it, where a fade-in hides it.
            const std::int64_t departs = envelope_check::first_misfit(out, start, written_after + SLACK_FRAMES + fade,
                                                                      from_start, envelope, factor);
            QVERIFY2(departs >= 0, "the sound did not stop");
            for (std::int64_t at = departs / audio::Mixer::BUFFER_FRAMES * audio::Mixer::BUFFER_FRAMES;
                 at >= departs - frames_of_ms(50) && !halt; at -= audio::Mixer::BUFFER_FRAMES) {
                halt = at;
                if (envelope_check::first_misfit(out, at - 2 * SLACK_FRAMES, at + fade + SLACK_FRAMES, from_start,
                                                 envelope, factor) >= 0)
                    halt.reset();
            }
            QVERIFY2(halt, qPrintable(QString("no fade-out starts near frame %1").arg(departs)));
            // Not before the stop, and with the first buffer mixed after it.
            QVERIFY2(*halt >= written && *halt <= written_after + SLACK_FRAMES,
                     qPrintable(QString("fade from %1, %2 written before the stop, %3 after")
                                    .arg(*halt)
                                    .arg(written)
                                    .arg(written_after)));
            end = std::min(end, *halt + fade);
            if (heard.loop) end = *halt + fade;
        }
        QVERIFY(wait_out((end + 2 * SLACK_FRAMES) * 4));
        const Samples out = read_samples(_out);
        const QString wrong = envelope_check::misfit(out, 0, end + 2 * SLACK_FRAMES, from_start, envelope, factor);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
        // The step tells where the sound starts in the recording.
        if (fade_in == 0)
            QCOMPARE(static_cast<std::int64_t>(first_sound(out) / 2),
                     start + static_cast<std::int64_t>(first_sound(source) / 2));
        // Silent once over, to the frame.
        QCOMPARE(first_sound(Samples(out.begin() + 2 * end, out.end())), out.size() - 2 * end);
        QTRY_COMPARE_WITH_TIMEOUT(ended, QList<SoundHandle>{sound}, 20000);
        QTest::qWait(100);
        QCOMPARE(ended, QList<SoundHandle>{sound});
    }

    void no_device_reports_and_the_next_play_retries() {
        _player.reset();
        qputenv("SDL_AUDIODRIVER", "no_such_driver");
        _player = std::make_unique<AudioPlayer>(&_root, audio::make_sdl_sound_engine());
        const auto result = _player->play(file("dc.wav"));
        QVERIFY(result.has_value());
        QVERIFY2(result->startsWith("無法開啟音效：找不到可用的音效裝置或音效伺服器（SDL："), qPrintable(*result));
        QVERIFY(_player->handles().empty());

        _out = file("after_failure.raw");
        qputenv("SDL_AUDIODRIVER", "disk");
        qputenv("SDL_DISKAUDIOFILE", _out.toUtf8());
        const std::int16_t level = wav_samples(file("dc.wav")).at(100);
        const Samples out = play_and_capture(file("dc.wav"), 100, RATE);
        QCOMPARE(count_equal(out, level, level), std::size_t(RATE));
    }

    void lost_device_is_reopened() {
        // Writing to /dev/full fails, which the disk driver reports as a lost device.
        _player.reset();
        qputenv("SDL_DISKAUDIOFILE", "/dev/full");
        _player = std::make_unique<AudioPlayer>(&_root, audio::make_sdl_sound_engine());
        _out = file("reopened.raw");
        qputenv("SDL_DISKAUDIOFILE", _out.toUtf8());
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(_out), 10000);
        const std::int16_t level = wav_samples(file("dc.wav")).at(100);
        const Samples out = play_and_capture(file("dc.wav"), 100, RATE);
        QCOMPARE(count_equal(out, level, level), std::size_t(RATE));
    }
};

QTEST_GUILESS_MAIN(AudioPlaybackTest)
#include "audio_playback_test.moc"
