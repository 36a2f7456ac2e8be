// The single-instance lock and the socket through which a later start asks for the window
// and a command line hands over its command. A later start is another process; here it is
// another thread, so this process's event loop can answer it.
#include "instance/channel.h"
#include "platform/instance_lock.h"
#include "platform/shared/activation_channel.h"

#include <QFile>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using lumetta::instance::Answer;
using lumetta::instance::CommandWord;
using lumetta::instance::LocalCommand;
using lumetta::platform::ActivationServer;
using lumetta::platform::InstanceLock;

namespace {
// Runs work on a thread of its own; a test that leaves early still waits for it, bounded.
struct Aside {
    std::unique_ptr<QThread> thread;
    explicit Aside(std::function<void()> work) : thread(QThread::create(std::move(work))) { thread->start(); }
    // Runs before the members are destroyed, so the QThread has normally finished by the time it
    // is deleted. Objects the work refers to must be declared before the Aside, so that they
    // outlive this wait.
    ~Aside() { thread->wait(10000); }
};

// In a child with a /tmp of its own and no runtime folder: sets up /tmp/lumetta-UID as asked,
// takes the lock and writes what it found to home/result, its stderr to home/stderr.
[[noreturn]] void lock_without_runtime_folder(const QString& setup, const QByteArray& home) {
    // The exit code tells the parent which step failed: 10 for stderr, 11 for the namespace or
    // mounts, 12 for the prepared folder, 13 for the result file. The parent skips the test on 11
    // and fails on the others.
    const int out = ::open((home + "/stderr").constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || dup2(out, 2) < 0) _exit(10);
    // The order matters: after unshare the mounts are made private, recursively, and only then is
    // the tmpfs put on /tmp. Otherwise the new mount could propagate back and cover the real /tmp
    // of the machine.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("none", "/tmp", "tmpfs", 0, "mode=1777") != 0)
        _exit(11);
    const std::string ours = "/tmp/lumetta-" + std::to_string(getuid());
    bool made = true;
    // The setup "none" matches no branch, so nothing is made and acquire() has to create the
    // folder itself. For "open to others" chmod follows mkdir because the umask would cut bits
    // from the mode given to mkdir.
    if (setup == "foreign")
        made = mkdir(ours.c_str(), 0700) == 0 && chown(ours.c_str(), 65534, 65534) == 0;
    else if (setup == "link")
        made = mkdir("/tmp/elsewhere", 0700) == 0 && symlink("/tmp/elsewhere", ours.c_str()) == 0;
    else if (setup == "open to others")
        made = mkdir(ours.c_str(), 0700) == 0 && chmod(ours.c_str(), 0777) == 0;
    if (!made) _exit(12);
    // With both variables gone and HOME replaced, a fallback to the cache lands in home/.cache,
    // where the parent looks for it.
    unsetenv("XDG_RUNTIME_DIR");
    unsetenv("XDG_CACHE_HOME");
    setenv("HOME", home.constData(), 1);
    auto lock = InstanceLock::acquire();
    QFile result(QString::fromLocal8Bit(home + "/result"));
    if (!result.open(QIODevice::WriteOnly)) _exit(13);
    // Three lines that the parent reads by index: whether the lock is held, the folder, and the
    // socket path. The last two are asked for after acquire(), so they show where a command line
    // would look once the lock is in place.
    result.write(QByteArray(lock && lock->held() ? "held" : "not held") + '\n' +
                 QByteArray::fromStdString(lumetta::instance::user_scope()) + '\n' +
                 QByteArray::fromStdString(lumetta::instance::channel_name()) + '\n');
    // _exit runs no destructors, so the buffered lines must be written out here. _exit itself
    // keeps this forked copy of the test program from running the parent's exit handlers.
    result.close();
    _exit(0);
}

}  // namespace

class TestInstanceLock : public QObject {
    Q_OBJECT
    QTemporaryDir _runtime;

private Q_SLOTS:
    // Gives the process a fresh runtime folder with mode 0700, so the locks and sockets of these
    // tests stay apart from those of a Lumetta running in the session.
    void initTestCase() {
        QVERIFY(_runtime.isValid());
        QFile::setPermissions(_runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(_runtime.path()));
    }

