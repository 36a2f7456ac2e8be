#include "inputs/global_hotkeys.h"

#include "common/cross_thread_inbox.h"
#include "common/qtext.h"

#include <QThread>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <set>

namespace lumetta {

namespace {

// Presses and commands wake the hotkey thread at once; this only bounds each sleep.
constexpr int IDLE_WAIT_MS = 1000;

struct Prepared {
    int id;
    std::string target;
    int modifiers;
    int vk;
    std::string name;
    std::string hotkey;
};

struct Result {
    int id;
    std::string target;
    std::string description;  // empty on success
    bool ok;
};

// One request's answer: filled once by the hotkey thread, read at most once.
using Answer = std::optional<std::vector<Result>>;

struct Command {
    enum Kind { Replace, Close } kind;
    std::vector<Prepared> entries;
    std::shared_ptr<Answer> answer;
    unsigned long long generation = 0;  // of a Replace: which bind_all's registrations
};

// Without Ctrl, Alt or Win a hotkey is a key someone types with.
bool bare(const Prepared& entry) { return hotkey_grammar::is_bare(entry.modifiers); }

}  // namespace

// What the hotkey thread did about the bare keys: let go or taken back (the grabs that
// could not be taken back, for the registrations of one bind_all).
struct GlobalHotkeys::BareNotice {
    bool released = false;
    unsigned long long generation = 0;
    std::vector<std::pair<int, std::string>> failures;  // hotkey identifier, message
};

// Lives as long as either side holds it: a thread that missed its join time-out keeps
// its queues and registrar.
struct GlobalHotkeys::Shared {
    std::unique_ptr<platform::HotkeyRegistrar> registrar;
    // Target ids of presses, for the event loop; detached before the service goes away.
    CrossThreadInbox<std::string> presses;
    // What became of the bare keys, for the event loop; detached likewise.
    CrossThreadInbox<BareNotice> bare_notices{64};

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Command> _commands;
    bool _ready = false;
    bool ended = false;
    bool release_bare = false;  // wished by the event loop; the thread follows it

    void send(Command command) {
        {
            std::lock_guard lock(mutex);
            _commands.push_back(std::move(command));
        }
        registrar->wake();
    }

    // True when the answer came within timeout_ms; stops early if the thread ends.
    bool wait_for(const std::shared_ptr<Answer>& answer, int timeout_ms) {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return answer->has_value() || ended; });
        return answer->has_value();
    }

    static void run(const std::shared_ptr<Shared>& shared);
};

