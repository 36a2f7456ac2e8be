// GlobalHotkeys against a scripted registrar: identifiers, messages and their order,
// replacement, delivery of presses and the paths where the hotkey thread fails or stalls.
#include "inputs/global_hotkeys.h"

#include <QCoreApplication>
#include <QTest>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

using namespace lumetta;
using lumetta::hotkey_grammar::MOD_ALT;
using lumetta::hotkey_grammar::MOD_CONTROL;

namespace {

// What the scripted registrar has been told, readable from the test thread.
struct FakeSystem {
    // Guards what the test thread and the hotkey thread share. Tests set refused and open_succeeds
    // without it only before make_service(), when no hotkey thread uses this object yet.
    std::mutex mutex;
    // One condition serves presses, wake-ups and the end of a stall. Each waiter checks its own
    // predicate again, so a notification meant for another does no harm.
    std::condition_variable changed;
    bool open_succeeds = true;
    std::set<std::pair<int, int>> refused;    // (modifiers, vk) another program holds
    std::map<int, std::pair<int, int>> held;  // id -> (modifiers, vk), registered now
    std::deque<int> presses;                  // ids to report as pressed
    // Remembered as a flag, so a wake() that comes while nobody is waiting still ends the next
    // wait.
    bool woken = false;
    bool stall_registration = false;  // register_hotkey waits until cleared
    bool closed = false;
    QString thread_name;

    // All ids go in under one lock, so the hotkey thread takes them as one batch in the given
    // order.
    void press(std::initializer_list<int> ids) {
        std::lock_guard lock(mutex);
        presses.insert(presses.end(), ids.begin(), ids.end());
        changed.notify_all();
    }
    bool closed_now() {
        std::lock_guard lock(mutex);
        return closed;
    }
    void stall(bool on) {
        std::lock_guard lock(mutex);
        stall_registration = on;
        changed.notify_all();
    }
    // True once the hotkey thread has fetched the ids, which is earlier than their arrival at the
    // callback.
    bool presses_taken() {
        std::lock_guard lock(mutex);
        return presses.empty();
    }
    std::map<int, std::pair<int, int>> held_now() {
        std::lock_guard lock(mutex);
        return held;
    }
};

// Holds nothing but a share in the FakeSystem, so the test can still read the state when the
// registrar is gone, and a thread left behind never works on freed memory.
class FakeRegistrar : public platform::HotkeyRegistrar {
public:
    explicit FakeRegistrar(std::shared_ptr<FakeSystem> system) : _system(std::move(system)) {}

    bool open() override {
        std::lock_guard lock(_system->mutex);
        _system->thread_name = QThread::currentThread()->objectName();
        return _system->open_succeeds;
    }
    bool register_hotkey(int id, int modifiers, int vk) override {
        std::unique_lock lock(_system->mutex);
        // Waiting gives up the mutex, so the test can still read the state or end the stall while
        // this call hangs.
        _system->changed.wait(lock, [&] { return !_system->stall_registration; });
        // The exact pair of modifiers and key is looked up: a refused Ctrl+Alt+F10 leaves plain
        // F10 free.
        if (_system->refused.count({modifiers, vk})) return false;
        _system->held[id] = {modifiers, vk};
        return true;
    }
    void unregister_hotkey(int id) override {
        std::lock_guard lock(_system->mutex);
        _system->held.erase(id);
    }
    void wait_for_presses(int timeout_ms, std::vector<int>& pressed) override {
        std::unique_lock lock(_system->mutex);
        // Returns on a press, on a wake-up or after the timeout; in the last two cases nothing is
        // added to pressed.
        _system->changed.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                  [&] { return _system->woken || !_system->presses.empty(); });
        // Cleared here so that one wake-up ends a single wait and the thread does not spin.
        _system->woken = false;
        pressed.insert(pressed.end(), _system->presses.begin(), _system->presses.end());
        _system->presses.clear();
    }
    bool lost() const override { return false; }
    void close() override {
        std::lock_guard lock(_system->mutex);
        _system->closed = true;
    }
    void wake() override {
        std::lock_guard lock(_system->mutex);
        _system->woken = true;
        _system->changed.notify_all();
    }

private:
    std::shared_ptr<FakeSystem> _system;
};

HotkeyBinding binding(const char* id, const char* name, const char* hotkey) { return {id, name, hotkey}; }

}  // namespace

class GlobalHotkeysTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void identifiers_duplicates_and_message_order();
    void each_bind_replaces_the_whole_set();
    void presses_reach_the_callback_in_order();
    void a_press_wakes_the_event_loop_without_the_poll();
    void no_answer_within_two_seconds();
    void close_gives_up_on_a_stuck_thread();
    void thread_that_cannot_start();
    void system_without_global_hotkeys();
    void clear_unregisters_everything();
    void close_ends_the_thread_and_drops_waiting_presses();
    void bare_keys_let_go_and_taken_back();

private:
    std::unique_ptr<GlobalHotkeys> make_service();

    QObject root;
    std::shared_ptr<FakeSystem> system;
    std::vector<std::string> fired;
};

void GlobalHotkeysTest::init() {
    // Each test gets a new object. A thread still running from an earlier test keeps its own, so
    // it cannot change what this test sees.
    system = std::make_shared<FakeSystem>();
    fired.clear();
}

void GlobalHotkeysTest::cleanup() {
    // A test that stalled the thread must let it go before the next one.
    system->stall(false);
}

std::unique_ptr<GlobalHotkeys> GlobalHotkeysTest::make_service() {
    // A local copy is captured by value, so the registrar stays tied to this test's system even
    // after init() has replaced the member.
    auto fake = system;
    return std::make_unique<GlobalHotkeys>(
        &root, [this](const std::string& id) { fired.push_back(id); },
        [fake] { return std::make_unique<FakeRegistrar>(fake); });
}

void GlobalHotkeysTest::identifiers_duplicates_and_message_order() {
    // Makes Ctrl+Alt+F10 count as taken: 0x79 is the virtual key of F10.
    system->refused.insert({MOD_CONTROL | MOD_ALT, 0x79});
    auto service = make_service();
    // Covers each way an item can drop out. A blank hotkey is skipped without a message, Ctrl+Q+W
    // cannot be read, and "control + a" and "ctrl+alt+f12" repeat earlier keys in another
    // spelling.
    const QStringList errors = service->bind_all({
        binding("__toggle_window__", "顯示／隱藏 Lumetta", "Ctrl+Alt+F10"),
        binding("__toggle_detection__", "切換按鍵偵測", "Ctrl+Alt+F12"),
        binding("blank", "空白", "   "),
        binding("a", "掌聲", "Ctrl+A"),
        binding("bad", "亂碼", " Ctrl+Q+W "),
        binding("dup", "重複", "control + a"),
        binding("seq", "流程", "F13"),
        binding("scene", "場景", "ctrl+alt+f12"),
    });

    // Messages found while reading the list come first, in its order. The refusal by the system
    // follows at the end, although it concerns the very first item.
    QCOMPARE(errors, QStringList({
                         QStringLiteral("亂碼：無法辨識  Ctrl+Q+W "),
                         QStringLiteral("重複：快捷鍵重複"),
                         QStringLiteral("場景：快捷鍵重複"),
                         QStringLiteral("顯示／隱藏 Lumetta：Ctrl+Alt+F10 已被其他程式使用"),
                     }));
    QCOMPARE(service->errors(), errors);
    // Identifiers count over the accepted items only; the refused one used 49153.
    const std::map<int, std::string> expected{{49154, "__toggle_detection__"}, {49155, "a"}, {49156, "seq"}};
    QCOMPARE(service->registered(), expected);
    const std::map<int, std::pair<int, int>> held{
        {49154, {MOD_CONTROL | MOD_ALT, 0x7B}}, {49155, {MOD_CONTROL, 0x41}}, {49156, {0, 0x7C}}};
    QCOMPARE(system->held_now(), held);
}

void GlobalHotkeysTest::each_bind_replaces_the_whole_set() {
    auto service = make_service();
    QVERIFY(service->bind_all({binding("a", "A", "F1"), binding("b", "B", "F2")}).isEmpty());
    QVERIFY(service->bind_all({binding("c", "C", "F3")}).isEmpty());
    // Numbering starts again at 49153 with every bind, so "c" gets the number that "a" had. F1 and
    // F2 must be gone, leaving only F3, which is 0x72.
    const std::map<int, std::pair<int, int>> after_second{{49153, {0, 0x72}}};
    QCOMPARE(system->held_now(), after_second);
    QCOMPARE(service->registered(), (std::map<int, std::string>{{49153, "c"}}));

    QVERIFY(service->bind_all({}).isEmpty());
    QVERIFY(system->held_now().empty());
    QVERIFY(service->registered().empty());
}

