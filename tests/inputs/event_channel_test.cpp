// The event channel of the control service over real loopback WebSockets: who may upgrade,
// the hello and the events in order, the client's own messages, and every bound met by a
// hostile client (too big, not UTF-8, too many, never reading, never answering a ping).
#include "inputs/remote_control_server.h"
#include "event_client.h"

#include <QtTest>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using lumetta::ordered_json;
using lumetta::RemoteCommand;
using lumetta::RemoteControlServer;

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

using lumetta::test::EventClient;

namespace {

// The wrong-token row further down differs from this only in its last character, 8 against 9. It
// holds just letters, digits, a hyphen and an underscore, so it goes into the query string without
// escaping.
const std::string TOKEN = "AbCdEfGh12-_5678";
constexpr auto WAIT = std::chrono::seconds(10);

// Given to the server as its state and merged again into the expected hello, so both sides come
// from one source. The keys keep their insertion order, which matters because messages are
// compared as dumped text. The cue's name carries markup and non-ASCII text, which must arrive
// unchanged.
ordered_json snapshot() {
    return ordered_json{{"app", "Lumetta"},
                        {"scene", "主場景"},
                        {"scene_id", "s1"},
                        {"detection_enabled", true},
                        {"cues", ordered_json::array({{{"id", "c1"}, {"name", "<b>燈</b>"}}})},
                        {"scenes", ordered_json::array({{{"id", "s1"}, {"name", "主場景"}}})}};
}

// One HTTP request to the channel's path (with the upgrade headers unless plain), its
// status and body; 0 when there was no answer.
std::pair<int, std::string> ask(int port, const std::string& target, std::optional<std::string> origin,
                                bool plain = false) {
    asio::io_context ioc;
    beast::tcp_stream stream(ioc);
    beast::error_code ec;
    stream.expires_after(WAIT);
    stream.connect(tcp::endpoint(asio::ip::address_v4::loopback(), static_cast<unsigned short>(port)), ec);
    // The 11 is Beast's way of writing HTTP/1.1, the version a WebSocket upgrade needs.
    http::request<http::empty_body> request(http::verb::get, target, 11);
    request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    if (!plain) {
        request.set(http::field::upgrade, "websocket");
        request.set(http::field::connection, "Upgrade");
        request.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
        request.set(http::field::sec_websocket_version, "13");
    }
    if (origin) request.set(http::field::origin, *origin);
    // Each step runs only if the one before it succeeded, so the first error is still in ec when
    // it is turned into status 0 below.
    if (!ec) http::write(stream, request, ec);
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> response;
    // The header is read by itself because the status decides what follows. After a 101 the stream
    // carries WebSocket frames, not an HTTP body, so only a refusal is read to its end and the
    // body of a 101 is returned empty.
    if (!ec) http::read_header(stream, buffer, response, ec);
    if (ec) return {0, {}};
    const int status = static_cast<int>(response.get().result_int());
    if (status != 101) http::read(stream, buffer, response, ec);
    return {status, response.get().body()};
}

// A client that upgrades by hand and then reads nothing at all: not the events, not a ping.
class Mute {
public:
    // Speaks the upgrade over a raw blocking socket, since a WebSocket library would answer pings
    // by itself as soon as it read. Errors do not throw: a failed connection leaves head empty and
    // upgraded() false.
    explicit Mute(int port) : _socket(_ioc) {
        beast::error_code ec;
        // Opened apart from connect because the receive buffer has to be set before the TCP
        // handshake to limit the window that is offered to the server.
        _socket.open(tcp::v4(), ec);
        // A small window, so that the kernel's buffers fill up after a few events.
        _socket.set_option(asio::socket_base::receive_buffer_size(4096), ec);
        _socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), static_cast<unsigned short>(port)), ec);
        const std::string upgrade = "GET /api/events?token=" + TOKEN +
                                    " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
        asio::write(_socket, asio::buffer(upgrade), ec);
        // The 101 answer only; the hello and all after it stay unread.
        std::string head;
        char c;
        // Reads one byte at a time, so that nothing beyond the blank line is taken. A larger read
        // could swallow the start of the first frame, and drain() relies on its bytes beginning
        // exactly at a frame boundary.
        while (!ec && head.find("\r\n\r\n") == std::string::npos && asio::read(_socket, asio::buffer(&c, 1), ec))
            head += c;
        // Searching backwards from position 0 can only match at the start, so this is a prefix
        // test on the status line.
        _upgraded = head.rfind("HTTP/1.1 101", 0) == 0;
    }
    bool upgraded() const { return _upgraded; }
    // Reads what came so far (bounded) and tells whether a ping frame was among it and
    // whether the server has ended the connection.
    std::pair<bool, bool> drain() {
        bool ping = false;
        bool ended = false;
        // Without this, reading from a connection that is open but idle would block for good. It
        // also separates the two ways out of the loop: would_block means everything so far was
        // read and the connection still stands, any other error means it is over.
        _socket.non_blocking(true);
        std::vector<unsigned char> bytes(65536);
        for (;;) {
            beast::error_code ec;
            const std::size_t n = _socket.read_some(asio::buffer(bytes), ec);
            if (ec == asio::error::would_block) break;
            if (ec) {
                ended = true;
                break;
            }
            // Bytes are added to those of earlier calls, and the walk starts again from the first
            // one, so a frame cut off in one call can be completed in the next.
            _seen.insert(_seen.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
        }
        // Walks the frames the server sent (never masked).
        for (std::size_t at = 0; at + 2 <= _seen.size();) {
            const unsigned opcode = _seen[at] & 0x0F;
            // The low seven bits are the length itself up to 125; 126 and 127 announce a longer
            // length field after the header.
            std::size_t length = _seen[at + 1] & 0x7F;
            std::size_t head = 2;
            if (length == 126) {
                if (at + 4 > _seen.size()) break;
                // The extended length is big-endian: bytes 0x01 and 0x2C give 300, and with the 4
                // header bytes the next frame starts 304 further on.
                length = (std::size_t(_seen[at + 2]) << 8) | _seen[at + 3];
                head = 4;
            } else if (length == 127) {
                break;  // the events here are small
            }
            if (opcode == 0x9) ping = true;
            at += head + length;
        }
        return {ping, ended};
    }

private:
    // Declared before the socket because members are built in this order and the socket needs the
    // context, both when it is made and when it is destroyed.
    asio::io_context _ioc;
    tcp::socket _socket;
    bool _upgraded = false;
    std::vector<unsigned char> _seen;
};

