#include "platform/shared/media_module_loader.h"

#include "platform/media_module.h"

#include "common/stoppable_thread.h"
#include "platform/process_limits.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace lumetta::platform::media_detail {

namespace {

// Longer than any load of local files takes, even on a busy machine; a load still going
// after it is reported as a failure rather than holding its caller for ever.
constexpr std::chrono::seconds MEDIA_LOAD_WAIT{20};

struct Loader {
    std::mutex mutex;
    std::condition_variable settled;
    enum class State { idle, loading, loaded, failed } state = State::idle;
    void* handle = nullptr;
    QString error;
    std::vector<std::function<void()>> waiting;  // preload callers to tell
};

// Both live until the process ends, never destroyed: a load cannot be cut short, and one
// still under way when the program ends must not find them gone. The program waits for it
// (finish) before it returns.
Loader& loader() {
    static Loader* const instance = new Loader;
    return *instance;
}

StoppableThread& worker() {
    static StoppableThread* const thread = new StoppableThread;
    return *thread;
}

// Loads on the calling thread; the caller has set loading.
void load(Open open) {
    QString reason;
    void* handle = open(&reason);
    std::vector<std::function<void()>> tell;
    {
        Loader& l = loader();
        std::lock_guard lock(l.mutex);
        l.handle = handle;
        l.error = handle ? QString() : reason;
        l.state = handle ? Loader::State::loaded : Loader::State::failed;
        tell.swap(l.waiting);
        l.settled.notify_all();
    }
    for (auto& done : tell) done();
}

}  // namespace

void* entry(const char* name, Open open, Lookup lookup) {
    Loader& l = loader();
    std::unique_lock lock(l.mutex);
    if (l.state == Loader::State::idle) {
        l.state = Loader::State::loading;
        lock.unlock();
        load(open);
        lock.lock();
    }
    if (!l.settled.wait_for(lock, MEDIA_LOAD_WAIT, [&l] { return l.state != Loader::State::loading; })) {
        return nullptr;
    }
    if (l.state != Loader::State::loaded || !name) return nullptr;
    return lookup(l.handle, name);
}

QString error() {
    Loader& l = loader();
    std::lock_guard lock(l.mutex);
    return l.error;
}

bool loaded() {
    Loader& l = loader();
    std::lock_guard lock(l.mutex);
    return l.state == Loader::State::loaded;
}

void preload(std::function<void()> done, Open open) {
    Loader& l = loader();
    {
        std::unique_lock lock(l.mutex);
        if (l.state == Loader::State::loaded || l.state == Loader::State::failed) {
            lock.unlock();
            if (done) done();
            return;
        }
        if (done) l.waiting.push_back(std::move(done));
        if (l.state == Loader::State::loading) return;
        l.state = Loader::State::loading;
    }
    worker().start([open](const std::atomic<bool>&) {
        name_current_thread("media-load");
        // Behind the event loop: it is starting the windows meanwhile.
        lower_current_thread_priority();
        load(open);
    });
}

bool finish(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    Loader& l = loader();
    {
        std::unique_lock lock(l.mutex);
        if (!l.settled.wait_until(lock, deadline, [&l] { return l.state != Loader::State::loading; })) return false;
    }
    // The worker's last step (telling its callers) is quick; bounded all the same.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return worker().join_for(std::max(left, std::chrono::milliseconds(0)));
}

}  // namespace lumetta::platform::media_detail

namespace lumetta::platform {

void* media_entry(const char* name) {
    return media_detail::entry(name, media_detail::open_module, media_detail::look_up);
}
QString media_module_error() { return media_detail::error(); }
bool media_module_loaded() { return media_detail::loaded(); }
void preload_media_module(std::function<void()> done) {
    media_detail::preload(std::move(done), media_detail::open_module);
}
bool finish_media_module_load(std::chrono::milliseconds limit) { return media_detail::finish(limit); }

}  // namespace lumetta::platform
