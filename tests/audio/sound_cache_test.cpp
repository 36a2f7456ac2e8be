// The decoded-sound cache and warm-up alone: what is kept, what is let go when memory runs
// short, and what is refused, on WAV files written here.
#include "audio/linux/sound_cache.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <variant>

using namespace lumetta::audio;

namespace {

// A 16-bit stereo 48 kHz WAV file of `frames` frames at one level.
bool write_wav(const QString& path, std::int16_t level, quint32 frames) {
    QByteArray h(44, '\0');
    auto put32 = [&](int at, quint32 v) { qToLittleEndian(v, h.data() + at); };
    auto put16 = [&](int at, quint16 v) { qToLittleEndian(v, h.data() + at); };
    const quint32 data = frames * 4;
    h.replace(0, 4, "RIFF");
    put32(4, 36 + data);
    h.replace(8, 8, "WAVEfmt ");
    put32(16, 16);
    put16(20, 1);
    put16(22, 2);
    put32(24, RATE);
    put32(28, RATE * 4);
    put16(32, 4);
    put16(34, 16);
    h.replace(36, 4, "data");
    put32(40, data);
    QByteArray body(static_cast<qsizetype>(data), '\0');
    for (quint32 i = 0; i < frames * 2; ++i) qToLittleEndian(level, body.data() + 2 * i);
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(h + body) == h.size() + body.size();
}

// What one second is kept as: whole blocks.
constexpr std::int64_t SECOND_BYTES = (RATE + Pcm::BLOCK_FRAMES - 1) / Pcm::BLOCK_FRAMES * Pcm::BLOCK_FRAMES * 4;

}  // namespace

