#pragma once
// A sound engine made on first need: the program starts without the media libraries, which
// load ahead on a worker once the event loop runs; the real engine is made on the event loop
// once they are in, or earlier the first time a sound plays or a question needs it.
// Until then it keeps what it was told (listeners, route, loudness, the warm list) and
// hands it on.
#include "audio/sound_engine.h"

#include <QObject>

#include <memory>
#include <mutex>

namespace lumetta {

class LazySoundEngine final : public SoundEngine {
public:
    // make gives the real engine (nullptr when it cannot: reason() says why); preload starts
    // the slow part of make on a worker and calls back, from any thread, once done.
    using Make = std::function<std::unique_ptr<SoundEngine>(QString* reason)>;
    using Preload = std::function<void(std::function<void()> done)>;
    // How long after it is made the load ahead begins: after the first picture of the window.
    static constexpr int LOAD_AHEAD_DELAY_MS = 200;
    LazySoundEngine(Make make, Preload preload);
    ~LazySoundEngine() override;

    // Made already (or tried and failed).
    bool made() const { return _tried; }

    SoundCapabilities capabilities() const override;
    PlayResult play(const QString& path, int level, const PlayOptions& options = {}) override;
    std::optional<long long> length_ms(SoundHandle sound) override;
    void set_volume(SoundHandle sound, int level) override;
    void stop(SoundHandle sound) override;
    void stop_all() override;
    void set_failure_listener(FailureListener listener) override;
    void set_route(const SoundRoute& route) override;
    QStringList output_devices() override;
    std::optional<QString> play_test_tone() override;
    void set_notice_listener(NoticeListener listener) override;
    void set_loudness(bool normalize, int target_lufs) override;
    void set_loudness_cache(const std::filesystem::path& file) override;
    void warm(const QStringList& paths) override;
    int warming() const override;
    long long memory_in_use() const override;

private:
    // The real engine, made now if it has not been; nullptr when it could not be.
    SoundEngine* engine() const;
    // Starts the load ahead once; the engine is made on the event loop when it is in.
    void _load_ahead();

    Make _make;
    Preload _preload;
    mutable std::unique_ptr<SoundEngine> _engine;
    mutable bool _tried = false;
    mutable QString _reason;
    // Kept until the engine is made.
    FailureListener _failure;
    NoticeListener _notice;
    std::optional<SoundRoute> _route;
    std::optional<std::pair<bool, int>> _loudness;
    std::optional<std::filesystem::path> _loudness_cache;
    QStringList _warm;
    bool _preloading = false;
    // On the event loop's thread: where a finished preload comes back to. The worker posts
    // to it under the lock, and it goes only after alive is cleared under the same lock.
    struct Home {
        std::mutex mutex;
        bool alive = true;
    };
    std::shared_ptr<Home> _alive;
    std::unique_ptr<QObject> _home;
};

}  // namespace lumetta
