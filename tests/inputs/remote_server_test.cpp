// The control service over real loopback HTTP: the interface table, the query decoding,
// hostile requests, limits, start and stop, and the control page.
#include "inputs/query_string.h"
#include "inputs/remote_control_server.h"
#include "inputs/remote_page.h"

#include <QElapsedTimer>
#include <QNetworkInterface>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <arpa/inet.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using lumetta::ordered_json;
using lumetta::RemoteCommand;
using lumetta::RemoteControlServer;

// Lets lists of commands stand in a test table and be fetched by type. The macro has to be used
// outside any namespace, and before the first use of the type there.
Q_DECLARE_METATYPE(RemoteCommand)

namespace {

const QString TOKEN = QStringLiteral("AbCdEfGh12-_5678");
constexpr int WAIT_MS = 5000;

// One parsed HTTP answer together with the state of the connection after it.
struct Reply {
    int status = 0;  // 0: no answer
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    bool closed = false;  // the server ended the connection after the answer

    QByteArray header(const QByteArray& name) const {
        for (const auto& [key, value] : headers)
            if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
        // A missing header reads as empty, so an answer without Content-Length is taken to have no
        // body.
        return {};
    }
};

// Reads one answer, and no more: a pipelined next answer stays in the socket. With
// expect_close, also waits (bounded) for the server to end the connection.
Reply read_reply(QTcpSocket& socket, bool expect_close = false) {
    Reply reply;
    // The one deadline covers header, body and the wait for the end of the connection, 5 seconds
    // in all.
    QDeadlineTimer deadline(WAIT_MS);
    auto wait_for = [&](auto ready) {
        while (!ready() && !deadline.hasExpired()) {
            // A refused connection may linger in the closing state with our request unsent.
            if (!socket.waitForReadyRead(50) && socket.state() != QAbstractSocket::ConnectedState) break;
        }
        // Asks again after the loop, because the last bytes may have come together with the end of
        // the connection.
        return ready();
    };
    QList<QByteArray> lines;
    while (wait_for([&] { return socket.canReadLine(); })) {
        const QByteArray line = socket.readLine().trimmed();
        if (line.isEmpty()) break;
        lines << line;
    }
    if (!lines.isEmpty()) {
        reply.status = lines[0].split(' ').value(1).toInt();
        for (qsizetype i = 1; i < lines.size(); ++i) {
            // Cut at the first colon only: the time in a Date header contains more of them.
            const qsizetype colon = lines[i].indexOf(':');
            reply.headers.append({lines[i].left(colon), lines[i].mid(colon + 1).trimmed()});
        }
        const qint64 length = reply.header("Content-Length").toLongLong();
        wait_for([&] { return socket.bytesAvailable() >= length; });
        reply.body = socket.read(length);
    }
    if (expect_close) {
        // Reads and drops whatever still comes, so that the socket can reach the end of the
        // stream. The loop also stops at the deadline, and closed then stays false.
        while (socket.state() != QAbstractSocket::UnconnectedState && !deadline.hasExpired()) {
            socket.waitForReadyRead(50);
            socket.readAll();
        }
    }
    // Without expect_close this is just the state at this moment; a server about to close may not
    // have done so yet.
    reply.closed = socket.state() == QAbstractSocket::UnconnectedState;
    return reply;
}

bool connect_to(QTcpSocket& socket, int port, const QString& host = QStringLiteral("127.0.0.1")) {
    socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    socket.connectToHost(host, static_cast<quint16>(port));
    return socket.waitForConnected(WAIT_MS);
}

// Lines in extra bring their own line breaks; the blank line that ends the header is added here.
QByteArray request(const QByteArray& method, const QByteArray& target, const QByteArray& extra = {}) {
    return method + ' ' + target + " HTTP/1.1\r\nHost: localhost\r\n" + extra + "\r\n";
}

// Opens a connection for one exchange and drops it on return. A failed connection gives status 0,
// which no row of the tables expects. The blocking waits do not run this thread's event loop, a
// fact the flood test relies on.
Reply exchange(int port, const QByteArray& raw, bool expect_close = false,
               const QString& host = QStringLiteral("127.0.0.1")) {
    QTcpSocket socket;
    if (!connect_to(socket, port, host)) return {};
    socket.write(raw);
    return read_reply(socket, expect_close);
}

QByteArray status_target() { return "/api/status?token=" + TOKEN.toUtf8(); }

// A complete request with the right token, so it shows that the server answers and not merely that
// the port accepts.
bool serves(int port) { return exchange(port, request("GET", status_target())).status == 200; }

// A port that nothing listens on just now.
int free_port() {
    // Listening on port 0 makes the system choose a number. The probe stops listening when the
    // function returns, which leaves that port to the caller.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

ordered_json show_snapshot() {
    auto item = [](const char* id, const char* name, const char* color) {
        return ordered_json{{"id", id}, {"name", name}, {"color", color}};
    };
    // An ordered_json keeps its keys in the order written here. STATUS_BODY depends on that order,
    // so the two have to be changed together.
    return ordered_json{{"app", "Lumetta"},
                        {"scene", "主場景"},
                        {"scene_id", "s1"},
                        {"detection_enabled", true},
                        {"cues", ordered_json::array({item("c1", "開場 \"燈\"", "#FF6577")})},
                        {"scenes", ordered_json::array({item("s1", "主場景", "#7C5CFC"), item("s2", "B", "#33D69F")})}};
}

// The exact bytes of the status answer: "ok" comes before the snapshot's own keys, a blank follows
// each comma and colon between items, and characters beyond ASCII are written as they are rather
// than as escapes.
const QByteArray STATUS_BODY =
    "{\"ok\": true, \"app\": \"Lumetta\", \"scene\": \"主場景\", \"scene_id\": \"s1\", \"detection_enabled\": true, "
    "\"cues\": [{\"id\": \"c1\", \"name\": \"開場 \\\"燈\\\"\", \"color\": \"#FF6577\"}], "
    "\"scenes\": [{\"id\": \"s1\", \"name\": \"主場景\", \"color\": \"#7C5CFC\"}, "
    "{\"id\": \"s2\", \"name\": \"B\", \"color\": \"#33D69F\"}]}";

// Plain sockets, many of them, from a chosen source address: cheaper than QTcpSockets by the
// thousand, and they can pretend to be other computers (127.0.0.2, ...) or come from this
// computer's network address.
class RawClients {
public:
    ~RawClients() {
        // A descriptor of -1 is one that a test has closed itself.
        for (int fd : fds)
            if (fd >= 0) ::close(fd);
    }
    // Starts a connection; false when no socket could be made.
    bool open(const QByteArray& source, const QByteArray& host, int port) {
        // Non-blocking, so connect returns at once and thousands of connections can be under way
        // together; all_connected() waits for them afterwards.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        // Stored before the steps that can fail, so the destructor closes it in any case.
        fds.push_back(fd);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        inet_pton(AF_INET, source.constData(), &from.sin_addr);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, host.constData(), &to.sin_addr);
        // Binding before connecting fixes the address the server will see. The port in it is still
        // 0, so the system picks one for each connection.
        if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) return false;
        // EINPROGRESS is the usual result for a non-blocking socket and means the connection has
        // been started, not that it failed.
        return ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 || errno == EINPROGRESS;
    }
    // Waits (bounded) until every connection is made; false if one failed or time ran out.
    bool all_connected() {
        QDeadlineTimer deadline(60000);
        std::vector<pollfd> waiting;
        // A non-blocking connect reports its end by making the socket writable, hence POLLOUT.
        for (int fd : fds) waiting.push_back({fd, POLLOUT, 0});
        while (!waiting.empty() && !deadline.hasExpired()) {
            if (::poll(waiting.data(), waiting.size(), 100) < 0) return false;
            std::vector<pollfd> still;
            for (const pollfd& p : waiting) {
                // Nothing has happened on this one yet, so it goes into the next round.
                if (!p.revents) {
                    still.push_back({p.fd, POLLOUT, 0});
                    continue;
                }
                int error = 0;
                socklen_t length = sizeof error;
                // poll also wakes for a connection that failed; the pending socket error tells the
                // two cases apart, with 0 for success.
                getsockopt(p.fd, SOL_SOCKET, SO_ERROR, &error, &length);
                if (error && error != ECONNRESET) return false;  // reset: accepted and closed already
            }
            // Connections that are settled drop out, so each round polls fewer of them.
            waiting.swap(still);
        }
        return waiting.empty();
    }
    // Whether the server has ended the connection (nothing sent was read back).
    bool closed(std::size_t i) const {
        char byte;
        // Peeking leaves the byte for status() to read. A result of 0 is an orderly end, and an
        // error other than "nothing there yet" is a broken connection. While unread data is
        // waiting the result is positive, so the connection counts as open.
        const ssize_t n = ::recv(fds[i], &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    }
    int count_closed() const {
        int n = 0;
        // Each true adds 1. A descriptor set to -1 would count as well, because recv fails on it.
        for (std::size_t i = 0; i < fds.size(); ++i) n += closed(i);
        return n;
    }
    bool send(std::size_t i, const QByteArray& bytes) const {
        // Without MSG_NOSIGNAL, writing to a connection the server has closed could end the test
        // program with SIGPIPE. A partly taken request counts as a failure.
        return ::send(fds[i], bytes.constData(), bytes.size(), MSG_NOSIGNAL) == bytes.size();
    }
    // The status code of the answer on connection i; 0 when it was closed without one.
    int status(std::size_t i) const {
        QByteArray got;
        // Reads until the first line is complete, or until the connection ends or the time runs
        // out.
        for (QDeadlineTimer deadline(WAIT_MS); !deadline.hasExpired() && !got.contains("\r\n");) {
            pollfd p{fds[i], POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char buffer[512];
            const ssize_t n = ::recv(fds[i], buffer, sizeof buffer, 0);
            if (n <= 0) break;
            got.append(buffer, n);
        }
        // "HTTP/1.1 " is nine characters long, so the code is the three from position 9: "HTTP/1.1
        // 200 OK" gives 200.
        return got.startsWith("HTTP/1.1 ") ? got.mid(9, 3).toInt() : 0;
    }

    // In the order of the open() calls, so index 0 is the oldest connection and the last one the
    // newest.
    std::vector<int> fds;
};

// The soft open-file limit raised to at least need (within the hard one); false when it
// cannot be.
bool allow_open_files(rlim_t need) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    if (limit.rlim_cur >= need) return true;
    // Raising the hard limit takes special rights, so a need above it is reported as impossible.
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < need) return false;
    // Changes the soft limit and hands the hard one back as it was read. It holds for the whole
    // process, and so for the tests that follow.
    limit.rlim_cur = need;
    return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

// This computer's address on its network, if it has one.
QByteArray network_address() {
    // Takes the first IPv4 address that is not loopback; an empty result makes the caller skip its
    // test.
    for (const QHostAddress& a : QNetworkInterface::allAddresses())
        if (a.protocol() == QAbstractSocket::IPv4Protocol && !a.isLoopback()) return a.toString().toLatin1();
    return {};
}

}  // namespace