class SoundCacheTest : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    QString file(const QString& name) const { return _dir.filePath(name); }

    // Opens the file and waits until its decode has ended and been taken in; its sound, or
    // null.
    std::shared_ptr<const Pcm> played(SoundCache& cache, const QString& path) {
        auto opened = cache.open(path);
        auto* sound = std::get_if<SoundCache::Opened>(&opened);
        if (!sound) return nullptr;
        if (sound->job) {
            bool done = false;
            cache.set_done_listener([&](const DecodeJob* job, const std::optional<QString>&) {
                if (job == sound->job.get()) done = true;
            });
            const bool ended = QTest::qWaitFor([&] { return done; }, 20000);
            cache.set_done_listener(nullptr);
            if (!ended) return nullptr;
        }
        return sound->pcm;
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(_dir.isValid());
        for (const char* name : {"a.wav", "b.wav", "c.wav", "d.wav"}) QVERIFY(write_wav(file(name), 1000, RATE));
        QVERIFY(write_wav(file("short.wav"), 1000, 100));
        QVERIFY(QFile(file("zero.wav")).open(QIODevice::WriteOnly));
        QFile text(file("text.wav"));
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("not a sound at all\n");
        text.close();
        QVERIFY(QDir(_dir.path()).mkdir("folder.wav"));
    }

    void a_decoded_file_comes_from_memory() {
        SoundCache cache(10 * SECOND_BYTES);
        const auto first = played(cache, file("a.wav"));
        QVERIFY(first);
        QCOMPARE(first->frames(), std::int64_t(RATE));
        QCOMPARE(cache.memory_in_use(), SECOND_BYTES);
        auto again = cache.open(file("a.wav"));
        QVERIFY(std::holds_alternative<SoundCache::Opened>(again));
        QCOMPARE(std::get<SoundCache::Opened>(again).pcm, first);
        QVERIFY(!std::get<SoundCache::Opened>(again).job);
    }

    // A file changed since it was decoded is decoded again, and the older sound let go.
    void a_changed_file_is_decoded_again() {
        SoundCache cache(10 * SECOND_BYTES);
        const QString path = file("changing.wav");
        QVERIFY(write_wav(path, 1000, RATE));
        const auto before = played(cache, path);
        QVERIFY(before);
        QVERIFY(write_wav(path, 2000, RATE / 2));
        const auto after = played(cache, path);
        QVERIFY(after && after != before);
        QCOMPARE(after->frames(), std::int64_t(RATE / 2));
        QCOMPARE(cache.memory_in_use(), SECOND_BYTES * 2 / 3);
    }

    // Room for two: a third played sound pushes out the one played longest ago.
    void the_least_recently_played_goes_first() {
        SoundCache cache(SECOND_BYTES * 5 / 2);
        const auto a = played(cache, file("a.wav"));
        const auto b = played(cache, file("b.wav"));
        QVERIFY(a && b);
        QVERIFY(played(cache, file("a.wav")) == a);
        QVERIFY(played(cache, file("c.wav")));
        QCOMPARE(cache.memory_in_use(), 2 * SECOND_BYTES);
        QVERIFY(played(cache, file("a.wav")) == a);
        const auto b_again = played(cache, file("b.wav"));
        QVERIFY(b_again && b_again != b);
    }

    // Warming fills memory up to the budget and stops there, pushing out nothing played.
    void warming_stops_at_the_budget() {
        SoundCache cache(SECOND_BYTES * 5 / 2);
        const auto a = played(cache, file("a.wav"));
        cache.warm({file("b.wav"), file("c.wav"), file("d.wav"), file("nothing.wav"), file("text.wav")});
        QTRY_COMPARE_WITH_TIMEOUT(cache.warming(), 0, 20000);
        QCOMPARE(cache.memory_in_use(), 2 * SECOND_BYTES);
        QVERIFY(played(cache, file("a.wav")) == a);
        // The bad file was found while warming: opening it now says why at once.
        auto text = cache.open(file("text.wav"));
        QVERIFY(std::holds_alternative<SoundCache::Refused>(text));
    }

    // Files of an older list not begun yet are dropped; the new list is warmed alone.
    void a_new_warm_list_drops_what_is_no_longer_listed() {
        SoundCache cache(400 * SECOND_BYTES);
        QStringList many;
        for (int i = 0; i < 40; ++i) {
            many << file(QStringLiteral("w%1.wav").arg(i));
            QVERIFY(write_wav(many.last(), 500, 5 * RATE));
        }
        cache.warm(many);
        cache.warm({file("short.wav")});
        QTRY_COMPARE_WITH_TIMEOUT(cache.warming(), 0, 20000);
        // The worker may have finished a few of the old list meanwhile, never the whole list.
        const std::int64_t one = (5 * RATE + Pcm::BLOCK_FRAMES - 1) / Pcm::BLOCK_FRAMES * Pcm::BLOCK_FRAMES * 4;
        QVERIFY2(cache.memory_in_use() < 20 * one, qPrintable(QString::number(cache.memory_in_use() / one)));
        // The new list's file is in memory.
        auto kept = cache.open(file("short.wav"));
        QVERIFY(std::holds_alternative<SoundCache::Opened>(kept) && !std::get<SoundCache::Opened>(kept).job);
        for (const QString& path : many) QFile::remove(path);
    }

    void refusals_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("file_refused");  // before any decoding
        QTest::newRow("missing") << "nothing.wav" << true;
        QTest::newRow("folder") << "folder.wav" << true;
        QTest::newRow("zero bytes") << "zero.wav" << false;
        QTest::newRow("text named .wav") << "text.wav" << false;
    }
    void refusals() {
        QFETCH(QString, name);
        QFETCH(bool, file_refused);
        SoundCache cache(SECOND_BYTES);
        for (int round = 0; round < 2; ++round) {
            auto opened = cache.open(file(name));
            QVERIFY(std::holds_alternative<SoundCache::Refused>(opened));
            const auto& refused = std::get<SoundCache::Refused>(opened);
            QCOMPARE(refused.why, file_refused ? SoundCache::Refusal::FILE : SoundCache::Refusal::DECODE);
            QVERIFY(!refused.error.isEmpty());
        }
        QCOMPARE(cache.memory_in_use(), std::int64_t(0));
    }
};

QTEST_GUILESS_MAIN(SoundCacheTest)
#include "sound_cache_test.moc"
