#include "inputs/remote_control_server.h"

#include "inputs/media_route.h"
#include "inputs/query_string.h"
#include "inputs/remote_page.h"
#include "inputs/stage_page.h"
#include "platform/lan_address.h"
#include "platform/process_limits.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <limits>
#include <list>
#include <map>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#if defined(__unix__)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#else
#include <filesystem>
#endif

namespace lumetta {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

constexpr const char* SERVER_NAME = "Lumetta";
constexpr const char* JSON_TYPE = "application/json; charset=utf-8";
constexpr const char* HTML_TYPE = "text/html; charset=utf-8";
constexpr std::string_view MEDIA_PREFIX = "/media/";
constexpr std::size_t READ_BUFFER_BYTES = 16 * 1024;
// After an answer that ends a connection, what the client still sends is read and thrown
// away for a while, so that closing does not reset the connection before the client has
// read the answer; a client that keeps sending is cut off at these bounds.
constexpr std::chrono::milliseconds LINGER_TIME{1000};
constexpr std::size_t LINGER_BYTES = 4 * 1024 * 1024;
constexpr std::chrono::milliseconds WRITE_TIMEOUT{5000};
constexpr std::chrono::milliseconds ACCEPT_RETRY{50};
// File descriptors kept free for the rest of the program when the cap follows the limit.
constexpr int SPARE_FILES = 64;

void append_json(std::string& out, const ordered_json& value) {
    switch (value.type()) {
        case ordered_json::value_t::object: {
            out += '{';
            bool first = true;
            for (auto it = value.begin(); it != value.end(); ++it) {
                if (!first) out += ", ";
                first = false;
                out += ordered_json(it.key()).dump(-1, ' ', false, ordered_json::error_handler_t::replace);
                out += ": ";
                append_json(out, it.value());
            }
            out += '}';
            break;
        }
        case ordered_json::value_t::array: {
            out += '[';
            bool first = true;
            for (const ordered_json& item : value) {
                if (!first) out += ", ";
                first = false;
                append_json(out, item);
            }
            out += ']';
            break;
        }
        default:
            out += value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
    }
}

// Constant time for a given expected length: how much of a guess is right never shows.
bool same_token(std::string_view given, std::string_view expected) {
    if (expected.empty()) return false;  // an empty token would let every request in
    unsigned diff = given.size() != expected.size() ? 1u : 0u;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto g = static_cast<unsigned char>(i < given.size() ? given[i] : 0);
        diff |= g ^ static_cast<unsigned char>(expected[i]);
    }
    return diff == 0;
}

QString start_failure(const std::string& system_text) {
    return QStringLiteral("無法啟動遠端控制服務：") + QString::fromLocal8Bit(system_text.c_str());
}

struct Published {
    ordered_json snapshot;
    std::string token;
    std::string status_body;  // {"ok": true, ...snapshot}, written once per change
    std::string page;
    std::string stage_page;
};

// A cue's file opened for reading, only when it is a plain file: opening a pipe or a device
// could hold the serving thread up for good.
bool open_plain_file(const std::string& path, beast::file& file) {
#if defined(__unix__)
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return false;
    }
    file.native_handle(fd);
    return true;
#else
    std::error_code plain_error;
    if (!std::filesystem::is_regular_file(std::filesystem::u8path(path), plain_error)) return false;
    beast::error_code ec;
    file.open(path.c_str(), beast::file_mode::read, ec);
    return !ec;
#endif
}

}  // namespace

std::string to_answer_json(const ordered_json& value) {
    std::string out;
    append_json(out, value);
    return out;
}

std::string status_answer(const ordered_json& snapshot) {
    ordered_json status = ordered_json::object();
    status["ok"] = true;
    if (snapshot.is_object()) {
        for (auto it = snapshot.begin(); it != snapshot.end(); ++it) status[it.key()] = it.value();
    }
    return to_answer_json(status);
}

struct RemoteControlServer::Shared {
    CrossThreadInbox<RemoteCommand> commands{QUEUE_LIMIT};
    std::atomic<int> event_clients{0};  // past the handshake; written by the serving thread
    std::atomic<std::size_t> event_queue_high{0};
    mutable std::mutex lock;  // guards published, live and media
    std::shared_ptr<const Published> published;
    std::shared_ptr<const ordered_json> live;  // what a hello adds to the status fields
    std::shared_ptr<const MediaFiles> media = std::make_shared<const MediaFiles>();

    std::shared_ptr<const MediaFiles> current_media() const {
        std::lock_guard guard(lock);
        return media;
    }

    void publish_media(MediaFiles files) {
        if (*current_media() == files) return;  // the engine republishes often; unchanged costs a comparison
        std::shared_ptr<const MediaFiles> next = std::make_shared<const MediaFiles>(std::move(files));
        std::lock_guard guard(lock);
        media.swap(next);
    }

    std::shared_ptr<const Published> current() const {
        std::lock_guard guard(lock);
        return published;
    }