void GlobalHotkeysTest::presses_reach_the_callback_in_order() {
    auto service = make_service();
    // The ids become 49153 for "a", 49154 for the one without a target and 49155 for "b". The five
    // presses below therefore give b, a, nothing, nothing, b.
    QVERIFY(service->bind_all({binding("a", "A", "F1"), binding("", "no target", "F2"), binding("b", "B", "F3")})
                .isEmpty());
    // Unknown identifiers and bindings without a target are dropped.
    system->press({49155, 49153, 49154, 99999, 49155});
    QTRY_COMPARE(fired.size(), size_t(3));
    QCOMPARE(fired, (std::vector<std::string>{"b", "a", "b"}));
}

void GlobalHotkeysTest::a_press_wakes_the_event_loop_without_the_poll() {
    auto service = make_service();
    QVERIFY(service->bind_all({binding("a", "A", "F1")}).isEmpty());
    system->press({49153});
    // Posted calls only: the 40 ms poll timer never runs in this loop.
    for (int i = 0; i < 5000 && fired.empty(); ++i) {
        QCoreApplication::sendPostedEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    QCOMPARE(fired, std::vector<std::string>{"a"});
}

void GlobalHotkeysTest::no_answer_within_two_seconds() {
    auto service = make_service();
    QVERIFY(service->bind_all({binding("a", "A", "F1")}).isEmpty());
    // Stalled only after a first bind has worked, so the thread is known to run and the set it
    // held must be given up as well.
    system->stall(true);
    const QStringList errors = service->bind_all({binding("x", "X", "Ctrl+"), binding("b", "B", "F2")});
    // The unreadable "Ctrl+" is found without the hotkey thread, so its message is kept and stands
    // before the one about the missing answer.
    QCOMPARE(errors, QStringList({QStringLiteral("X：無法辨識 Ctrl+"), QStringLiteral("全域快捷鍵監聽服務沒有回應")}));
    QVERIFY(service->registered().empty());

    // The late answer is never read; the next bind starts afresh.
    system->stall(false);
    QVERIFY(service->bind_all({binding("c", "C", "F3")}).isEmpty());
    QCOMPARE(service->registered(), (std::map<int, std::string>{{49153, "c"}}));
    // Neither F1 from the first bind nor F2 from the one that timed out may still be held.
    QCOMPARE(system->held_now(), (std::map<int, std::pair<int, int>>{{49153, {0, 0x72}}}));
}

void GlobalHotkeysTest::close_gives_up_on_a_stuck_thread() {
    auto service = make_service();
    system->stall(true);
    QCOMPARE(service->bind_all({binding("a", "A", "F1")}), QStringList{QStringLiteral("全域快捷鍵監聽服務沒有回應")});
    service->close();  // returns after its 1.5 s wait although the thread is stuck
    // A closed service does not start again: binding reports that it cannot start and does not
    // wait for an answer.
    QCOMPARE(service->bind_all({binding("a", "A", "F1")}), QStringList{QStringLiteral("全域快捷鍵監聽服務無法啟動")});
    // The service is destroyed while its thread still hangs in register_hotkey(), so that thread
    // may not depend on it any more.
    service.reset();
    // Released, the left-behind thread still ends and unregisters.
    system->stall(false);
    QTRY_VERIFY(system->closed_now());
    QVERIFY(system->held_now().empty());
}

void GlobalHotkeysTest::thread_that_cannot_start() {
    // Has to be set before make_service(), because open() reads it on the new thread.
    system->open_succeeds = false;
    auto service = make_service();
    // The second item is unreadable, yet only the failed start is reported: that check comes
    // before the list is looked at.
    QCOMPARE(service->bind_all({binding("a", "A", "F1"), binding("x", "X", "nonsense")}),
             QStringList{QStringLiteral("全域快捷鍵監聽服務無法啟動")});
    // The failure is only returned by bind_all(); errors() stays empty.
    QVERIFY(service->errors().isEmpty());
    QVERIFY(service->registered().empty());
}

void GlobalHotkeysTest::system_without_global_hotkeys() {
    // A factory that returns no registrar stands for a system that has no global hotkeys.
    GlobalHotkeys without(
        &root, [](const std::string&) {}, [] { return std::unique_ptr<platform::HotkeyRegistrar>(); });
    QCOMPARE(without.bind_all({binding("x", "X", "nonsense")}), QStringList{QStringLiteral("此平台不支援全域快捷鍵")});
    QVERIFY(without.errors().isEmpty());

    // The platform's own registrar: no X display means no global hotkeys.
    qunsetenv("DISPLAY");
    // Without a factory argument the service uses the registrar of the platform.
    GlobalHotkeys platform_service(&root, [](const std::string&) {});
    QCOMPARE(platform_service.bind_all({binding("a", "A", "F1")}),
             QStringList{QStringLiteral("此平台不支援全域快捷鍵")});
}

void GlobalHotkeysTest::clear_unregisters_everything() {
    auto service = make_service();
    QVERIFY(service->bind_all({binding("a", "A", "F1"), binding("b", "B", "F2")}).isEmpty());
    service->clear();
    QVERIFY(service->registered().empty());
    // Checked without waiting, so clear() may return only when the thread has really let the keys
    // go.
    QVERIFY(system->held_now().empty());
}

void GlobalHotkeysTest::close_ends_the_thread_and_drops_waiting_presses() {
    auto service = make_service();
    QCOMPARE(system->thread_name, QStringLiteral("LumettaHotkeys"));
    QVERIFY(service->bind_all({binding("a", "A", "F1")}).isEmpty());
    system->press({49153});
    // Wait without running the event loop, so the press is queued but not yet delivered.
    while (!system->presses_taken()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    service->close();
    QVERIFY(system->closed);
    // Closing must also unregister, otherwise the keys would stay taken from other programs.
    QVERIFY(system->held_now().empty());
    QVERIFY(service->registered().empty());
    QTest::qWait(100);  // more than two poll periods
    // The press had already left the registrar when close() was called. The event loop has now had
    // time to deliver it, so an empty list shows that it was dropped.
    QVERIFY(fired.empty());
    QCOMPARE(service->bind_all({binding("a", "A", "F1")}), QStringList{QStringLiteral("全域快捷鍵監聽服務無法啟動")});
}

// While the program's own windows have the keyboard, keys without Ctrl, Alt or Win are let go;
// a key another program took meanwhile is reported when they are taken back.
void GlobalHotkeysTest::bare_keys_let_go_and_taken_back() {
    auto service = make_service();
    QStringList told;
    service->set_retake_listener([&told](const QStringList& failures) { told << failures; });
    // Numbered 49153 to 49155 in this order. Shift alone does not count as a modifier here, so
    // Shift+Q is let go together with F13 and only Ctrl+1 stays.
    const std::vector<HotkeyBinding> bindings{binding("a", "A", "F13"), binding("b", "B", "Ctrl+1"),
                                              binding("c", "C", "Shift+Q")};
    QVERIFY(service->bind_all(bindings).isEmpty());
    QCOMPARE(system->held_now().size(), std::size_t(3));

    service->release_bare_keys(true);
    // The hotkey thread does the work, so the change is waited for; the call itself only asks for
    // it.
    QTRY_VERIFY(service->bare_keys_released());
    const std::map<int, std::pair<int, int>> modified_only{{49154, {MOD_CONTROL, 0x31}}};
    QCOMPARE(system->held_now(), modified_only);
    // Keys that are let go still count as registered, since they are expected back. Only what the
    // system holds shrinks to one.
    QCOMPARE(service->registered().size(), std::size_t(3));
    // Bound again meanwhile: the answer comes once they are let go again.
    QVERIFY(service->bind_all(bindings).isEmpty());
    QCOMPARE(system->held_now(), modified_only);

    {
        std::lock_guard lock(system->mutex);
        // Bare F13, which is 0x7C without modifiers, is now taken by another program. The lock is
        // needed because the hotkey thread is already running.
        system->refused.insert({0, 0x7C});
    }
    service->release_bare_keys(false);
    QTRY_VERIFY(!service->bare_keys_released());
    QCOMPARE(system->held_now().size(), std::size_t(2));
    // The list gathers the failures of all calls to the listener, so this also shows that letting
    // go and binding again reported nothing.
    QCOMPARE(told, QStringList{QStringLiteral("A：F13 已被其他程式使用")});
    QCOMPARE(service->errors(), told);
    // The lost key leaves the set, while the other two keep their numbers and are not counted
    // afresh from 49153.
    QCOMPARE(service->registered(), (std::map<int, std::string>{{49154, "b"}, {49155, "c"}}));
}

QTEST_GUILESS_MAIN(GlobalHotkeysTest)
#include "global_hotkeys_test.moc"