// Most requests go to one shared server, started in initTestCase and stopped in cleanupTestCase.
// Its snapshot and its command queue outlive a single test: whoever changes the snapshot restores
// it, and tests that look at the queue drain it first. Tests with limits, tokens or restarts of
// their own start a separate server.
class RemoteServerTest : public QObject {
    Q_OBJECT

    RemoteControlServer _server;
    int _port = 0;

private Q_SLOTS:
    void initTestCase() {
        _server.update_snapshot(show_snapshot());
        // Port 0 takes any free port, and false keeps the server on loopback. An empty result
        // means success.
        const auto error = _server.start(0, false, TOKEN);
        QVERIFY2(!error, qPrintable(error.value_or(QString())));
        _port = _server.port;
        QVERIFY(_port > 0);
        QVERIFY(_server.running());
    }

    void interface_table_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QList<RemoteCommand>>("queued");
        // Without a question mark or ampersand, so the rows can put the token first, last or after
        // another one.
        const QByteArray t = "token=" + TOKEN.toUtf8();
        const QByteArray forbidden = "{\"ok\": false, \"error\": \"invalid token\"}";
        const QByteArray not_found = "{\"ok\": false, \"error\": \"not found\"}";
        const QByteArray missing = "{\"ok\": false, \"error\": \"missing id or code\"}";
        // Puts the value in as it stands. A value with a quote or backslash would need JSON
        // escapes, so the row for those writes its whole body by hand.
        auto queued = [](const char* word, const QString& value) {
            return QByteArray("{\"ok\": true, \"queued\": \"") + word + "\", \"value\": \"" + value.toUtf8() + "\"}";
        };
        using Q = QList<RemoteCommand>;
        const QString fffd(QChar(0xFFFD));

