#include "audio/linux/sound_cache.h"

#include <pthread.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <vector>

namespace lumetta::audio {

namespace {

// Files take turns on the worker, so a short sound is not held up by a long one.
constexpr auto DECODE_SLICE = std::chrono::milliseconds(20);
constexpr auto WORKER_JOIN_TIMEOUT = std::chrono::milliseconds(1500);
// Files whose decode failed, remembered so that playing them again fails at once.
constexpr std::size_t FAILED_FILES_KEPT = 64;
// A warm list longer than any board; the rest is left to the first press.
constexpr int WARM_FILES_MAX = 4096;

}  // namespace

// One file being decoded. The key, sound and estimate never change. The decoder belongs to
// whoever holds the job out of the queues: the event loop before queueing (and for a warm
// job not yet begun), the worker while it runs a slice, the event loop again once delivered.
struct DecodeJob {
    FileKey key;
    std::shared_ptr<Pcm> pcm = std::make_shared<Pcm>();
    std::unique_ptr<Decoder> decoder;
    std::optional<QString> failure;       // set by the worker when a warm file cannot be opened
    std::atomic<qint64> estimated_ms{0};  // set before queueing, or by the worker as it begins
    // Someone is waiting for it: it takes turns with the other presses, ahead of warming.
    std::atomic<bool> pressed{false};
};

// The worker's queues; shared with the thread so that a worker that outlives its join
// time-out still touches only live memory.
struct DecodeQueues {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::shared_ptr<DecodeJob>> presses;
    std::deque<std::shared_ptr<DecodeJob>> warm;
    std::atomic<bool> stop{false};
    // Set to null under the mutex when the owner goes; results are then dropped.
    std::function<void(std::shared_ptr<DecodeJob>)> deliver;
    std::promise<void> ended;
};

namespace {

void work(DecodeQueues* w) {
    for (;;) {
        std::shared_ptr<DecodeJob> job;
        {
            std::unique_lock lock(w->mutex);
            w->wake.wait(lock, [&] { return w->stop.load() || !w->presses.empty() || !w->warm.empty(); });
            if (w->stop.load()) return;
            auto& queue = !w->presses.empty() ? w->presses : w->warm;
            job = queue.front();
            queue.pop_front();
        }
        bool done = false;
        if (!job->decoder) {
            // A warm file, begun here, so the event loop never waits for it.
            auto decoder = std::make_unique<Decoder>(job->pcm);
            auto failure = decoder->open(job->key.path);
            if (!failure) job->estimated_ms = decoder->estimated_ms();
            job->decoder = std::move(decoder);
            if (failure) {
                job->failure = std::move(failure);
                done = true;
            }
        }
        if (!done) done = job->decoder->run(w->stop, std::chrono::steady_clock::now() + DECODE_SLICE);
        std::lock_guard lock(w->mutex);
        if (w->stop.load() || !w->deliver) return;
        if (done)
            w->deliver(std::move(job));
        else if (job->pressed.load())
            w->presses.push_back(std::move(job));
        else
            w->warm.push_front(std::move(job));  // one warm file at a time, to its end
    }
}

void run_worker(std::shared_ptr<DecodeQueues> w) {
    pthread_setname_np(pthread_self(), "LumettaAudio");
    work(w.get());
    w->ended.set_value();
}

}  // namespace

std::optional<QString> key_of(const QByteArray& path, FileKey& key) {
    struct stat st {};
    if (::stat(path.constData(), &st) != 0)
        return QStringLiteral("無法讀取音效檔案（%1）").arg(QString::fromLocal8Bit(strerror(errno)));
    if (!S_ISREG(st.st_mode)) return QStringLiteral("這不是音效檔案，而是資料夾或特殊檔案");
    key = FileKey{path, st.st_dev, st.st_ino, st.st_size,
                  static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
    return std::nullopt;
}

SoundCache::SoundCache(std::int64_t budget_bytes) : _budget(std::max<std::int64_t>(0, budget_bytes)) {
    quiet_ffmpeg();
    _queues = std::make_shared<DecodeQueues>();
    _queues->deliver = [this](std::shared_ptr<DecodeJob> job) {
        QMetaObject::invokeMethod(
            this, [this, job] { decoded(job); }, Qt::QueuedConnection);
    };
    _ended = _queues->ended.get_future();
    _thread = std::thread(run_worker, _queues);
}

SoundCache::~SoundCache() {
    {
        std::lock_guard lock(_queues->mutex);
        _queues->stop = true;
        _queues->deliver = nullptr;
        _queues->presses.clear();
        _queues->warm.clear();
    }
    _queues->wake.notify_all();
    // The decoder checks the flag between packets, so this is quick; a worker that does
    // not answer in time is left to end on its own.
    if (_ended.wait_for(WORKER_JOIN_TIMEOUT) == std::future_status::ready)
        _thread.join();
    else
        _thread.detach();
}

std::variant<SoundCache::Opened, SoundCache::Refused> SoundCache::open(const QString& path) {
    FileKey key;
    if (auto error = key_of(path.toUtf8(), key)) return Refused{Refusal::FILE, *error};
    if (auto failed = _failed.find(key); failed != _failed.end()) return Refused{Refusal::DECODE, failed->second};
    if (auto kept = lookup(key)) return Opened{kept, nullptr, 0};
    if (auto job = take_pending(key)) return Opened{job->pcm, job, job->estimated_ms};

    // The header and the first sound are decoded here, so that a file with nothing to play
    // is refused before the player announces it; the rest is the worker's, and plays as it
    // comes.
    auto fresh = std::make_shared<DecodeJob>();
    fresh->key = key;
    fresh->pressed = true;
    auto decoder = std::make_unique<Decoder>(fresh->pcm);
    if (auto error = decoder->open(key.path)) return Refused{Refusal::DECODE, *error};
    if (auto error = decoder->decode_first_sound()) return Refused{Refusal::DECODE, *error};
    fresh->estimated_ms = decoder->estimated_ms();
    fresh->decoder = std::move(decoder);
    _pending[key] = fresh;
    {
        std::lock_guard lock(_queues->mutex);
        _queues->presses.push_back(fresh);
    }
    _queues->wake.notify_one();
    return Opened{fresh->pcm, fresh, fresh->estimated_ms};
}

// The decode under way for this file, moved ahead of warming; null when there is none or
// it is a warm file not begun yet (then the press decodes it itself, and so refuses a bad
// file at once).
std::shared_ptr<DecodeJob> SoundCache::take_pending(const FileKey& key) {
    auto it = _pending.find(key);
    if (it == _pending.end()) return nullptr;
    std::shared_ptr<DecodeJob> job = it->second;
    {
        std::lock_guard lock(_queues->mutex);
        auto queued = std::find(_queues->warm.begin(), _queues->warm.end(), job);
        if (queued != _queues->warm.end()) {
            _queues->warm.erase(queued);
            if (!job->decoder) {
                _pending.erase(it);
                return nullptr;
            }
            _queues->presses.push_back(job);
        }
        job->pressed = true;
    }
    _queues->wake.notify_one();
    return job;
}

void SoundCache::forget_pending(const std::shared_ptr<DecodeJob>& job) {
    auto it = _pending.find(job->key);
    if (it != _pending.end() && it->second == job) _pending.erase(it);
}

void SoundCache::warm(const QStringList& paths) {
    std::vector<std::shared_ptr<DecodeJob>> wanted;
    std::set<FileKey> listed;
    for (const QString& path : paths) {
        if (static_cast<int>(listed.size()) >= WARM_FILES_MAX) break;
        FileKey key;
        // Files that cannot be read are left for a press to report.
        if (path.isEmpty() || key_of(path.toUtf8(), key)) continue;
        if (!listed.insert(key).second) continue;
        if (_kept.count(key) || _failed.count(key) || _pending.count(key)) continue;
        auto job = std::make_shared<DecodeJob>();
        job->key = key;
        wanted.push_back(std::move(job));
    }
    std::vector<std::shared_ptr<DecodeJob>> dropped;
    {
        std::lock_guard lock(_queues->mutex);
        // Files no longer listed and not begun are of no more use; one begun is finished.
        for (auto it = _queues->warm.begin(); it != _queues->warm.end();) {
            if (!(*it)->decoder && !listed.count((*it)->key)) {
                dropped.push_back(*it);
                it = _queues->warm.erase(it);
            } else {
                ++it;
            }
        }
        if (!full())
            for (auto& job : wanted) _queues->warm.push_back(job);
    }
    for (const auto& job : dropped) forget_pending(job);
    if (!full())
        for (auto& job : wanted) _pending[job->key] = job;
    _queues->wake.notify_one();
}

int SoundCache::warming() const {
    int count = 0;
    for (const auto& [key, job] : _pending)
        if (!job->pressed.load()) ++count;
    return count;
}

void SoundCache::decoded(const std::shared_ptr<DecodeJob>& job) {
    forget_pending(job);
    const std::optional<QString> failure = job->failure ? job->failure : job->decoder->failure();
    job->decoder.reset();
    // Only a press ever plays a job's sound.
    const bool used = job->pressed.load();
    if (failure) {
        remember_failure(job->key, *failure);
    } else if (job->pcm->frames() > 0) {
        if (!store(job->key, job->pcm, used) && !used) stop_warming();
        if (const DecodedListener listener = _on_decoded; listener && job->pcm->complete())
            listener(job->key, job->pcm);
    }
    // A copy: the listener may set another one while it runs.
    if (used)
        if (const DoneListener listener = _on_done) listener(job.get(), failure);
}

void SoundCache::stop_warming() {
    std::vector<std::shared_ptr<DecodeJob>> dropped;
    {
        std::lock_guard lock(_queues->mutex);
        for (auto it = _queues->warm.begin(); it != _queues->warm.end();) {
            if (!(*it)->decoder) {
                dropped.push_back(*it);
                it = _queues->warm.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const auto& job : dropped) forget_pending(job);
}

void SoundCache::remember_failure(const FileKey& key, const QString& reason) {
    if (_failed.size() >= FAILED_FILES_KEPT) _failed.erase(_failed.begin());
    _failed[key] = reason;
}

std::shared_ptr<const Pcm> SoundCache::lookup(const FileKey& key) {
    auto it = _kept.find(key);
    if (it == _kept.end()) return nullptr;
    it->second.last_use = ++_use_counter;
    return it->second.pcm;
}

// Keeps the sound, making room by dropping the least recently played ones when evict is
// set; false when it was not kept for want of room.
bool SoundCache::store(const FileKey& key, std::shared_ptr<const Pcm> pcm, bool evict) {
    // Older versions of the same file are of no more use.
    for (auto it = _kept.begin(); it != _kept.end();) {
        if (it->first.path == key.path) {
            _bytes -= it->second.pcm->bytes();
            it = _kept.erase(it);
        } else {
            ++it;
        }
    }
    if (pcm->bytes() > _budget) return false;  // plays, but is not kept
    if (_bytes + pcm->bytes() > _budget && !evict) return false;
    while (_bytes + pcm->bytes() > _budget && !_kept.empty()) {
        auto oldest = std::min_element(_kept.begin(), _kept.end(), [](const auto& a, const auto& b) {
            return a.second.last_use < b.second.last_use;
        });
        _bytes -= oldest->second.pcm->bytes();
        _kept.erase(oldest);
    }
    _bytes += pcm->bytes();
    // Warmed but not played yet: older than anything played.
    _kept[key] = Entry{std::move(pcm), evict ? ++_use_counter : 0};
    return true;
}

}  // namespace lumetta::audio
