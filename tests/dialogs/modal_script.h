#pragma once
// Answers dialogs as the code under test opens them: each step acts on the modal window of
// its class that comes to the top next (a new one, or one that is back on top after a
// dialog over it closed). A step runs from a fresh timer, so it may open further dialogs.
// When a step's dialog does not come within the limit, the script gives up and closes the
// modal window that is up, so no test waits without bound.
#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <deque>
#include <functional>
#include <utility>

namespace lumetta::test {

class ModalScript {
public:
    using Step = std::function<void(QWidget*)>;

    explicit ModalScript(int limit_ms = 10000) : _limit_ms(limit_ms) {
        _timer.setInterval(5);
        QObject::connect(&_timer, &QTimer::timeout, [this] { _poll(); });
        _since.start();
        _timer.start();
    }

    // Acts on the next modal window of class T to come to the top.
    template <typename T>
    ModalScript& then(std::function<void(T*)> step) {
        _steps.emplace_back(T::staticMetaObject.className(),
                            [step = std::move(step)](QWidget* w) { step(static_cast<T*>(w)); });
        return *this;
    }

    // Waits until every step has run and returned (at most the limit for each one left);
    // true when all did, false when the script gave up.
    bool finished() {
        const int bound = _limit_ms * static_cast<int>(_steps.size() + 1) + 1000;
        (void)QTest::qWaitFor([this] { return _gave_up || (_steps.empty() && _running == 0); }, bound);
        return _steps.empty() && _running == 0 && !_gave_up;
    }
    bool gave_up() const { return _gave_up; }

private:
    void _poll() {
        QWidget* modal = QApplication::activeModalWidget();
        // A window acted on may be acted on again once another was on top of it.
        if (modal != _acted_on) _acted_on = nullptr;
        if (_steps.empty()) return;
        if (modal && modal != _acted_on && modal->isVisible() && modal->inherits(_steps.front().first)) {
            Step step = std::move(_steps.front().second);
            _steps.pop_front();
            _acted_on = modal;
            _since.restart();
            ++_running;
            // Not from this timer: Qt does not fire a timer again while its handler runs.
            QTimer::singleShot(0, &_timer, [this, window = QPointer<QWidget>(modal), step] {
                if (window) step(window);
                --_running;
            });
            return;
        }
        if (_since.elapsed() > _limit_ms) {
            _gave_up = true;
            _steps.clear();
            if (modal) modal->close();
        }
    }

    int _limit_ms;
    QTimer _timer;
    QElapsedTimer _since;
    QPointer<QWidget> _acted_on;
    std::deque<std::pair<const char*, Step>> _steps;
    int _running = 0;  // steps scheduled or still running
    bool _gave_up = false;
};

}  // namespace lumetta::test
