#pragma once
// Time is read through this interface so tests can drive cooldowns and the scheduler.
#include <QDateTime>

namespace lumetta {

class Clock {
public:
    virtual ~Clock() = default;
    virtual double monotonic_seconds() const = 0;  // arbitrary origin, never goes back
    virtual QDateTime now() const = 0;             // local wall-clock time
};

class SystemClock final : public Clock {
public:
    double monotonic_seconds() const override;
    QDateTime now() const override;
};

// A clock that moves only when told to.
class ManualClock final : public Clock {
public:
    explicit ManualClock(QDateTime start = QDateTime(QDate(2026, 1, 1), QTime(12, 0))) : _wall(start) {}
    double monotonic_seconds() const override { return _mono; }
    QDateTime now() const override { return _wall; }
    void advance(double seconds) {
        _mono += seconds;
        _wall = _wall.addMSecs(static_cast<qint64>(seconds * 1000.0));
    }
    void set_now(const QDateTime& t) { _wall = t; }

private:
    double _mono = 1000.0;
    QDateTime _wall;
};

// The program's clock; tests may replace it (nullptr restores the system clock).
Clock& clock();
void set_clock(Clock* clock);

}  // namespace lumetta
