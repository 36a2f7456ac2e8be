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
    explicit ManualClock(QDateTime start = QDateTime(QDate(2026, 1, 1), QTime(12, 0)))
        : wall_(start) {}
    double monotonic_seconds() const override { return mono_; }
    QDateTime now() const override { return wall_; }
    void advance(double seconds) {
        mono_ += seconds;
        wall_ = wall_.addMSecs(static_cast<qint64>(seconds * 1000.0));
    }
    void set_now(const QDateTime& t) { wall_ = t; }

private:
    double mono_ = 1000.0;
    QDateTime wall_;
};

// The program's clock; tests may replace it (nullptr restores the system clock).
Clock& clock();
void set_clock(Clock* clock);

}  // namespace lumetta
