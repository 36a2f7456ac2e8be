/*
 * Passes configuration texts from their owner to one worker thread, which replaces the file and
 * queues an outcome for each write. What the two sides exchange sits in Shared under one mutex,
 * and both hold a reference, so it stays alive if a slow disk keeps the thread running after the
 * writer is gone. A waiting job that a newer one replaces gets no outcome for its ticket.
 */
#include "app/config_writer.h"

#include "platform/atomic_file.h"

#include <utility>

namespace lumetta {

ConfigWriter::ConfigWriter(std::function<void()> notify) : _shared(std::make_shared<Shared>()) {
    _shared->notify = std::move(notify);
    _thread.start([shared = _shared](const std::atomic<bool>&) { run(shared); });
}

ConfigWriter::~ConfigWriter() {
    // The show's last state is worth a wait; a disk that hangs beyond it is left to the thread.
    wait_idle(FINISH_WAIT);
    {
        std::lock_guard lock(_shared->mutex);
        _shared->stopping = true;
        // Cleared under the mutex that run holds while calling it, so no call is under way or can
        // follow.
        _shared->notify = nullptr;
    }
    _shared->wake.notify_all();
    _thread.stop();
    _thread.join_for(StoppableThread::STOP_WAIT);
}

std::uint64_t ConfigWriter::submit(std::filesystem::path path, std::filesystem::path tmp, ConfigText text) {
    // Counted outside the lock, so calls to submit must not overlap.
    const std::uint64_t ticket = ++_last_ticket;
    {
        std::lock_guard lock(_shared->mutex);
        _shared->waiting = Job{ticket, std::move(path), std::move(tmp), std::move(text)};
    }
    _shared->wake.notify_all();
    return ticket;
}

bool ConfigWriter::busy() const {
    std::lock_guard lock(_shared->mutex);
    return _shared->writing || _shared->waiting;
}

bool ConfigWriter::wait_idle(std::chrono::milliseconds limit) {
    std::unique_lock lock(_shared->mutex);
    return _shared->idle.wait_for(lock, limit, [&] { return !_shared->writing && !_shared->waiting; });
}

std::deque<ConfigWriter::Outcome> ConfigWriter::take_outcomes() {
    std::lock_guard lock(_shared->mutex);
    return std::exchange(_shared->outcomes, {});
}

void ConfigWriter::run(const std::shared_ptr<Shared>& shared) {
    std::unique_lock lock(shared->mutex);
    for (;;) {
        // A waiting text is written even when stopping: it is the show's latest state.
        shared->wake.wait(lock, [&] { return shared->waiting || shared->stopping; });
        if (!shared->waiting) return;
        Job job = std::move(*shared->waiting);
        shared->waiting.reset();
        shared->writing = true;
        // Released for the write, so submit and busy don't wait for the disk.
        lock.unlock();
        std::optional<std::string> error =
            platform::replace_file_atomically(job.path, job.tmp, {*job.text.records, job.text.settings}, true);
        job = Job();
        lock.lock();
        shared->writing = false;
        shared->outcomes.push_back(Outcome{job.ticket, std::move(error)});
        // Called with the mutex held: a callback that calls back into the writer would deadlock.
        if (shared->notify) shared->notify();
        if (!shared->waiting) shared->idle.notify_all();
    }
}

}  // namespace lumetta