    // Both at once, so a hello never mixes two states.
    std::pair<std::shared_ptr<const Published>, std::shared_ptr<const ordered_json>> current_with_live() const {
        std::lock_guard guard(lock);
        return {published, live};
    }

    void publish_live(const ordered_json& fields) {
        std::shared_ptr<const ordered_json> next = std::make_shared<const ordered_json>(fields);
        std::lock_guard guard(lock);
        live.swap(next);
    }

    void publish(const ordered_json& snapshot, const std::string& token) {
        auto next = std::make_shared<Published>();
        next->snapshot = snapshot;
        next->token = token;
        next->status_body = status_answer(snapshot);
        next->page = render_remote_page(snapshot, token);
        next->stage_page = render_stage_page(token);
        std::shared_ptr<const Published> done = std::move(next);
        std::lock_guard guard(lock);
        published.swap(done);
    }
};

struct RemoteControlServer::Run {
    Run(std::shared_ptr<Shared> s, std::string t, std::chrono::milliseconds timeout, int cap,
        std::chrono::milliseconds ping)
        : shared(std::move(s)), token(std::move(t)), header_timeout(timeout), max_connections(cap), event_ping(ping) {}

    // Declared before the loop, so they outlive the connections that the loop's end destroys.
    const std::shared_ptr<Shared> shared;
    const std::string token;
    const std::chrono::milliseconds header_timeout;
    const int max_connections;
    const std::chrono::milliseconds event_ping;
    // Serving thread only.
    int open_connections = 0;
    // Connections from one address other than this computer's, while any is open.
    std::map<asio::ip::address, int> per_address;

    // A connection that waits for a request (or lingers after its last answer) and may be
    // closed to make room for a new one.
    class Idler {
    public:
        virtual void evict() = 0;

    protected:
        ~Idler() = default;
    };
    // Longest waiting first.
    std::list<Idler*> idle;

    // An event channel client; it leaves the set when it ends or goes away.
    class EventClient {
    public:
        virtual void deliver(const std::shared_ptr<const std::string>& text) = 0;
        // Events meant for it were lost: it is closed and must start again from a hello.
        virtual void fall_behind() = 0;

    protected:
        ~EventClient() = default;
    };
    // Upgrading or upgraded, for the bound; and those past the handshake, to send to.
    int event_places = 0;
    std::set<EventClient*> event_clients;

    void broadcast(const std::shared_ptr<const std::string>& text) {
        // A copy: delivering never ends a client on the spot, but keeps the loop plain.
        const std::vector<EventClient*> clients(event_clients.begin(), event_clients.end());
        for (EventClient* client : clients) client->deliver(text);
    }

    // Events handed over by publish_event, waiting for the serving thread. They go out one
    // per turn of the loop, so the writes that finished meanwhile are taken in between: a
    // client's queue then counts what it has not taken, not a burst the loop has yet to
    // work through.
    std::mutex pending_lock;  // guards what follows
    std::deque<std::shared_ptr<const std::string>> pending;
    bool drain_posted = false;
    bool overflowed = false;  // some were dropped: every client has missed them

    void hand_over(std::shared_ptr<const std::string> text) {
        {
            std::lock_guard guard(pending_lock);
            if (pending.size() >= RemoteControlServer::EVENT_PENDING_LIMIT) {
                overflowed = true;
                return;
            }
            pending.push_back(std::move(text));
            if (drain_posted) return;
            drain_posted = true;
        }
        asio::post(ioc, [this] { drain_one(); });
    }

    void drain_one() {
        std::shared_ptr<const std::string> text;
        bool lost = false, more = false;
        {
            std::lock_guard guard(pending_lock);
            lost = std::exchange(overflowed, false);
            if (lost) {
                pending.clear();
            } else if (!pending.empty()) {
                text = std::move(pending.front());
                pending.pop_front();
            }
            more = !pending.empty();
            drain_posted = more;
        }
        if (lost) {
            const std::vector<EventClient*> clients(event_clients.begin(), event_clients.end());
            for (EventClient* client : clients) client->fall_behind();
        } else if (text) {
            broadcast(text);
        }
        // Behind the write completions that this turn's deliveries queued.
        if (more) asio::post(ioc, [this] { drain_one(); });
    }
    std::time_t date_second = -1;
    std::string date;

    std::mutex finish_lock;
    std::condition_variable finish_cv;
    std::atomic<bool> finished{false};

    asio::io_context ioc{1};
    tcp::acceptor acceptor{ioc};
    asio::steady_timer accept_retry{ioc};

