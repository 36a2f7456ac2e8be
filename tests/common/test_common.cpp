#include "common/ids.h"
#include "common/one_shot_timers.h"

#include <QRegularExpression>
#include <QtTest>

using namespace lumetta;

class TestCommon : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void timers_fire_once_in_start_order() {
        OneShotTimers timers;
        QStringList order;
        for (const char* name : {"a", "b", "c"}) timers.after(5, [&order, name] { order << name; });
        timers.after(0, [&order] { order << "first"; });
        QTRY_COMPARE(order.size(), 4);
        QCOMPARE(order, (QStringList{"first", "a", "b", "c"}));
        QCOMPARE(timers.pending_count(), std::size_t(0));
    }

    void cancelling_is_harmless() {
        OneShotTimers timers;
        int fired = 0;
        const TimerHandle kept = timers.after(1, [&] { ++fired; });
        const TimerHandle dropped = timers.after(1, [&] { fired += 100; });
        QVERIFY(timers.cancel(dropped));
        QVERIFY(!timers.cancel(dropped));       // already cancelled
        QVERIFY(!timers.cancel(NO_TIMER));
        QVERIFY(!timers.cancel(987654));        // never issued
        QTRY_COMPARE(fired, 1);
        QVERIFY(!timers.cancel(kept));          // already fired
        QVERIFY(!timers.pending(kept));
    }

    void callbacks_may_start_and_cancel_timers() {
        OneShotTimers timers;
        int fired = 0;
        TimerHandle later = NO_TIMER;
        timers.after(1, [&] {
            ++fired;
            timers.cancel_all();  // cancels `later`
            timers.after(1, [&] { fired += 10; });
        });
        later = timers.after(30, [&] { fired += 1000; });
        QTRY_COMPARE(fired, 11);
        QTest::qWait(60);
        QCOMPARE(fired, 11);
        QVERIFY(!timers.pending(later));
    }

    void ids_and_tokens() {
        const QRegularExpression id_form("^[0-9a-f]{32}$");
        const std::string a = new_id(), b = new_id();
        QVERIFY(id_form.match(QString::fromStdString(a)).hasMatch());
        QVERIFY(a != b);
        QCOMPARE(a[12], '4');  // version 4
        QVERIFY(QString("89ab").contains(QChar(a[16])));
        const QRegularExpression token_form("^[A-Za-z0-9_-]{16}$");
        const std::string t = secure_token();
        QVERIFY(token_form.match(QString::fromStdString(t)).hasMatch());
        QVERIFY(t != secure_token());
    }
};

QTEST_GUILESS_MAIN(TestCommon)
#include "test_common.moc"