    void later_start_asks_the_holder() {
        // A socket left behind by a run that crashed.
        QFile stale(_runtime.path() + "/lumetta.sock");
        // The leftover is an ordinary file at the socket's path; acquire() has to succeed in spite
        // of it.
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.close();

        auto first = InstanceLock::acquire();
        QVERIFY(first && first->held());
        int requests = 0;
        // Adds 1 for a show request and 0 for another word, so the count of 1 below also proves
        // which command the later start sent.
        first->on_request([&requests](const LocalCommand& c) {
            requests += c.word == CommandWord::show;
            return Answer{};
        });

        std::unique_ptr<InstanceLock> second;
        {
            Aside later([&second] { second = InstanceLock::acquire(); });
            // Spins this thread's event loop while it waits, which lets the holder answer. Waiting
            // for the thread right away would block the loop that the other side depends on.
            QTRY_COMPARE_WITH_TIMEOUT(requests, 1, 10000);
            QVERIFY(later.thread->wait(10000));
        }
        // A start that finds the lock taken gets no lock object at all, as opposed to one whose
        // held() is false.
        QVERIFY(!second);

        // Once released, the next start holds the lock and is reachable in turn.
        first.reset();
        // This acquire() runs on the test's own thread, so the first lock has to be gone: a holder
        // living on this thread could not answer while the call blocks it.
        auto third = InstanceLock::acquire();
        QVERIFY(third && third->held());
        bool asked = false;
        third->on_request([&asked](const LocalCommand&) {
            asked = true;
            return Answer{};
        });
        const QString socket = _runtime.path() + "/lumetta.sock";
        // Declared last and so destroyed first: the thread is waited for while the lock and the
        // flag still exist. The path is captured by copy.
        Aside later([socket] { lumetta::platform::ask_running_instance(socket); });
        QTRY_VERIFY_WITH_TIMEOUT(asked, 10000);
    }

    // Without a runtime folder the lock goes to /tmp/lumetta-UID only when that is a folder
    // of ours that nobody else may enter; otherwise to a private folder in the user's cache,
    // said on stderr, and the command line finds it there too.
    void lock_folder_must_be_ours_data() {
        // The setup text selects a branch in lock_without_runtime_folder; moved says whether the
        // lock is expected in the cache folder and not in /tmp.
        QTest::addColumn<QString>("setup");
        QTest::addColumn<bool>("moved");
        QTest::newRow("made by us") << "none" << false;
        QTest::newRow("made by another user") << "foreign" << true;
        QTest::newRow("a link to a folder of ours") << "link" << true;
        QTest::newRow("open to others") << "open to others" << true;
    }
    void lock_folder_must_be_ours() {
        QFETCH(QString, setup);
        QFETCH(bool, moved);
        if (geteuid() != 0) QSKIP("needs root: a /tmp of its own, a folder of another owner");
        // Outside the child's new /tmp, also when the build itself lies under /tmp.
        const QString base = QDir::currentPath().startsWith("/tmp/") ? QStringLiteral("/var/tmp") : QDir::currentPath();
        QTemporaryDir home(base + "/home-XXXXXX");
        QVERIFY(home.isValid());
        const QByteArray home_path = QFile::encodeName(home.path());
        const pid_t child = fork();
        QVERIFY(child >= 0);
        // Does not return, so the child cannot run on into the parent's checks below.
        if (child == 0) lock_without_runtime_folder(setup, home_path);
        // If the loop runs out of time, status keeps -1, which WIFEXITED does not take for a
        // normal exit; the child is then killed and reaped.
        int status = -1;
        // Polls every 10 ms for up to 20 s, where a blocking waitpid would hang the test along
        // with a stuck child.
        for (QDeadlineTimer deadline(20000); !deadline.hasExpired(); QThread::msleep(10))
            if (waitpid(child, &status, WNOHANG) == child) break;
        if (!WIFEXITED(status)) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            QFAIL("the child did not finish");
        }
        QFile err(home.filePath("stderr"));
        QVERIFY(err.open(QIODevice::ReadOnly));
        const QString warning = QString::fromUtf8(err.readAll());
        // Must come before the comparison with 0, so that a system which refuses namespaces or
        // mounts skips the test and does not fail it.
        if (WEXITSTATUS(status) == 11) QSKIP("no mount namespace here");
        QCOMPARE(WEXITSTATUS(status), 0);
        QFile result(home.filePath("result"));
        QVERIFY(result.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(result.readAll()).split('\n');
        const QString tmp = QStringLiteral("/tmp/lumetta-%1").arg(getuid());
        const QString cache = home.path() + QStringLiteral("/.cache/lumetta-run-%1").arg(getuid());
        // For uid 0 this is /tmp/lumetta-0, or .cache/lumetta-run-0 under the temporary home.
        const QString dir = moved ? cache : tmp;
        QCOMPARE(lines.value(0), QString("held"));
        QCOMPARE(lines.value(1), dir);
        QCOMPARE(lines.value(2), dir + "/lumetta.sock");
        if (moved) {
            // The child's whole stderr is compared, so a further message would fail the test as
            // well. In the other case it has to be empty.
            QCOMPARE(warning, QString("Lumetta：%1 不是只屬於本使用者的資料夾，改用 %2\n").arg(tmp, cache));
            struct stat st {};
            // lstat does not follow links, so a link at this path would fail the folder check even
            // if it led to a folder.
            QVERIFY(lstat(QFile::encodeName(cache).constData(), &st) == 0);
            QVERIFY(S_ISDIR(st.st_mode));
            QCOMPARE(st.st_mode & 0777, mode_t(0700));
            QVERIFY(QFile::exists(cache + "/lumetta.lock"));
        } else {
            QCOMPARE(warning, QString());
        }
    }