    const std::string& http_date() {
        static constexpr std::array<const char*, 7> days{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
        static constexpr std::array<const char*, 12> months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
        const std::time_t now = std::time(nullptr);
        if (now == date_second) return date;
        std::tm tm{};
#if defined(_WIN32)
        gmtime_s(&tm, &now);
#else
        gmtime_r(&now, &tm);
#endif
        // Names written out: the C library's would follow the user's locale.
        char text[64];
        std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday % 7], tm.tm_mday,
                      months[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
        date = text;
        date_second = now;
        return date;
    }

    void accept();
};

namespace {

// One connection's share of the service's counts (open connections, and those from its
// address when that is counted): taken when it opens, given back once however it ends, and
// handed on with the connection when it becomes an event client.
class ConnectionPlace {
public:
    ConnectionPlace(RemoteControlServer::Run& run, asio::ip::address address, bool by_address)
        : _run(&run), _address(std::move(address)), _by_address(by_address) {
        ++_run->open_connections;
        if (_by_address) ++_run->per_address[_address];
    }
    ConnectionPlace(ConnectionPlace&& other) noexcept
        : _run(std::exchange(other._run, nullptr)), _address(other._address), _by_address(other._by_address) {}
    ConnectionPlace& operator=(ConnectionPlace&&) = delete;
    ~ConnectionPlace() { release(); }

    void release() {
        if (!_run) return;
        RemoteControlServer::Run& run = *std::exchange(_run, nullptr);
        --run.open_connections;
        if (!_by_address) return;
        if (auto it = run.per_address.find(_address); it != run.per_address.end() && --it->second <= 0)
            run.per_address.erase(it);
    }

private:
    RemoteControlServer::Run* _run;
    asio::ip::address _address;
    bool _by_address;
};

// An upgraded /api/events connection. Sends the hello and then every event in order, one
// write at a time from its own queue; reads the client's messages (trigger and scene,
// routed like the HTTP ones). Bounded: one message 4 KiB, EVENT_QUEUE_LIMIT unsent events,
// a ping after event_ping of silence and the end after as long again.
class EventSession : public std::enable_shared_from_this<EventSession>, public RemoteControlServer::Run::EventClient {
public:
    EventSession(RemoteControlServer::Run& run, beast::tcp_stream stream, ConnectionPlace place)
        : _run(run), _ws(std::move(stream)), _place(std::move(place)) {
        ++_run.event_places;
    }
    ~EventSession() { end(); }

    void accept(http::request<http::empty_body> request) {
        beast::get_lowest_layer(_ws).expires_never();  // the stream's own timeouts rule now
        websocket::stream_base::timeout timeouts{};
        timeouts.handshake_timeout = _run.header_timeout;
        timeouts.idle_timeout = 2 * _run.event_ping;  // pinged halfway through
        timeouts.keep_alive_pings = true;
        _ws.set_option(timeouts);
        _ws.set_option(websocket::stream_base::decorator(
            [](websocket::response_type& response) { response.set(http::field::server, SERVER_NAME); }));
        _ws.read_message_max(RemoteControlServer::EVENT_MESSAGE_LIMIT);
        _ws.auto_fragment(false);
        _ws.text(true);
        _ws.async_accept(request, [self = shared_from_this()](beast::error_code ec) { self->on_accept(ec); });
    }

    void deliver(const std::shared_ptr<const std::string>& text) override {
        if (!_joined || _closing) return;
        if (_queue.size() >= RemoteControlServer::EVENT_QUEUE_LIMIT) return fall_behind();
        _queue.push_back(text);
        if (_queue.size() > _run.shared->event_queue_high.load(std::memory_order_relaxed))
            _run.shared->event_queue_high.store(_queue.size(), std::memory_order_relaxed);  // this thread alone writes
        if (!_writing) write_next();
    }

private:
    void on_accept(beast::error_code ec) {
        if (ec) return end();
        _joined = true;
        _run.event_clients.insert(this);
        _run.shared->event_clients.store(static_cast<int>(_run.event_clients.size()));
        ordered_json hello = ordered_json::object();
        hello["type"] = "hello";
        hello["ok"] = true;
        // Held while read: the event loop may publish the next state meanwhile.
        const auto [published, live] = _run.shared->current_with_live();
        for (const ordered_json* part : {published ? &published->snapshot : nullptr, live.get()})
            if (part && part->is_object())
                for (auto it = part->begin(); it != part->end(); ++it) hello[it.key()] = it.value();
        deliver(std::make_shared<const std::string>(to_answer_json(hello)));
        read();
    }

