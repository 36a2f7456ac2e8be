// CrossThreadInbox: order and completeness across threads, the one merged wake-up and its
// re-arming, the capacity bound, and detaching while producers keep pushing.
#include "common/cross_thread_inbox.h"
#include "common/stoppable_thread.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QTest>

#include <atomic>
#include <chrono>
#include <memory>
#include <utility>
#include <vector>

using namespace lumetta;

namespace {

// A producer thread that ends by itself within its time box, so joining it is bounded.
std::unique_ptr<StoppableThread> start_thread(std::function<void()> work) {
    auto thread = std::make_unique<StoppableThread>();
    thread->start([work = std::move(work)](const std::atomic<bool>&) { work(); });
    return thread;
}

// Runs what is queued for this thread, as the event loop would between two polls.
void run_posted() { QCoreApplication::sendPostedEvents(); }

// Counts the queued calls that reach it, whether or not they still wake anyone.
class CountingReceiver : public QObject {
public:
    int calls = 0;

protected:
    bool event(QEvent* event) override {
        if (event->type() == QEvent::MetaCall) ++calls;
        return QObject::event(event);
    }
};

}  // namespace

class CrossThreadInboxTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void pushes_from_several_threads_arrive_whole_and_in_order();
    void many_pushes_wake_once_until_drained();
    void capacity_refuses_extra_items_data();
    void capacity_refuses_extra_items();
    void detach_stops_wakes_even_queued_ones();
    void receiver_deleted_while_a_thread_keeps_pushing();
};

void CrossThreadInboxTest::pushes_from_several_threads_arrive_whole_and_in_order() {
    constexpr int THREADS = 4, EACH = 5000;
    CrossThreadInbox<std::pair<int, int>> inbox(THREADS * EACH);
    QObject receiver;
    std::vector<std::pair<int, int>> got;
    inbox.attach(&receiver, [&] {
        for (auto& item : inbox.drain()) got.push_back(item);
    });

    std::vector<std::unique_ptr<StoppableThread>> producers;
    for (int t = 0; t < THREADS; ++t)
        producers.push_back(start_thread([&inbox, t] {
            for (int i = 0; i < EACH; ++i) inbox.push({t, i});
        }));
    // Drained by the wakes while the producers still run.
    QTRY_COMPARE_WITH_TIMEOUT(got.size(), std::size_t(THREADS * EACH), 10000);
    for (auto& thread : producers) QVERIFY(thread->join_for(std::chrono::seconds(5)));
    inbox.detach();

    QCOMPARE(inbox.dropped(), std::size_t(0));
    std::vector<int> next(THREADS, 0);
    for (const auto& [t, i] : got) {
        QCOMPARE(i, next[t]);
        ++next[t];
    }
    QCOMPARE(next, std::vector<int>(THREADS, EACH));
}

void CrossThreadInboxTest::many_pushes_wake_once_until_drained() {
    CrossThreadInbox<int> inbox;
    QObject receiver;
    int wakes = 0;
    inbox.attach(&receiver, [&] { ++wakes; });  // does not drain: the wake stays spent

    auto producer = start_thread([&] {
        for (int i = 0; i < 100; ++i) inbox.push(i);
    });
    QVERIFY(producer->join_for(std::chrono::seconds(5)));
    run_posted();
    QCOMPARE(wakes, 1);
    inbox.push(100);
    run_posted();
    QCOMPARE(wakes, 1);  // no drain yet, so no second wake

    const std::deque<int> first = inbox.drain();
    QCOMPARE(first.size(), std::size_t(101));
    QCOMPARE(first.front(), 0);
    QCOMPARE(first.back(), 100);
    QVERIFY(inbox.empty());

    inbox.push(7);
    inbox.push(8);
    run_posted();
    QCOMPARE(wakes, 2);  // the drain re-armed it
    QCOMPARE(inbox.drain(), (std::deque<int>{7, 8}));

    // With wakes off only a drain (the user's poll) collects.
    inbox.set_wake_on_push(false);
    inbox.push(9);
    run_posted();
    QCOMPARE(wakes, 2);
    inbox.set_wake_on_push(true);
    inbox.push(10);
    run_posted();
    QCOMPARE(wakes, 3);
    QCOMPARE(inbox.drain(), (std::deque<int>{9, 10}));

    // Attaching with items already waiting wakes for them.
    inbox.push(11);
    QObject other;
    int other_wakes = 0;
    inbox.attach(&other, [&] { ++other_wakes; });
    run_posted();
    QCOMPARE(wakes, 3);
    QCOMPARE(other_wakes, 1);
}

