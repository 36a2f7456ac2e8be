// The cache of loudness measurements and its file: found by file identity only, one write
// per batch of changes, bounded, and rebuilt from whatever a damaged file holds.
#include "audio/loudness_cache.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <memory>
#include <vector>

using namespace lumetta::audio;

namespace {

// WriteOnly empties an existing file first, so a second call replaces the content. A short write
// counts as failure.
bool write_file(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// A file that cannot be opened reads as empty bytes, so a comparison with expected content fails
// rather than crashes.
QByteArray read_file(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

std::filesystem::path fs_path(const QString& path) { return std::filesystem::path(path.toStdString()); }

// The defaults let a test change one part of the identity at a time, and match the size and time
// that entry_json() writes.
FileIdentity id(const QString& path, qint64 size = 1000, qint64 mtime_ms = 1700000000000) {
    return FileIdentity{path, size, mtime_ms};
}

// The path goes in as raw bytes with no JSON escaping, so a caller can put in bytes that are not
// valid UTF-8. The peak is fixed at -3.25, which damaged_files() checks for.
QByteArray entry_json(const QByteArray& path, double lufs = -20.5) {
    return R"({"path":")" + path + R"(","size":1000,"mtime_ms":1700000000000,"integrated_lufs":)" +
           QByteArray::number(lufs) + R"(,"true_peak_dbtp":-3.25})";
}

// The entries are joined by the caller, commas included, and may be broken on purpose.
QByteArray file_json(const QByteArray& entries) { return R"({"version":1,"entries":[)" + entries + "]}"; }

// Compares the doubles exactly, with no tolerance, since a value must come back from the file bit
// for bit; nothing found counts as different.
bool same(const std::optional<Loudness>& got, const Loudness& want) {
    return got && got->integrated_lufs == want.integrated_lufs && got->true_peak_dbtp == want.true_peak_dbtp;
}

}  // namespace

class LoudnessCacheTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _dir;
    QString path(const QString& name) const { return _dir->filePath(name); }
    QString cache_file() const { return path("loudness-cache.json"); }

private Q_SLOTS:
    // Qt Test runs this before each test function and each data row. The new folder replaces the
    // last one, whose files are deleted with it, so no cache file carries over.
    void init() {
        _dir = std::make_unique<QTemporaryDir>();
        QVERIFY(_dir->isValid());
    }

    // Only the same path, size and time find a measurement; a new version of a file
    // replaces what was known of the old one.
    void found_by_file_identity() {
        LoudnessCache cache(fs_path(cache_file()));
        // A file that does not exist yet is an ordinary empty start, not damage, so there is
        // nothing to save.
        QCOMPARE(cache.size(), 0);
        QVERIFY(!cache.dirty());
        const Loudness l{-23.5, -4.25};
        cache.put(id("/sounds/a.mp3"), l);
        QVERIFY(same(cache.find(id("/sounds/a.mp3")), l));
        QVERIFY(same(cache.find(id("/sounds/x/../a.mp3")), l));  // the same file, spelled otherwise
        // Each of these lookups differs from the stored identity in one part: a byte of size, a
        // millisecond of time, or the path.
        QVERIFY(!cache.find(id("/sounds/a.mp3", 1001)));
        QVERIFY(!cache.find(id("/sounds/a.mp3", 1000, 1700000000001)));
        QVERIFY(!cache.find(id("/sounds/b.mp3")));
        QVERIFY(!cache.find(id("")));

        const Loudness newer{-14, -0.5};
        cache.put(id("/sounds/a.mp3", 2000), newer);
        // The path alone decides which entry is replaced: the put with size 2000 took the place of
        // the one with size 1000, so the count stays at 1 and the old identity finds nothing.
        QCOMPARE(cache.size(), 1);
        QVERIFY(!cache.find(id("/sounds/a.mp3")));
        QVERIFY(same(cache.find(id("/sounds/a.mp3", 2000)), newer));
    }

    void file_identity_follows_the_file() {
        const QString file = path("tone.wav");
        QVERIFY(write_file(file, "1234"));
        const auto first = file_identity(file);
        QVERIFY(first);
        QVERIFY(QFileInfo(first->path).isAbsolute());
        QCOMPARE(first->size, 4);
        QVERIFY(write_file(file, "12345"));
        // The size went from 4 to 5 bytes, so the identity is read from the disk at each call and
        // not remembered.
        QCOMPARE(file_identity(file)->size, 5);
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadWrite));
        // A whole minute ahead, so the change shows even where the file system keeps coarse times.
        const QDateTime later = QDateTime::fromMSecsSinceEpoch(first->mtime_ms + 60000);
        QVERIFY(f.setFileTime(later, QFileDevice::FileModificationTime));
        // Closed before the time is read back, so that nothing done at closing can alter it
        // afterwards.
        f.close();
        QCOMPARE(file_identity(file)->mtime_ms, later.toMSecsSinceEpoch());
        QVERIFY(!file_identity(path("missing.wav")));
        QVERIFY(!file_identity(_dir->path()));  // a folder
        QVERIFY(!file_identity(""));
    }

    // Values that are no measurement, and paths that cannot be kept, are not taken.
    void puts_that_are_refused() {
        LoudnessCache cache(fs_path(cache_file()));
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double inf = std::numeric_limits<double>::infinity();
        cache.put(id("/a"), Loudness{nan, -1});
        cache.put(id("/b"), Loudness{-20, inf});
        cache.put(id("/c"), Loudness{-inf, -1});
        cache.put(id(""), Loudness{-20, -1});
        // A negative size cannot belong to a file; zero is allowed, as survives_save_and_load()
        // shows with its first entry.
        cache.put(id("/d", -1), Loudness{-20, -1});
        // The slash makes this path one byte longer than the limit.
        cache.put(id("/" + QString(LoudnessCache::MAX_PATH_BYTES, 'x')), Loudness{-20, -1});
        QCOMPARE(cache.size(), 0);
        // A refused put must not mark the cache as changed, or the next save would write a file
        // for nothing.
        QVERIFY(!cache.dirty());
    }

    // Every kind of value comes back exactly, and paths with any characters.
    void survives_save_and_load() {
        // Characters that JSON must escape (quote, backslash, newline, tab) and ones outside
        // ASCII, one of them beyond 16 bits.
        const QStringList paths = {"/sounds/掌聲.mp3", "/sounds/quote\" back\\slash.wav", "/sounds/new\nline.ogg",
                                   "/sounds/tab\t and emoji 🎉.flac"};
        // The first pair has more digits than a short decimal form would keep, so it fails if the
        // file rounds numbers.
        const std::vector<Loudness> values = {
            {-23.456789012345678, -0.123456789}, {-70, -90.5}, {3.0, 6.02}, {-16, -1}};
        {
            LoudnessCache cache(fs_path(cache_file()));
            // Sizes run from 0 and times from -5000, so an empty file and a time before 1970 must
            // both survive the trip.
            for (int i = 0; i < paths.size(); ++i)
                cache.put(id(paths[i], i, -5000 + i), values[static_cast<size_t>(i)]);
            QVERIFY(cache.dirty());
            QVERIFY(cache.save());
            QVERIFY(!cache.dirty());
        }
        // No ".tmp" file may be left beside the cache after a good save.
        QVERIFY(!QFile::exists(cache_file() + ".tmp"));
        LoudnessCache again(fs_path(cache_file()));
        QCOMPARE(again.size(), paths.size());
        QVERIFY(!again.dirty());
        for (int i = 0; i < paths.size(); ++i)
            QVERIFY2(same(again.find(id(paths[i], i, -5000 + i)), values[static_cast<size_t>(i)]),
                     qPrintable(paths[i]));
    }

    // save() writes once for any number of changes, and not at all without one.
    void one_write_per_batch_of_changes() {
        LoudnessCache cache(fs_path(cache_file()));
        // Saving with no changes succeeds without creating the file.
        QVERIFY(cache.save());
        QVERIFY(!QFile::exists(cache_file()));  // nothing to write yet
        for (int i = 0; i < 5; ++i) cache.put(id(QString("/s/%1").arg(i)), Loudness{-20.0 - i, -3});
        QVERIFY(cache.save());
        QVERIFY(QFile::exists(cache_file()));
        // Removing the file makes a needless write visible: if a later save wrote without a
        // change, the file would be back.
        QVERIFY(QFile::remove(cache_file()));
        QVERIFY(cache.save());
        QVERIFY(!QFile::exists(cache_file()));
        // The loop stored -20 - 1 = -21 for this path, so this put brings the same value and must
        // leave the cache unchanged.
        cache.put(id("/s/1"), Loudness{-21, -3});  // as it was: no change
        QVERIFY(cache.find(id("/s/2")));           // a lookup is no change either
        QVERIFY(!cache.dirty());
        QVERIFY(cache.save());
        QVERIFY(!QFile::exists(cache_file()));
        cache.put(id("/s/1"), Loudness{-22, -3});
        QVERIFY(cache.dirty());
        QVERIFY(cache.save());
        // Still 5 entries: the new value for /s/1 replaced the old one.
        QCOMPARE(LoudnessCache(fs_path(cache_file())).size(), 5);
    }

    // When full, the least recently used goes, in memory and when a longer file is read.
    void keeps_the_most_recently_used() {
        {
            LoudnessCache cache(fs_path(cache_file()));
            for (int i = 0; i < LoudnessCache::MAX_ENTRIES; ++i) cache.put(id(QString("/s/%1").arg(i)), {-20, -3});
            // This lookup counts as a use. It moves /s/0 from oldest to newest, which leaves /s/1
            // as the one to go when the next put goes over the limit.
            QVERIFY(cache.find(id("/s/0")));
            cache.put(id("/s/new"), {-20, -3});
            QCOMPARE(cache.size(), LoudnessCache::MAX_ENTRIES);
            QVERIFY(cache.find(id("/s/0")));
            QVERIFY(!cache.find(id("/s/1")));
            QVERIFY(cache.save());
        }
        {
            // The file must keep what the lookup saved: /s/0 is still there after reading and /s/1
            // stays gone.
            LoudnessCache cache(fs_path(cache_file()));
            QCOMPARE(cache.size(), LoudnessCache::MAX_ENTRIES);
            QVERIFY(cache.find(id("/s/0")));
            QVERIFY(cache.find(id("/s/new")));
            QVERIFY(!cache.find(id("/s/1")));
        }
        // A longer list, as a hand-made file may hold: the last ones are the newest.
        const int listed = LoudnessCache::MAX_ENTRIES + 900;
        QByteArray entries;
        for (int i = 0; i < listed; ++i) entries += (i ? "," : "") + entry_json("/t/" + QByteArray::number(i));
        QVERIFY(write_file(cache_file(), file_json(entries)));
        LoudnessCache cache(fs_path(cache_file()));
        QCOMPARE(cache.size(), LoudnessCache::MAX_ENTRIES);
        QVERIFY(!cache.find(id("/t/899")));
        QVERIFY(cache.find(id("/t/900")));
        QVERIFY(cache.find(id(QString("/t/%1").arg(listed - 1))));
        QVERIFY(cache.dirty());  // the file is trimmed at the next save
    }

    // Saving keeps within the bound that reading sets, however long the paths: the newest go
    // in, and the file reads back.
    void saved_file_stays_within_the_read_bound() {
        // Each path is a little over 4000 bytes, so 1100 entries take more than 4.4 million bytes
        // in the file, enough to pass the size limit.
        const QString stem = "/" + QString(4000, 'p');
        const int count = 1100;  // 4.4 MB of paths
        {
            LoudnessCache cache(fs_path(cache_file()));
            for (int i = 0; i < count; ++i) cache.put(id(stem + QString::number(i)), {-20, -3});
            QVERIFY(cache.save());
        }
        QVERIFY(QFileInfo(cache_file()).size() <= LoudnessCache::MAX_FILE_BYTES);
        LoudnessCache cache(fs_path(cache_file()));
        // Some entries must have been left out, but fewer than 100 of the 1100: saving fills the
        // file close to the limit rather than dropping far more than needed.
        QVERIFY2(cache.size() > 1000 && cache.size() < count, qPrintable(QString::number(cache.size())));
        // The last put, number 1099, is the newest and stays; number 0 is the oldest and is left
        // out.
        QVERIFY(cache.find(id(stem + QString::number(count - 1))));
        QVERIFY(!cache.find(id(stem + "0")));
    }

    void damaged_files_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("kept");  // entries still read
        const QByteArray good = entry_json("/good.mp3");
        QTest::newRow("not JSON") << QByteArray("garbage {{{ \x01\x02") << 0;
        QTest::newRow("empty file") << QByteArray("") << 0;
        // The first 40 bytes end inside the first entry's path, after "/good.m", so no whole entry
        // is left to read.
        QTest::newRow("cut short") << file_json(good).left(40) << 0;
        QTest::newRow("not UTF-8") << file_json(entry_json("/\xff\xfe.mp3")) << 0;
        QTest::newRow("top level a list") << QByteArray("[") + good + "]" << 0;
        QTest::newRow("top level a number") << QByteArray("42") << 0;
        QTest::newRow("no version") << QByteArray(R"({"entries":[)") + good + "]}" << 0;
        QTest::newRow("another version") << QByteArray(R"({"version":2,"entries":[)") + good + "]}" << 0;
        QTest::newRow("version as text") << QByteArray(R"({"version":"1","entries":[)") + good + "]}" << 0;
        QTest::newRow("entries an object") << QByteArray(R"({"version":1,"entries":{"a":)") + good + "}}" << 0;
        QTest::newRow("entries null") << QByteArray(R"({"version":1,"entries":null})") << 0;
        // 1e300 is written as 1e+300 and then changed to 1e999 in the text, as no double can hold
        // that value (the largest is about 1.8e308).
        QTest::newRow("number too large") << file_json(entry_json("/big.mp3", 1e300).replace("1e+300", "1e999")) << 0;
        // A reader that called itself once per level could run out of stack here; the file must be
        // turned down without a crash.
        QTest::newRow("deeply nested entries")
            << QByteArray(R"({"version":1,"entries":)") + QByteArray(200000, '[') + QByteArray(200000, ']') + "}" << 0;
        // Each brace becomes {"a": so this is well-formed JSON, only 100000 levels deep. The good
        // entry beside it is lost too, since the file is refused as a whole.
        QTest::newRow("deeply nested beside a good entry")
            << QByteArray(R"({"version":1,"x":)") + QByteArray(100000, '{').replace("{", "{\"a\":") + "1" +
                   QByteArray(100000, '}') + R"(,"entries":[)" + good + "]}"
            << 0;
        QByteArray huge = file_json(good);
        // Spaces after the last brace are still valid JSON, and they bring the file to one byte
        // over the limit, so its size is the only reason to refuse it.
        huge += QByteArray(LoudnessCache::MAX_FILE_BYTES + 1 - huge.size(), ' ');
        QTest::newRow("over the size bound, though valid") << huge << 0;
        // Each object has one thing wrong: a type, a negative, fractional or huge number, an empty
        // path or a missing field; the last items are no entries at all. The text ends in a comma
        // so that a good entry can follow.
        const QByteArray wrong = R"({"path":5,"size":1,"mtime_ms":1,"integrated_lufs":-20,"true_peak_dbtp":-1},)"
                                 R"({"path":"/a","size":"12","mtime_ms":1,"integrated_lufs":-20,"true_peak_dbtp":-1},)"
                                 R"({"path":"/b","size":-1,"mtime_ms":1,"integrated_lufs":-20,"true_peak_dbtp":-1},)"
                                 R"({"path":"/c","size":1,"mtime_ms":1.5,"integrated_lufs":-20,"true_peak_dbtp":-1},)"
                                 R"({"path":"/d","size":1,"mtime_ms":1,"integrated_lufs":"-20","true_peak_dbtp":-1},)"
                                 R"({"path":"/e","size":1,"mtime_ms":1,"integrated_lufs":-20,"true_peak_dbtp":null},)"
                                 R"({"path":"/f","size":1e30,"mtime_ms":1,"integrated_lufs":-20,"true_peak_dbtp":-1},)"
                                 R"({"path":"","size":1,"mtime_ms":1,"integrated_lufs":-20,"true_peak_dbtp":-1},)"
                                 R"({"path":"/g","size":1,"mtime_ms":1,"integrated_lufs":-20},)"
                                 R"({"path":["/h"],"size":1,"mtime_ms":1,"integrated_lufs":-20,"true_peak_dbtp":-1},)"
                                 R"(7,"text",null,[],{},)";
        // Bad entries are skipped one by one and do not cost the good one its place.
        QTest::newRow("wrong types beside a good entry") << file_json(wrong + good) << 1;
        // Two entries share a path, size and time; the later one counts, so -20.5 wins over -30.
        // With /other.mp3 that makes 2.
        QTest::newRow("an older version listed first")
            << file_json(entry_json("/good.mp3", -30) + "," + good + "," + entry_json("/other.mp3")) << 2;
    }
    // A damaged file gives what could be read of it (most often nothing) and is replaced by
    // a good one at the next save; the configuration beside it is never touched.
    void damaged_files() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, kept);
        // Stands for the settings file in the same folder; its bytes are compared at the end,
        // after both saves.
        const QByteArray config = R"({"version":6,"cues":[]})";
        QVERIFY(write_file(path("config.json"), config));
        QVERIFY(write_file(cache_file(), bytes));
        {
            LoudnessCache cache(fs_path(cache_file()));
            QCOMPARE(cache.size(), kept);
            // Rows that keep something all include /good.mp3 with these values; for the duplicate
            // row this shows that the later entry won.
            if (kept) QVERIFY(same(cache.find(id("/good.mp3")), Loudness{-20.5, -3.25}));
            // Reading a damaged file marks the cache as changed, even when nothing was kept.
            // Without that, the save below would write nothing and the damage would stay.
            QVERIFY(cache.dirty());
            QVERIFY(cache.save());
        }
        {
            LoudnessCache cache(fs_path(cache_file()));
            QCOMPARE(cache.size(), kept);
            QVERIFY(!cache.dirty());  // what was written reads back whole
            cache.put(id("/later.mp3"), {-18, -2});
            QVERIFY(cache.save());
        }
        LoudnessCache cache(fs_path(cache_file()));
        // The entries rescued from the damaged file and the one added later are both there after
        // two rounds of saving.
        QCOMPARE(cache.size(), kept + 1);
        QVERIFY(same(cache.find(id("/later.mp3")), Loudness{-18, -2}));
        QCOMPARE(read_file(path("config.json")), config);
    }

    // A place the file cannot be written gives a failed save, kept changes and no crash.
    void unwritable_places() {
        QVERIFY(QDir(_dir->path()).mkdir("folder"));
        // Two ways to fail: the place is taken by a folder, or the folder that should hold the
        // file does not exist.
        for (const QString& place : {path("folder"), path("no/such/folder/loudness-cache.json")}) {
            LoudnessCache cache(fs_path(place));
            QCOMPARE(cache.size(), 0);
            cache.put(id("/a.mp3"), {-20, -3});
            QVERIFY(!cache.save());
            // A failed save leaves the changes marked, so a later save tries again, and the
            // measurement can still be found in memory.
            QVERIFY(cache.dirty());
            QVERIFY(cache.find(id("/a.mp3")));
        }
        // The failed save must not have replaced the folder with a file.
        QVERIFY(QFileInfo(path("folder")).isDir());
    }

    // Measurements come from decoder threads while the event loop looks up and saves.
    void threads_put_while_the_event_loop_saves() {
        LoudnessCache cache(fs_path(cache_file()));
        // Each thread puts over its own files again and again, with a value that changes.
        constexpr int THREADS = 4, FILES = 500, PUTS = 20000;
        // Holds the threads back until they have all been launched, so that their puts overlap.
        std::atomic<bool> go{false};
        // A future from std::async waits for its thread when destroyed. Declared after the cache
        // and the flag, these go first, so both outlive the threads even when a check returns
        // early.
        std::vector<std::future<void>> workers;
        for (int t = 0; t < THREADS; ++t)
            workers.push_back(std::async(std::launch::async, [&cache, &go, t] {
                while (!go.load()) std::this_thread::yield();
                // Each thread goes over its 500 files 40 times. The value moves on between rounds:
                // file 0 gets -20 at i = 0 and -23 at i = 500, since 500 % 7 = 3, so every put is
                // a real change.
                for (int i = 0; i < PUTS; ++i) {
                    cache.put(id(QString("/t%1/%2").arg(t).arg(i % FILES)), Loudness{-20.0 - i % 7, -3});
                    // All threads put the same path with a growing size, so they keep replacing
                    // one another's entry while the saves run.
                    cache.put(id("/shared.mp3", i), Loudness{-20, -3});
                    (void)cache.find(id(QString("/t%1/%2").arg((t + 1) % THREADS).arg(i % FILES)));
                }
            }));
        go = true;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        int saves = 0;
        for (auto& w : workers) {
            // The 1 ms wait also sets the pace of the saves: one for each wait that ends with the
            // thread still busy.
            while (w.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
                QVERIFY(std::chrono::steady_clock::now() < deadline);
                QVERIFY(cache.save());
                (void)cache.find(id("/shared.mp3", 0));
                ++saves;
            }
        }
        // Catches the puts made after the last save in the loop.
        QVERIFY(cache.save());
        qDebug("%d saves while the threads put", saves);
        LoudnessCache again(fs_path(cache_file()));
        // 4 threads with 500 files each, and the shared path once: 2001 entries.
        QCOMPARE(again.size(), THREADS * FILES + 1);
        // File 499 was last put at i = 19999, and 19999 % 7 = 0, so the expected loudness is -20.
        QVERIFY(same(again.find(id("/t3/499")), Loudness{-20.0 - (PUTS - 1) % 7, -3}));
        // Whichever thread puts the shared path last does so with its own last i, so the size that
        // remains is 19999 in any order of threads.
        QVERIFY(same(again.find(id("/shared.mp3", PUTS - 1)), Loudness{-20, -3}));
    }
};

QTEST_GUILESS_MAIN(LoudnessCacheTest)
#include "loudness_cache_test.moc"
