// The media module as the program loads it: found from the build, its entries by name, one
// load however many threads ask at once, and a load ahead that tells when it is in.
#include "platform/media_module.h"

#include <QtTest>

#include <atomic>
#include <thread>
#include <vector>

using namespace lumetta;

class TestMediaModule : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void loads_once_for_every_thread() {
        QVERIFY(!platform::media_module_loaded());
        QVERIFY(platform::finish_media_module_load(std::chrono::milliseconds(0)));  // none under way
        std::atomic<int> told{0};
        platform::preload_media_module([&told] { ++told; });
        std::vector<void*> found(6, nullptr);
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < found.size(); ++i)
            threads.emplace_back([&found, i] { found[i] = platform::media_entry("lumetta_media_reduce_image"); });
        for (auto& t : threads) t.join();
        QVERIFY2(found[0], qPrintable(platform::media_module_error()));
        for (void* f : found) QCOMPARE(f, found[0]);
        QVERIFY(platform::media_module_loaded());
        QCOMPARE(platform::media_module_error(), QString());
        // What the program does before it ends: the worker is through, its caller told.
        QVERIFY(platform::finish_media_module_load(std::chrono::seconds(20)));
        QCOMPARE(told.load(), 1);
        // Once in, a later load ahead is told at once.
        platform::preload_media_module([&told] { ++told; });
        QCOMPARE(told.load(), 2);
    }

    void entries_by_name() {
        QVERIFY(platform::media_entry("lumetta_media_image_ready"));
        QVERIFY(platform::media_entry("lumetta_media_make_sound_engine"));
        QCOMPARE(platform::media_entry("lumetta_media_no_such_entry"), nullptr);
        QCOMPARE(platform::media_entry(""), nullptr);
        using Ready = bool (*)();
        QVERIFY(reinterpret_cast<Ready>(platform::media_entry("lumetta_media_image_ready"))());
    }

    void reduces_hostile_sizes_without_harm_data() {
        QTest::addColumn<QSize>("source");
        QTest::addColumn<QSize>("target");
        QTest::addColumn<bool>("done");
        QTest::newRow("a quarter") << QSize(400, 300) << QSize(100, 75) << true;
        // libvips refuses so deep a reduction: a clean failure, as the stage takes it.
        QTest::newRow("one pixel") << QSize(400, 300) << QSize(1, 1) << false;
        QTest::newRow("odd rounding") << QSize(1001, 333) << QSize(97, 31) << true;
        QTest::newRow("empty target") << QSize(400, 300) << QSize(0, 10) << false;
        QTest::newRow("null source") << QSize(0, 0) << QSize(10, 10) << false;
    }
    void reduces_hostile_sizes_without_harm() {
        QFETCH(QSize, source);
        QFETCH(QSize, target);
        QFETCH(bool, done);
        using Reduce = bool (*)(const QImage*, QSize, QImage*);
        auto reduce = reinterpret_cast<Reduce>(platform::media_entry("lumetta_media_reduce_image"));
        QVERIFY(reduce);
        QImage src;
        if (!source.isEmpty()) {
            src = QImage(source, QImage::Format_ARGB32_Premultiplied);
            src.fill(QColor(200, 40, 40));
        }
        QImage out;
        QCOMPARE(reduce(&src, target, &out), done);
        if (done) {
            QCOMPARE(out.size(), target);
            QCOMPARE(out.pixelColor(target.width() / 2, target.height() / 2).red(), 200);
        }
    }
};

QTEST_GUILESS_MAIN(TestMediaModule)
#include "test_media_module.moc"
