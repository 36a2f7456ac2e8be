/*
 * Keeps measured loudness in a hash keyed by absolute path and mirrors it to a JSON file. The
 * constructor loads that file once; from then on find and put work in memory under _mutex, and
 * save writes a snapshot back. Two counters tie this together: _use_counter stamps entries so that
 * the least recently used can be evicted, and _changes against _saved_changes tells whether a
 * write is due. The order of entries in the file carries their recency from one run to the next,
 * so text and load must agree on it.
 */
#include "audio/loudness_cache.h"

#include "platform/atomic_file.h"
#include "platform/native_text.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

namespace lumetta::audio {

namespace {

constexpr int FORMAT_VERSION = 1;
using RValue = rapidjson::Value;

// Makes different spellings of a path share one key: "/a/x/../b.wav" and "/a/b.wav" both give
// "/a/b.wav". Symbolic links are not resolved.
QString absolute(const QString& path) { return QDir::cleanPath(QFileInfo(path).absoluteFilePath()); }

bool finite(const Loudness& l) { return std::isfinite(l.integrated_lufs) && std::isfinite(l.true_peak_dbtp); }

// The file's bytes when it can be read and is no larger than the bound.
std::optional<std::string> read_bounded(const std::filesystem::path& path, bool& exists) {
    // Lets the caller tell a file that is absent, which is a normal first run, from one that is
    // there but unusable.
    exists = false;
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(platform::open_for_reading(path), &std::fclose);
    if (!file) {
        std::error_code ec;
        // An error while checking counts as existing, so a file that cannot be examined is still
        // marked for replacement.
        exists = std::filesystem::exists(path, ec) || ec;
        return std::nullopt;
    }
    exists = true;
    std::string bytes;
    char chunk[1 << 16];
    for (;;) {
        const std::size_t got = std::fread(chunk, 1, sizeof chunk, file.get());
        bytes.append(chunk, got);
        // Checked after each chunk, so memory use passes the bound by one chunk at most. A file of
        // exactly MAX_FILE_BYTES is accepted.
        if (bytes.size() > static_cast<std::size_t>(LoudnessCache::MAX_FILE_BYTES)) return std::nullopt;
        if (got < sizeof chunk) break;
    }
    // A short read ends the loop both at the end of the file and on an error; only here are the
    // two told apart, so that a partial read is not taken for the whole.
    if (std::ferror(file.get())) return std::nullopt;
    return bytes;
}

// Whether arrays and objects nest deeper than the bound, found without recursion.
bool too_deep(const RValue& top) {
    // The top value counts as depth 1, so the expected shape (object, array of entries, entry
    // object) reaches 3.
    std::vector<std::pair<const RValue*, int>> pending{{&top, 1}};
    while (!pending.empty()) {
        const auto [v, depth] = pending.back();
        pending.pop_back();
        if (!v->IsArray() && !v->IsObject()) continue;
        if (depth > LoudnessCache::MAX_DEPTH) return true;
        if (v->IsArray())
            for (const auto& e : v->GetArray()) pending.emplace_back(&e, depth + 1);
        else
            for (const auto& m : v->GetObject()) pending.emplace_back(&m.value, depth + 1);
    }
    return false;
}

// The value must already be known to be an object, since FindMember requires one; load checks this
// before it calls.
const RValue* member(const RValue& object, const char* key) {
    auto it = object.FindMember(key);
    return it == object.MemberEnd() ? nullptr : &it->value;
}

std::optional<qint64> int_member(const RValue& object, const char* key) {
    const RValue* v = member(object, key);
    // Numbers written with a fraction, such as 1.0, are refused here, as are integers beyond 64
    // bits.
    if (!v || !v->IsInt64()) return std::nullopt;
    return v->GetInt64();
}

std::optional<double> number_member(const RValue& object, const char* key) {
    const RValue* v = member(object, key);
    if (!v || !v->IsNumber()) return std::nullopt;
    const double d = v->GetDouble();
    if (!std::isfinite(d)) return std::nullopt;
    return d;
}

}  // namespace

std::optional<FileIdentity> file_identity(const QString& path) {
    if (path.isEmpty()) return std::nullopt;
    const QFileInfo info(path);
    // A directory exists too, so it has to be ruled out separately.
    if (!info.exists() || !info.isFile()) return std::nullopt;
    return FileIdentity{absolute(path), info.size(), info.lastModified().toMSecsSinceEpoch()};
}

// Loading takes no lock: no other thread can hold the object before its constructor returns.
LoudnessCache::LoudnessCache(std::filesystem::path file) : _file(std::move(file)) { load(); }

void LoudnessCache::load() {
    bool exists = false;
    const std::optional<std::string> bytes = read_bounded(_file, exists);
    // A file that is there but cannot be used is replaced at the next save, changes or not.
    const auto unusable = [this] { _changes = 1; };
    if (!bytes) {
        if (exists) unusable();
        return;
    }
    // Full precision lets a double come back exactly as it was written; otherwise keep could see
    // the same measurement as a change. Invalid UTF-8 is a parse error.
    rapidjson::Document top;
    // The iterative parser keeps its own stack: no nesting can overflow ours.
    top.Parse<rapidjson::kParseFullPrecisionFlag | rapidjson::kParseIterativeFlag |
              rapidjson::kParseValidateEncodingFlag>(bytes->data(), bytes->size());
    if (top.HasParseError() || too_deep(top) || !top.IsObject()) return unusable();
    // A missing or non-integer version gives an empty optional, which compares unequal to the
    // number and is refused as well.
    if (int_member(top, "version") != FORMAT_VERSION) return unusable();
    const RValue* entries = member(top, "entries");
    if (!entries || !entries->IsArray()) return unusable();

    // Oldest first in the file: reading from the end keeps the newest of each path and the
    // most recently used when there are too many.
    bool dropped = false;
    const auto count = entries->Size();
    for (auto i = count; i-- > 0;) {
        const RValue& e = (*entries)[i];
        // Tested before the next entry is looked at, so a file with exactly MAX_ENTRIES good
        // entries drops nothing.
        if (static_cast<int>(_entries.size()) >= MAX_ENTRIES) {
            dropped = true;
            break;
        }
        // Anything that is not an object leaves all five fields empty, and the single test below
        // then skips it.
        const RValue* path = e.IsObject() ? member(e, "path") : nullptr;
        const auto size = e.IsObject() ? int_member(e, "size") : std::nullopt;
        const auto mtime = e.IsObject() ? int_member(e, "mtime_ms") : std::nullopt;
        const auto lufs = e.IsObject() ? number_member(e, "integrated_lufs") : std::nullopt;
        const auto peak = e.IsObject() ? number_member(e, "true_peak_dbtp") : std::nullopt;
        if (!path || !path->IsString() || path->GetStringLength() == 0 || path->GetStringLength() > MAX_PATH_BYTES ||
            !size || *size < 0 || !mtime || !lufs || !peak) {
            dropped = true;
            continue;
        }
        const QString name = QString::fromUtf8(path->GetString(), static_cast<qsizetype>(path->GetStringLength()));
        if (_entries.contains(name)) {
            dropped = true;  // an older version of a file listed again later
            continue;
        }
        // The position becomes the recency stamp: three entries read from the end get 3, 2 and 1,
        // and with the counter set to 3 the next use gets 4, newer than all of them.
        _entries.insert(name, Entry{*size, *mtime, Loudness{*lufs, *peak}, static_cast<std::uint64_t>(i) + 1});
    }
    _use_counter = count;
    if (dropped) unusable();
}

std::optional<Loudness> LoudnessCache::find(const FileIdentity& file) const {
    if (file.path.isEmpty()) return std::nullopt;
    const QString path = absolute(file.path);
    std::lock_guard lock(_mutex);
    auto it = _entries.find(path);
    if (it == _entries.cend() || it->size != file.size || it->mtime_ms != file.mtime_ms) return std::nullopt;
    // A lookup changes the recency but not _changes, so lookups alone cause no write; the new
    // order reaches the file with the next save that has a change to store.
    it->last_use = ++_use_counter;
    return it->loudness;
}

void LoudnessCache::put(const FileIdentity& file, const Loudness& loudness) {
    // JSON has no form for NaN or infinity, so such values could not be written and read back.
    if (file.path.isEmpty() || file.size < 0 || !finite(loudness)) return;
    const QString path = absolute(file.path);
    // Measured in UTF-8 bytes, not characters, because load applies the same bound to the encoded
    // string.
    if (path.toUtf8().size() > MAX_PATH_BYTES) return;
    std::lock_guard lock(_mutex);
    keep(path, Entry{file.size, file.mtime_ms, loudness, 0});
}

// The caller must hold _mutex, and the path must already be absolute.
void LoudnessCache::keep(const QString& path, const Entry& entry) {
    if (auto it = _entries.find(path); it != _entries.end()) {
        Entry& known = *it;
        // Stamped before the comparison, so measuring an unchanged file again still counts as a
        // use without making the cache dirty.
        known.last_use = ++_use_counter;
        if (known.size == entry.size && known.mtime_ms == entry.mtime_ms &&
            known.loudness.integrated_lufs == entry.loudness.integrated_lufs &&
            known.loudness.true_peak_dbtp == entry.loudness.true_peak_dbtp)
            return;
        known = entry;
        // The assignment above overwrote the stamp with the 0 that put passes in, so it is set
        // again.
        known.last_use = _use_counter;
        ++_changes;
        return;
    }
    // Only a new path can make the cache grow, so room is made here, by a linear scan for the
    // smallest stamp.
    if (static_cast<int>(_entries.size()) >= MAX_ENTRIES) {
        auto oldest = _entries.begin();
        for (auto it = _entries.begin(); it != _entries.end(); ++it)
            if (it->last_use < oldest->last_use) oldest = it;
        _entries.erase(oldest);
    }
    Entry fresh = entry;
    fresh.last_use = ++_use_counter;
    _entries.insert(path, fresh);
    ++_changes;
}

// Oldest first, as many of the most recently used as the file's bound holds.
std::string LoudnessCache::text() const {
    // Holds pointers into _entries, which stay valid because save keeps _mutex locked during the
    // whole call.
    std::vector<std::pair<const QString*, const Entry*>> order;
    order.reserve(_entries.size());
    for (auto it = _entries.cbegin(); it != _entries.cend(); ++it) order.emplace_back(&it.key(), &it.value());
    std::sort(order.begin(), order.end(),
              [](const auto& a, const auto& b) { return a.second->last_use > b.second->last_use; });
    const std::string head = "{\"version\":" + std::to_string(FORMAT_VERSION) + ",\"entries\":[\n";
    const std::string tail = "\n]}\n";
    // What is left for entries once the fixed text around them is paid for.
    std::size_t budget = static_cast<std::size_t>(MAX_FILE_BYTES) - head.size() - tail.size();
    std::vector<std::string> kept;
    for (const auto& [path, entry] : order) {
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
        const QByteArray utf8 = path->toUtf8();
        w.StartObject();
        w.Key("path");
        w.String(utf8.constData(), static_cast<rapidjson::SizeType>(utf8.size()));
        w.Key("size");
        w.Int64(entry->size);
        w.Key("mtime_ms");
        w.Int64(entry->mtime_ms);
        w.Key("integrated_lufs");
        w.Double(entry->loudness.integrated_lufs);
        w.Key("true_peak_dbtp");
        w.Double(entry->loudness.true_peak_dbtp);
        w.EndObject();
        const std::size_t cost = buffer.GetSize() + 2;  // with the separator
        // Stops at the first entry that does not fit instead of trying smaller, older ones, so
        // what is kept is always the most recent run.
        if (cost > budget) break;
        budget -= cost;
        kept.emplace_back(buffer.GetString(), buffer.GetSize());
    }
    std::string out = head;
    // The entries were collected newest first; walking backwards puts the oldest first, as load
    // expects.
    for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
        if (it != kept.rbegin()) out += ",\n";
        out += *it;
    }
    out += tail;
    return out;
}

