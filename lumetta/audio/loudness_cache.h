#pragma once
// Loudness measured once per version of a file and kept across runs in a small JSON file
// beside the configuration, so that a sound is measured again only when its file changes.
// The file is only a cache: one that cannot be read (missing, damaged, too big, of another
// shape) gives an empty cache, which the next save replaces with a good one.
#include "audio/loudness_gain.h"

#include <QHash>
#include <QString>
#include <QtGlobal>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>

namespace lumetta::audio {

// One version of a file: its absolute path, size and modification time.
struct FileIdentity {
    QString path;
    qint64 size = 0;
    qint64 mtime_ms = 0;
};

// The file as it is now; nothing when it cannot be read or is no regular file.
std::optional<FileIdentity> file_identity(const QString& path);

class LoudnessCache {
public:
    // Bounds on what is read: a larger file is not read at all, and of more entries the most
    // recently used are kept. Saving keeps within the same bounds.
    static constexpr qint64 MAX_FILE_BYTES = 4 << 20;
    static constexpr int MAX_ENTRIES = 4096;
    static constexpr int MAX_PATH_BYTES = 4096;
    static constexpr int MAX_DEPTH = 8;

    // Reads the file (written as loudness-cache.json beside the configuration).
    explicit LoudnessCache(std::filesystem::path file);
    LoudnessCache(const LoudnessCache&) = delete;
    LoudnessCache& operator=(const LoudnessCache&) = delete;

    // Any thread. The loudness of exactly this version of the file, if known; a path is
    // made absolute first.
    std::optional<Loudness> find(const FileIdentity& file) const;
    // Any thread. Remembers the loudness of this version of the file, replacing what was
    // known of any other version of it; the least recently used entry goes when full.
    // Values that are not finite numbers are not kept.
    void put(const FileIdentity& file, const Loudness& loudness);

    // Writes the file atomically when something was put since the last save: one write for
    // any number of changes. True when the file holds what the cache holds. Meant for the
    // event loop; calls from several threads take turns.
    bool save();
    bool dirty() const;
    int size() const;
    const std::filesystem::path& file() const { return _file; }

private:
    struct Entry {
        qint64 size = 0;
        qint64 mtime_ms = 0;
        Loudness loudness;
        // A lookup is a use: what is kept when the cache is full.
        mutable std::uint64_t last_use = 0;
    };
    void load();
    void keep(const QString& path, const Entry& entry);
    std::string text() const;

    const std::filesystem::path _file;
    mutable std::mutex _mutex;
    std::mutex _saving;
    QHash<QString, Entry> _entries;
    mutable std::uint64_t _use_counter = 0;
    std::uint64_t _changes = 0;        // puts that changed something, ever
    std::uint64_t _saved_changes = 0;  // of those, how many the file holds
};

}  // namespace lumetta::audio
