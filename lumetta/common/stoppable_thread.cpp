/*
 * Ends a worker within a bounded wait, through the flag, mutex and condition variable it shares
 * with its owner.
 */
#include "common/stoppable_thread.h"

#include <algorithm>

namespace lumetta {

StoppableThread::~StoppableThread() {
    stop();
    // Counts from the first stop(): if that was 150 ms ago, only 50 ms are left to wait.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*_stop_asked + STOP_WAIT -
                                                                            std::chrono::steady_clock::now());
    if (join_for(std::max(left, std::chrono::milliseconds(0)))) return;
    // Still busy: it holds its own state and ends by itself.
    if (_thread.joinable()) _thread.detach();
}

void StoppableThread::stop() {
    _state->stop.store(true);
    if (!_stop_asked) _stop_asked = std::chrono::steady_clock::now();
}

bool StoppableThread::join_for(std::chrono::milliseconds limit) {
    if (!_thread.joinable()) return true;
    std::unique_lock lock(_state->mutex);
    // std::thread::join has no time limit, so the wait is on the ended flag; the join after it is
    // then brief.
    if (!_state->ended_cv.wait_for(lock, limit, [this] { return _state->ended; })) return false;
    lock.unlock();
    _thread.join();
    return true;
}

bool StoppableThread::ended() const {
    std::lock_guard lock(_state->mutex);
    return _state->ended;
}

}  // namespace lumetta