// The number n makes every event distinct, so a lost, repeated or swapped event shows up in the
// comparison.
ordered_json fired(int n) { return ordered_json{{"type", "cue_fired"}, {"id", "c1"}, {"n", n}}; }

}  // namespace

// One server runs for the whole class, and tests that need other settings or want to stop it make
// their own. Tests therefore depend on cleanup() to hand on a server with no clients and no queued
// commands.
class EventChannelTest : public QObject {
    Q_OBJECT

    RemoteControlServer _server;
    // Set in initTestCase(), which Qt Test runs before the data functions; the origin rows are
    // built from it.
    int _port = 0;

    // Publishes until every given client counts as joined, so no event goes before a hello.
    bool joined(int clients) {
        // Polls the count every 5 ms for up to 10 s and wants it exact, so it serves for leaving
        // as well as joining: after a client is dropped from two, joined(1) waits until the server
        // has noticed.
        QElapsedTimer waited;
        waited.start();
        while (_server.event_clients() != clients && waited.elapsed() < 10000) QTest::qWait(5);
        return _server.event_clients() == clients;
    }

private Q_SLOTS:
    void initTestCase() {
        // The state is set before the server starts, so that even the first client's hello
        // contains it.
        _server.update_snapshot(snapshot());
        // Port 0 lets the system choose a free port, which is read back afterwards. The result
        // holds a message on failure and is empty on success.
        const auto error = _server.start(0, false, QString::fromStdString(TOKEN));
        QVERIFY2(!error, qPrintable(error.value_or(QString())));
        _port = _server.port;
    }

