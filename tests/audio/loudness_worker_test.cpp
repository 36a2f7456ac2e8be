// The loudness worker: a queued sound is measured once per version of its file and the
// figures are saved beside the configuration once the queue is through; a version it knows
// is not measured again; it ends when asked even with a long queue.
#include "audio/linux/loudness_worker.h"

#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

using namespace lumetta::audio;

namespace {

// Seconds of a 1 kHz tone at the given peak (of full scale), complete.
std::shared_ptr<const Pcm> tone(double seconds, double peak) {
    auto pcm = std::make_shared<Pcm>();
    std::vector<std::int16_t> samples;
    const auto frames = static_cast<std::int64_t>(seconds * RATE);
    samples.reserve(std::size_t(frames) * CHANNELS);
    for (std::int64_t i = 0; i < frames; ++i) {
        const auto v = static_cast<std::int16_t>(std::lround(peak * 32767 * std::sin(2 * M_PI * 1000.0 * i / RATE)));
        for (int c = 0; c < CHANNELS; ++c) samples.push_back(v);
    }
    pcm->append(samples.data(), frames);
    pcm->finish();
    return pcm;
}

}  // namespace

class LoudnessWorkerTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void measures_each_version_once_and_saves() {
        QTemporaryDir dir;
        const std::filesystem::path file = dir.filePath("loudness-cache.json").toStdString();
        auto cache = std::make_shared<LoudnessCache>(file);
        LoudnessWorker worker(cache);
        const FileIdentity loud{QStringLiteral("/s/loud.wav"), 1000, 5};
        const FileIdentity quiet{QStringLiteral("/s/quiet.wav"), 1000, 5};
        worker.add(loud, tone(2.0, 0.5));
        worker.add(quiet, tone(2.0, 0.05));
        worker.add(loud, tone(2.0, 0.5));  // queued once
        QTRY_VERIFY_WITH_TIMEOUT(worker.idle() && std::filesystem::exists(file), 20000);
        QCOMPARE(worker.measured(), 2);
        const auto a = cache->find(loud), b = cache->find(quiet);
        QVERIFY(a && b);
        // A tenth of the level is 20 dB quieter.
        QVERIFY(std::abs(a->integrated_lufs - b->integrated_lufs - 20.0) < 0.5);
        // Known now: not measured again; a changed file is.
        worker.add(loud, tone(2.0, 0.5));
        worker.add(FileIdentity{loud.path, 1001, 6}, tone(2.0, 0.25));
        QTRY_VERIFY_WITH_TIMEOUT(worker.idle() && worker.measured() == 3, 20000);
        // What was saved reads back in a later start.
        QTRY_VERIFY_WITH_TIMEOUT(LoudnessCache(file).find(FileIdentity{loud.path, 1001, 6}).has_value(), 20000);
    }

    void ends_when_asked_with_a_long_queue() {
        QTemporaryDir dir;
        auto cache = std::make_shared<LoudnessCache>(std::filesystem::path(dir.filePath("c.json").toStdString()));
        auto worker = std::make_unique<LoudnessWorker>(cache);
        const auto long_tone = tone(60.0, 0.3);
        for (int i = 0; i < 200; ++i) worker->add(FileIdentity{QStringLiteral("/s/%1.wav").arg(i), 1, 1}, long_tone);
        worker.reset();  // returns: the thread stops between blocks of its measurement
        QVERIFY(cache->size() < 200);
    }
};

QTEST_GUILESS_MAIN(LoudnessWorkerTest)
#include "loudness_worker_test.moc"
