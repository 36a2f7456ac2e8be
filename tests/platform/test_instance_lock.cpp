// The single-instance lock and the socket through which a later start asks for the window.
// A later start is another process; here it is another thread, so this process's event loop
// can answer it.
#include "platform/instance_lock.h"
#include "platform/shared/activation_channel.h"

#include <QFile>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

using lumetta::platform::ActivationServer;
using lumetta::platform::InstanceLock;

namespace {
// Runs work on a thread of its own; a test that leaves early still waits for it, bounded.
struct Aside {
    std::unique_ptr<QThread> thread;
    explicit Aside(std::function<void()> work) : thread(QThread::create(std::move(work))) { thread->start(); }
    ~Aside() { thread->wait(10000); }
};
}  // namespace

class TestInstanceLock : public QObject {
    Q_OBJECT
    QTemporaryDir _runtime;

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(_runtime.isValid());
        QFile::setPermissions(_runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(_runtime.path()));
    }

    void later_start_asks_the_holder() {
        // A socket left behind by a run that crashed.
        QFile stale(_runtime.path() + "/lumetta.sock");
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.close();

        auto first = InstanceLock::acquire();
        QVERIFY(first && first->held());
        int requests = 0;
        first->on_activation_request([&requests] { ++requests; });

        std::unique_ptr<InstanceLock> second;
        {
            Aside later([&second] { second = InstanceLock::acquire(); });
            QTRY_COMPARE_WITH_TIMEOUT(requests, 1, 10000);
            QVERIFY(later.thread->wait(10000));
        }
        QVERIFY(!second);

        // Once released, the next start holds the lock and is reachable in turn.
        first.reset();
        auto third = InstanceLock::acquire();
        QVERIFY(third && third->held());
        bool asked = false;
        third->on_activation_request([&asked] { asked = true; });
        const QString socket = _runtime.path() + "/lumetta.sock";
        Aside later([socket] { lumetta::platform::ask_running_instance(socket); });
        QTRY_VERIFY_WITH_TIMEOUT(asked, 10000);
    }

    void requests_from_outside_data() {
        QTest::addColumn<QList<QByteArray>>("writes");
        QTest::addColumn<int>("shown");
        QTest::addColumn<bool>("answered");
        QTest::addColumn<int>("idle_ms");  // short only where the time-out is what ends it
        const int patient = 60000;
        using L = QList<QByteArray>;
        QTest::newRow("show") << L{"show\n"} << 1 << true << patient;
        QTest::newRow("show in pieces") << L{"sh", "ow", "\n"} << 1 << true << patient;
        QTest::newRow("line ending of Windows") << L{"show\r\n"} << 1 << true << patient;
        QTest::newRow("twice on one connection") << L{"show\nshow\n"} << 1 << true << patient;
        QTest::newRow("unknown command") << L{"SHOW\n"} << 0 << true << patient;
        QTest::newRow("NUL before show") << L{QByteArray("\0show\n", 6)} << 0 << true << patient;
        QTest::newRow("empty line") << L{"\n"} << 0 << true << patient;
        // Dropped without an answer.
        const QByteArray too_long = QByteArray(ActivationServer::MAX_LINE, 'x') + "show\n";
        QTest::newRow("line too long") << L{too_long} << 0 << false << patient;
        QTest::newRow("endless line") << L{QByteArray(100000, 's')} << 0 << false << patient;
        QTest::newRow("no line end") << L{"show"} << 0 << false << 200;
        QTest::newRow("silent") << L{} << 0 << false << 200;
    }
    void requests_from_outside() {
        QFETCH(QList<QByteArray>, writes);
        QFETCH(int, shown);
        QFETCH(bool, answered);
        QFETCH(int, idle_ms);
        ActivationServer server(idle_ms);
        const QString name = _runtime.path() + "/hostile.sock";
        QVERIFY(server.listen(name));
        int requests = 0;
        server.set_handler([&requests] { ++requests; });

        QLocalSocket client;
        QByteArray received;
        connect(&client, &QLocalSocket::readyRead, this, [&] { received += client.readAll(); });
        client.connectToServer(name);
        QTRY_COMPARE_WITH_TIMEOUT(client.state(), QLocalSocket::ConnectedState, 10000);
        for (const QByteArray& piece : writes) {
            client.write(piece);
            client.flush();
            QTest::qWait(20);  // let the pieces arrive apart
        }
        // The server ends every connection: with an answer, or when the client is too long
        // or too slow.
        QTRY_COMPARE_WITH_TIMEOUT(client.state(), QLocalSocket::UnconnectedState, 10000);
        received += client.readAll();
        QCOMPARE(requests, shown);
        QCOMPARE(received, answered ? QByteArray("ok\n") : QByteArray());
    }
};

QTEST_GUILESS_MAIN(TestInstanceLock)
#include "test_instance_lock.moc"