    void read() {
        _in.clear();
        _ws.async_read(_in, [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
    }

    void on_read(beast::error_code ec) {
        // Closed, too big (closed with 1009), not UTF-8 (1007), silent too long: the end.
        if (ec) return end();
        if (!_ws.got_text()) {
            reply_error("binary messages are not accepted");
        } else {
            const auto data = _in.cdata();
            handle(std::string_view(static_cast<const char*>(data.data()), data.size()));
        }
        if (!_closing) read();
    }

    void handle(std::string_view text) {
        const ordered_json message = ordered_json::parse(text, nullptr, false);
        if (message.is_discarded() || !message.is_object()) return reply_error("invalid message");
        const auto type = message.find("type");
        if (type == message.end() || !type->is_string()) return reply_error("missing type");
        const std::string word = type->get<std::string>();
        if (word == "stop_all") {
            if (!_run.shared->commands.push({QStringLiteral("stop_all"), QString()})) return reply_error("queue full");
            return reply({{"type", "queued"}, {"queued", word}});
        }
        if (word != "trigger" && word != "scene" && word != "stop") return reply_error("unknown type");
        const auto found = message.find("value");
        std::string value;
        if (found != message.end() && found->is_string()) value = found->get<std::string>();
        if (found != message.end() && found->is_number_integer()) value = found->dump();
        if (value.empty()) return reply_error("missing value");
        if (!_run.shared->commands.push({QString::fromStdString(word), QString::fromStdString(value)}))
            return reply_error("queue full");
        reply({{"type", "queued"}, {"queued", word}, {"value", value}});
    }

    void reply_error(const char* error) { reply({{"type", "error"}, {"error", error}}); }

    void reply(const ordered_json& message) { deliver(std::make_shared<const std::string>(to_answer_json(message))); }

    void write_next() {
        _writing = true;
        _ws.async_write(asio::buffer(*_queue.front()), [self = shared_from_this()](beast::error_code ec, std::size_t) {
            self->_writing = false;
            if (ec) return self->end();
            self->_queue.pop_front();
            if (self->_closing) return self->close_policy();
            if (!self->_queue.empty()) self->write_next();
        });
    }

    // Too far behind: what waits is dropped and the client told why (1008), or, when even
    // the message being written does not leave, the connection is cut.
    void fall_behind() override {
        _closing = true;
        // The write in flight keeps its text, which the queue's front holds.
        _queue.erase(_writing ? std::next(_queue.begin()) : _queue.begin(), _queue.end());
        if (!_writing) return close_policy();
        _cut = true;
        beast::error_code ignored;
        beast::get_lowest_layer(_ws).socket().shutdown(tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(_ws).socket().close(ignored);
    }

    void close_policy() {
        if (_cut) return;
        _cut = true;
        _ws.async_close(websocket::close_reason(websocket::close_code::policy_error, "too far behind"),
                        [self = shared_from_this()](beast::error_code) { self->end(); });
    }

    void end() {
        if (_joined) {
            _run.event_clients.erase(this);
            _run.shared->event_clients.store(static_cast<int>(_run.event_clients.size()));
            _joined = false;
        }
        if (!_counted) return;
        _counted = false;
        --_run.event_places;
        _place.release();
    }

    RemoteControlServer::Run& _run;
    websocket::stream<beast::tcp_stream> _ws;
    ConnectionPlace _place;
    bool _counted = true;
    bool _joined = false;
    bool _writing = false;
    bool _closing = false;
    bool _cut = false;
    beast::flat_buffer _in;
    std::deque<std::shared_ptr<const std::string>> _queue;
};

// Whether a browser's Origin names the host and port the request came to (its Host).
bool same_origin(beast::string_view origin, beast::string_view host) {
    constexpr std::string_view scheme = "http://";
    if (host.empty() || origin.size() != scheme.size() + host.size()) return false;
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < origin.size(); ++i) {
        const char expected = i < scheme.size() ? scheme[i] : host[i - scheme.size()];
        if (lower(origin[i]) != lower(expected)) return false;
    }
    return true;
}

class Session : public std::enable_shared_from_this<Session>, public RemoteControlServer::Run::Idler {
public:
    Session(RemoteControlServer::Run& run, tcp::socket socket, asio::ip::address address, bool by_address)
        : _run(run), _stream(std::move(socket)), _place(run, std::move(address), by_address) {}
    ~Session() { leave_idle(); }

    // Makes room at once: the place and the socket are given up here, the handlers still
    // pending end with an aborted operation.
    void evict() override {
        leave_idle();
        _place.release();
        beast::error_code ignored;
        _stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
        _stream.close();
    }

    void start() {
        beast::error_code ignored;
        _stream.socket().set_option(tcp::no_delay(true), ignored);
        read();
    }

private:
    void enter_idle() {
        leave_idle();
        _idle_at = _run.idle.insert(_run.idle.end(), this);
    }

    void leave_idle() {
        if (!_idle_at) return;
        _run.idle.erase(*_idle_at);
        _idle_at.reset();
    }

    void read() {
        enter_idle();
        _parser.emplace();
        _parser->header_limit(static_cast<std::uint32_t>(RemoteControlServer::HEADER_LIMIT));
        // The body is never read, so its announced size needs no limit.
        _parser->body_limit(std::numeric_limits<std::uint64_t>::max());
        // Covers both a header that arrives too slowly and an idle keep-alive connection.
        _stream.expires_after(_run.header_timeout);
        http::async_read_header(
            _stream, _buffer, *_parser,
            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_header(ec); });
    }

    void on_header(beast::error_code ec) {
        leave_idle();
        if (ec == http::error::end_of_stream || ec == beast::error::timeout) return close_now();
        if (ec == http::error::header_limit || ec == http::error::buffer_overflow)
            return answer_error(http::status::request_header_fields_too_large, "request header too large");
        if (ec && ec.category() == http::make_error_code(http::error::bad_target).category())
            return answer_error(http::status::bad_request, "bad request");
        if (ec) return close_now();  // reset, aborted: nobody to answer
        handle();
    }

    void handle() {
        const auto& request = _parser->get();
        const unsigned version = request.version();
        if (version != 10 && version != 11) return answer_error(http::status::bad_request, "bad request");
        // A body that follows the header is never read: answer, then end the connection.
        const bool announced_body = !_parser->is_done();
        const http::verb method = request.method();
        if (method != http::verb::get && method != http::verb::post) {
            _head_only = method == http::verb::head;
            return answer(http::status::not_implemented, JSON_TYPE,
                          to_answer_json({{"ok", false}, {"error", "not implemented"}}), false);
        }
        const bool keep_alive = request.keep_alive() && !announced_body;
        const beast::string_view target = request.target();
        const std::string origin = origin_form(std::string_view(target.data(), target.size()));
        const auto [path, query] = split_target(origin);
        const QueryString params(query);
        if (!same_token(params.first("token").value_or(std::string()), _run.token))
            return answer(http::status::forbidden, JSON_TYPE, R"({"ok": false, "error": "invalid token"})", keep_alive);
        if (path == "/api/status") {
            const auto published = _run.shared->current();
            return answer_view(http::status::ok, JSON_TYPE, published->status_body, published, keep_alive);
        }
        if (path == "/api/events") return upgrade(keep_alive);
        if (path == "/") {
            const auto published = _run.shared->current();
            return answer_view(http::status::ok, HTML_TYPE, published->page, published, keep_alive);
        }
        if (path == "/stage") {
            const auto published = _run.shared->current();
            return answer_view(http::status::ok, HTML_TYPE, published->stage_page, published, keep_alive);
        }
        if (path.starts_with(MEDIA_PREFIX)) return serve_media(path.substr(MEDIA_PREFIX.size()), keep_alive);
        if (path == "/api/trigger" || path == "/api/scene" || path == "/api/stop") {
            const char* word = path == "/api/trigger" ? "trigger" : path == "/api/scene" ? "scene" : "stop";
            std::optional<std::string> value = params.first("id");
            if (!value && path != "/api/stop") value = params.first("code");
            if (!value)
                return answer(http::status::bad_request, JSON_TYPE, R"({"ok": false, "error": "missing id or code"})",
                              keep_alive);
            if (!_run.shared->commands.push({QString::fromLatin1(word), QString::fromStdString(*value)}))
                return answer(http::status::service_unavailable, JSON_TYPE, R"({"ok": false, "error": "queue full"})",
                              keep_alive);
            return answer(http::status::accepted, JSON_TYPE,
                          to_answer_json({{"ok", true}, {"queued", word}, {"value", *value}}), keep_alive);
        }
        answer(http::status::not_found, JSON_TYPE, R"({"ok": false, "error": "not found"})", keep_alive);
    }

    // The event channel: checked here, then the connection goes to an EventSession.
    void upgrade(bool keep_alive) {
        const auto& request = _parser->get();
        if (!websocket::is_upgrade(request))
            return answer(http::status::bad_request, JSON_TYPE,
                          R"({"ok": false, "error": "websocket upgrade required"})", keep_alive);
        // A page of another site that learned the token still cannot listen or drive the board.
        const auto origin = request.find(http::field::origin);
        if (origin != request.end() && !same_origin(origin->value(), request[http::field::host]))
            return answer(http::status::forbidden, JSON_TYPE, R"({"ok": false, "error": "origin not allowed"})",
                          keep_alive);
        if (_run.event_places >= RemoteControlServer::MAX_EVENT_CLIENTS)
            return answer(http::status::service_unavailable, JSON_TYPE,
                          R"({"ok": false, "error": "too many event clients"})", keep_alive);
        // The place moves to the event session with the connection.
        _stream.expires_never();
        std::make_shared<EventSession>(_run, std::move(_stream), std::move(_place))->accept(_parser->release());
    }

    // A cue's image or sound: only the file its record names (the request gives an id, never
    // a path), of the kind its first bytes show, sent from disk a piece at a time; a sound
    // also in the one part a Range header asks for.
    void serve_media(std::string_view rest, bool keep_alive) {
        const auto not_found = [&] {
            answer(http::status::not_found, JSON_TYPE, R"({"ok": false, "error": "not found"})", keep_alive);
        };
        const std::size_t slash = rest.find('/');
        if (slash == std::string_view::npos || slash == 0 || slash > RemoteControlServer::MAX_MEDIA_ID_BYTES)
            return not_found();
        const std::string_view kind = rest.substr(slash + 1);
        if (kind != "image" && kind != "sound") return not_found();
        const MediaSlot slot = kind == "image" ? MediaSlot::image : MediaSlot::sound;
        const auto media = _run.shared->current_media();
        const auto found = media->find(decode_path_component(rest.substr(0, slash)));
        if (found == media->end()) return not_found();
        const std::string& file_path = slot == MediaSlot::image ? found->second.image : found->second.sound;
        auto stream = std::make_unique<MediaStream>();
        if (file_path.empty() || !open_plain_file(file_path, stream->file)) return not_found();

        beast::error_code ec;
        std::array<char, MEDIA_SNIFF_BYTES> head{};
        const std::size_t got = stream->file.read(head.data(), head.size(), ec);
        const std::uint64_t size = ec ? 0 : stream->file.size(ec);
        if (ec) return not_found();
        const auto type = sniff_media_type(slot, std::string_view(head.data(), got));
        if (!type)
            return answer(http::status::unsupported_media_type, JSON_TYPE,
                          R"({"ok": false, "error": "unsupported media type"})", keep_alive);
        RangeChoice choice;
        if (slot == MediaSlot::sound) {
            const beast::string_view range = _parser->get()[http::field::range];
            choice = choose_range(std::string_view(range.data(), range.size()), size);
        }
        std::string extra = slot == MediaSlot::sound ? "Accept-Ranges: bytes\r\n" : "";
        if (choice.answer == RangeChoice::Answer::unsatisfiable) {
            extra += "Content-Range: bytes */" + std::to_string(size) + "\r\n";
            return answer(http::status::range_not_satisfiable, JSON_TYPE,
                          R"({"ok": false, "error": "range not satisfiable"})", keep_alive, extra);
        }
        const bool part = choice.answer == RangeChoice::Answer::part;
        const ByteRange range = part ? choice.range : ByteRange{0, size - 1};
        stream->left = size == 0 ? 0 : range.last - range.first + 1;
        stream->file.seek(range.first, ec);
        if (ec) return not_found();
        if (part)
            extra += "Content-Range: bytes " + std::to_string(range.first) + '-' + std::to_string(range.last) + '/' +
                     std::to_string(size) + "\r\n";
        // The type is ours, from the content: the browser must not guess another.
        extra += "X-Content-Type-Options: nosniff\r\n";
        write_head(part ? http::status::partial_content : http::status::ok, std::string(*type), stream->left,
                   keep_alive, extra);
        _media = std::move(stream);
        _stream.expires_after(WRITE_TIMEOUT);
        asio::async_write(_stream, asio::buffer(_head), [self = shared_from_this()](beast::error_code e, std::size_t) {
            if (e) return self->close_now();
            self->send_media_chunk();
        });
    }

    // One piece read and written at a time, so the file is never held whole and other
    // connections are served between the pieces.
    void send_media_chunk() {
        MediaStream& media = *_media;
        if (media.left == 0) {
            _media.reset();
            if (_keep_alive) return read();
            return linger();
        }
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(media.left, RemoteControlServer::MEDIA_CHUNK_BYTES));
        beast::error_code ec;
        const std::size_t got = media.file.read(media.chunk.get(), want, ec);
        // Cut short or failing since its length was announced: the answer cannot be completed.
        if (ec || got == 0) {
            _media.reset();
            return close_now();
        }
        media.left -= got;
        _stream.expires_after(WRITE_TIMEOUT);
        asio::async_write(_stream, asio::buffer(media.chunk.get(), got),
                          [self = shared_from_this()](beast::error_code e, std::size_t) {
                              if (e) {
                                  self->_media.reset();
                                  return self->close_now();
                              }
                              self->send_media_chunk();
                          });
    }