    void requests_from_outside_data() {
        QTest::addColumn<QList<QByteArray>>("writes");
        QTest::addColumn<QStringList>("handled");  // "word value" as the handler saw them
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<int>("idle_ms");  // short only where the time-out is what ends it
        // Longer than the 10 s the test waits for the hang-up. A row with this value therefore
        // passes only if something other than the idle time-out ended the connection.
        const int patient = 60000;
        using L = QList<QByteArray>;
        const QStringList none;
        QTest::newRow("show") << L{"show\n"} << QStringList{"show"} << QByteArray("ok\n") << patient;
        QTest::newRow("show in pieces") << L{"sh", "ow", "\n"} << QStringList{"show"} << QByteArray("ok\n") << patient;
        QTest::newRow("line ending of Windows")
            << L{"show\r\n"} << QStringList{"show"} << QByteArray("ok\n") << patient;
        // The second line is neither handled nor answered: the connection ends after the first
        // reply.
        QTest::newRow("one request per connection")
            << L{"show\ntrigger x\n"} << QStringList{"show"} << QByteArray("ok\n") << patient;
        // The space before the line end belongs to the value and must survive, although the
        // carriage return in the row above is dropped.
        QTest::newRow("trigger keeps spaces and CJK")
            << L{"trigger 紅色 按鈕 \n"} << QStringList{"trigger 紅色 按鈕 "} << QByteArray("ok\n") << patient;
        QTest::newRow("status gets the handler's text")
            << L{"status\n"} << QStringList{"status"} << QByteArray("ok {\"ok\": true}\n") << patient;
        QTest::newRow("carried out without effect") << L{"trigger nosuch\n"} << QStringList{"trigger nosuch"}
                                                    << QByteArray("no-effect 找不到按鈕或代碼：nosuch\n") << patient;
        QTest::newRow("every value-less word")
            << L{"stop-all\n"} << QStringList{"stop-all"} << QByteArray("ok\n") << patient;
        // Refused with a reason, nothing done.
        QTest::newRow("unknown command") << L{"SHOW\n"} << none << QByteArray("error unknown command\n") << patient;
        // The length of 6 is given because the literal begins with a NUL; without it the array
        // would be empty and the row would test nothing.
        QTest::newRow("NUL before show") << L{QByteArray("\0show\n", 6)} << none
                                         << QByteArray("error unknown command\n") << patient;
        QTest::newRow("empty line") << L{"\n"} << none << QByteArray("error unknown command\n") << patient;
        QTest::newRow("invalid UTF-8") << L{"trigger \xff\xfe\n"} << none << QByteArray("error not UTF-8\n") << patient;
        QTest::newRow("trigger without value") << L{"trigger\n"} << none << QByteArray("error bad value\n") << patient;
        // One space ends the word, so the value here is the second space alone.
        QTest::newRow("blank value") << L{"scene  \n"} << none << QByteArray("error bad value\n") << patient;
        QTest::newRow("control character in value")
            << L{"trigger a\tb\n"} << none << QByteArray("error bad value\n") << patient;
        QTest::newRow("value where none belongs")
            << L{"toggle-window now\n"} << none << QByteArray("error unexpected value\n") << patient;
        // Dropped without an answer.
        const QByteArray too_long = "trigger " + QByteArray(qsizetype(lumetta::instance::MAX_REQUEST), 'x') + "\n";
        // "trigger " adds 8 bytes, so the line is 8 over MAX_REQUEST even before its newline.
        QTest::newRow("line too long") << L{too_long} << none << QByteArray() << patient;
        QTest::newRow("megabyte value") << L{"trigger " + QByteArray(1 << 20, 'x') + "\n"} << none << QByteArray()
                                        << patient;
        // There is no newline here, so the server must give up on the length alone, while still
        // reading.
        QTest::newRow("endless line") << L{QByteArray(100000, 's')} << none << QByteArray() << patient;
        QTest::newRow("no line end") << L{"show"} << none << QByteArray() << 200;
        QTest::newRow("silent") << L{} << none << QByteArray() << 200;
    }
    void requests_from_outside() {
        QFETCH(QList<QByteArray>, writes);
        QFETCH(QStringList, handled);
        QFETCH(QByteArray, answer);
        QFETCH(int, idle_ms);
        ActivationServer server(idle_ms);
        const QString name = _runtime.path() + "/hostile.sock";
        QVERIFY(server.listen(name));
        QStringList seen;
        server.set_handler([&seen](const LocalCommand& c) {
            // Encoding the command again gives the text that the "handled" column holds, once the
            // closing newline is cut off: "trigger nosuch\n" becomes "trigger nosuch".
            const std::string wire = lumetta::instance::encode_request(c);
            seen << QString::fromStdString(wire.substr(0, wire.size() - 1));
            if (c.word == CommandWord::status) return Answer{true, "{\"ok\": true}"};
            if (c.value == "nosuch") return Answer{false, "找不到按鈕或代碼：nosuch"};
            return Answer{};
        });

        QLocalSocket client;
        QByteArray received;
        connect(&client, &QLocalSocket::readyRead, this, [&] { received += client.readAll(); });
        client.connectToServer(name);
        // Client and server share this thread, so the QTRY macros and qWait are what let either
        // side make progress.
        QTRY_COMPARE_WITH_TIMEOUT(client.state(), QLocalSocket::ConnectedState, 10000);
        for (const QByteArray& piece : writes) {
            client.write(piece);
            client.flush();
            QTest::qWait(20);  // let the pieces arrive apart
        }
        // The server ends every connection: with an answer, or when the client is too long
        // or too slow.
        QTRY_COMPARE_WITH_TIMEOUT(client.state(), QLocalSocket::UnconnectedState, 10000);
        // Picks up bytes that arrived with the hang-up and were not taken by the readyRead
        // handler.
        received += client.readAll();
        QCOMPARE(seen, handled);
        QCOMPARE(received, answer);
        // Waited for separately, because the client can see the end of the connection before the
        // server has dropped it from its count.
        QTRY_COMPARE_WITH_TIMEOUT(server.connections(), 0, 10000);
    }

