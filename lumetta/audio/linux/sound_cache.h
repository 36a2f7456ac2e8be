#pragma once
// Decoded sound kept per file within a memory budget, and the one worker thread that
// decodes: the rest of a pressed file while it already plays, and the files given to
// warm() one at a time behind any press, so that their first press comes from memory.
// Event-loop thread only, but for the worker itself.
#include "audio/linux/sound_decoder.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <tuple>
#include <variant>

namespace lumetta::audio {

// What identifies one version of a file: a changed or replaced file is decoded again.
struct FileKey {
    QByteArray path;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t mtime_ns = 0;
    auto tie() const { return std::tie(path, device, inode, size, mtime_ns); }
    bool operator<(const FileKey& o) const { return tie() < o.tie(); }
};

// Stats the file; the reason when it is no regular file.
std::optional<QString> key_of(const QByteArray& path, FileKey& key);

struct DecodeJob;
struct DecodeQueues;

class SoundCache : public QObject {
public:
    explicit SoundCache(std::int64_t budget_bytes);
    ~SoundCache() override;

    // A file opened for playing: its sound, complete or still growing.
    struct Opened {
        std::shared_ptr<const Pcm> pcm;
        // The decode it still depends on, if any: told to the done listener when it ends.
        std::shared_ptr<const DecodeJob> job;
        qint64 estimated_ms = 0;  // from the container, while decoding
    };
    enum class Refusal { FILE, DECODE };
    struct Refused {
        Refusal why;
        QString error;
    };
    // The file's sound from memory, from a decode under way, or begun here: the header and
    // the first sound are decoded at once, so a file with nothing to play is refused now.
    std::variant<Opened, Refused> open(const QString& path);

    // Told on the event loop when a decode that a play depends on has ended: the job, and
    // why it failed before the end of the file, if it did.
    using DoneListener = std::function<void(const DecodeJob* job, const std::optional<QString>& failure)>;
    void set_done_listener(DoneListener listener) { _on_done = std::move(listener); }
    // Told on the event loop with every file decoded in full, pressed or warmed.
    using DecodedListener = std::function<void(const FileKey& key, const std::shared_ptr<const Pcm>& pcm)>;
    void set_decoded_listener(DecodedListener listener) { _on_decoded = std::move(listener); }

    void warm(const QStringList& paths);
    int warming() const;
    std::int64_t memory_in_use() const { return _bytes; }
    std::int64_t budget() const { return _budget; }

private:
    struct Entry {
        std::shared_ptr<const Pcm> pcm;
        std::uint64_t last_use = 0;
    };
    bool full() const { return _bytes >= _budget; }
    std::shared_ptr<DecodeJob> take_pending(const FileKey& key);
    void forget_pending(const std::shared_ptr<DecodeJob>& job);
    void decoded(const std::shared_ptr<DecodeJob>& job);
    void stop_warming();
    void remember_failure(const FileKey& key, const QString& reason);
    std::shared_ptr<const Pcm> lookup(const FileKey& key);
    bool store(const FileKey& key, std::shared_ptr<const Pcm> pcm, bool evict);

    const std::int64_t _budget;
    std::shared_ptr<DecodeQueues> _queues;
    std::thread _thread;
    std::future<void> _ended;
    std::map<FileKey, std::shared_ptr<DecodeJob>> _pending;
    std::map<FileKey, Entry> _kept;
    std::map<FileKey, QString> _failed;
    std::int64_t _bytes = 0;
    std::uint64_t _use_counter = 0;
    DoneListener _on_done;
    DecodedListener _on_decoded;
};

}  // namespace lumetta::audio
