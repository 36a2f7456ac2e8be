#include "platform/shared/media_module_loader.h"

#include "common/stoppable_thread.h"
#include "platform/process_limits.h"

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

Loader& loader() {
    static Loader instance;
    return instance;
}

// The worker that loads ahead; ended (or left to end) at exit.
StoppableThread& worker() {
    static StoppableThread thread;
    return thread;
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

}  // namespace lumetta::platform::media_detail