        QTest::newRow("status") << QByteArray("GET") << status_target() << 200 << STATUS_BODY << Q{};
        QTest::newRow("status by POST") << QByteArray("POST") << status_target() << 200 << STATUS_BODY << Q{};
        QTest::newRow("no token") << QByteArray("GET") << QByteArray("/api/status") << 403 << forbidden << Q{};
        QTest::newRow("no token, page") << QByteArray("GET") << QByteArray("/") << 403 << forbidden << Q{};
        // The token is checked before the path. Without it, unknown and known paths give the same
        // answer.
        QTest::newRow("no token, unknown path") << QByteArray("GET") << QByteArray("/nope") << 403 << forbidden << Q{};
        QTest::newRow("empty token") << QByteArray("GET") << QByteArray("/api/status?token=") << 403 << forbidden
                                     << Q{};
        QTest::newRow("wrong token, same length")
            << QByteArray("GET") << QByteArray("/api/status?token=AbCdEfGh12-_5679") << 403 << forbidden << Q{};
        QTest::newRow("token in other case")
            << QByteArray("GET") << "/api/status?token=" + TOKEN.toLower().toUtf8() << 403 << forbidden << Q{};
        QTest::newRow("token with a suffix") << QByteArray("GET") << status_target() + "x" << 403 << forbidden << Q{};
        QTest::newRow("first token counts")
            << QByteArray("GET") << "/api/status?token=bad&" + t << 403 << forbidden << Q{};
        // An empty value counts as not given, so the second token is used. In the row above the
        // first token has a value, and that one decides although the right one follows.
        QTest::newRow("empty token is absent")
            << QByteArray("GET") << "/api/status?token=&" + t << 200 << STATUS_BODY << Q{};
        // %41 is the letter A, so after unescaping this is the right token.
        QTest::newRow("token percent-escaped")
            << QByteArray("GET") << QByteArray("/api/status?token=%41bCdEfGh12-_5678") << 200 << STATUS_BODY << Q{};
        QTest::newRow("wrong token on trigger")
            << QByteArray("POST") << QByteArray("/api/trigger?token=x&id=c1") << 403 << forbidden << Q{};
        QTest::newRow("trailing slash") << QByteArray("GET") << "/api/status/?" + t << 404 << not_found << Q{};
        QTest::newRow("path case") << QByteArray("GET") << "/API/status?" + t << 404 << not_found << Q{};
        // %73 is the letter s, yet the path is compared as sent: escapes in it are not decoded,
        // unlike those in the query.
        QTest::newRow("path escaped") << QByteArray("GET") << "/api/%73tatus?" + t << 404 << not_found << Q{};
        QTest::newRow("unknown path") << QByteArray("POST") << "/api/other?" + t << 404 << not_found << Q{};
        QTest::newRow("id before code") << QByteArray("GET") << "/api/trigger?" + t + "&id=abc&code=xyz" << 202
                                        << queued("trigger", "abc") << Q{{"trigger", "abc"}};
        // An empty id is passed over in favour of the code, just as an empty token is.
        QTest::newRow("empty id, code") << QByteArray("POST") << "/api/trigger?" + t + "&id=&code=BTN1" << 202
                                        << queued("trigger", "BTN1") << Q{{"trigger", "BTN1"}};
        QTest::newRow("percent blank") << QByteArray("GET") << "/api/trigger?" + t + "&code=btn%201" << 202
                                       << queued("trigger", "btn 1") << Q{{"trigger", "btn 1"}};
        QTest::newRow("plus blank") << QByteArray("GET") << "/api/trigger?code=a+b&" + t << 202
                                    << queued("trigger", "a b") << Q{{"trigger", "a b"}};
        QTest::newRow("first id wins") << QByteArray("GET") << "/api/trigger?" + t + "&id=one&id=two" << 202
                                       << queued("trigger", "one") << Q{{"trigger", "one"}};
        QTest::newRow("UTF-8 escape") << QByteArray("GET") << "/api/trigger?" + t + "&id=%E7%87%88" << 202
                                      << queued("trigger", "燈") << Q{{"trigger", "燈"}};
        // E7 87 starts a character of three bytes, and the x cuts it short. The broken start
        // becomes one replacement character, and the x itself is kept.
        QTest::newRow("cut UTF-8 escape") << QByteArray("GET") << "/api/trigger?" + t + "&id=%E7%87x" << 202
                                          << queued("trigger", fffd + "x") << Q{{"trigger", fffd + "x"}};
        // None of the three bytes can start or continue a valid character here, so each becomes a
        // replacement character of its own.
        QTest::newRow("invalid bytes") << QByteArray("GET") << "/api/trigger?" + t + "&id=%FF%C0%AF" << 202
                                       << queued("trigger", fffd + fffd + fffd) << Q{{"trigger", fffd + fffd + fffd}};
        // A percent sign without two hex digits after it is ordinary text and goes through
        // unchanged.
        QTest::newRow("not an escape") << QByteArray("GET") << "/api/trigger?" + t + "&id=%zz%4" << 202
                                       << queued("trigger", "%zz%4") << Q{{"trigger", "%zz%4"}};
        QTest::newRow("escaped quote written in JSON")
            << QByteArray("GET") << "/api/trigger?" + t + "&id=a%22b%5C" << 202
            << QByteArray("{\"ok\": true, \"queued\": \"trigger\", \"value\": \"a\\\"b\\\\\"}")
            << Q{{"trigger", "a\"b\\"}};
        QTest::newRow("scene") << QByteArray("POST") << "/api/scene?" + t + "&id=s2" << 202 << queued("scene", "s2")
                               << Q{{"scene", "s2"}};
        QTest::newRow("scene by code") << QByteArray("GET") << "/api/scene?code=s2&" + t << 202 << queued("scene", "s2")
                                       << Q{{"scene", "s2"}};
        QTest::newRow("trigger without value") << QByteArray("GET") << "/api/trigger?" + t << 400 << missing << Q{};
        QTest::newRow("scene, empty values")
            << QByteArray("POST") << "/api/scene?" + t + "&id=&code=" << 400 << missing << Q{};
        QTest::newRow("parameter without =")
            << QByteArray("GET") << "/api/trigger?" + t + "&id" << 400 << missing << Q{};
        // The query ends at the #. The token before it still counts, so the answer is 400 for the
        // missing id and not 403.
        QTest::newRow("fragment not part of query")
            << QByteArray("GET") << "/api/trigger?" + t + "#&id=abc" << 400 << missing << Q{};
        QTest::newRow("PUT") << QByteArray("PUT") << status_target() << 501
                             << QByteArray("{\"ok\": false, \"error\": \"not implemented\"}") << Q{};
        // Absolute form, as written to a proxy: the same resource as its path and query.
        QTest::newRow("absolute form") << QByteArray("GET") << "http://127.0.0.1:8765/api/status?" + t << 200
                                       << STATUS_BODY << Q{};
        QTest::newRow("absolute form, scheme in capitals")
            << QByteArray("POST") << "HTTP://localhost/api/trigger?id=c1&" + t << 202 << queued("trigger", "c1")
            << Q{{"trigger", "c1"}};
        QTest::newRow("absolute form, https") << QByteArray("GET") << "https://h:1/api/scene?" + t + "&id=s2" << 202
                                              << queued("scene", "s2") << Q{{"scene", "s2"}};
        QTest::newRow("absolute form, unknown path")
            << QByteArray("GET") << "http://h/api/other?" + t << 404 << not_found << Q{};
        QTest::newRow("absolute form, query without path")
            << QByteArray("GET") << QByteArray("http://h?token=x") << 403 << forbidden << Q{};
        QTest::newRow("absolute form, no token")
            << QByteArray("GET") << QByteArray("http://h/api/status") << 403 << forbidden << Q{};
        // A target that starts with a slash is a path, whatever follows, and no such path exists.
        QTest::newRow("scheme in the path is no absolute form")
            << QByteArray("GET") << "/http://h/api/status?" + t << 404 << not_found << Q{};
        // The method is judged before the token, so this is 501 where a GET would get 403.
        QTest::newRow("DELETE without token") << QByteArray("DELETE") << QByteArray("/") << 501
                                              << QByteArray("{\"ok\": false, \"error\": \"not implemented\"}") << Q{};
    }
    void interface_table() {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, target);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QList<RemoteCommand>, queued);
        // Drops what earlier rows or tests may have left, so that only this request's commands are
        // compared.
        _server.drain_commands();
        const Reply reply = exchange(_port, request(method, target));
        QCOMPARE(reply.status, status);
        QCOMPARE(reply.body, body);
        QCOMPARE(reply.header("Content-Type"), QByteArray("application/json; charset=utf-8"));
        // The command is queued before the answer is written.
        const auto drained = _server.drain_commands();
        QCOMPARE(QList<RemoteCommand>(drained.begin(), drained.end()), queued);
    }

    // Our three headers and what the layer adds, nothing else; keep-alive holds for GET and
    // POST alike, while a request with a body ends its connection after the answer.
    void headers_exactly() {
        QTcpSocket socket;
        QVERIFY(connect_to(socket, _port));
        // Both requests use one socket, so the second can only succeed if the connection was kept
        // after the first.
        for (const QByteArray& target : {status_target(), "/?token=" + TOKEN.toUtf8()}) {
            socket.write(request("POST", target));
            const Reply reply = read_reply(socket);
            QCOMPARE(reply.status, 200);
            QStringList names;
            for (const auto& header : reply.headers) names << QString::fromLatin1(header.first);
            // Compares names and order. There is no Connection header, because the connection
            // stays open.
            QCOMPARE(names, (QStringList{"Server", "Date", "Content-Type", "Content-Length", "Cache-Control"}));
            QCOMPARE(reply.header("Cache-Control"), QByteArray("no-store"));
            QCOMPARE(reply.header("Content-Length").toLongLong(), reply.body.size());
            const QByteArray date = reply.header("Date");
            // The C locale has the English day and month names that HTTP prescribes, whatever
            // language the computer is set to.
            QVERIFY2(QLocale::c().toDateTime(QString::fromLatin1(date), "ddd, dd MMM yyyy HH:mm:ss 'GMT'").isValid(),
                     date.constData());
            QVERIFY(!reply.closed);
        }
        socket.write(request("GET", "/?token=" + TOKEN.toUtf8()));
        const Reply page = read_reply(socket);
        QCOMPARE(page.header("Content-Type"), QByteArray("text/html; charset=utf-8"));
        QCOMPARE(QString::fromUtf8(page.body), _server.render_page());

        // The id stands in the body alone and so must not be found. The connection has to end
        // afterwards, or the five unread bytes would be taken for the start of the next request.
        socket.write(request("POST", "/api/trigger?token=" + TOKEN.toUtf8(), "Content-Length: 5\r\n") + "id=c1");
        const Reply with_body = read_reply(socket, true);
        QCOMPARE(with_body.status, 400);  // the body is never read
        QCOMPARE(with_body.header("Connection"), QByteArray("close"));
        QVERIFY(with_body.closed);
        QVERIFY(_server.drain_commands().empty());
    }

    void hostile_requests_data() {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("closed");
        const QByteArray ok_line = "GET " + status_target() + " HTTP/1.1\r\n";
        QTest::newRow("garbage") << QByteArray("\x16\x03\x01\x02\x00hello\r\n\r\n") << 400 << true;
        QTest::newRow("no target") << QByteArray("GET\r\n\r\n") << 400 << true;
        QTest::newRow("no version") << QByteArray("GET /api/status\r\n\r\n") << 400 << true;
        QTest::newRow("unknown version") << "GET " + status_target() + " HTTP/2.0\r\n\r\n" << 400 << true;
        // The length of 28 keeps the zero byte in the middle, where a plain literal would have
        // ended.
        QTest::newRow("NUL in target") << QByteArray("GET /api/st\0tus HTTP/1.1\r\n\r\n", 28) << 400 << true;
        QTest::newRow("field without colon") << ok_line + "Host x\r\n\r\n" << 400 << true;
        QTest::newRow("bad content length") << ok_line + "Content-Length: -1\r\n\r\n" << 400 << true;
        QTest::newRow("two content lengths") << ok_line + "Content-Length: 1\r\nContent-Length: 2\r\n\r\n"
                                             << 400 << true;
        QTest::newRow("1 MB header") << ok_line + "X-Big: " + QByteArray(1 << 20, 'a') + "\r\n\r\n" << 431 << true;
        QTest::newRow("one field just over the cap") << ok_line + "X-Big: " + QByteArray(8 * 1024, 'a') + "\r\n\r\n"
                                                     << 431 << true;
        QByteArray many;
        // No field is large, but together they come to about 20 KB: the limit holds for the header
        // as a whole.
        for (int i = 0; i < 2000; ++i) many += "X-" + QByteArray::number(i) + ": 1\r\n";
        QTest::newRow("many small fields") << ok_line + many + "\r\n" << 431 << true;
        // Only five bytes of the body are ever sent. An immediate answer shows that the server
        // does not wait for the rest.
        QTest::newRow("100 MB body announced")
            << "POST " + status_target() + " HTTP/1.1\r\nContent-Length: 104857600\r\n\r\nid=c1" << 200 << true;
        QTest::newRow("chunked body") << "POST " + status_target() +
                                             " HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nid=c1\r\n0\r\n\r\n"
                                      << 200 << true;
        QTest::newRow("HTTP/1.0 ends the connection") << "GET " + status_target() + " HTTP/1.0\r\n\r\n" << 200 << true;
        QTest::newRow("HEAD") << "HEAD " + status_target() + " HTTP/1.1\r\n\r\n" << 501 << true;
        QTest::newRow("long method") << QByteArray(9000, 'A') + " / HTTP/1.1\r\n\r\n" << 431 << true;
    }
    void hostile_requests() {
        QFETCH(QByteArray, raw);
        QFETCH(int, status);
        QFETCH(bool, closed);
        // Expects the end of the connection for every row: after such a request the server cannot
        // tell where the next one would begin, or was asked not to go on.
        const Reply reply = exchange(_port, raw, true);
        QCOMPARE(reply.status, status);
        QCOMPARE(reply.closed, closed);
        const QByteArray error_start = "{\"ok\": false, \"error\": \"";
        if (raw.startsWith("HEAD"))
            QVERIFY(reply.body.isEmpty());  // an answer to HEAD has no body
        else if (reply.status != 200)
            QVERIFY(reply.body.startsWith(error_start));
        // Two of the requests carry id=c1 in a body, and that must not become a command either.
        QVERIFY(_server.drain_commands().empty());
        QVERIFY(serves(_port));  // nothing else was harmed
    }

    void split_byte_by_byte_and_pipelined() {
        QTcpSocket socket;
        QVERIFY(connect_to(socket, _port));
        const QByteArray raw = request("GET", "/api/trigger?token=" + TOKEN.toUtf8() + "&id=%E7%87%88");
        // Each byte is pushed out before the next is written, so the server must keep an
        // unfinished request across many reads, even one cut inside an escape.
        for (char byte : raw) {
            socket.write(&byte, 1);
            QVERIFY(socket.waitForBytesWritten(WAIT_MS));
        }
        QCOMPARE(read_reply(socket).status, 202);
        // Two requests in one write: two answers in order on the same connection.
        socket.write(request("GET", "/api/scene?token=" + TOKEN.toUtf8() + "&id=s2") + request("GET", status_target()));
        QCOMPARE(read_reply(socket).status, 202);
        const Reply status = read_reply(socket);
        QCOMPARE(status.status, 200);
        QCOMPARE(status.body, STATUS_BODY);
        // Commands from both requests wait in the queue in the order in which they were sent.
        const auto drained = _server.drain_commands();
        QCOMPARE(QList<RemoteCommand>(drained.begin(), drained.end()),
                 (QList<RemoteCommand>{{"trigger", "燈"}, {"scene", "s2"}}));
    }

    void many_connections_at_once() {
        std::vector<std::unique_ptr<QTcpSocket>> sockets;
        // All 300 requests are sent before the first answer is read, so the connections are open
        // at the same time. QTcpSocket can be neither copied nor moved, hence the pointers.
        for (int i = 0; i < 300; ++i) {
            sockets.push_back(std::make_unique<QTcpSocket>());
            QVERIFY(connect_to(*sockets.back(), _port));
            sockets.back()->write(request("GET", status_target()));
        }
        for (auto& socket : sockets) QCOMPARE(read_reply(*socket).status, 200);
    }

    // With every place taken, a new connection takes the place of the one that has waited
    // longest for its next request.
    void connection_cap() {
        RemoteControlServer server;
        server.max_connections = 4;
        QVERIFY(!server.start(0, false, TOKEN));
        std::vector<std::unique_ptr<QTcpSocket>> held;
        for (int i = 0; i < 4; ++i) {
            held.push_back(std::make_unique<QTcpSocket>());
            QVERIFY(connect_to(*held.back(), server.port));
            held.back()->write(request("GET", status_target()));
            // Reading the answer makes sure the server has taken the connection in before the next
            // one opens. That fixes the order, with held[0] waiting longest.
            QCOMPARE(read_reply(*held.back()).status, 200);  // accepted and counted
        }
        // Opens a fifth connection while four are held, so one of them has to go.
        QVERIFY(serves(server.port));
        QVERIFY(read_reply(*held[0], true).closed);
        // Starts at 1 because held[0] has just been given up. A new request on each shows that
        // they still work, not merely that they look open.
        for (std::size_t i = 1; i < held.size(); ++i) {  // the others keep their places
            QCOMPARE(held[i]->state(), QAbstractSocket::ConnectedState);
            held[i]->write(request("GET", status_target()));
            QCOMPARE(read_reply(*held[i]).status, 200);
        }
    }

    // 4,500 idle connections from two other addresses of this computer, past the cap of
    // 4,096: a client with a request is still answered, and the idlers that waited longest
    // gave way.
    void idlers_cannot_shut_others_out() {
        constexpr int IDLERS = 4500;
        // Client and server share this process, so both ends count: 4,500 for the idlers, up to
        // 4,096 for the server and 512 to spare, 9,108 in all.
        if (!allow_open_files(IDLERS + RemoteControlServer().max_connections + 512))
            QSKIP("the open-file limit is too low for this many connections");
        RemoteControlServer server;
        server.header_timeout_ms = 10 * 60 * 1000;  // idlers are not timed out meanwhile
        QVERIFY(!server.start(0, true, TOKEN));
        RawClients idlers;
        // 2,250 connections from each address, far above the share of one network address.
        // Loopback sources are not held to that share, so only the total cap is at work here.
        for (int i = 0; i < IDLERS; ++i)
            QVERIFY(idlers.open(i % 2 ? "127.0.0.2" : "127.0.0.3", "127.0.0.1", server.port));
        QVERIFY(idlers.all_connected());
        // Every idler was taken in once this many are closed again.
        const int over = IDLERS - server.max_connections;
        for (QDeadlineTimer deadline(60000); idlers.count_closed() < over && !deadline.hasExpired();) QTest::qWait(20);
        // Exactly that many: no idler is closed while there is still room.
        QCOMPARE(idlers.count_closed(), over);

        QElapsedTimer answered;
        answered.start();
        const Reply reply = exchange(server.port, request("GET", status_target()));
        qInfo("answered after %lld ms among %d idle connections", answered.elapsed(), IDLERS);
        QCOMPARE(reply.status, 200);
        // This server was given no snapshot, so the name of the program is already in the one it
        // starts with.
        QVERIFY(reply.body.startsWith("{\"ok\": true, \"app\": \"Lumetta\""));
        // Checks which ones went, not just how many: room is made from the oldest end.
        QVERIFY(idlers.closed(0));                       // the first idler made room
        QVERIFY(!idlers.closed(idlers.fds.size() - 1));  // the newest kept its place
    }

    // From one computer on the network at most 64 connections are open; this computer's own
    // clients are served meanwhile, and a place given back is taken again.
    void one_address_gets_a_bounded_share() {
        const QByteArray address = network_address();
        if (address.isEmpty()) QSKIP("this computer has no network address but loopback");
        RemoteControlServer server;
        server.header_timeout_ms = 10 * 60 * 1000;
        QVERIFY(!server.start(0, true, TOKEN));
        constexpr int CLIENTS = 100;
        RawClients clients;
        // Connecting from the network address to the same address makes the server see a network
        // client, although both ends are on this computer.
        for (int i = 0; i < CLIENTS; ++i) QVERIFY(clients.open(address, address, server.port));
        QVERIFY(clients.all_connected());
        int answered = 0, closed = 0;
        std::size_t kept = 0;
        for (std::size_t i = 0; i < CLIENTS; ++i) {
            // The result is left aside, because sending may already fail on a connection the
            // server has refused.
            clients.send(i, request("GET", status_target()));
            const int status = clients.status(i);
            if (status == 200) {
                ++answered;
                kept = i;
            } else {
                // A refused connection is closed without any answer. Another status would mean
                // that the server spent a reply on it.
                QCOMPARE(status, 0);
                QVERIFY(clients.closed(i));
                ++closed;
            }
        }
        // With a share of 64, 64 of the 100 are answered and the other 36 closed.
        QCOMPARE(answered, RemoteControlServer::MAX_CONNECTIONS_PER_ADDRESS);
        QCOMPARE(closed, CLIENTS - RemoteControlServer::MAX_CONNECTIONS_PER_ADDRESS);
        QVERIFY(serves(server.port));

        ::close(clients.fds[kept]);
        // Keeps the destructor from closing this number again, when the system may have given it
        // to another file.
        clients.fds[kept] = -1;
        bool served = false;
        // The server notices the closed connection a little later, so the first tries may still be
        // refused. Each round uses a fresh client, which gives its own connection back at the end
        // of the round.
        for (QDeadlineTimer deadline(3 * WAIT_MS); !served && !deadline.hasExpired();) {
            RawClients again;
            served = again.open(address, address, server.port) && again.all_connected() &&
                     again.send(0, request("GET", status_target())) && again.status(0) == 200;
            if (!served) QTest::qWait(20);
        }
        QVERIFY(served);
    }

    // A header that never finishes and an idle keep-alive connection are both closed after
    // the header time-out; other clients are served meanwhile.
    void slow_and_idle_clients_time_out() {
        RemoteControlServer server;
        // Far below the 5 seconds that read_reply() allows, so the time-out shows well before the
        // test gives up.
        server.header_timeout_ms = 300;
        QVERIFY(!server.start(0, false, TOKEN));
        QTcpSocket slow, idle;
        QVERIFY(connect_to(slow, server.port));
        // Stops in the middle of the request line and never goes on.
        slow.write("GET /api/sta");
        QVERIFY(connect_to(idle, server.port));
        idle.write(request("GET", status_target()));
        // Once its answer is read this connection is between two requests, the second kind of
        // waiting that must end.
        QCOMPARE(read_reply(idle).status, 200);
        QVERIFY(serves(server.port));
        QVERIFY(read_reply(slow, true).closed);
        QCOMPARE(read_reply(idle, true).closed, true);
    }

    void port_taken_by_another_listener() {
        QTcpServer other;
        QVERIFY(other.listen(QHostAddress::LocalHost, 0));
        RemoteControlServer server;
        const int earlier = free_port();
        QVERIFY(!server.start(earlier, false, TOKEN));
        QVERIFY(serves(earlier));
        // Starts a server that is already running. The old run is ended first, so after the
        // failure nothing is left running.
        const auto error = server.start(other.serverPort(), false, TOKEN);
        // The system's own words follow the fixed text. strerror writes them in the encoding of
        // the locale, hence the conversion.
        QCOMPARE(error.value_or(QString()),
                 QStringLiteral("無法啟動遠端控制服務：") + QString::fromLocal8Bit(std::strerror(EADDRINUSE)));
        QVERIFY(!server.running());
        // The port shows the number last asked for, even though the start failed.
        QCOMPARE(server.port, int(other.serverPort()));
        QTcpSocket gone;  // the earlier server was stopped by the failed start
        gone.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(earlier));
        QVERIFY(!gone.waitForConnected(WAIT_MS));
        // Nor can a second server share ours.
        RemoteControlServer second;
        // The port belongs to the shared server, which must go on answering after the failed
        // attempt.
        QVERIFY(second.start(_port, false, TOKEN).has_value());
        QVERIFY(serves(_port));
    }

    // stop releases the port at once, commands still waiting survive, and the same port
    // serves again with a new token.
    void stop_and_restart() {
        RemoteControlServer server;
        QVERIFY(!server.start(0, false, TOKEN));
        const int port = server.port;
        QTcpSocket open;  // a connection still open at stop
        QVERIFY(connect_to(open, port));
        // Puts a command into the queue that nobody takes before the stop.
        QCOMPARE(exchange(port, request("GET", "/api/trigger?id=x&token=" + TOKEN.toUtf8())).status, 202);
        server.stop();
        QVERIFY(!server.running());
        QVERIFY(read_reply(open, true).closed);
        const QString token2 = QStringLiteral("zzzzzzzzzzzzzzzz");
        // Takes the same port at once, although a connection on it was open a moment ago. The old
        // token must be refused from now on.
        QVERIFY(!server.start(port, false, token2));
        QCOMPARE(exchange(port, request("GET", status_target())).status, 403);
        QCOMPARE(exchange(port, request("GET", "/api/status?token=" + token2.toUtf8())).status, 200);
        QVERIFY(server.render_page().contains(token2));
        const auto drained = server.drain_commands();
        QCOMPARE(QList<RemoteCommand>(drained.begin(), drained.end()), (QList<RemoteCommand>{{"trigger", "x"}}));
        server.stop();
        server.stop();  // safe twice
    }

    void command_wakes_the_receiver() {
        QObject receiver;
        int wakes = 0;
        // Commands left over from earlier tests would spoil the count below.
        _server.drain_commands();
        _server.attach(&receiver, [&] { ++wakes; });
        QCOMPARE(exchange(_port, request("POST", "/api/trigger?token=" + TOKEN.toUtf8() + "&code=BTN1")).status, 202);
        // The wake arrives through the event loop, which this macro runs while it waits.
        QTRY_COMPARE_WITH_TIMEOUT(wakes, 1, WAIT_MS);
        QCOMPARE(_server.drain_commands().size(), std::size_t(1));
        // The callback refers to local variables, so it has to be detached before they go out of
        // scope.
        _server.attach(nullptr, {});
    }

    // A flood arrives before the event loop gets to it: each wake hands over one batch and
    // comes again for the rest, everything in arrival order.
    void a_flood_is_handed_over_in_batches() {
        RemoteControlServer server;
        QVERIFY(!server.start(0, false, TOKEN));
        QObject receiver;
        std::vector<std::size_t> batches;
        QList<RemoteCommand> got;
        // Takes one batch per wake and notes its size. The batches put together must give back the
        // full sequence.
        server.attach(&receiver, [&] {
            const auto taken = server.drain_commands();
            batches.push_back(taken.size());
            got.append(QList<RemoteCommand>(taken.begin(), taken.end()));
        });
        constexpr int FLOOD = 100;
        QByteArray pipelined;
        QList<RemoteCommand> sent;
        for (int i = 0; i < FLOOD; ++i) {
            pipelined += request("POST", "/api/trigger?token=" + TOKEN.toUtf8() + "&id=c" + QByteArray::number(i));
            sent.append({"trigger", QStringLiteral("c%1").arg(i)});
        }
        QTcpSocket socket;
        QVERIFY(connect_to(socket, server.port));
        // All hundred requests leave on one connection, so their order of arrival is fixed.
        socket.write(pipelined);
        for (int i = 0; i < FLOOD; ++i) QCOMPARE(read_reply(socket).status, 202);  // the loop has not run yet
        QTRY_COMPARE_WITH_TIMEOUT(got.size(), FLOOD, WAIT_MS);
        QCOMPARE(got, sent);
        // The queue was already full of commands at the first wake, so the first batch reaches the
        // limit.
        QCOMPARE(batches.front(), RemoteControlServer::COMMAND_BATCH);
        QVERIFY(*std::max_element(batches.begin(), batches.end()) <= RemoteControlServer::COMMAND_BATCH);
        server.attach(nullptr, {});
    }

    void coalescing_data() {
        QTest::addColumn<QList<RemoteCommand>>("taken");
        QTest::addColumn<QList<RemoteCommand>>("kept");
        using Q = QList<RemoteCommand>;
        const RemoteCommand a{"trigger", "a"}, b{"trigger", "b"}, s{"scene", "s2"}, t{"scene", "s3"};
        // A trigger is dropped when the same one came earlier in the run, even with others in
        // between: a, a, b, a, b leaves a, b.
        QTest::newRow("repeats dropped") << Q{a, a, b, a, b} << Q{a, b};
        // After a scene switch the same trigger counts as new, so a, s, a, a keeps one a on each
        // side of the switch.
        QTest::newRow("a scene switch ends the run") << Q{a, s, a, a} << Q{a, s, a};
        QTest::newRow("scene commands are kept") << Q{s, s, t} << Q{s, s, t};
        QTest::newRow("values compared exactly")
            << Q{a, {"trigger", "A"}, {"trigger", "a "}} << Q{a, {"trigger", "A"}, {"trigger", "a "}};
        // Only triggers are thinned out. A command with another word stays even when repeated, and
        // here it does not affect the trigger between.
        QTest::newRow("other words left alone")
            << Q{{"other", "a"}, a, {"other", "a"}} << Q{{"other", "a"}, a, {"other", "a"}};
        QTest::newRow("nothing") << Q{} << Q{};
    }
    void coalescing() {
        QFETCH(QList<RemoteCommand>, taken);
        QFETCH(QList<RemoteCommand>, kept);
        std::deque<RemoteCommand> commands(taken.begin(), taken.end());
        lumetta::coalesce_commands(commands);
        QCOMPARE(QList<RemoteCommand>(commands.begin(), commands.end()), kept);
    }

    void snapshot_is_a_private_copy() {
        ordered_json copy = _server.snapshot();
        QCOMPARE(copy, show_snapshot());
        // Changing the copy must leave the server's own snapshot as it was.
        copy["scene"] = "changed";
        QCOMPARE(_server.snapshot(), show_snapshot());
        ordered_json next = show_snapshot();
        next["scene"] = "第二";
        next["cues"] = ordered_json::array();
        // Replaces the whole snapshot while the server runs. Both the status answer and the page
        // have to show the new one at the next request.
        _server.update_snapshot(next);
        const QByteArray scene = "\"scene\": \"第二\"";
        QVERIFY(exchange(_port, request("GET", status_target())).body.contains(scene));
        QVERIFY(exchange(_port, request("GET", "/?token=" + TOKEN.toUtf8())).body.contains("此場景沒有按鈕"));
        // Puts the usual snapshot back, so that tests which compare the status answer do not
        // depend on the order they run in.
        _server.update_snapshot(show_snapshot());
    }

    void access_url() {
        QCOMPARE(_server.access_url(), QStringLiteral("http://127.0.0.1:%1/?token=%2").arg(_port).arg(TOKEN));
    }

    // With the LAN option the address names this computer on its network (never the
    // loopback address a host name may resolve to) and the page answers there; without
    // it, nothing but loopback answers.
    void lan_access_url() {
        const QList<QHostAddress> own = QNetworkInterface::allAddresses();
        // Looks for an IPv4 address other than loopback; without one there is no address to test.
        if (std::none_of(own.begin(), own.end(), [](const QHostAddress& a) {
                return a.protocol() == QAbstractSocket::IPv4Protocol && !a.isLoopback();
            }))
            QSKIP("this computer has no network address but loopback");
        RemoteControlServer server;
        QVERIFY(!server.start(0, true, TOKEN));
        const QUrl url(server.access_url());
        const QHostAddress host(url.host());
        // The host must be one of this computer's own addresses, so a name or an address from
        // elsewhere does not pass.
        QVERIFY2(!host.isLoopback() && own.contains(host), qPrintable(url.toString()));
        QCOMPARE(url.port(), server.port);
        QCOMPARE(url.query(), QStringLiteral("token=") + TOKEN);
        QCOMPARE(exchange(server.port, request("GET", status_target()), false, url.host()).status, 200);

        // Restarts the same server on the same port, this time for loopback alone.
        QVERIFY(!server.start(server.port, false, TOKEN));
        QTcpSocket outside;
        // The address that answered a moment ago must now refuse the connection.
        QVERIFY(!connect_to(outside, server.port, url.host()));
        QVERIFY(serves(server.port));
    }

    // User text stays text: names and ids as text and attribute values, colours in the style.
    void page_escapes_user_text() {
        // Two layers of escapes: the first cue's id is a'b\c" once C++ and JSON have both been
        // read. One cue has no colour, and another has one that tries to add a style rule.
        const ordered_json snapshot = ordered_json::parse(
            "{\"scene\": \"<b>&\", \"scene_id\": \"s'1\", \"detection_enabled\": true, \"cues\": ["
            "{\"id\": \"a'b\\\\c\\\"\", \"name\": \"<b>&\", \"color\": \"#FF6577\"}, "
            "{\"id\": \"n\", \"name\": \"no colour\"}, "
            "{\"id\": \"u\", \"name\": \"css\", \"color\": \"red;background:url(//x)\"}], "
            "\"scenes\": [{\"id\": \"s'1\", \"name\": \"場景 '1'\", \"color\": \"#7C5CFC\"}, "
            "{\"id\": \"s2\", \"name\": \"二\", \"color\": \"x\\\"y\"}], "
            "\"sequences\": [{\"id\": \"q\\\"1\", \"name\": \"</section>\"}]}");
        const QString page = QString::fromStdString(lumetta::render_remote_page(snapshot, TOKEN.toStdString()));
        // An id keeps its backslash while its quotes become entities. A missing or malformed
        // colour gives way to #7C5CFC, so nothing but a plain colour gets into the style
        // attribute.
        const QStringList expected{
            QStringLiteral("<p class=\"muted\" id=\"scene\">&lt;b&gt;&amp;</p>"),
            QStringLiteral(
                "<button class=\"cue\" style=\"--c:#FF6577\" data-id=\"a&#x27;b\\c&quot;\">&lt;b&gt;&amp;</button>"),
            QStringLiteral("<button class=\"cue\" style=\"--c:#7C5CFC\" data-id=\"n\">no colour</button>"),
            QStringLiteral("<button class=\"cue\" style=\"--c:#7C5CFC\" data-id=\"u\">css</button>"),
            // The active scene is marked.
            QStringLiteral(
                "<button class=\"scene on\" style=\"--c:#7C5CFC\" data-id=\"s&#x27;1\">場景 &#x27;1&#x27;</button>"),
            QStringLiteral("<button class=\"scene\" style=\"--c:#7C5CFC\" data-id=\"s2\">二</button>"),
            QStringLiteral("<section class=\"seqs\" id=\"seqs\"><h2>"),
            QStringLiteral("<button class=\"seq\" data-id=\"q&quot;1\">&lt;/section&gt;</button>"),
            QStringLiteral("<p class=\"banner paused\" id=\"paused\" hidden>"),
            QStringLiteral("const token = \"%1\";").arg(TOKEN),
            QStringLiteral("<html lang=\"zh-Hant\">"),
            QStringLiteral("<title>Lumetta Remote</title>"),
        };
        for (const QString& part : expected) QVERIFY2(page.contains(part), qPrintable(part));
        // Two names in the snapshot contain this tag, so finding it unescaped anywhere would mean
        // that one got through as markup.
        QVERIFY(!page.contains(QStringLiteral("<b>")));
        QVERIFY(!page.contains(QStringLiteral("<p class=\"empty\">")));
        // The script builds nothing from markup: names go in as text.
        QVERIFY(!page.contains(QStringLiteral("innerHTML")));
        QVERIFY(!page.contains(QStringLiteral("insertAdjacentHTML")));

        // The other extreme: no cues, detection switched off and no sequences key at all. The page
        // must show its empty text and the pause banner and hide the sequence section.
        const QString empty = QString::fromStdString(lumetta::render_remote_page(
            ordered_json::parse("{\"scene\": \"\", \"detection_enabled\": false, \"cues\": [], "
                                "\"scenes\": [{\"id\": \"s\", \"name\": \"S\"}]}"),
            "t"));
        const QString empty_text = QStringLiteral("<p class=\"empty\">此場景沒有按鈕</p>");
        const QString scene_button = QStringLiteral("<button class=\"scene\"");
        QVERIFY(empty.contains(empty_text));
        QVERIFY(empty.contains(scene_button));
        QVERIFY(empty.contains(QStringLiteral("<p class=\"banner paused\" id=\"paused\">")));  // paused: shown
        QVERIFY(empty.contains(QStringLiteral("<section class=\"seqs\" id=\"seqs\" hidden>")));
        // A hand-edited token cannot end the script string or the script.
        const QString odd =
            QString::fromStdString(lumetta::render_remote_page(ordered_json::object(), "a\"</script><b>'\\"));
        const QString odd_token =
            QStringLiteral("const token = \"a\\u0022\\u003c/script\\u003e\\u003cb\\u003e\\u0027\\\\\";");
        QVERIFY(odd.contains(odd_token));
    }

    void cleanupTestCase() {
        _server.stop();
        QVERIFY(!_server.running());
    }
};

// Runs the tests with a core application only, so no display is needed.
QTEST_GUILESS_MAIN(RemoteServerTest)
#include "remote_server_test.moc"
