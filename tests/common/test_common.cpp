/*
 * Exercises one-shot timers, generated ids and tokens, and the shortening of long text. The timer
 * cases run on a real event loop, which the QTRY macros spin while they poll, so callbacks fire
 * between polls. Each timer case builds its own OneShotTimers, so no pending timer carries over.
 * The text cases come from a data table, and each row goes through both overloads with one
 * expected result.
 */
#include "common/ids.h"
#include "common/one_shot_timers.h"
#include "common/qtext.h"

#include <QElapsedTimer>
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
        // Started last but due first: order follows the due time, and the start order decides
        // among the three equal 5 ms delays.
        timers.after(0, [&order] { order << "first"; });
        QTRY_COMPARE(order.size(), 4);
        QCOMPARE(order, (QStringList{"first", "a", "b", "c"}));
        QCOMPARE(timers.pending_count(), std::size_t(0));
    }

    void cancelling_is_harmless() {
        OneShotTimers timers;
        int fired = 0;
        const TimerHandle kept = timers.after(1, [&] { ++fired; });
        // Adds 100 so that a cancelled timer that still fired would leave 100 or 101, not the
        // expected 1.
        const TimerHandle dropped = timers.after(1, [&] { fired += 100; });
        QVERIFY(timers.cancel(dropped));
        QVERIFY(!timers.cancel(dropped));  // already cancelled
        QVERIFY(!timers.cancel(NO_TIMER));
        QVERIFY(!timers.cancel(987654));  // never issued
        QTRY_COMPARE(fired, 1);
        QVERIFY(!timers.cancel(kept));  // already fired
        QVERIFY(!timers.pending(kept));
    }

    void callbacks_may_start_and_cancel_timers() {
        OneShotTimers timers;
        int fired = 0;
        TimerHandle later = NO_TIMER;
        timers.after(1, [&] {
            ++fired;
            timers.cancel_all();  // cancels `later`
            // Started after cancel_all(), so it survives: 1 from this callback plus 10 gives the
            // expected 11.
            timers.after(1, [&] { fired += 10; });
        });
        later = timers.after(30, [&] { fired += 1000; });
        QTRY_COMPARE(fired, 11);
        // Outlasts the 30 ms of `later`; had the cancel missed it, the count would now be 1011.
        QTest::qWait(60);
        QCOMPARE(fired, 11);
        QVERIFY(!timers.pending(later));
    }

    // A timer held up by a busy event loop knows by how much (a lower bound: a busier machine
    // only adds); one run on a held clock came on time.
    void timers_know_how_late_they_came() {
        OneShotTimers timers;
        long long late = -1;
        timers.after(5, [&] { late = timers.firing_late_ms(); });
        QElapsedTimer busy;
        busy.start();
        // Spins without running the event loop, so the 5 ms timer can fire only after about 80 ms,
        // some 75 ms late. The bound of 70 leaves room for rounding.
        while (busy.elapsed() < 80) {
        }
        QTRY_VERIFY(late >= 0);
        QVERIFY2(late >= 70, qPrintable(QString::number(late)));
        timers.hold();
        long long held = -1;
        timers.after(5, [&] { held = timers.firing_late_ms(); });
        QCOMPARE(timers.run_until(50), std::size_t(1));
        QCOMPARE(held, 0LL);
    }

    void ids_and_tokens() {
        const QRegularExpression id_form("^[0-9a-f]{32}$");
        const std::string a = new_id(), b = new_id();
        QVERIFY(id_form.match(QString::fromStdString(a)).hasMatch());
        QVERIFY(a != b);
        QCOMPARE(a[12], '4');  // version 4
        // In a version 4 UUID the digit at index 16 starts with the bits 10, which leaves 8, 9, a
        // or b.
        QVERIFY(QString("89ab").contains(QChar(a[16])));
        const QRegularExpression token_form("^[A-Za-z0-9_-]{16}$");
        const std::string t = secure_token();
        QVERIFY(token_form.match(QString::fromStdString(t)).hasMatch());
        QVERIFY(t != secure_token());
    }

    // Long user text is drawn from a bounded prefix; short text is left alone, a cut never
    // splits a character, and the long path does not convert the whole text.
    void shown_text_is_bounded_data() {
        QTest::addColumn<QByteArray>("utf8");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QString>("expected");
        QTest::newRow("short") << QByteArray("Boss%2 & <b>") << 20 << QString("Boss%2 & <b>");
        QTest::newRow("exactly the limit") << QByteArray("abcde") << 5 << QString("abcde");
        QTest::newRow("cut") << QByteArray("abcdef") << 5 << QString("abcde…");
        // The last character takes two UTF-16 units, so a cut at 5 would split it; the cut falls
        // back to 4.
        QTest::newRow("cut before a pair") << QByteArray("abcd\xF0\x9F\x8E\xB5") << 5 << QString("abcd…");
        // The limit counts characters, not bytes: four of these take 12 bytes in UTF-8.
        QTest::newRow("three-byte characters") << QByteArray("觸發面板觸發面板") << 4 << QString("觸發面板…");
        QTest::newRow("fifty megabytes") << QByteArray(50 * 1024 * 1024, 'x') << 2000
                                         << QString(2000, 'x') + QString("…");
    }
    void shown_text_is_bounded() {
        QFETCH(QByteArray, utf8);
        QFETCH(int, limit);
        QFETCH(QString, expected);
        QCOMPARE(lumetta::shown(std::string_view(utf8.constData(), utf8.size()), limit), expected);
        QCOMPARE(lumetta::shown(QString::fromUtf8(utf8), limit), expected);
    }
};

QTEST_GUILESS_MAIN(TestCommon)
#include "test_common.moc"