    // Runs after every data row too. Clients end when their objects are destroyed, but the server
    // notices a little later; without the wait, a leftover would be counted by the next test's
    // joined(). Draining keeps commands from turning up in a later comparison.
    void cleanup() {
        QTRY_COMPARE_WITH_TIMEOUT(_server.event_clients(), 0, 10000);
        _server.drain_commands();
    }

    // Each refused row has a single fault, either the token or the origin, so the refusal text
    // shows which of the two checks turned it down.
    void who_may_upgrade_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("origin");  // "-": none sent
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("refusal");
        const QString t = QString::fromStdString("/api/events?token=" + TOKEN);
        const QString host = QStringLiteral("http://127.0.0.1:%1").arg(_port);
        const QString bad_token = QStringLiteral(R"({"ok": false, "error": "invalid token"})");
        const QString bad_origin = QStringLiteral(R"({"ok": false, "error": "origin not allowed"})");
        QTest::newRow("no origin (a script)") << t << "-" << 101 << "";
        QTest::newRow("the page's own origin") << t << host << 101 << "";
        QTest::newRow("no token") << "/api/events"
                                  << "-" << 403 << bad_token;
        // Same length as the real token and wrong only in the last character, so a comparison of a
        // prefix or of the length would be caught.
        QTest::newRow("wrong token") << "/api/events?token=AbCdEfGh12-_5679"
                                     << "-" << 403 << bad_token;
        QTest::newRow("wrong token, own origin") << "/api/events?token=x" << host << 403 << bad_token;
        QTest::newRow("another site") << t << "http://example.com" << 403 << bad_origin;
        // Scheme, host and port together make an origin. This row changes only the port and the
        // next only the scheme, so a check on the host name alone would let both through.
        QTest::newRow("another port") << t << QStringLiteral("http://127.0.0.1:%1").arg(_port + 1) << 403 << bad_origin;
        QTest::newRow("https, same host")
            << t << QStringLiteral("https://127.0.0.1:%1").arg(_port) << 403 << bad_origin;
        // Browsers send the word null as the origin of a page opened from a file, which must not
        // be treated like a missing header.
        QTest::newRow("a file page") << t << "null" << 403 << bad_origin;
    }
    void who_may_upgrade() {
        QFETCH(QString, target);
        QFETCH(QString, origin);
        QFETCH(int, status);
        QFETCH(QString, refusal);
        // Turns the table's dash into no header at all, which differs from sending an empty one.
        const std::optional<std::string> sent =
            origin == "-" ? std::nullopt : std::optional<std::string>(origin.toStdString());
        const auto [got, body] = ask(_port, target.toStdString(), sent);
        QCOMPARE(got, status);
        if (status != 101) QCOMPARE(QString::fromStdString(body), refusal);
        if (status == 101 && target.contains(QString::fromStdString(TOKEN))) {
            // The same from a real client, which then gets its hello.
            EventClient client(_port);
            QVERIFY(client.open(TOKEN, sent));
            QCOMPARE(QString::fromStdString(client.next().value("type", "")), QStringLiteral("hello"));
        }
    }

    void plain_request_is_refused() {
        // The same path without the upgrade: a plain 400 answer.
        const auto [status, body] = ask(_port, "/api/events?token=" + TOKEN, std::nullopt, true);
        QCOMPARE(status, 400);
        QCOMPARE(QString::fromStdString(body),
                 QStringLiteral(R"({"ok": false, "error": "websocket upgrade required"})"));
    }

    void hello_then_events_in_order() {
        EventClient first(_port), second(_port);
        QVERIFY(first.open(TOKEN));
        QVERIFY(second.open(TOKEN));
        // Both clients have to be counted before anything is published, otherwise one could miss
        // the first events and the numbering below would not start at 0 for it.
        QVERIFY(joined(2));
        ordered_json hello{{"type", "hello"}, {"ok", true}};
        // The snapshot's keys are appended after type and ok, and the dumps are compared as text,
        // so the order of the keys in the hello is checked along with the values.
        hello.update(snapshot());
        QCOMPARE(first.next().dump(), hello.dump());
        QCOMPARE(second.next().dump(), hello.dump());
        // All hundred are published before either client reads one, and the second client's wait
        // until the first has read all of its own.
        for (int n = 0; n < 100; ++n) _server.publish_event(fired(n));
        for (EventClient* client : {&first, &second})
            for (int n = 0; n < 100; ++n) QCOMPARE(client->next().dump(), fired(n).dump());
    }

    // The last column lists the commands that must be waiting in the server afterwards. It is
    // empty in every row that is answered with an error, so a refused message must leave nothing
    // behind.
    void client_messages_data() {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<bool>("binary");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QList<RemoteCommand>>("queued");
        using Q = QList<RemoteCommand>;
        const QByteArray invalid = R"({"type": "error", "error": "invalid message"})";
        QTest::newRow("trigger by id") << QByteArray(R"({"type": "trigger", "value": "c1"})") << false
                                       << QByteArray(R"({"type": "queued", "queued": "trigger", "value": "c1"})")
                                       << Q{{"trigger", "c1"}};
        // A number is accepted as a value but turned into text: 2 comes back as "2" in the answer
        // and in the command.
        QTest::newRow("scene by number") << QByteArray(R"({"type": "scene", "value": 2})") << false
                                         << QByteArray(R"({"type": "queued", "queued": "scene", "value": "2"})")
                                         << Q{{"scene", "2"}};
        // The %1 would be replaced if the value were ever used as a format for QString::arg, and
        // the tags would suffer from escaping. Both must come through untouched.
        QTest::newRow("name as text") << QByteArray(R"({"type": "trigger", "value": "<b>%1燈"})") << false
                                      << QByteArray(R"({"type": "queued", "queued": "trigger", "value": "<b>%1燈"})")
                                      << Q{{"trigger", QStringLiteral("<b>%1燈")}};
        QTest::newRow("unknown type") << QByteArray(R"({"type": "delete", "value": "c1"})") << false
                                      << QByteArray(R"({"type": "error", "error": "unknown type"})") << Q{};
        QTest::newRow("no type") << QByteArray(R"({"value": "c1"})") << false
                                 << QByteArray(R"({"type": "error", "error": "missing type"})") << Q{};
        QTest::newRow("empty value") << QByteArray(R"({"type": "trigger", "value": ""})") << false
                                     << QByteArray(R"({"type": "error", "error": "missing value"})") << Q{};
        QTest::newRow("value not text") << QByteArray(R"({"type": "trigger", "value": ["c1"]})") << false
                                        << QByteArray(R"({"type": "error", "error": "missing value"})") << Q{};
        QTest::newRow("not JSON") << QByteArray("trigger c1") << false << invalid << Q{};
        QTest::newRow("not an object") << QByteArray(R"(["trigger", "c1"])") << false << invalid << Q{};
        // 2000 brackets stay well under the 4 KiB message bound, so this meets the handling of the
        // JSON itself and has to end in an ordinary error answer.
        QTest::newRow("deep nesting") << QByteArray(2000, '[') << false << invalid << Q{};
        // The same text as in the first row, which is accepted there, so only the kind of frame
        // can be the reason for the error.
        QTest::newRow("binary") << QByteArray(R"({"type": "trigger", "value": "c1"})") << true
                                << QByteArray(R"({"type": "error", "error": "binary messages are not accepted"})")
                                << Q{};
    }
    void client_messages() {
        QFETCH(QByteArray, message);
        QFETCH(bool, binary);
        QFETCH(QByteArray, answer);
        QFETCH(QList<RemoteCommand>, queued);
        EventClient client(_port);
        QVERIFY(client.open(TOKEN));
        QCOMPARE(QString::fromStdString(client.next().value("type", "")), QStringLiteral("hello"));
        if (binary)
            client.send_binary(message.toStdString());
        else
            client.send_text(message.toStdString());
        // Parsing and dumping the expected text removes differences in spacing, while the order of
        // keys still counts.
        QCOMPARE(client.next().dump(), ordered_json::parse(answer.toStdString()).dump());
        // Taken right after the answer was read, so the command must already be in the queue when
        // the client is told that it is queued.
        const std::deque<RemoteCommand> commands = _server.drain_commands();
        QCOMPARE(QList<RemoteCommand>(commands.begin(), commands.end()), queued);
        // Nothing ends the connection: it still gets events.
        _server.publish_event(fired(1));
        QCOMPARE(client.next().dump(), fired(1).dump());
    }

    void hostile_frames_close_data() {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<int>("code");
        // One byte more than 4096, the smallest size that breaks the bound.
        QTest::newRow("over 4 KiB") << QByteArray(4097, 'x') << int(websocket::close_code::too_big);
        // 0xC3 opens a two-byte character, but 0x28 is no continuation byte. The rest is a
        // well-formed trigger message, so only the encoding is at fault.
        QTest::newRow("not UTF-8") << QByteArray("{\"type\": \"trigger\", \"value\": \"\xC3\x28\"}")
                                   << int(websocket::close_code::bad_payload);
    }
    void hostile_frames_close() {
        QFETCH(QByteArray, message);
        QFETCH(int, code);
        // The second client shows that closing the first one has no effect on the others.
        EventClient hostile(_port), bystander(_port);
        QVERIFY(hostile.open(TOKEN));
        QVERIFY(bystander.open(TOKEN));
        QVERIFY(joined(2));
        hostile.next();
        bystander.next();
        hostile.send_text(message.toStdString());
        // A null from next() marks the end of the connection. The error must then be closed,
        // meaning a proper close frame with a code arrived and the socket was not merely dropped.
        QVERIFY(hostile.next().is_null());
        QCOMPARE(hostile.ended(), beast::error_code(websocket::error::closed));
        QCOMPARE(int(hostile.close_reason().code), code);
        QVERIFY(joined(1));
        _server.publish_event(fired(7));
        QCOMPARE(bystander.next().dump(), fired(7).dump());
        QVERIFY(_server.drain_commands().empty());
    }

    void at_most_64_clients() {
        std::vector<std::unique_ptr<EventClient>> clients;
        for (int i = 0; i < RemoteControlServer::MAX_EVENT_CLIENTS; ++i) {
            clients.push_back(std::make_unique<EventClient>(_port));
            QVERIFY(clients.back()->open(TOKEN));
        }
        // The client over the limit is refused during the upgrade, so it receives a readable HTTP
        // answer and not a connection that closes at once.
        const auto [status, body] = ask(_port, "/api/events?token=" + TOKEN, std::nullopt);
        QCOMPARE(status, 503);
        QCOMPARE(QString::fromStdString(body), QStringLiteral(R"({"ok": false, "error": "too many event clients"})"));
        // Plain requests are not held up by a full channel.
        QVERIFY(joined(RemoteControlServer::MAX_EVENT_CLIENTS));
        clients.pop_back();
        // Destroying a client frees its place only once the server has noticed. Without this wait
        // the new client could still find the channel full.
        QVERIFY(joined(RemoteControlServer::MAX_EVENT_CLIENTS - 1));
        EventClient in_its_place(_port);
        QVERIFY(in_its_place.open(TOKEN));
        clients.clear();
    }

    // A burst far over the queue's bound, handed over at once, reaches a client that keeps
    // up whole and in order: the bound counts what a client has not taken, not what the
    // serving thread has yet to work through.
    void a_burst_reaches_a_client_that_keeps_up() {
        EventClient reader(_port);
        QVERIFY(reader.open(TOKEN));
        QCOMPARE(QString::fromStdString(reader.next().value("type", "")), QStringLiteral("hello"));
        // Four times the queue's limit, and nothing is read until the whole burst has been
        // published.
        constexpr int BURST = 4 * int(RemoteControlServer::EVENT_QUEUE_LIMIT);
        for (int k = 0; k < BURST; ++k) _server.publish_event(fired(k));
        for (int k = 0; k < BURST; ++k) {
            const ordered_json got = reader.next();
            // A closed connection gives null, on which value() would throw. The -1 can never equal
            // k, so the test fails at the exact event that is missing.
            QCOMPARE(got.is_object() ? got.value("n", -1) : -1, k);
        }
        QVERIFY(joined(1));
    }

    void a_client_that_never_reads_is_closed() {
        Mute mute(_port);
        QVERIFY(mute.upgraded());
        EventClient reader(_port);
        QVERIFY(reader.open(TOKEN));
        QVERIFY(joined(2));
        QCOMPARE(QString::fromStdString(reader.next().value("type", "")), QStringLiteral("hello"));
        // Far more than the kernel's buffers and the queue hold for the mute one; the reader
        // keeps up, taking each hundred as it comes.
        const std::string filler(2000, 'x');
        // With 2000 characters of filler each, 6000 events come to about 12 MB for the client that
        // reads nothing.
        constexpr int EVENTS = 6000;
        for (int n = 0; n < EVENTS; n += 100) {
            for (int k = n; k < n + 100; ++k) {
                ordered_json e = fired(k);
                e["filler"] = filler;
                _server.publish_event(e);
            }
            // The reader takes these hundred before the next hundred is published, so it is never
            // more than 100 events behind, while the mute client falls back further with every
            // round.
            for (int k = n; k < n + 100; ++k) {
                const ordered_json got = reader.next();
                QCOMPARE(got.is_object() ? got.value("n", -1) : -1, k);
            }
        }
        QVERIFY(joined(1));
    }

    void a_client_that_never_answers_a_ping_is_closed() {
        RemoteControlServer quick;
        // Set before start(), so the server runs with a ping time of one second and the test need
        // not wait for the usual one.
        quick.event_ping_ms = 1000;
        QVERIFY(!quick.start(0, false, QString::fromStdString(TOKEN)));
        Mute mute(quick.port);
        QVERIFY(mute.upgraded());
        EventClient answering(quick.port);
        QVERIFY(answering.open(TOKEN));
        QCOMPARE(QString::fromStdString(answering.next().value("type", "")), QStringLiteral("hello"));
        // A blocking read answers pings by itself while it waits for the next event.
        ordered_json got;
        // The read blocks until an event comes, so it needs a thread of its own while this one
        // watches the count. The variable got belongs to that thread until the join.
        std::thread reading([&] { got = answering.next(); });
        QElapsedTimer waited;
        waited.start();
        while (quick.event_clients() != 1 && waited.elapsed() < 20000) QTest::qWait(20);
        QCOMPARE(quick.event_clients(), 1);
        // Bytes that arrived before the server closed are still in the kernel's buffer, so the
        // ping can be found even though the connection has ended.
        const auto [pinged, ended] = mute.drain();
        QVERIFY(pinged);
        QVERIFY(ended);
        // The one that answers stays, past another two ping times.
        QTest::qWait(2500);
        // Must come before the join, because this event is what lets the blocked read return.
        quick.publish_event(fired(3));
        reading.join();
        QCOMPARE(got.dump(), fired(3).dump());
        QCOMPARE(quick.event_clients(), 1);
    }

    void stopping_ends_every_client() {
        // A server of its own, since stopping the shared one would break the other tests.
        RemoteControlServer other;
        QVERIFY(!other.start(0, false, QString::fromStdString(TOKEN)));
        EventClient client(other.port);
        QVERIFY(client.open(TOKEN));
        // Takes the hello out of the way, so that the null after stop() can only mean the end.
        client.next();
        other.stop();
        QVERIFY(client.next().is_null());
        other.publish_event(fired(1));  // stopped: nothing happens
        QCOMPARE(other.event_clients(), 0);
    }
};

QTEST_GUILESS_MAIN(EventChannelTest)
#include "event_channel_test.moc"