    void answer_error(http::status status, const char* error) {
        answer(status, JSON_TYPE, to_answer_json({{"ok", false}, {"error", error}}), false);
    }

    void answer(http::status status, const char* type, std::string body, bool keep_alive, std::string_view extra = {}) {
        _owned_body = std::move(body);
        answer_view(status, type, _owned_body, nullptr, keep_alive, extra);
    }

    // The status line and headers, by hand; extra holds further header lines, each ending in CRLF.
    void write_head(http::status status, std::string_view type, std::uint64_t length, bool keep_alive,
                    std::string_view extra = {}) {
        _keep_alive = keep_alive;
        const bool http10 = _parser && _parser->get().version() == 10;
        _head.clear();
        _head += http10 ? "HTTP/1.0 " : "HTTP/1.1 ";
        _head += std::to_string(static_cast<unsigned>(status));
        _head += ' ';
        const beast::string_view reason = http::obsolete_reason(status);
        _head.append(reason.data(), reason.size());
        _head += "\r\nServer: ";
        _head += SERVER_NAME;
        _head += "\r\nDate: ";
        _head += _run.http_date();
        _head += "\r\nContent-Type: ";
        _head += type;
        _head += "\r\nContent-Length: ";
        _head += std::to_string(length);
        _head += "\r\nCache-Control: no-store\r\n";
        _head += extra;
        if (!keep_alive && !http10) _head += "Connection: close\r\n";
        if (keep_alive && http10) _head += "Connection: keep-alive\r\n";
        _head += "\r\n";
    }