bool LoudnessCache::save() {
    // Held for the whole save, since concurrent saves would share one temporary file. It is taken
    // before _mutex, and no other method takes both, so the two cannot deadlock.
    std::lock_guard saving(_saving);
    std::string bytes;
    std::uint64_t changes = 0;
    {
        // Covers only the snapshot, so find and put are not held up by the disk write.
        std::lock_guard lock(_mutex);
        if (_changes == _saved_changes) return true;
        bytes = text();
        changes = _changes;
    }
    std::filesystem::path tmp = _file;
    tmp += ".tmp";
    // A true result means failure: _saved_changes then stays as it was and the next save tries
    // again.
    if (platform::replace_file_atomically(_file, tmp, bytes, true)) return false;
    std::lock_guard lock(_mutex);
    // Records the count from the snapshot, not the current one. If the snapshot was taken at 5 and
    // a put during the write made it 6, the cache stays dirty and that put is saved next time.
    _saved_changes = changes;
    return true;
}

// Also true right after loading a damaged file, before anything was put.
bool LoudnessCache::dirty() const {
    std::lock_guard lock(_mutex);
    return _changes != _saved_changes;
}

int LoudnessCache::size() const {
    std::lock_guard lock(_mutex);
    return static_cast<int>(_entries.size());
}

}  // namespace lumetta::audio
