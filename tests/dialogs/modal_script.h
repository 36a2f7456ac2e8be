#pragma once
// Answers modal dialogs as the code under test opens and waits for them: each step acts on
// the next new modal window of its class. A step runs from a fresh timer, so it may open
// further dialogs and wait for them itself. When a step's dialog does not come within the
// limit, the script gives up and closes the modal window that is up, so no test waits
// without bound.
#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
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

    // Acts on the next new modal window of class T.
    template <typename T>
    ModalScript& then(std::function<void(T*)> step) {
        _steps.emplace_back(T::staticMetaObject.className(),
                            [step = std::move(step)](QWidget* w) { step(static_cast<T*>(w)); });
        return *this;
    }

    bool finished() const { return _steps.empty() && !_gave_up; }
    bool gave_up() const { return _gave_up; }

private:
    void _poll() {
        if (_steps.empty()) return;
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && modal != _last && modal->isVisible() && modal->inherits(_steps.front().first)) {
            Step step = std::move(_steps.front().second);
            _steps.pop_front();
            _last = modal;
            _since.restart();
            // Not from this timer: Qt does not fire a timer again while its handler runs.
            QTimer::singleShot(0, modal, [modal, step] { step(modal); });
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
    QPointer<QWidget> _last;
    std::deque<std::pair<const char*, Step>> _steps;
    bool _gave_up = false;
};

}  // namespace lumetta::test
