#pragma once
// A worker thread that its owner asks to stop and waits for a bounded time. The thread holds
// its own share of the state it touches, so an owner that stops waiting can leave it to end
// on its own without anything it uses going away.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace lumetta {

class StoppableThread {
public:
    // How long the destructor waits once the thread has been asked to stop.
    static constexpr std::chrono::milliseconds STOP_WAIT{200};

    StoppableThread() : _state(std::make_shared<State>()) {}
    // Stops, waits until STOP_WAIT after the first stop(), then leaves the thread to end.
    ~StoppableThread();
    StoppableThread(const StoppableThread&) = delete;
    StoppableThread& operator=(const StoppableThread&) = delete;

    // Runs body(stop_flag) on the thread, once. body must keep shares of whatever it writes.
    template <class Body>
    void start(Body body) {
        _thread = std::thread([state = _state, body = std::move(body)]() mutable {
            body(static_cast<const std::atomic<bool>&>(state->stop));
            std::lock_guard lock(state->mutex);
            state->ended = true;
            state->ended_cv.notify_all();
        });
    }

    // The flag body sees; it lives as long as the thread or its owner, whichever is longer.
    const std::atomic<bool>& stop_flag() const { return _state->stop; }
    // Only asks: the body ends when it next looks at the flag.
    void stop();
    bool join_for(std::chrono::milliseconds limit);  // true when the thread has ended
    bool ended() const;

private:
    struct State {
        std::atomic<bool> stop{false};
        mutable std::mutex mutex;
        std::condition_variable ended_cv;
        bool ended = false;
    };
    std::shared_ptr<State> _state;
    std::thread _thread;
    std::optional<std::chrono::steady_clock::time_point> _stop_asked;
};

}  // namespace lumetta
