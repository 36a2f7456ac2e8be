#pragma once
// System-wide hotkeys. One thread, "LumettaHotkeys", alone registers, unregisters and
// collects presses (Windows posts a hotkey's message to the thread that registered it);
// the event loop sends it commands through a queue and receives presses through a
// CrossThreadInbox, handing each pressed binding's target id to the callback.
#include "common/one_shot_timers.h"
#include "common/stoppable_thread.h"
#include "show/hotkey_grammar.h"
#include "platform/hotkey_registrar.h"
#include "show/records.h"

#include <QObject>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace lumetta {

class GlobalHotkeys : public QObject {
    Q_OBJECT
public:
    using Callback = std::function<void(const std::string& target_id)>;
    // Gives nullptr when the system has no global hotkeys.
    using RegistrarFactory = std::function<std::unique_ptr<platform::HotkeyRegistrar>()>;

    static constexpr int FIRST_ID = 0xC001;
    static constexpr int POLL_MS = 40;
    static constexpr int ANSWER_WAIT_MS = 2000;
    static constexpr int CLEAR_WAIT_MS = 1000;
    static constexpr int JOIN_WAIT_MS = 1500;

    // root: the window whose event loop runs the poll. callback runs on that loop.
    // Without a factory, the platform's registrar is used.
    GlobalHotkeys(QObject* root, Callback callback, RegistrarFactory factory = {});
    ~GlobalHotkeys() override;

    static std::optional<hotkey_grammar::ParsedHotkey> parse(std::string_view text) {
        return hotkey_grammar::parse(text);
    }
    static std::optional<hotkey_grammar::ParsedHotkey> parse(const QString& text) {
        return hotkey_grammar::parse(text);
    }
    static std::optional<hotkey_grammar::ParsedHotkey> parse(const char* text) { return hotkey_grammar::parse(text); }

    // Replaces every registration with the hotkeys of items, in order; blocks at most
    // 2 s. Gives the messages of what could not be bound, empty when all were.
    QStringList bind_all(const std::vector<HotkeyBinding>& items);
    // Hotkey identifier -> target id of what the last bind_all registered.
    const std::map<int, std::string>& registered() const { return _registered; }
    const QStringList& errors() const { return _errors; }
    // False when this system has no global hotkeys at all.
    bool supported() const { return _supported; }
    // The most presses that ever waited for the event loop at once.
    std::size_t queue_high_water() const;
    // Forgets registered() and has everything unregistered, waiting at most 1 s.
    void clear();
    // Stops the poll and ends the hotkey thread, waiting at most 1.5 s for it. Presses
    // not yet delivered are dropped; a closed service stays closed.
    void close();

    // On by default: a press wakes the event loop at once, and nothing polls, so an idle
    // program sleeps. Off, a poll every POLL_MS delivers instead (the bench's baseline).
    void set_wake_on_press(bool on);

    // While one of the program's own windows has the keyboard, hotkeys without Ctrl, Alt or
    // Win (F13, a letter) are let go, so that key types there; they are grabbed again once it
    // has not. Never waits: the hotkey thread follows the last wish. What stays registered()
    // is unchanged, except a key another program took meanwhile: it is dropped from
    // registered() and errors(), and reported to the retake listener.
    void release_bare_keys(bool release);
    bool bare_keys_release_wished() const;
    // Whether the bare keys are let go now, as the hotkey thread last reported.
    bool bare_keys_released() const { return _bare_released; }
    using RetakeListener = std::function<void(const QStringList& failures)>;
    void set_retake_listener(RetakeListener listener) { _retake_listener = std::move(listener); }

    struct Shared;
    struct BareNotice;

private:
    void _schedule_poll();
    void _poll();
    void _deliver();  // drains the presses; the poll and the inbox's wake both call it
    bool _thread_usable() const;
    void _take_bare_notices();

    Callback _callback;
    OneShotTimers _timers;
    std::map<int, std::string> _registered;
    QStringList _errors;
    TimerHandle _poll_id = NO_TIMER;
    bool _polling = false;
    bool _closed = false;
    bool _supported = false;             // this system has a registrar (Windows: user32)
    unsigned long long _generation = 0;  // of the last bind_all or clear
    bool _bare_released = false;
    RetakeListener _retake_listener;
    std::shared_ptr<Shared> _shared;
    std::unique_ptr<StoppableThread> _thread;
};

}  // namespace lumetta
