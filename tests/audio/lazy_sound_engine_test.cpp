// The engine made on first need: nothing is made before it is needed, what it was told
// before reaches the engine once made, a load ahead makes it on the event loop, and a module
// that cannot load gives its reason where a sound would have played.
#include "audio/lazy_sound_engine.h"

#include <QtTest>

#include <thread>

using namespace lumetta;

namespace {

// The test and the engine share this through a shared_ptr, so it can be read while the lazy engine
// owns the logging one, and after either is gone.
struct Log {
    QStringList heard;
    int made = 0;
};

class LoggingEngine final : public SoundEngine {
public:
    explicit LoggingEngine(std::shared_ptr<Log> log) : _log(std::move(log)) {}
    // The first value is what the tests read back as choose_devices; true here tells a made engine
    // from one that could not load, which answers false.
    SoundCapabilities capabilities() const override { return {true, false}; }
    PlayResult play(const QString& path, int level, const PlayOptions&) override {
        _log->heard << "play " + path + " " + QString::number(level);
        // A fixed handle: when play() on the lazy engine gives 7, the result came from this
        // engine.
        return {7, PlayResult::Failure::NONE, {}};
    }
    std::optional<long long> length_ms(SoundHandle) override { return 1000; }
    void set_volume(SoundHandle sound, int level) override {
        _log->heard << QStringLiteral("volume %1 %2").arg(QString::number(sound), QString::number(level));
    }
    void stop(SoundHandle sound) override { _log->heard << "stop " + QString::number(sound); }
    void stop_all() override { _log->heard << "stop all"; }
    // Notes only whether a listener came, and drops it; no test here has it called.
    void set_failure_listener(FailureListener listener) override {
        _log->heard << QString("failure listener %1").arg(listener ? "set" : "cleared");
    }
    void set_notice_listener(NoticeListener listener) override {
        _log->heard << QString("notice listener %1").arg(listener ? "set" : "cleared");
    }
    void set_route(const SoundRoute& route) override { _log->heard << "route " + route.output; }
    void set_loudness(bool normalize, int target) override {
        _log->heard << QStringLiteral("loudness %1 %2").arg(normalize ? "on" : "off", QString::number(target));
    }
    void set_loudness_cache(const std::filesystem::path& file) override {
        // Only the file name is logged, so "/tmp/x/loudness-cache.json" shows as "cache
        // loudness-cache.json".
        _log->heard << "cache " + QString::fromStdString(file.filename().string());
    }
    void warm(const QStringList& paths) override { _log->heard << "warm " + paths.join(','); }

private:
    std::shared_ptr<Log> _log;
};

// The factory holds its own share of the log and counts each call, so made > 1 would show an
// engine made twice. It leaves the reason alone, since it does not fail.
LazySoundEngine::Make maker(std::shared_ptr<Log> log) {
    return [log](QString*) -> std::unique_ptr<SoundEngine> {
        ++log->made;
        return std::make_unique<LoggingEngine>(log);
    };
}

// A load ahead that finishes when the test says, on a thread of its own as the real one does.
struct ManualPreload {
    std::vector<std::function<void()>> pending;
    int asked = 0;
    LazySoundEngine::Preload preload() {
        // The returned function keeps a pointer to this object, so a ManualPreload is declared
        // before the lazy engine that uses it and outlives it.
        return [this](std::function<void()> done) {
            ++asked;
            pending.push_back(std::move(done));
        };
    }
    void finish_on_a_worker() {
        // Joining at once means the callback has returned before the test goes on, so what is
        // checked next does not depend on thread timing.
        for (auto& done : pending) std::thread(done).join();
        pending.clear();
    }
};

}  // namespace

class LazySoundEngineTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void told_before_reaches_the_engine_in_order() {
        auto log = std::make_shared<Log>();
        ManualPreload loads;
        LazySoundEngine lazy(maker(log), loads.preload());
        lazy.set_failure_listener([](SoundHandle, const QString&) {});
        lazy.set_notice_listener([](const QString&) {});
        lazy.set_route({"耳機", "", 100});
        lazy.set_route({"喇叭", "", 100});  // the last one counts
        lazy.set_loudness_cache("/tmp/x/loudness-cache.json");
        lazy.set_loudness(true, -18);
        // Nothing playing yet: nothing to stop, and nothing made for it.
        lazy.stop(3);
        lazy.stop_all();
        lazy.set_volume(3, 50);
        QCOMPARE(lazy.length_ms(3), std::nullopt);
        QCOMPARE(lazy.memory_in_use(), 0);
        QCOMPARE(log->made, 0);
        QCOMPARE(loads.asked, 0);  // not before the event loop runs

