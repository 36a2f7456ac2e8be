#pragma once
// The sound engine behind the player: plays files as handles, on this platform's devices.
// Everything is called on the event-loop thread; nothing waits for a sound to end.
#include <QString>
#include <QStringList>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace lumetta {

// One playing (or stopped but not yet released) sound; 0 is none.
using SoundHandle = std::uint64_t;

// The devices sounds go to: one by name ("" = the system default), and a second one that
// plays every sound too ("" = none), at monitor_volume percent of the sound's level.
struct SoundRoute {
    QString output;
    QString monitor;
    int monitor_volume = 100;
    bool operator==(const SoundRoute&) const = default;
};

// What this engine offers beyond playing files.
struct SoundCapabilities {
    bool choose_devices = false;  // output_devices and set_route take effect
    bool test_tone = false;
};

// How one sound plays, beyond its level.
struct PlayOptions {
    int fade_in_ms = 0;  // rises linearly from silence at every start
    int fade_out_ms =
        0;  // falls linearly to silence on every stop, and over the last fade_out_ms of a sound that ends by itself
    bool loop = false;     // repeats seamlessly (sample-exact) until stopped
    double gain_db = 0.0;  // extra gain applied with the level (loudness normalisation); the mix still clips as today
    bool operator==(const PlayOptions&) const = default;
};

// The longest fade, and the range of the extra gain, that an engine takes.
constexpr int MAX_FADE_MS = 10000;
constexpr double MIN_GAIN_DB = -24.0;
constexpr double MAX_GAIN_DB = 12.0;

// The options as an engine plays them: fades clamped to 0..MAX_FADE_MS, the gain to
// MIN_GAIN_DB..MAX_GAIN_DB (no number at all counts as 0 dB).
PlayOptions bounded(const PlayOptions& options);

struct PlayResult {
    // Which step failed: the file could not be opened, or it opened but would not start
    // (it is released again either way).
    enum class Failure { NONE, OPEN, START };
    SoundHandle handle = 0;
    Failure failure = Failure::NONE;
    QString error;  // the engine's own description when it failed
};

class SoundEngine {
public:
    virtual ~SoundEngine() = default;

    virtual SoundCapabilities capabilities() const = 0;

    // Opens the file and starts it from its beginning at a level of 0..1000, shaped by the
    // options (bounded first); returns at once. An engine may play without fades and loop.
    virtual PlayResult play(const QString& path, int level, const PlayOptions& options = {}) = 0;
    // The sound's length in milliseconds as known now: exact once decoded, else an estimate
    // with a margin; nothing when it cannot be told, and nothing for a sound that loops.
    virtual std::optional<long long> length_ms(SoundHandle sound) = 0;
    // Takes effect on a playing sound too.
    virtual void set_volume(SoundHandle sound, int level) = 0;
    // Stops the sound, fading it out over its own fade_out_ms (at once when 0), and lets its
    // handle go; an unknown handle does nothing.
    virtual void stop(SoundHandle sound) = 0;
    // Stops every sound as stop does, each with its own fade-out.
    virtual void stop_all() = 0;

    // Told on the event-loop thread when a sound that started fails later (while the rest
    // of its file is decoded): its handle and the engine's error text.
    using FailureListener = std::function<void(SoundHandle sound, const QString& error)>;
    virtual void set_failure_listener(FailureListener listener) { (void)listener; }

    // Where sounds go from the next play on; the engine keeps the choice and tries it again
    // at later plays while a chosen device is missing.
    virtual void set_route(const SoundRoute& route) { (void)route; }
    // The output devices the system offers now, by the names a route takes.
    virtual QStringList output_devices() { return {}; }
    // Plays a short tone on the route's devices; the reason when it cannot.
    virtual std::optional<QString> play_test_tone() { return QStringLiteral("此平台使用系統預設音效裝置"); }
    // Told on the event-loop thread what to show in yellow: a chosen device is missing and
    // what is done instead.
    using NoticeListener = std::function<void(const QString& message)>;
    virtual void set_notice_listener(NoticeListener listener) { (void)listener; }

    // Plays every sound from the next play on at the target integrated loudness (LUFS)
    // times its level, where the file's loudness is known; off: at the file's own level.
    virtual void set_loudness(bool normalize, int target_lufs) {
        (void)normalize;
        (void)target_lufs;
    }
    // Where the measured loudness of files is kept (loudness-cache.json beside the
    // configuration); files are measured once they are decoded, from the first call on.
    virtual void set_loudness_cache(const std::filesystem::path& file) { (void)file; }

    // Prepares these files, in this order, ahead of their first play, behind any play; the
    // list replaces the one given before. Returns at once.
    virtual void warm(const QStringList& paths) { (void)paths; }
    // Files of the warm list still to be prepared.
    virtual int warming() const { return 0; }
    // Bytes of decoded sound kept for later plays.
    virtual long long memory_in_use() const { return 0; }
};

// What decoded sound the engine keeps, at most (least recently played goes first).
constexpr long long DEFAULT_SOUND_MEMORY_BYTES = 1LL << 30;

// This platform's engine, or nullptr where it has none.
std::unique_ptr<SoundEngine> make_sound_engine(long long sound_memory_bytes = DEFAULT_SOUND_MEMORY_BYTES);

// A length in milliseconds from a reply that should hold a whole decimal number (surrounding
// blanks allowed); nothing otherwise. Counts too long for 64 bits come out as the largest.
std::optional<long long> length_from_reply(const QString& reply);

}  // namespace lumetta
