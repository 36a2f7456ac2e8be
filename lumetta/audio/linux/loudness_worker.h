#pragma once
// Measures the loudness of decoded sounds on a thread of its own, below the event loop's
// priority, one at a time, and keeps the figures in the loudness cache, which it saves once
// nothing more is queued. A sound is never kept waiting for it: a file pressed before its
// measurement plays at its own level.
#include "audio/linux/sound_decoder.h"
#include "audio/loudness_cache.h"
#include "common/stoppable_thread.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

namespace lumetta::audio {

class LoudnessWorker {
public:
    // Sounds waiting to be measured, at most; the oldest goes when another comes.
    static constexpr std::size_t MAX_QUEUED = 64;

    explicit LoudnessWorker(std::shared_ptr<LoudnessCache> cache);
    ~LoudnessWorker();  // asks the thread to stop and waits a bounded time
    LoudnessWorker(const LoudnessWorker&) = delete;
    LoudnessWorker& operator=(const LoudnessWorker&) = delete;

    // Queues a complete sound of this version of a file, unless its figures are known.
    void add(const FileIdentity& file, std::shared_ptr<const Pcm> pcm);
    // Sounds measured and remembered so far, and whether nothing is queued or being measured
    // (for checks).
    int measured() const;
    bool idle() const;
    const std::shared_ptr<LoudnessCache>& cache() const { return _cache; }

private:
    struct Shared {
        mutable std::mutex mutex;
        std::condition_variable wake;
        std::deque<std::pair<FileIdentity, std::shared_ptr<const Pcm>>> queue;
        bool busy = false;
        int measured = 0;
    };
    std::shared_ptr<Shared> _shared;
    std::shared_ptr<LoudnessCache> _cache;
    StoppableThread _thread;  // last: stopped before the rest goes
};

}  // namespace lumetta::audio
