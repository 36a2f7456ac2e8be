// The control service over real loopback HTTP: the interface table, the query decoding,
// hostile requests, limits, start and stop, and the control page.
#include "inputs/query_string.h"
#include "inputs/remote_control_server.h"
#include "inputs/remote_page.h"

#include <QNetworkInterface>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

using lumetta::ordered_json;
using lumetta::RemoteCommand;
using lumetta::RemoteControlServer;

Q_DECLARE_METATYPE(RemoteCommand)

namespace {

const QString TOKEN = QStringLiteral("AbCdEfGh12-_5678");
constexpr int WAIT_MS = 5000;

struct Reply {
    int status = 0;  // 0: no answer
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    bool closed = false;  // the server ended the connection after the answer

    QByteArray header(const QByteArray& name) const {
        for (const auto& [key, value] : headers)
            if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
        return {};
    }
};

// Reads one answer, and no more: a pipelined next answer stays in the socket. With
// expect_close, also waits (bounded) for the server to end the connection.
Reply read_reply(QTcpSocket& socket, bool expect_close = false) {
    Reply reply;
    QDeadlineTimer deadline(WAIT_MS);
    auto wait_for = [&](auto ready) {
        while (!ready() && !deadline.hasExpired()) {
            // A refused connection may linger in the closing state with our request unsent.
            if (!socket.waitForReadyRead(50) && socket.state() != QAbstractSocket::ConnectedState) break;
        }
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
            const qsizetype colon = lines[i].indexOf(':');
            reply.headers.append({lines[i].left(colon), lines[i].mid(colon + 1).trimmed()});
        }
        const qint64 length = reply.header("Content-Length").toLongLong();
        wait_for([&] { return socket.bytesAvailable() >= length; });
        reply.body = socket.read(length);
    }
    if (expect_close) {
        while (socket.state() != QAbstractSocket::UnconnectedState && !deadline.hasExpired()) {
            socket.waitForReadyRead(50);
            socket.readAll();
        }
    }
    reply.closed = socket.state() == QAbstractSocket::UnconnectedState;
    return reply;
}

bool connect_to(QTcpSocket& socket, int port, const QString& host = QStringLiteral("127.0.0.1")) {
    socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    socket.connectToHost(host, static_cast<quint16>(port));
    return socket.waitForConnected(WAIT_MS);
}

QByteArray request(const QByteArray& method, const QByteArray& target, const QByteArray& extra = {}) {
    return method + ' ' + target + " HTTP/1.1\r\nHost: localhost\r\n" + extra + "\r\n";
}

Reply exchange(int port, const QByteArray& raw, bool expect_close = false,
               const QString& host = QStringLiteral("127.0.0.1")) {
    QTcpSocket socket;
    if (!connect_to(socket, port, host)) return {};
    socket.write(raw);
    return read_reply(socket, expect_close);
}

QByteArray status_target() { return "/api/status?token=" + TOKEN.toUtf8(); }

bool serves(int port) { return exchange(port, request("GET", status_target())).status == 200; }

// A port that nothing listens on just now.
int free_port() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

ordered_json show_snapshot() {
    auto item = [](const char* id, const char* name, const char* color) {
        return ordered_json{{"id", id}, {"name", name}, {"color", color}};
    };
    return ordered_json{{"app", "Lumetta"},
                        {"scene", "主場景"},
                        {"scene_id", "s1"},
                        {"detection_enabled", true},
                        {"cues", ordered_json::array({item("c1", "開場 \"燈\"", "#FF6577")})},
                        {"scenes", ordered_json::array({item("s1", "主場景", "#7C5CFC"), item("s2", "B", "#33D69F")})}};
}