    // The body is sent from where it lies (the published snapshot's text, kept alive by
    // hold): no copy per request.
    void answer_view(http::status status, const char* type, std::string_view body, std::shared_ptr<const void> hold,
                     bool keep_alive, std::string_view extra = {}) {
        _hold = std::move(hold);
        write_head(status, type, body.size(), keep_alive, extra);
        const std::array<asio::const_buffer, 2> buffers{asio::buffer(_head),
                                                        asio::buffer(body.data(), _head_only ? 0 : body.size())};
        _stream.expires_after(WRITE_TIMEOUT);
        asio::async_write(_stream, buffers, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            self->_hold.reset();
            if (ec) return self->close_now();
            if (self->_keep_alive) return self->read();
            self->linger();
        });
    }

    // Our side is finished; what the client still sends is read and dropped, within bounds.
    void linger() {
        beast::error_code ignored;
        _stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
        enter_idle();
        _stream.expires_after(LINGER_TIME);
        drain();
    }

    void drain() {
        _stream.async_read_some(asio::buffer(_scratch),
                                [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                                    self->_drained += n;
                                    if (ec || self->_drained > LINGER_BYTES) return self->close_now();
                                    self->drain();
                                });
    }

    void close_now() {
        leave_idle();
        beast::error_code ignored;
        _stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
        _stream.socket().close(ignored);
    }