        // A sound cannot wait for the load ahead: play() makes the engine itself, with the preload
        // still not asked for.
        const PlayResult played = lazy.play("a.wav", 800);
        QCOMPARE(played.handle, SoundHandle(7));
        QCOMPARE(log->made, 1);
        // Six entries: one route though two were set, and no trace of the stop, stop_all and
        // volume calls made before there was an engine.
        QCOMPARE(log->heard, (QStringList{"failure listener set", "notice listener set", "route 喇叭",
                                          "cache loudness-cache.json", "loudness on -18", "play a.wav 800"}));
        // From then on, straight through; made once.
        lazy.stop(7);
        lazy.set_loudness(false, -16);
        QVERIFY(lazy.capabilities().choose_devices);
        QCOMPARE(log->made, 1);
        // Skips the six entries checked above. capabilities() logs nothing, so only the two later
        // calls remain.
        QCOMPARE(log->heard.mid(6), (QStringList{"stop 7", "loudness off -16"}));
    }

    void loads_ahead_once_the_event_loop_runs_and_makes_it_there() {
        auto log = std::make_shared<Log>();
        ManualPreload loads;
        LazySoundEngine lazy(maker(log), loads.preload());
        lazy.warm({"a.wav", "b.wav"});
        lazy.warm({"c.wav"});  // replaces the list
        QCOMPARE(loads.asked, 0);
        // QTRY_COMPARE runs the event loop while it waits, which is what lets the load be asked
        // for.
        QTRY_COMPARE(loads.asked, 1);
        // One path is waiting, c.wav: the second list took the place of the first, it was not
        // added to it.
        QCOMPARE(lazy.warming(), 1);
        QCOMPARE(log->made, 0);
        loads.finish_on_a_worker();
        // The callback has run to its end on the worker by now, yet the engine waits for the test
        // thread's event loop, which the next line runs.
        QCOMPARE(log->made, 0);  // not on the worker
        QTRY_COMPARE(log->made, 1);
        QVERIFY(lazy.made());
        QCOMPARE(log->heard, QStringList{"warm c.wav"});
        lazy.warm({"d.wav"});
        QCOMPARE(log->heard.last(), QString("warm d.wav"));
        // With the engine made, warm() goes straight to it and asks for no second load.
        QCOMPARE(loads.asked, 1);
    }

    void a_load_that_ends_after_the_engine_is_gone() {
        auto log = std::make_shared<Log>();
        ManualPreload loads;
        {
            LazySoundEngine lazy(maker(log), loads.preload());
            lazy.warm({"a.wav"});
            QTRY_COMPARE(loads.asked, 1);
        }
        // The lazy engine is destroyed but its callback is still in pending. Calling it must
        // neither touch the dead object nor make an engine; processEvents() then delivers anything
        // it may have posted.
        loads.finish_on_a_worker();
        QCoreApplication::processEvents();
        QCOMPARE(log->made, 0);
    }

    void a_module_that_cannot_load_says_why() {
        int tried = 0;
        // This factory fails the way a missing module does, with a reason and a null engine. The
        // preload beside it calls back at once, on the caller's thread.
        LazySoundEngine lazy(
            [&tried](QString* reason) -> std::unique_ptr<SoundEngine> {
                ++tried;
                *reason = "無法載入音效模組：找不到 lumetta-media.so";
                return nullptr;
            },
            [](std::function<void()> done) { done(); });
        const PlayResult first = lazy.play("a.wav", 500);
        QCOMPARE(first.failure, PlayResult::Failure::OPEN);
        QCOMPARE(first.error, QString("無法載入音效模組：找不到 lumetta-media.so"));
        // The test tone has no PlayResult to carry a failure, so the same reason comes back as its
        // optional text.
        QCOMPARE(lazy.play_test_tone(), std::optional<QString>(first.error));
        QCOMPARE(lazy.output_devices(), QStringList{});
        QCOMPARE(lazy.capabilities().choose_devices, false);
        lazy.warm({"a.wav"});
        // Play, test tone, device list, capabilities and warm all came after the failure or caused
        // it, and the factory still ran once: the failure is remembered.
        QCOMPARE(tried, 1);  // tried once, not at every call
    }
};

QTEST_MAIN(LazySoundEngineTest)
#include "lazy_sound_engine_test.moc"