const QByteArray STATUS_BODY =
    "{\"ok\": true, \"app\": \"Lumetta\", \"scene\": \"主場景\", \"scene_id\": \"s1\", \"detection_enabled\": true, "
    "\"cues\": [{\"id\": \"c1\", \"name\": \"開場 \\\"燈\\\"\", \"color\": \"#FF6577\"}], "
    "\"scenes\": [{\"id\": \"s1\", \"name\": \"主場景\", \"color\": \"#7C5CFC\"}, "
    "{\"id\": \"s2\", \"name\": \"B\", \"color\": \"#33D69F\"}]}";

}  // namespace

class RemoteServerTest : public QObject {
    Q_OBJECT

    RemoteControlServer _server;
    int _port = 0;

private Q_SLOTS:
    void initTestCase() {
        _server.update_snapshot(show_snapshot());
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
        const QByteArray t = "token=" + TOKEN.toUtf8();
        const QByteArray forbidden = "{\"ok\": false, \"error\": \"invalid token\"}";
        const QByteArray not_found = "{\"ok\": false, \"error\": \"not found\"}";
        const QByteArray missing = "{\"ok\": false, \"error\": \"missing id or code\"}";
        auto queued = [](const char* word, const QString& value) {
            return QByteArray("{\"ok\": true, \"queued\": \"") + word + "\", \"value\": \"" + value.toUtf8() + "\"}";
        };
        using Q = QList<RemoteCommand>;
        const QString fffd(QChar(0xFFFD));

        QTest::newRow("status") << QByteArray("GET") << status_target() << 200 << STATUS_BODY << Q{};
        QTest::newRow("status by POST") << QByteArray("POST") << status_target() << 200 << STATUS_BODY << Q{};
        QTest::newRow("no token") << QByteArray("GET") << QByteArray("/api/status") << 403 << forbidden << Q{};
        QTest::newRow("no token, page") << QByteArray("GET") << QByteArray("/") << 403 << forbidden << Q{};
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
        QTest::newRow("empty token is absent")
            << QByteArray("GET") << "/api/status?token=&" + t << 200 << STATUS_BODY << Q{};
        QTest::newRow("token percent-escaped")
            << QByteArray("GET") << QByteArray("/api/status?token=%41bCdEfGh12-_5678") << 200 << STATUS_BODY << Q{};
        QTest::newRow("wrong token on trigger")
            << QByteArray("POST") << QByteArray("/api/trigger?token=x&id=c1") << 403 << forbidden << Q{};
        QTest::newRow("trailing slash") << QByteArray("GET") << "/api/status/?" + t << 404 << not_found << Q{};
        QTest::newRow("path case") << QByteArray("GET") << "/API/status?" + t << 404 << not_found << Q{};
        QTest::newRow("path escaped") << QByteArray("GET") << "/api/%73tatus?" + t << 404 << not_found << Q{};
        QTest::newRow("unknown path") << QByteArray("POST") << "/api/other?" + t << 404 << not_found << Q{};
        QTest::newRow("id before code") << QByteArray("GET") << "/api/trigger?" + t + "&id=abc&code=xyz" << 202
                                        << queued("trigger", "abc") << Q{{"trigger", "abc"}};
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
        QTest::newRow("cut UTF-8 escape") << QByteArray("GET") << "/api/trigger?" + t + "&id=%E7%87x" << 202
                                          << queued("trigger", fffd + "x") << Q{{"trigger", fffd + "x"}};
        QTest::newRow("invalid bytes") << QByteArray("GET") << "/api/trigger?" + t + "&id=%FF%C0%AF" << 202
                                       << queued("trigger", fffd + fffd + fffd) << Q{{"trigger", fffd + fffd + fffd}};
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
        QTest::newRow("fragment not part of query")
            << QByteArray("GET") << "/api/trigger?" + t + "#&id=abc" << 400 << missing << Q{};
        QTest::newRow("PUT") << QByteArray("PUT") << status_target() << 501
                             << QByteArray("{\"ok\": false, \"error\": \"not implemented\"}") << Q{};
        QTest::newRow("DELETE without token") << QByteArray("DELETE") << QByteArray("/") << 501
                                              << QByteArray("{\"ok\": false, \"error\": \"not implemented\"}") << Q{};
    }
    void interface_table() {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, target);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QList<RemoteCommand>, queued);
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
        for (const QByteArray& target : {status_target(), "/?token=" + TOKEN.toUtf8()}) {
            socket.write(request("POST", target));
            const Reply reply = read_reply(socket);
            QCOMPARE(reply.status, 200);
            QStringList names;
            for (const auto& header : reply.headers) names << QString::fromLatin1(header.first);
            QCOMPARE(names, (QStringList{"Server", "Date", "Content-Type", "Content-Length", "Cache-Control"}));
            QCOMPARE(reply.header("Cache-Control"), QByteArray("no-store"));
            QCOMPARE(reply.header("Content-Length").toLongLong(), reply.body.size());
            const QByteArray date = reply.header("Date");
            QVERIFY2(QLocale::c().toDateTime(QString::fromLatin1(date), "ddd, dd MMM yyyy HH:mm:ss 'GMT'").isValid(),
                     date.constData());
            QVERIFY(!reply.closed);
        }
        socket.write(request("GET", "/?token=" + TOKEN.toUtf8()));
        const Reply page = read_reply(socket);
        QCOMPARE(page.header("Content-Type"), QByteArray("text/html; charset=utf-8"));
        QCOMPARE(QString::fromUtf8(page.body), _server.render_page());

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
        QTest::newRow("NUL in target") << QByteArray("GET /api/st\0tus HTTP/1.1\r\n\r\n", 28) << 400 << true;
        QTest::newRow("field without colon") << ok_line + "Host x\r\n\r\n" << 400 << true;
        QTest::newRow("bad content length") << ok_line + "Content-Length: -1\r\n\r\n" << 400 << true;
        QTest::newRow("two content lengths") << ok_line + "Content-Length: 1\r\nContent-Length: 2\r\n\r\n"
                                             << 400 << true;
        QTest::newRow("1 MB header") << ok_line + "X-Big: " + QByteArray(1 << 20, 'a') + "\r\n\r\n" << 431 << true;
        QTest::newRow("one field just over the cap") << ok_line + "X-Big: " + QByteArray(8 * 1024, 'a') + "\r\n\r\n"
                                                     << 431 << true;
        QByteArray many;
        for (int i = 0; i < 2000; ++i) many += "X-" + QByteArray::number(i) + ": 1\r\n";
        QTest::newRow("many small fields") << ok_line + many + "\r\n" << 431 << true;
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
        const Reply reply = exchange(_port, raw, true);
        QCOMPARE(reply.status, status);
        QCOMPARE(reply.closed, closed);
        const QByteArray error_start = "{\"ok\": false, \"error\": \"";
        if (raw.startsWith("HEAD"))
            QVERIFY(reply.body.isEmpty());  // an answer to HEAD has no body
        else if (reply.status != 200)
            QVERIFY(reply.body.startsWith(error_start));
        QVERIFY(_server.drain_commands().empty());
        QVERIFY(serves(_port));  // nothing else was harmed
    }

    void split_byte_by_byte_and_pipelined() {
        QTcpSocket socket;
        QVERIFY(connect_to(socket, _port));
        const QByteArray raw = request("GET", "/api/trigger?token=" + TOKEN.toUtf8() + "&id=%E7%87%88");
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
        const auto drained = _server.drain_commands();
        QCOMPARE(QList<RemoteCommand>(drained.begin(), drained.end()),
                 (QList<RemoteCommand>{{"trigger", "燈"}, {"scene", "s2"}}));
    }

    void many_connections_at_once() {
        std::vector<std::unique_ptr<QTcpSocket>> sockets;
        for (int i = 0; i < 300; ++i) {
            sockets.push_back(std::make_unique<QTcpSocket>());
            QVERIFY(connect_to(*sockets.back(), _port));
            sockets.back()->write(request("GET", status_target()));
        }
        for (auto& socket : sockets) QCOMPARE(read_reply(*socket).status, 200);
    }

    // Over the cap a connection is closed at once; one closing makes room again.
    void connection_cap() {
        RemoteControlServer server;
        server.max_connections = 4;
        QVERIFY(!server.start(0, false, TOKEN));
        std::vector<std::unique_ptr<QTcpSocket>> held;
        for (int i = 0; i < 4; ++i) {
            held.push_back(std::make_unique<QTcpSocket>());
            QVERIFY(connect_to(*held.back(), server.port));
            held.back()->write(request("GET", status_target()));
            QCOMPARE(read_reply(*held.back()).status, 200);  // accepted and counted
        }
        QTcpSocket extra;
        QVERIFY(connect_to(extra, server.port));
        extra.write(request("GET", status_target()));
        const Reply refused = read_reply(extra, true);
        QCOMPARE(refused.status, 0);
        QVERIFY(refused.closed);
        held.front()->disconnectFromHost();
        held.erase(held.begin());
        // Each attempt holds a slot until the server sees it close, so the result is taken
        // from the one attempt that got through, never from a re-evaluation racing it.
        bool served = false;
        for (QDeadlineTimer deadline(3 * WAIT_MS); !served && !deadline.hasExpired();)
            if (!(served = serves(server.port))) QTest::qWait(20);
        QVERIFY(served);
    }

    // A header that never finishes and an idle keep-alive connection are both closed after
    // the header time-out; other clients are served meanwhile.
    void slow_and_idle_clients_time_out() {
        RemoteControlServer server;
        server.header_timeout_ms = 300;
        QVERIFY(!server.start(0, false, TOKEN));
        QTcpSocket slow, idle;
        QVERIFY(connect_to(slow, server.port));
        slow.write("GET /api/sta");
        QVERIFY(connect_to(idle, server.port));
        idle.write(request("GET", status_target()));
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
        const auto error = server.start(other.serverPort(), false, TOKEN);
        QCOMPARE(error.value_or(QString()),
                 QStringLiteral("無法啟動遠端控制服務：") + QString::fromLocal8Bit(std::strerror(EADDRINUSE)));
        QVERIFY(!server.running());
        QCOMPARE(server.port, int(other.serverPort()));
        QTcpSocket gone;  // the earlier server was stopped by the failed start
        gone.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(earlier));
        QVERIFY(!gone.waitForConnected(WAIT_MS));
        // Nor can a second server share ours.
        RemoteControlServer second;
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
        QCOMPARE(exchange(port, request("GET", "/api/trigger?id=x&token=" + TOKEN.toUtf8())).status, 202);
        server.stop();
        QVERIFY(!server.running());
        QVERIFY(read_reply(open, true).closed);
        const QString token2 = QStringLiteral("zzzzzzzzzzzzzzzz");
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
        _server.drain_commands();
        _server.attach(&receiver, [&] { ++wakes; });
        QCOMPARE(exchange(_port, request("POST", "/api/trigger?token=" + TOKEN.toUtf8() + "&code=BTN1")).status, 202);
        QTRY_COMPARE_WITH_TIMEOUT(wakes, 1, WAIT_MS);
        QCOMPARE(_server.drain_commands().size(), std::size_t(1));
        _server.attach(nullptr, {});
    }

    void snapshot_is_a_private_copy() {
        ordered_json copy = _server.snapshot();
        QCOMPARE(copy, show_snapshot());
        copy["scene"] = "changed";
        QCOMPARE(_server.snapshot(), show_snapshot());
        ordered_json next = show_snapshot();
        next["scene"] = "第二";
        next["cues"] = ordered_json::array();
        _server.update_snapshot(next);
        const QByteArray scene = "\"scene\": \"第二\"";
        QVERIFY(exchange(_port, request("GET", status_target())).body.contains(scene));
        QVERIFY(exchange(_port, request("GET", "/?token=" + TOKEN.toUtf8())).body.contains("此場景沒有按鈕"));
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
        if (std::none_of(own.begin(), own.end(), [](const QHostAddress& a) {
                return a.protocol() == QAbstractSocket::IPv4Protocol && !a.isLoopback();
            }))
            QSKIP("this computer has no network address but loopback");
        RemoteControlServer server;
        QVERIFY(!server.start(0, true, TOKEN));
        const QUrl url(server.access_url());
        const QHostAddress host(url.host());
        QVERIFY2(!host.isLoopback() && own.contains(host), qPrintable(url.toString()));
        QCOMPARE(url.port(), server.port);
        QCOMPARE(url.query(), QStringLiteral("token=") + TOKEN);
        QCOMPARE(exchange(server.port, request("GET", status_target()), false, url.host()).status, 200);

        QVERIFY(!server.start(server.port, false, TOKEN));
        QTcpSocket outside;
        QVERIFY(!connect_to(outside, server.port, url.host()));
        QVERIFY(serves(server.port));
    }

    // User text stays text: names, ids in the script string, colours in the style.
    void page_escapes_user_text() {
        const ordered_json snapshot = ordered_json::parse(
            "{\"scene\": \"<b>&\", \"cues\": ["
            "{\"id\": \"a'b\\\\c\\\"\", \"name\": \"<b>&\", \"color\": \"#FF6577\"}, "
            "{\"id\": \"n\", \"name\": \"no colour\"}, "
            "{\"id\": \"u\", \"name\": \"css\", \"color\": \"red;background:url(//x)\"}], "
            "\"scenes\": [{\"id\": \"s'1\", \"name\": \"場景 '1'\", \"color\": \"#7C5CFC\"}]}");
        const QString page = QString::fromStdString(lumetta::render_remote_page(snapshot, TOKEN.toStdString()));
        const QStringList expected{
            QStringLiteral("<p class=\"muted\">&lt;b&gt;&amp;</p>"),
            QStringLiteral("<button class=\"cue\" style=\"--c:#FF6577\" "
                           "onclick=\"send('trigger','a\\&#x27;b\\\\c&quot;')\">&lt;b&gt;&amp;</button>"),
            QStringLiteral(
                "<button class=\"cue\" style=\"--c:#7C5CFC\" onclick=\"send('trigger','n')\">no colour</button>"),
            QStringLiteral("<button class=\"cue\" style=\"--c:#7C5CFC\" onclick=\"send('trigger','u')\">css</button>"),
            QStringLiteral(
                "<button class=\"scene\" onclick=\"send('scene','s\\&#x27;1')\">場景 &#x27;1&#x27;</button>"),
            QStringLiteral("const token = \"%1\";").arg(TOKEN),
            QStringLiteral("<html lang=\"zh-Hant\">"),
            QStringLiteral("<title>Lumetta Remote</title>"),
        };
        for (const QString& part : expected) QVERIFY2(page.contains(part), qPrintable(part));
        QVERIFY(!page.contains(QStringLiteral("<b>")));
        QVERIFY(!page.contains(QStringLiteral("此場景沒有按鈕")));

        const QString empty = QString::fromStdString(lumetta::render_remote_page(
            ordered_json::parse("{\"scene\": \"\", \"cues\": [], \"scenes\": [{\"id\": \"s\", \"name\": \"S\"}]}"),
            "t"));
        const QString empty_text = QStringLiteral("<p class=\"empty\">此場景沒有按鈕</p>");
        const QString scene_button = QStringLiteral("<button class=\"scene\"");
        QVERIFY(empty.contains(empty_text));
        QVERIFY(empty.contains(scene_button));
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

QTEST_GUILESS_MAIN(RemoteServerTest)
#include "remote_server_test.moc"