    void a_flood_of_connections_is_capped() {
        ActivationServer server;
        const QString name = _runtime.path() + "/flood.sock";
        QVERIFY(server.listen(name));
        int shown = 0;
        server.set_handler([&shown](const LocalCommand&) {
            ++shown;
            return Answer{};
        });
        // Silent clients hold every place; those beyond the cap are hung up on at once.
        const int extra = 4;
        int hung_up = 0;
        std::vector<std::unique_ptr<QLocalSocket>> silent;
        // Connecting succeeds for the four extra clients too, since a local connection can be
        // complete before the server looks at it. They are hung up on once the event loop runs
        // below.
        for (int i = 0; i < ActivationServer::MAX_CONNECTIONS + extra; ++i) {
            silent.push_back(std::make_unique<QLocalSocket>());
            connect(silent.back().get(), &QLocalSocket::disconnected, this, [&hung_up] { ++hung_up; });
            silent.back()->connectToServer(name);
            QVERIFY(silent.back()->waitForConnected(5000));
        }
        QTRY_COMPARE_WITH_TIMEOUT(server.connections(), ActivationServer::MAX_CONNECTIONS, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(hung_up, extra, 10000);
        // Once they leave, the next request is served.
        for (auto& socket : silent) socket->disconnect(this);
        // The sockets' signals were cut off from this object just before, so closing them here
        // does not raise hung_up. Their places must be free before the last request can be served.
        silent.clear();
        QTRY_COMPARE_WITH_TIMEOUT(server.connections(), 0, 10000);
        const QString socket = name;
        Aside later([socket] { lumetta::platform::ask_running_instance(socket); });
        QTRY_COMPARE_WITH_TIMEOUT(shown, 1, 10000);
    }
};

// No display is needed, but the sockets need the event loop of a core application.
QTEST_GUILESS_MAIN(TestInstanceLock)
#include "test_instance_lock.moc"