    RemoteControlServer::Run& _run;
    beast::tcp_stream _stream;
    ConnectionPlace _place;
    std::optional<std::list<Idler*>::iterator> _idle_at;
    beast::flat_buffer _buffer{READ_BUFFER_BYTES};
    std::optional<http::request_parser<http::empty_body>> _parser;
    std::string _head;
    std::string _owned_body;
    std::shared_ptr<const void> _hold;
    struct MediaStream {
        beast::file file;
        std::uint64_t left = 0;  // bytes still to send
        std::unique_ptr<char[]> chunk = std::make_unique<char[]>(RemoteControlServer::MEDIA_CHUNK_BYTES);
    };
    std::unique_ptr<MediaStream> _media;  // while a file goes out
    bool _keep_alive = false;
    bool _head_only = false;
    std::size_t _drained = 0;
    std::array<char, 4096> _scratch{};
};

}  // namespace

void RemoteControlServer::Run::accept() {
    acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
        if (!acceptor.is_open() || ec == asio::error::operation_aborted) return;
        if (!ec) {
            beast::error_code ignored;
            const tcp::endpoint remote = socket.remote_endpoint(ignored);
            if (ignored) {  // gone already
                socket.close(ignored);
                return accept();
            }
            const asio::ip::address address = remote.address();
            // Loopback is this computer, where the user's own tools run.
            const bool by_address = !address.is_loopback();
            const auto from_there = by_address ? per_address.find(address) : per_address.end();
            const bool address_full = from_there != per_address.end() &&
                                      from_there->second >= RemoteControlServer::MAX_CONNECTIONS_PER_ADDRESS;
            // Full: the connection that has waited longest for a request makes room, so
            // idlers cannot shut out a client that has something to ask.
            if (!address_full && open_connections >= max_connections && !idle.empty()) idle.front()->evict();
            if (address_full || open_connections >= max_connections)
                socket.close(ignored);
            else
                std::make_shared<Session>(*this, std::move(socket), address, by_address)->start();
            return accept();
        }
        // Out of descriptors or another passing failure: try again shortly, not in a spin.
        accept_retry.expires_after(ACCEPT_RETRY);
        accept_retry.async_wait([this](beast::error_code wait_ec) {
            if (!wait_ec) accept();
        });
    });
}

RemoteControlServer::RemoteControlServer() : _shared(std::make_shared<Shared>()) {
    _shared->publish(
        ordered_json{
            {"app", "Lumetta"}, {"scene", ""}, {"cues", ordered_json::array()}, {"scenes", ordered_json::array()}},
        std::string());
}

RemoteControlServer::~RemoteControlServer() {
    stop();
    _shared->commands.detach();
}