void CrossThreadInboxTest::capacity_refuses_extra_items_data() {
    QTest::addColumn<int>("capacity");
    QTest::addColumn<int>("pushes");
    QTest::addColumn<int>("kept");
    QTest::newRow("room for all") << 5 << 5 << 5;
    QTest::newRow("two over") << 3 << 5 << 3;
    QTest::newRow("capacity 0 holds one") << 0 << 3 << 1;
}

void CrossThreadInboxTest::capacity_refuses_extra_items() {
    QFETCH(int, capacity);
    QFETCH(int, pushes);
    QFETCH(int, kept);
    CrossThreadInbox<int> inbox(static_cast<std::size_t>(capacity));
    for (int i = 0; i < pushes; ++i) QCOMPARE(inbox.push(i), i < kept);
    QCOMPARE(inbox.size(), std::size_t(kept));
    QCOMPARE(inbox.dropped(), std::size_t(pushes - kept));

    // The oldest are kept; a drain makes room again.
    const std::deque<int> got = inbox.drain();
    QCOMPARE(got.size(), std::size_t(kept));
    QCOMPARE(got.back(), kept - 1);
    QVERIFY(inbox.push(99));
}

void CrossThreadInboxTest::detach_stops_wakes_even_queued_ones() {
    CrossThreadInbox<int> inbox;
    CountingReceiver receiver;
    int wakes = 0;
    inbox.attach(&receiver, [&] { ++wakes; });
    inbox.push(1);  // wake queued
    inbox.detach();
    run_posted();
    QCOMPARE(receiver.calls, 1);
    QCOMPARE(wakes, 0);

    inbox.push(2);  // nothing posted to a receiver that may be gone
    run_posted();
    QCOMPARE(receiver.calls, 1);
    QCOMPARE(wakes, 0);
    QCOMPARE(inbox.drain(), (std::deque<int>{1, 2}));  // items are kept for whoever drains
}

void CrossThreadInboxTest::receiver_deleted_while_a_thread_keeps_pushing() {
    CrossThreadInbox<int> inbox(64);
    auto* receiver = new QObject;
    std::atomic<bool> stop{false};
    std::atomic<int> pushed{0};
    int wakes = 0;
    inbox.attach(receiver, [&] {
        ++wakes;
        inbox.drain();
    });
    auto producer = start_thread([&] {
        QElapsedTimer box;
        box.start();
        while (!stop.load() && box.elapsed() < 5000) {
            inbox.push(1);
            pushed.fetch_add(1);
        }
    });

    QTRY_VERIFY(wakes >= 3);
    inbox.detach();
    const int wakes_at_detach = wakes;
    delete receiver;  // pushes go on meanwhile
    const int pushed_at_delete = pushed.load();
    QTRY_VERIFY(pushed.load() > pushed_at_delete + 1000);
    QTest::qWait(20);
    QCOMPARE(wakes, wakes_at_detach);

    stop = true;
    QVERIFY(producer->join_for(std::chrono::seconds(5)));
    QCOMPARE(inbox.size(), std::size_t(64));  // bounded while nobody drained
}

QTEST_GUILESS_MAIN(CrossThreadInboxTest)
#include "test_cross_thread_inbox.moc"