void GlobalHotkeys::Shared::run(const std::shared_ptr<Shared>& shared) {
    Shared& s = *shared;
    platform::HotkeyRegistrar& registrar = *s.registrar;
    if (!registrar.open()) {
        std::lock_guard lock(s.mutex);
        s.ended = true;
        s.changed.notify_all();
        return;
    }
    {
        std::lock_guard lock(s.mutex);
        s._ready = true;
        s.changed.notify_all();
    }

    std::map<int, std::string> native;  // what is registered right now
    std::map<int, Prepared> entries;    // what the last Replace asked for, by identifier
    std::vector<int> released;          // bare keys of it let go for now
    unsigned long long generation = 0;  // of the last Replace
    bool bare_released = false;
    auto unregister_all = [&] {
        for (const auto& entry : native) registrar.unregister_hotkey(entry.first);
        native.clear();
        released.clear();
    };
    // Lets the bare keys go, or takes them back: a key another program has grabbed meanwhile
    // is lost (and reported) until the next Replace.
    auto follow_bare_wish = [&](bool release, bool tell) {
        if (release == bare_released) return;
        bare_released = release;
        BareNotice notice{release, generation, {}};
        if (release) {
            for (const auto& [id, entry] : entries) {
                if (!bare(entry) || !native.count(id)) continue;
                registrar.unregister_hotkey(id);
                native.erase(id);
                released.push_back(id);
            }
        } else {
            for (int id : released) {
                const Prepared& entry = entries.at(id);
                if (registrar.register_hotkey(id, entry.modifiers, entry.vk))
                    native[id] = entry.target;
                else
                    notice.failures.emplace_back(id, entry.name + "：" + entry.hotkey + " 已被其他程式使用");
            }
            released.clear();
        }
        if (tell) s.bare_notices.push(std::move(notice));
    };

    bool running = true;
    std::vector<int> pressed;
    while (running) {
        for (;;) {
            Command command;
            {
                std::lock_guard lock(s.mutex);
                if (s._commands.empty()) break;
                command = std::move(s._commands.front());
                s._commands.pop_front();
            }
            unregister_all();
            if (command.kind == Command::Close) {
                running = false;
                break;
            }
            std::vector<Result> results;
            results.reserve(command.entries.size());
            entries.clear();
            generation = command.generation;
            for (const Prepared& entry : command.entries) {
                // Every key is grabbed once, so a key that another program holds is reported now.
                const bool ok = registrar.register_hotkey(entry.id, entry.modifiers, entry.vk);
                if (ok) {
                    native[entry.id] = entry.target;
                    entries.emplace(entry.id, entry);
                }
                results.push_back({entry.id, entry.target,
                                   ok ? std::string() : entry.name + "：" + entry.hotkey + " 已被其他程式使用", ok});
            }
            // Answered only once the bare keys are let go again, if they are to be.
            const bool was_released = bare_released;
            bare_released = false;
            follow_bare_wish(was_released, false);
            std::lock_guard lock(s.mutex);
            *command.answer = std::move(results);
            s.changed.notify_all();
        }
        if (!running || registrar.lost()) break;
        bool wish = false;
        {
            std::lock_guard lock(s.mutex);
            wish = s.release_bare;
        }
        follow_bare_wish(wish, true);

        pressed.clear();
        registrar.wait_for_presses(IDLE_WAIT_MS, pressed);
        for (int id : pressed) {
            auto it = native.find(id);
            if (it != native.end() && !it->second.empty()) s.presses.push(it->second);
        }
        if (registrar.lost()) break;
    }

    unregister_all();
    registrar.close();
    std::lock_guard lock(s.mutex);
    s._ready = false;
    s.ended = true;
    s.changed.notify_all();
}

GlobalHotkeys::GlobalHotkeys(QObject* root, Callback callback, RegistrarFactory factory)
    : QObject(root), _callback(std::move(callback)), _timers(this) {
    std::unique_ptr<platform::HotkeyRegistrar> registrar = factory ? factory() : platform::make_hotkey_registrar();
    if (registrar) {
        _supported = true;
        _shared = std::make_shared<Shared>();
        _shared->registrar = std::move(registrar);
        _shared->presses.attach(this, [this] { _deliver(); });
        _shared->bare_notices.attach(this, [this] { _take_bare_notices(); });
        _thread = std::make_unique<StoppableThread>();
        _thread->start([shared = _shared](const std::atomic<bool>&) {
            QThread::currentThread()->setObjectName(QStringLiteral("LumettaHotkeys"));
            Shared::run(shared);
        });
        std::unique_lock lock(_shared->mutex);
        _shared->changed.wait_for(lock, std::chrono::milliseconds(ANSWER_WAIT_MS),
                                  [this] { return _shared->_ready || _shared->ended; });
    }
}

GlobalHotkeys::~GlobalHotkeys() { close(); }

void GlobalHotkeys::set_wake_on_press(bool on) {
    if (_shared) _shared->presses.set_wake_on_push(on);
    _polling = !on;
    if (_polling) _schedule_poll();
}

bool GlobalHotkeys::_thread_usable() const {
    if (!_thread || !_shared || _thread->ended()) return false;
    std::lock_guard lock(_shared->mutex);
    return _shared->_ready;
}

