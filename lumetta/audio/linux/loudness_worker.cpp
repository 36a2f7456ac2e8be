/*
 * Runs one background thread that takes decoded sounds off a mutex-guarded queue, measures them
 * and stores the figures in the shared cache. The event loop adds sounds and reads progress under
 * the same mutex, which the thread releases while it measures or saves. Figures reach disk when
 * the queue runs empty, or as the thread stops.
 */
#include "audio/linux/loudness_worker.h"

#include "audio/linux/loudness.h"
#include "platform/process_limits.h"

#include <chrono>

namespace lumetta::audio {

namespace {
// How often a waiting worker looks at its stop flag.
constexpr std::chrono::milliseconds STOP_LOOK{100};
}  // namespace

LoudnessWorker::LoudnessWorker(std::shared_ptr<LoudnessCache> cache)
    : _shared(std::make_shared<Shared>()), _cache(std::move(cache)) {
    // Captures the shared pointers, not this, so a thread that outlasts the destructor's bounded
    // wait still uses live memory.
    _thread.start([shared = _shared, cache = _cache](const std::atomic<bool>& stop) {
        platform::lower_current_thread_priority();
        bool unsaved = false;
        while (!stop.load()) {
            std::unique_lock lock(shared->mutex);
            if (shared->queue.empty()) {
                shared->busy = false;
                if (unsaved) {
                    // Written once a batch is through, off the event loop.
                    lock.unlock();
                    cache->save();
                    unsaved = false;
                    continue;
                }
                // The time limit bounds a missed wake-up: stop is set without the mutex, so its
                // notify can fall just before this wait.
                shared->wake.wait_for(lock, STOP_LOOK);
                continue;
            }
            auto [file, pcm] = std::move(shared->queue.front());
            shared->queue.pop_front();
            shared->busy = true;
            lock.unlock();
            // Looked up again because add() compares only with queued entries, so a file can be
            // queued a second time while it is being measured.
            const bool known = cache->find(file).has_value();
            if (!known && measure_and_remember(*cache, file, *pcm, &stop)) unsaved = true;
            // Lets go of the sound before locking, so that freeing a large buffer never holds up
            // add().
            pcm.reset();
            lock.lock();
            if (!known) ++shared->measured;
        }
        if (unsaved) cache->save();
    });
}

LoudnessWorker::~LoudnessWorker() {
    _thread.stop();
    _shared->wake.notify_all();
    _thread.join_for(StoppableThread::STOP_WAIT);
}

void LoudnessWorker::add(const FileIdentity& file, std::shared_ptr<const Pcm> pcm) {
    if (!pcm || _cache->find(file)) return;
    {
        std::lock_guard lock(_shared->mutex);
        for (const auto& [queued, _] : _shared->queue)
            if (queued.path == file.path && queued.size == file.size && queued.mtime_ms == file.mtime_ms) return;
        // With 64 waiting, a 65th pushes out the first, which stays unmeasured unless added again.
        if (_shared->queue.size() >= MAX_QUEUED) _shared->queue.pop_front();
        _shared->queue.emplace_back(file, std::move(pcm));
        _shared->busy = true;
    }
    _shared->wake.notify_one();
}

int LoudnessWorker::measured() const {
    std::lock_guard lock(_shared->mutex);
    return _shared->measured;
}

bool LoudnessWorker::idle() const {
    std::lock_guard lock(_shared->mutex);
    return _shared->queue.empty() && !_shared->busy;
}

}  // namespace lumetta::audio
