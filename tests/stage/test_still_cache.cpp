// The stage's kept still pictures: found by path, size and change time, sharp enough for the
// stage, the least recently shown going first past the budget.
#include <QtTest>

#include "stage/still_cache.h"

using namespace lumetta::stage;

namespace {

QImage frame(int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::red);
    return image;
}

StillKey key(const char* path, qint64 modified = 1) { return {QString::fromLatin1(path), 1000, modified}; }

}  // namespace

class StillCacheTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void found_only_for_the_same_file_version() {
        StillCache cache;
        cache.put(key("a.png"), {frame(10, 10), QSize(10, 10), 1, {}, {}});
        QVERIFY(cache.find(key("a.png"), QSize(1920, 1080)));
        QVERIFY(!cache.find(key("a.png", 2), QSize(1920, 1080)));  // changed since
        QVERIFY(!cache.find({QStringLiteral("a.png"), 999, 1}, QSize(1920, 1080)));
        QVERIFY(!cache.find(key("b.png"), QSize(1920, 1080)));
        // A new version takes the old one's place.
        cache.put(key("a.png", 2), {frame(20, 10), QSize(20, 10), 1, {}, {}});
        QCOMPARE(cache.count(), std::size_t(1));
        QCOMPARE(cache.find(key("a.png", 2), QSize(1, 1))->frame.size(), QSize(20, 10));
        QCOMPARE(cache.bytes(), qint64(20 * 10 * 4));
    }

    void a_reduced_read_serves_only_stages_it_covers() {
        StillCache cache;
        cache.put(key("p.jpg"), {frame(2000, 1500), QSize(4000, 3000), 2, {}, {}});
        QVERIFY(cache.find(key("p.jpg"), QSize(1920, 1080)));
        QVERIFY(cache.find(key("p.jpg"), QSize(960, 540)));
        QVERIFY(!cache.find(key("p.jpg"), QSize(3840, 2160)));
    }

    void least_recently_shown_goes_first() {
        const qint64 one = 100 * 100 * 4;
        StillCache cache(3 * one);
        cache.put(key("1"), {frame(100, 100), QSize(100, 100), 1, {}, {}});
        cache.put(key("2"), {frame(100, 100), QSize(100, 100), 1, {}, {}});
        QVERIFY(cache.find(key("1"), QSize(1, 1)));  // now the most recent
        cache.put(key("3"), {frame(100, 100), QSize(100, 100), 1, {}, {}});
        cache.put_fitted(key("3"), QSize(50, 50), frame(50, 50));
        QVERIFY(cache.bytes() <= 3 * one);
        QVERIFY(!cache.find(key("2"), QSize(1, 1)));
        QVERIFY(cache.find(key("1"), QSize(1, 1)));
        const auto three = cache.find(key("3"), QSize(1, 1));
        QVERIFY(three);
        QCOMPARE(three->fitted_for, QSize(50, 50));
        // A picture over half the budget is not kept at all.
        cache.put(key("huge"), {frame(200, 200), QSize(200, 200), 1, {}, {}});
        QVERIFY(!cache.find(key("huge"), QSize(1, 1)));
        QVERIFY(cache.find(key("1"), QSize(1, 1)));
    }
};

QTEST_MAIN(StillCacheTest)
#include "test_still_cache.moc"
