#pragma once
// Writes the configuration file on a thread of its own, for a show too large to write
// between two frames. One write at a time, in the order given; a newer text replaces one
// still waiting, as it holds the whole show too.
#include "common/stoppable_thread.h"
#include "show/config_file.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace lumetta {

class ConfigWriter {
public:
    struct Outcome {
        std::uint64_t ticket = 0;
        std::optional<std::string> error;  // the system's description, naming the file
    };

    // notify is called on the writer's thread after each write; it only has to wake its
    // owner, who then takes the outcomes.
    explicit ConfigWriter(std::function<void()> notify);
    // Finishes the write under way (and the one waiting) for at most FINISH_WAIT.
    ~ConfigWriter();
    ConfigWriter(const ConfigWriter&) = delete;
    ConfigWriter& operator=(const ConfigWriter&) = delete;

    static constexpr std::chrono::milliseconds FINISH_WAIT{10000};

    // Queues the text for path; gives its ticket (counting from 1).
    std::uint64_t submit(std::filesystem::path path, std::filesystem::path tmp, ConfigText text);
    // A write waits or runs.
    bool busy() const;
    // Waits until nothing waits or runs, at most limit; false when the limit came first.
    bool wait_idle(std::chrono::milliseconds limit);
    // The outcomes of the writes done since the last call, oldest first.
    std::deque<Outcome> take_outcomes();

private:
    struct Job {
        std::uint64_t ticket = 0;
        std::filesystem::path path, tmp;
        ConfigText text;
    };
    struct Shared {
        mutable std::mutex mutex;
        std::condition_variable wake, idle;
        std::optional<Job> waiting;
        bool writing = false;
        bool stopping = false;
        std::deque<Outcome> outcomes;
        std::function<void()> notify;  // cleared by the owner before it goes
    };
    static void run(const std::shared_ptr<Shared>& shared);

    std::shared_ptr<Shared> _shared;
    std::uint64_t _last_ticket = 0;
    StoppableThread _thread;
};

}  // namespace lumetta
