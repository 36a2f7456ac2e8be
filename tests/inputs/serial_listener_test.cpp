// The serial listener against a real pseudo-terminal pair: the line protocol, unplugging,
// stopping and restarting.
#include "inputs/serial_button_listener.h"
#include "socat_pair.h"

#include <QtTest>

#include <algorithm>
#include <ctime>

using lumetta::SerialButtonListener;

namespace {

// Drains until the sentinel line arrives; gives the codes before it, every error and every
// notice.
bool collect_until(SerialButtonListener& listener, const QString& sentinel, QStringList& codes, QStringList& errors,
                   QStringList* notices = nullptr, int timeout_ms = 5000) {
    QDeadlineTimer deadline(timeout_ms);
    while (!deadline.hasExpired()) {
        auto [got, failed] = listener.drain();
        errors += failed;
        if (notices) *notices += listener.drain_notices();
        for (const QString& code : got) {
            if (code == sentinel) return true;
            codes << code;
        }
        QThread::msleep(5);
    }
    return false;
}

double cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

}  // namespace

class SerialListenerTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void line_protocol_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("codes");
        QTest::addColumn<int>("notices");
        QTest::newRow("CR LF") << QByteArray("BTN1\r\n") << QStringList{"BTN1"} << 0;
        QTest::newRow("blanks around") << QByteArray("  btn1 \n") << QStringList{"btn1"} << 0;
        QTest::newRow("blank lines") << QByteArray(" \t \r\n\n\r\n") << QStringList{} << 0;
        QTest::newRow("ideographic space") << QByteArray(
                                                  "\xE3\x80\x80"
                                                  "BTN 2\xE3\x80\x80\n")
                                           << QStringList{"BTN 2"} << 0;
        QTest::newRow("invalid byte") << QByteArray(
                                             "A\xFF"
                                             "B\n")
                                      << QStringList{QString("A") + QChar(0xFFFD) + "B"} << 0;
        QTest::newRow("three quick presses")
            << QByteArray("one\ntwo\nthree\n") << QStringList{"one", "two", "three"} << 0;
        QTest::newRow("over-long line dropped") << QByteArray(5000, 'x') + "\nok\n" << QStringList{"ok"} << 1;
    }
    void line_protocol() {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, codes);
        QFETCH(int, notices);
        SocatPair device;
        QVERIFY(device.start());
        SerialButtonListener listener;
        QCOMPARE(listener.start(device.port(), 9600), std::optional<QString>());
        QVERIFY(listener.running());
        QVERIFY(device.write(bytes + "END\n"));
        QStringList got, failed, noticed;
        QVERIFY(collect_until(listener, "END", got, failed, &noticed));
        QCOMPARE(got, codes);
        QCOMPARE(noticed, QStringList(notices, lumetta::SERIAL_LINE_TOO_LONG));
        QCOMPARE(failed, QStringList{});  // a skipped line is no read failure: the reader goes on
        QVERIFY(listener.running());
        QCOMPARE(listener.port, device.port());
    }

    // A slow device: the line feed comes 300 ms after the start of the line.
    void a_line_counts_once_its_line_feed_came() {
        SocatPair device;
        QVERIFY(device.start());
        SerialButtonListener listener;
        QVERIFY(!listener.start(device.port(), 1200));
        QVERIFY(device.write("BT"));
        QThread::msleep(300);  // the device's own pause, not a wait for the listener
        QCOMPARE(listener.drain().first, QStringList{});
        QVERIFY(device.write("N1\r\nEND\n"));
        QStringList got, failed;
        QVERIFY(collect_until(listener, "END", got, failed));
        QCOMPARE(got, QStringList{"BTN1"});
    }

    // Unplugged: one error, the reader ends and does not spin; the listener itself does not
    // reconnect (the engine does, by starting it again).
    void unplugging_says_so_once() {
        SocatPair device;
        QVERIFY(device.start());
        SerialButtonListener listener;
        QVERIFY(!listener.start(device.port(), 9600));
        device.unplug();
        QTRY_VERIFY_WITH_TIMEOUT(!listener.running(), 5000);
        auto [codes, errors] = listener.drain();
        QCOMPARE(errors.size(), 1);
        // That the box went away, then the system's own words.
        QVERIFY2(errors.first().startsWith(lumetta::SERIAL_DISCONNECTED) &&
                     errors.first().size() > lumetta::SERIAL_DISCONNECTED.size(),
                 qPrintable(errors.first()));
        const double before = cpu_seconds();
        QThread::msleep(300);
        QVERIFY2(cpu_seconds() - before < 0.1, "something spins after the unplug");
        QCOMPARE(listener.drain(), (std::pair<QStringList, QStringList>{}));
        listener.stop();  // releases what is left; harmless
    }

    // Plugged back in and started again: the failure the ended reader left is not handed
    // over as one of the new connection's.
    void a_restart_drops_the_old_readers_failure() {
        SocatPair device;
        QVERIFY(device.start());
        SerialButtonListener listener;
        QVERIFY(!listener.start(device.port(), 9600));
        device.unplug();
        QTRY_VERIFY_WITH_TIMEOUT(!listener.running(), 5000);
        QVERIFY(listener.start(device.port(), 9600).has_value());
        QVERIFY(listener.open_failed());
        QVERIFY(device.start());
        QCOMPARE(listener.start(device.port(), 9600), std::optional<QString>());
        QVERIFY(!listener.open_failed());
        QVERIFY(device.write("BTN1\nEND\n"));
        QStringList got, failed;
        QVERIFY(collect_until(listener, "END", got, failed));
        QCOMPARE(got, QStringList{"BTN1"});
        QCOMPARE(failed, QStringList{});
    }

    void stopping_and_restarting() {
        SocatPair device;
        QVERIFY(device.start());
        SerialButtonListener listener;
        listener.stop();  // idle: nothing to do
        QVERIFY(!listener.running());
        QVERIFY(!listener.start(device.port(), 9600));
        QVERIFY(device.write("half a li"));
        listener.stop();
        QVERIFY(!listener.running());
        QVERIFY(device.write("ne\nlate\n"));  // nobody reads: nothing queues
        QTest::qWait(150);
        QCOMPARE(listener.drain().first, QStringList{});

        // The port can be opened again at once; an empty port stops the reader first.
        QVERIFY(!listener.start(device.port(), 19200));
        QVERIFY(listener.running());
        QCOMPARE(listener.start("", 9600), std::optional<QString>("尚未選擇序列埠"));
        QVERIFY(!listener.running());
        QVERIFY(!listener.open_failed());
    }

    void failing_to_open_data() {
        QTest::addColumn<QString>("port");
        QTest::addColumn<long long>("baud");
        QTest::addColumn<QString>("starts_with");
        QTest::addColumn<bool>("open_failed");  // a device that may come back
        QTest::newRow("missing") << "/nonexistent/ttyUSB9" << 9600LL << "無法開啟 /nonexistent/ttyUSB9：" << true;
        QTest::newRow("not a serial port") << "/dev/null" << 9600LL << "無法開啟 /dev/null：" << true;
        QTest::newRow("zero baud") << "/dev/null" << 0LL << "無法開啟 /dev/null：" << false;
        QTest::newRow("baud past an int") << "/dev/null" << 99999999999LL << "無法開啟 /dev/null：" << false;
    }
    void failing_to_open() {
        QFETCH(QString, port);
        QFETCH(long long, baud);
        QFETCH(QString, starts_with);
        QFETCH(bool, open_failed);
        SerialButtonListener listener;
        const std::optional<QString> error = listener.start(port, baud);
        QVERIFY(error.has_value());
        QVERIFY2(error->startsWith(starts_with) && error->size() > starts_with.size(), qPrintable(*error));
        QVERIFY(!listener.running());
        QVERIFY(listener.port.isEmpty());
        QCOMPARE(listener.open_failed(), open_failed);
    }

    // A flood of lines that came before the event loop got to them: each wake hands over one
    // batch and comes again for the rest, in order.
    void a_flood_is_handed_over_in_batches() {
        SocatPair device;
        QVERIFY(device.start());
        SerialButtonListener listener;
        QObject receiver;
        QStringList seen;
        QList<qsizetype> batches;
        listener.attach(&receiver, [&] {
            const QStringList codes = listener.drain().first;
            batches << codes.size();
            seen += codes;
        });
        QVERIFY(!listener.start(device.port(), 115200));
        QByteArray flood;
        QStringList sent;
        for (int i = 0; i < 200; ++i) {
            flood += "B" + QByteArray::number(i) + "\n";
            sent << QStringLiteral("B%1").arg(i);
        }
        QVERIFY(device.write(flood));
        QTRY_COMPARE_WITH_TIMEOUT(seen.size(), sent.size(), 5000);
        QCOMPARE(seen, sent);
        QVERIFY2(*std::max_element(batches.begin(), batches.end()) <= qsizetype(SerialButtonListener::LINE_BATCH),
                 qPrintable(QString::number(*std::max_element(batches.begin(), batches.end()))));
        listener.attach(nullptr, {});
    }

    // A code wakes the receiver's event loop at once; no timer is needed to see it.
    void a_code_wakes_the_event_loop() {
        SocatPair device;
        QVERIFY(device.start());
        SerialButtonListener listener;
        QObject receiver;
        QStringList seen;
        listener.attach(&receiver, [&] { seen += listener.drain().first; });
        QVERIFY(!listener.start(device.port(), 115200));
        QVERIFY(device.write("BTN7\n"));
        QTRY_COMPARE_WITH_TIMEOUT(seen, QStringList{"BTN7"}, 5000);
        listener.attach(nullptr, {});
    }
};

QTEST_GUILESS_MAIN(SerialListenerTest)
#include "serial_listener_test.moc"
