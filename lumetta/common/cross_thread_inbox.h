#pragma once
// How a background input (hotkey thread, serial reader, control server) hands items to the
// event loop: a bounded FIFO plus one merged wake-up. However many items arrive before the
// loop drains, at most one wake is queued, so a burst costs one event, not one per item.
// The users' polling timers stay as the floor; the wake only makes delivery immediate.
#include <QMetaObject>
#include <QObject>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <utility>

namespace lumetta {

template <typename T>
class CrossThreadInbox {
public:
    // capacity (at least 1) bounds what waits undrained: a flood cannot grow memory without end.
    explicit CrossThreadInbox(std::size_t capacity = 1024) : _capacity(std::max<std::size_t>(capacity, 1)) {}
    ~CrossThreadInbox() { detach(); }
    CrossThreadInbox(const CrossThreadInbox&) = delete;
    CrossThreadInbox& operator=(const CrossThreadInbox&) = delete;

    // Receiver's thread. on_wake then runs there (queued), at most once per drain. Items
    // already waiting get a wake of their own. Replaces an earlier attachment.
    void attach(QObject* receiver, std::function<void()> on_wake) {
        std::lock_guard lock(_mutex);
        _detach_locked();
        if (!receiver) return;
        _receiver = receiver;
        _attachment = std::make_shared<Attachment>(std::move(on_wake));
        if (!_items.empty()) _wake_locked();
    }

    // Receiver's thread, before the receiver goes away. Takes the lock, so a push in flight
    // finishes first; afterwards nothing is posted, and a wake already queued does nothing.
    void detach() {
        std::lock_guard lock(_mutex);
        _detach_locked();
    }

    // Any thread. False, and the item is dropped, when the inbox is full.
    bool push(T item) {
        std::lock_guard lock(_mutex);
        if (_items.size() >= _capacity) {
            ++_dropped;
            return false;
        }
        _items.push_back(std::move(item));
        _high_water = std::max(_high_water, _items.size());
        _wake_locked();
        return true;
    }

    // Everything waiting, oldest first; the next push wakes the receiver again.
    std::deque<T> drain() {
        std::deque<T> out;
        std::lock_guard lock(_mutex);
        out.swap(_items);
        _wake_pending = false;
        return out;
    }

    // At most max items, oldest first. When more wait, another wake is posted at once, so
    // the rest comes in later turns of the receiver's loop and whatever else that loop has
    // to do (input, painting) runs in between.
    std::deque<T> take(std::size_t max) {
        std::deque<T> out;
        std::lock_guard lock(_mutex);
        if (_items.size() <= max) {
            out.swap(_items);
        } else {
            const auto end = _items.begin() + static_cast<std::ptrdiff_t>(max);
            out.assign(std::make_move_iterator(_items.begin()), std::make_move_iterator(end));
            _items.erase(_items.begin(), end);
        }
        _wake_pending = false;
        if (!_items.empty()) _wake_locked();
        return out;
    }

    bool empty() const {
        std::lock_guard lock(_mutex);
        return _items.empty();
    }
    std::size_t size() const {
        std::lock_guard lock(_mutex);
        return _items.size();
    }
    std::size_t capacity() const { return _capacity; }
    // The most items that ever waited at once.
    std::size_t high_water() const {
        std::lock_guard lock(_mutex);
        return _high_water;
    }
    // Items refused because the inbox was full, since it was made.
    std::size_t dropped() const {
        std::lock_guard lock(_mutex);
        return _dropped;
    }

    // On by default; a benchmark turns it off to measure the polling alone.
    void set_wake_on_push(bool on) {
        std::lock_guard lock(_mutex);
        _wake_on_push = on;
    }

private:
    // Shared with the queued wakes, so one that is still queued at detach can tell.
    struct Attachment {
        explicit Attachment(std::function<void()> fn) : on_wake(std::move(fn)) {}
        std::atomic<bool> live{true};
        const std::function<void()> on_wake;
    };

    void _wake_locked() {
        if (!_wake_on_push || _wake_pending || !_attachment) return;
        _wake_pending = true;
        // Posting is thread-safe, and the receiver is alive: detach takes this same lock.
        QMetaObject::invokeMethod(
            _receiver,
            [attachment = _attachment] {
                if (attachment->live.load() && attachment->on_wake) attachment->on_wake();
            },
            Qt::QueuedConnection);
    }

    void _detach_locked() {
        if (_attachment) _attachment->live.store(false);
        _attachment.reset();
        _receiver = nullptr;
        // The wake that was pending will do nothing; the next attachment starts afresh.
        _wake_pending = false;
    }

    mutable std::mutex _mutex;
    std::deque<T> _items;
    const std::size_t _capacity;
    std::size_t _dropped = 0;
    std::size_t _high_water = 0;
    QObject* _receiver = nullptr;
    std::shared_ptr<Attachment> _attachment;
    bool _wake_on_push = true;
    bool _wake_pending = false;
};

}  // namespace lumetta