std::optional<QString> RemoteControlServer::start(int new_port, bool new_allow_lan, const QString& new_token) {
    stop();
    port = new_port;
    allow_lan = new_allow_lan;
    token = new_token;
    const std::string token_bytes = token.toStdString();
    // The page carries the token, so it is written again for the new one.
    if (const auto published = _shared->current(); published->token != token_bytes)
        _shared->publish(published->snapshot, token_bytes);

    if (port < 0 || port > 65535) return start_failure(std::make_error_code(std::errc::invalid_argument).message());
    const int file_limit = platform::raise_open_file_limit();
    int cap = std::max(1, max_connections);
    if (file_limit > 0) cap = std::max(1, std::min(cap, file_limit - SPARE_FILES));

    auto run = std::make_shared<Run>(_shared, token_bytes, std::chrono::milliseconds(std::max(1, header_timeout_ms)),
                                     cap, std::chrono::milliseconds(std::max(1, event_ping_ms)));
    const tcp::endpoint endpoint(allow_lan ? asio::ip::address(asio::ip::address_v4::any())
                                           : asio::ip::address(asio::ip::address_v4::loopback()),
                                 static_cast<unsigned short>(port));
    beast::error_code ec;
    run->acceptor.open(endpoint.protocol(), ec);
    // Address reuse only, so a restart does not wait out old connections; never port
    // sharing, which would let a second program listen on our port.
    if (!ec) run->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) run->acceptor.bind(endpoint, ec);
    if (!ec) run->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return start_failure(ec.message());
    if (port == 0) port = run->acceptor.local_endpoint(ec).port();

    run->accept();
    _run = run;
    _thread = std::thread([run] {
        platform::name_current_thread("LumettaRemote");
        try {
            run->ioc.run();
        } catch (...) {
            // A handler that throws ends serving; running() then says so.
        }
        std::lock_guard guard(run->finish_lock);
        run->finished = true;
        run->finish_cv.notify_all();
    });
    return std::nullopt;
}

void RemoteControlServer::stop() {
    if (!_run) return;
    std::shared_ptr<Run> run = std::move(_run);
    run->ioc.stop();
    bool finished = false;
    {
        std::unique_lock guard(run->finish_lock);
        finished = run->finish_cv.wait_for(guard, std::chrono::milliseconds(JOIN_WAIT_MS),
                                           [&] { return run->finished.load(); });
    }
    if (finished) {
        _thread.join();
        beast::error_code ignored;
        run->acceptor.close(ignored);
    } else {
        // The late thread holds its own reference; the loop, listener and connections go
        // when it ends.
        _thread.detach();
    }
    _thread = std::thread();
    // With the thread gone, the last reference closes the listener and every connection here.
}

bool RemoteControlServer::running() const { return _run && !_run->finished.load(); }

void RemoteControlServer::update_snapshot(const ordered_json& snapshot) {
    const std::string token_bytes = token.toStdString();
    if (const auto published = _shared->current();
        published && published->token == token_bytes && published->snapshot == snapshot)
        return;  // the tick republishes often; unchanged state costs a comparison only
    _shared->publish(snapshot, token_bytes);
}

ordered_json RemoteControlServer::snapshot() const { return _shared->current()->snapshot; }

void RemoteControlServer::update_live(const ordered_json& fields) { _shared->publish_live(fields); }

void RemoteControlServer::update_media(MediaFiles files) { _shared->publish_media(std::move(files)); }

void RemoteControlServer::publish_event(const ordered_json& event) {
    // A loop that has ended would keep every text it is handed.
    if (!_run || _run->finished.load()) return;
    // The handlers live in the run's own loop, so the run outlives them.
    _run->hand_over(std::make_shared<const std::string>(to_answer_json(event)));
}

int RemoteControlServer::event_clients() const { return _shared->event_clients.load(); }

std::size_t RemoteControlServer::command_queue_high_water() const { return _shared->commands.high_water(); }

std::size_t RemoteControlServer::event_queue_high_water() const { return _shared->event_queue_high.load(); }

QString RemoteControlServer::access_url() const {
    const QString host = allow_lan ? QString::fromStdString(platform::lan_ipv4_address()) : QStringLiteral("127.0.0.1");
    return QStringLiteral("http://%1:%2/?token=%3").arg(host, QString::number(port), token);
}

QString RemoteControlServer::overlay_url() const {
    return QStringLiteral("http://127.0.0.1:%1/stage?token=%2").arg(QString::number(port), token);
}

QString RemoteControlServer::render_page() const {
    return QString::fromStdString(render_remote_page(snapshot(), token.toStdString()));
}

std::deque<RemoteCommand> RemoteControlServer::drain_commands() {
    std::deque<RemoteCommand> commands = _shared->commands.take(std::max<std::size_t>(1, command_batch));
    if (coalesce) coalesce_commands(commands);
    return commands;
}

void coalesce_commands(std::deque<RemoteCommand>& commands) {
    std::set<QString> seen;
    std::deque<RemoteCommand> kept;
    for (RemoteCommand& command : commands) {
        if (command.command == QLatin1String("scene")) seen.clear();
        if (command.command == QLatin1String("trigger") && !seen.insert(command.value).second) continue;
        kept.push_back(std::move(command));
    }
    commands.swap(kept);
}

void RemoteControlServer::attach(QObject* receiver, std::function<void()> on_wake) {
    _shared->commands.attach(receiver, std::move(on_wake));
}

void RemoteControlServer::set_wake_on_push(bool on) { _shared->commands.set_wake_on_push(on); }

}  // namespace lumetta
