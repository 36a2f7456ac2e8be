#pragma once
// The sound engine on Linux: FFmpeg decodes a file to 48 kHz stereo PCM, kept per file
// within a memory budget; our mixer plays every sound on its own voice of an SDL device.
// All SDL calls but the mixer's callback happen on the event-loop thread.
//
// Playing a file decodes its first sound there, so a file that holds none is refused at
// once; the rest is decoded on the cache's worker thread while it already plays. A file
// that fails later is stopped and reported.
#include "audio/linux/device_router.h"
#include "audio/linux/loudness_worker.h"
#include "audio/linux/sound_cache.h"
#include "audio/sound_engine.h"

#include <map>
#include <memory>
#include <optional>

namespace lumetta::audio {

// The options (bounded) as the mixer plays them: fades in frames, the gain as a factor.
VoiceShape shape_of(const PlayOptions& options);

class SdlSoundEngine final : public SoundEngine {
public:
    explicit SdlSoundEngine(std::int64_t budget_bytes);
    ~SdlSoundEngine() override;

    SoundCapabilities capabilities() const override { return {true, true}; }
    PlayResult play(const QString& path, int level, const PlayOptions& options = {}) override;
    std::optional<long long> length_ms(SoundHandle sound) override;
    void set_volume(SoundHandle sound, int level) override;
    void stop(SoundHandle sound) override;
    void stop_all() override;
    void set_failure_listener(FailureListener listener) override { _on_failure = std::move(listener); }

    void set_route(const SoundRoute& route) override { _router.set_route(route); }
    QStringList output_devices() override { return _router.output_devices(); }
    std::optional<QString> play_test_tone() override { return _router.play_test_tone(); }
    void set_notice_listener(NoticeListener listener) override { _router.set_notice_listener(std::move(listener)); }

    void set_loudness(bool normalize, int target_lufs) override {
        _normalize = normalize;
        _target_lufs = target_lufs;
    }
    void set_loudness_cache(const std::filesystem::path& file) override;
    // The worker measuring decoded files, once a cache file is set (for checks).
    const LoudnessWorker* loudness() const { return _loudness.get(); }

    void warm(const QStringList& paths) override { _cache.warm(paths); }
    int warming() const override { return _cache.warming(); }
    long long memory_in_use() const override { return _cache.memory_in_use(); }

    // The mixer steps at which the sound's voices were taken in and first sounded, on the
    // output and on the monitor; for checking that both devices start it together.
    struct Steps {
        std::optional<VoiceSteps> out;
        std::optional<VoiceSteps> monitor;
    };
    Steps steps(SoundHandle sound) const;
    // The output device thread's priority, once it has run.
    std::optional<platform::RaisedPriority> output_thread_priority() const { return _router.output_thread_priority(); }

private:
    struct Instance {
        std::shared_ptr<const Pcm> pcm;        // may still be growing while job is set
        std::shared_ptr<const DecodeJob> job;  // the decode it depends on, if any
        std::optional<QString> failure;        // why its file could not be decoded in full
        qint64 estimated_ms = 0;
        VoiceShape shape;
        bool started = false;  // played and not stopped since
        RoutedVoices voices;
    };
    void decoded(const DecodeJob* job, const std::optional<QString>& failure);
    // The gain that brings this file to the target, when normalising and its loudness is known.
    double normalising_gain_db(const QString& path) const;

    DeviceRouter _router;
    SoundCache _cache;
    std::map<SoundHandle, Instance> _instances;
    SoundHandle _last_handle = 0;
    FailureListener _on_failure;
    bool _normalize = false;
    int _target_lufs = -16;
    std::unique_ptr<LoudnessWorker> _loudness;  // before the cache: its listener feeds it
};

// The engine itself, made in this process (the program reaches it through the media
// module; make_sound_engine gives the lazy one).
std::unique_ptr<SoundEngine> make_sdl_sound_engine(long long sound_memory_bytes = DEFAULT_SOUND_MEMORY_BYTES);

}  // namespace lumetta::audio