QStringList GlobalHotkeys::bind_all(const std::vector<HotkeyBinding>& items) {
    _errors.clear();
    if (!_supported) return {QStringLiteral("此平台不支援全域快捷鍵")};
    if (!_thread_usable()) return {QStringLiteral("全域快捷鍵監聽服務無法啟動")};

    std::vector<Prepared> prepared;
    std::set<hotkey_grammar::ParsedHotkey> taken;
    int next_id = FIRST_ID;
    for (const HotkeyBinding& item : items) {
        if (hotkey_grammar::is_blank(item.hotkey)) continue;
        const auto parsed = hotkey_grammar::parse(item.hotkey);
        if (!parsed) {
            _errors << shown(item.name) + QStringLiteral("：無法辨識 ") + shown(item.hotkey);
            continue;
        }
        if (!taken.insert(*parsed).second) {
            _errors << shown(item.name) + QStringLiteral("：快捷鍵重複");
            continue;
        }
        prepared.push_back(
            {next_id++, item.id, parsed->modifiers, parsed->vk, shown(item.name).toStdString(), item.hotkey});
    }

    auto answer = std::make_shared<Answer>();
    _shared->send({Command::Replace, std::move(prepared), answer, ++_generation});
    if (!_shared->wait_for(answer, ANSWER_WAIT_MS)) {
        // A late answer lands in the abandoned slot; its registrations stay until the next command.
        _registered.clear();
        _errors << QStringLiteral("全域快捷鍵監聽服務沒有回應");
        return _errors;
    }
    std::vector<Result> results;
    {
        std::lock_guard lock(_shared->mutex);
        results = std::move(**answer);
    }
    _registered.clear();
    for (const Result& result : results) {
        if (result.ok)
            _registered[result.id] = result.target;
        else
            _errors << q(result.description);
    }
    return _errors;
}

void GlobalHotkeys::clear() {
    _registered.clear();
    if (!_thread_usable()) return;
    auto answer = std::make_shared<Answer>();
    _shared->send({Command::Replace, {}, answer, ++_generation});
    _shared->wait_for(answer, CLEAR_WAIT_MS);
}

void GlobalHotkeys::close() {
    if (_closed && !_thread) return;
    _closed = true;
    if (_poll_id != NO_TIMER) _timers.cancel(_poll_id);
    _poll_id = NO_TIMER;
    _registered.clear();
    if (_shared) {
        _shared->presses.detach();
        _shared->presses.drain();  // undelivered presses are dropped
        _shared->bare_notices.detach();
        _shared->bare_notices.drain();
    }
    if (!_thread) return;
    if (!_thread->ended()) _shared->send({Command::Close, {}, nullptr});
    // A thread that misses the wait is left behind like a daemon thread, holding its share.
    _thread->stop();
    _thread->join_for(std::chrono::milliseconds(JOIN_WAIT_MS));
    _thread.reset();
}

void GlobalHotkeys::_schedule_poll() {
    if (_poll_id != NO_TIMER || !_polling || _closed) return;
    _poll_id = _timers.after(POLL_MS, [this] { _poll(); });
}

void GlobalHotkeys::_poll() {
    _poll_id = NO_TIMER;
    _deliver();
    _take_bare_notices();
    _schedule_poll();
}

void GlobalHotkeys::release_bare_keys(bool release) {
    if (!_shared || _closed) return;
    {
        std::lock_guard lock(_shared->mutex);
        if (_shared->release_bare == release) return;
        _shared->release_bare = release;
    }
    _shared->registrar->wake();
}

bool GlobalHotkeys::bare_keys_release_wished() const {
    if (!_shared) return false;
    std::lock_guard lock(_shared->mutex);
    return _shared->release_bare;
}

void GlobalHotkeys::_take_bare_notices() {
    if (!_shared || _closed) return;
    QStringList failures;
    for (BareNotice& notice : _shared->bare_notices.drain()) {
        _bare_released = notice.released;
        // Failures of registrations that a later bind_all has replaced mean nothing now.
        if (notice.generation != _generation) continue;
        for (const auto& [id, message] : notice.failures) {
            _registered.erase(id);
            failures << q(message);
        }
    }
    if (failures.isEmpty()) return;
    _errors << failures;
    if (const RetakeListener listener = _retake_listener) listener(failures);
}

void GlobalHotkeys::_deliver() {
    if (!_shared || _closed) return;
    for (const std::string& target : _shared->presses.drain()) {
        // The callback may close the service; what is left is then not delivered.
        if (_closed) break;
        if (_callback) _callback(target);
    }
}

std::size_t GlobalHotkeys::queue_high_water() const { return _shared ? _shared->presses.high_water() : 0; }

}  // namespace lumetta
