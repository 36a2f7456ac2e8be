// The control service's event channel under fan-out, each figure against a baseline
// measured in the same run. The server runs in this process; every client is a real
// WebSocket over loopback.
//  1. publish_event on this thread -> the text frame read by each of 64 clients: median and
//     p99, against one client alone; also with a thread per client;
//  2. the same while one more client is stalled (past the handshake, never reads, small
//     receive buffer): whether the server closes it, and whether the readers notice it;
//  3. bursts of events published back-to-back, under and over the per-client queue bound;
//  4. resident memory with 64 clients over 100,000 events.
//
//   event_fanout_bench [--events N] [--spacing-us N] [--threads N] [--memory-events N]
//   (defaults 2000 events 1000 us apart, readers on 2 threads, 100000 events for memory)
#include "inputs/remote_control_server.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace lumetta;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

const std::string TOKEN = "AbCdEfGh12-_5678";
constexpr auto CONNECT_WAIT = 10s;  // all clients past the handshake
constexpr auto DRAIN_WAIT = 15s;    // every client has read the last event of a run
constexpr auto JOIN_WAIT = 5s;      // a client's thread ends after its close
// A stalled client on loopback is first soaked up by the kernel: the server's send buffer
// grows to hold up to ~1.7 MB for it (16 KiB when it does not grow). Large fill events,
// read by everyone else, take it close to full before the timed events, so that the
// server's own queue of 256 runs over while they are measured.
constexpr std::size_t FILL_BYTES = 8 * 1024;
constexpr int FILL_EVENTS = 225;  // 1.8 MB: past the kernel's share, short of the queue bound after it
constexpr int FILL_BATCH = 25;
constexpr int MEMORY_BATCH = 100;  // at most two batches in flight in the memory run, under the queue bound
// A burst is handed to the serving thread faster than it writes; every reader here keeps up.
constexpr int BURST_UNDER = 200;
constexpr int BURST_OVER = 300;

std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(static_cast<double>(v.size()) * p))];
}

long rss_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

// The integer after `"key": ` in one of the server's lines.
std::optional<std::int64_t> field(std::string_view text, std::string_view key) {
    const std::string pattern = "\"" + std::string(key) + "\": ";
    const auto at = text.find(pattern);
    if (at == std::string_view::npos) return std::nullopt;
    std::int64_t value = 0;
    const char* begin = text.data() + at + pattern.size();
    const auto [end, ec] = std::from_chars(begin, text.data() + text.size(), value);
    if (ec != std::errc()) return std::nullopt;
    return value;
}

// Readers tell the main thread about progress through one gate.
struct Gate {
    std::mutex lock;
    std::condition_variable cv;
    void notify() {
        std::lock_guard guard(lock);
        cv.notify_all();
    }
    template <class Pred>
    bool wait(std::chrono::steady_clock::duration limit, Pred pred) {
        std::unique_lock guard(lock);
        return cv.wait_for(guard, limit, pred);
    }
};

// One event client. Every operation is async, so the stream's timeouts bound it; it runs on
// one of the Clients' threads (its own, by default).
class Reader {
public:
    Reader(asio::io_context& ioc, int port, Gate& gate, std::size_t expected, bool keep_latencies)
        : _port(port), _gate(gate), _keep(keep_latencies), _ws(ioc) {
        if (_keep) latencies.reserve(expected);
    }

    void start() {
        asio::post(_ws.get_executor(), [this] { connect(); });
    }

    // The end of a run: a normal close; errors after it are ours.
    void close() {
        asio::post(_ws.get_executor(), [this] {
            _closing = true;
            if (_dead || !_ws.is_open()) return;  // a close on a dead stream would wait out its timeout
            _ws.async_close(websocket::close_code::normal, [](beast::error_code) {});
        });
    }

    // Written on the reader's thread; the vector and the reason are read only after join.
    std::atomic<bool> joined{false};  // the hello arrived
    std::atomic<bool> ended{false};   // the connection ended before close()
    std::atomic<std::int64_t> last_seq{-1};
    std::atomic<long> received{0};
    std::vector<double> latencies;
    beast::error_code end_reason;
    std::string close_reason;  // the server's, when it closed first

    // The seq the main thread waits for; readers wake it when they reach it.
    static inline std::atomic<std::int64_t> target{0};

private:
    void connect() {
        auto& stream = beast::get_lowest_layer(_ws);
        stream.expires_after(5s);
        stream.async_connect(tcp::endpoint(asio::ip::address_v4::loopback(), static_cast<unsigned short>(_port)),
                             [this](beast::error_code ec) {
                                 if (ec) return fail(ec);
                                 beast::get_lowest_layer(_ws).expires_never();
                                 websocket::stream_base::timeout timeouts{};
                                 timeouts.handshake_timeout = 5s;
                                 timeouts.idle_timeout =
                                     websocket::stream_base::none();  // bounded by the waits of the run
                                 timeouts.keep_alive_pings = false;
                                 _ws.set_option(timeouts);
                                 _ws.read_message_max(64 * 1024);
                                 _ws.async_handshake("127.0.0.1:" + std::to_string(_port), "/api/events?token=" + TOKEN,
                                                     [this](beast::error_code hec) {
                                                         if (hec) return fail(hec);
                                                         read();
                                                     });
                             });
    }

    void read() {
        _in.clear();
        _ws.async_read(_in, [this](beast::error_code ec, std::size_t) {
            if (ec) return fail(ec);
            on_message();
            read();
        });
    }

    void on_message() {
        const std::int64_t arrived = now_ns();
        const auto data = _in.cdata();
        const std::string_view text(static_cast<const char*>(data.data()), data.size());
        if (!joined.load()) {
            if (text.find("\"type\": \"hello\"") != std::string_view::npos) {
                joined = true;
                _gate.notify();
            }
            return;
        }
        const auto seq = field(text, "seq");
        if (!seq) return;
        if (const auto stamp = field(text, "t")) {  // fill events carry none
            received.fetch_add(1, std::memory_order_relaxed);
            if (_keep) latencies.push_back(static_cast<double>(arrived - *stamp) / 1e6);
        }
        last_seq.store(*seq);
        if (*seq >= target.load(std::memory_order_relaxed)) _gate.notify();
    }

    void fail(beast::error_code ec) {
        _dead = true;
        if (!_closing) {
            end_reason = ec;
            close_reason = std::to_string(_ws.reason().code) + " " +
                           std::string(_ws.reason().reason.data(), _ws.reason().reason.size());
            ended = true;
        }
        _gate.notify();
    }

    int _port;
    Gate& _gate;
    const bool _keep;
    bool _closing = false;
    bool _dead = false;
    websocket::stream<beast::tcp_stream> _ws;
    beast::flat_buffer _in;
};

// Past the handshake and then silent: a raw socket with a small receive buffer that nobody
// reads until the run is over.
class Staller {
public:
    ~Staller() {
        if (_fd >= 0) ::close(_fd);
    }

    bool open(int port) {
        _fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (_fd < 0) return false;
        const int small = 1024;  // before connect, so the window it offers stays small
        ::setsockopt(_fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return false;
        const std::string request = "GET /api/events?token=" + TOKEN +
                                    " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                    "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
        if (::send(_fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
            return false;
        // The answer's head only; the hello behind it stays unread like everything after.
        std::string head;
        const auto deadline = Clock::now() + 5s;
        while (head.find("\r\n\r\n") == std::string::npos && Clock::now() < deadline && head.size() < 8192) {
            pollfd p{_fd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char c;
            if (::recv(_fd, &c, 1, 0) != 1) return false;
            head += c;
        }
        return head.rfind("HTTP/1.1 101", 0) == 0;
    }

    struct Drained {
        long bytes = 0;
        long events = 0;
        int close_code = -1;  // from a close frame, if one came
        const char* end = "still open";
    };

    // Everything the server left for it, within a deadline: what came and how it ended.
    Drained drain(std::chrono::milliseconds limit) {
        Drained out;
        std::string data;
        const auto deadline = Clock::now() + limit;
        char buffer[16384];
        while (Clock::now() < deadline) {
            pollfd p{_fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const ssize_t n = ::recv(_fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) {
                data.append(buffer, static_cast<std::size_t>(n));
                if (data.size() > 64u * 1024 * 1024) break;
                continue;
            }
            if (n == 0) out.end = "closed (FIN)";
            if (n < 0 && errno == ECONNRESET) out.end = "reset";
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != ECONNRESET) out.end = "error";
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) break;
        }
        out.bytes = static_cast<long>(data.size());
        // Server frames are unmasked: opcode, length (7 bits, or 126 and 16 bits), payload.
        std::size_t at = 0;
        while (at + 2 <= data.size()) {
            const auto opcode = static_cast<unsigned char>(data[at]) & 0x0f;
            std::size_t length = static_cast<unsigned char>(data[at + 1]) & 0x7f;
            std::size_t head = 2;
            if (length == 126) {
                if (at + 4 > data.size()) break;
                length = (static_cast<unsigned char>(data[at + 2]) << 8) | static_cast<unsigned char>(data[at + 3]);
                head = 4;
            } else if (length == 127) {
                break;  // never this big here
            }
            if (at + head + length > data.size()) break;
            if (opcode == 0x1) ++out.events;
            if (opcode == 0x8 && length >= 2)
                out.close_code = (static_cast<unsigned char>(data[at + head]) << 8) |
                                 static_cast<unsigned char>(data[at + head + 1]);
            at += head + length;
        }
        return out;
    }

private:
    int _fd = -1;
};

ordered_json event(std::int64_t seq) {
    // The size of a cue event the board sends, with the stamp taken as it is published.
    return ordered_json{{"type", "bench"},
                        {"seq", seq},
                        {"cue", "cue" + std::to_string(seq % 40) + "0123456789abcdef0123456789"},
                        {"name", "提示 " + std::to_string(seq % 40)},
                        {"t", now_ns()}};
}

ordered_json fill_event(std::int64_t seq) {
    return ordered_json{{"type", "fill"}, {"seq", seq}, {"pad", std::string(FILL_BYTES, 'x')}};
}

bool wait_server_clients(RemoteControlServer& server, int count, std::chrono::steady_clock::duration limit) {
    const auto deadline = Clock::now() + limit;
    while (server.event_clients() != count && Clock::now() < deadline) std::this_thread::sleep_for(2ms);
    return server.event_clients() == count;
}

// Readers that have reached seq, or have ended.
bool all_reached(const std::vector<std::unique_ptr<Reader>>& readers, std::int64_t seq) {
    return std::all_of(readers.begin(), readers.end(),
                       [seq](const auto& r) { return r->last_seq.load() >= seq || r->ended.load(); });
}

// Readers spread over `threads` threads, each with its own loop: one thread per reader is a
// browser each; fewer lets the readers cost the server less of this machine's two cores.
struct Clients {
    Gate gate;
    std::vector<std::unique_ptr<asio::io_context>> loops;
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work;
    std::vector<std::thread> threads;
    std::atomic<int> running{0};
    std::vector<std::unique_ptr<Reader>> readers;

    ~Clients() { close_all(); }

    bool open(RemoteControlServer& server, int count, int thread_count, std::size_t expected, bool keep, int others) {
        thread_count = std::clamp(thread_count, 1, count);
        for (int t = 0; t < thread_count; ++t) {
            loops.push_back(std::make_unique<asio::io_context>(1));
            work.push_back(asio::make_work_guard(*loops.back()));
        }
        for (int i = 0; i < count; ++i) {
            readers.push_back(std::make_unique<Reader>(*loops[static_cast<std::size_t>(i % thread_count)], server.port,
                                                       gate, expected, keep));
            readers.back()->start();
        }
        running = thread_count;
        for (auto& loop : loops)
            threads.emplace_back([this, ioc = loop.get()] {
                ioc->run_for(300s);  // the last bound; close_all ends it long before
                --running;
                gate.notify();
            });
        const bool all = gate.wait(CONNECT_WAIT, [&] {
            return std::all_of(readers.begin(), readers.end(),
                               [](const auto& r) { return r->joined.load() || r->ended.load(); });
        });
        const int joined = static_cast<int>(
            std::count_if(readers.begin(), readers.end(), [](const auto& r) { return r->joined.load(); }));
        if (!all || joined != count) {
            std::printf("  only %d of %d clients joined\n", joined, count);
            return false;
        }
        return wait_server_clients(server, count + others, CONNECT_WAIT);
    }

    bool wait_for(std::int64_t seq, std::chrono::steady_clock::duration limit) {
        Reader::target = seq;
        return gate.wait(limit, [&] { return all_reached(readers, seq); });
    }

    // Every reader closes; the loops end when their last close is done, or are stopped.
    void close_all() {
        if (threads.empty()) return;
        for (auto& r : readers) r->close();
        work.clear();
        if (!gate.wait(JOIN_WAIT, [&] { return running.load() == 0; }))
            for (auto& loop : loops) loop->stop();
        for (auto& t : threads) t.join();
        threads.clear();
    }

    std::vector<double> latencies() const {
        std::vector<double> all;
        for (const auto& r : readers) all.insert(all.end(), r->latencies.begin(), r->latencies.end());
        return all;
    }
    long received() const {
        long n = 0;
        for (const auto& r : readers) n += r->received.load();
        return n;
    }
    int ended() const {
        return static_cast<int>(
            std::count_if(readers.begin(), readers.end(), [](const auto& r) { return r->ended.load(); }));
    }
    std::string end_reasons() const {
        std::map<std::string, int> reasons;
        for (const auto& r : readers)
            if (r->ended.load()) ++reasons[r->end_reason.message() + " / close " + r->close_reason];
        std::string out;
        for (const auto& [reason, n] : reasons) out += " [" + std::to_string(n) + "x " + reason + "]";
        return out;
    }
};

struct Options {
    int events = 2000;  // per latency run
    std::chrono::microseconds spacing{1000};
    // Threads the readers share. One per core leaves the server most of this machine;
    // 0 gives each reader its own, as 64 browsers would have, at a cost that is the bench's.
    int threads = 2;
    int memory_events = 100000;
};

struct LatencyRun {
    double median = -1;
    double p99 = -1;
    double max = -1;
    long received = 0;
    long expected = 0;
    int ended = 0;
    std::string end_reasons;
    bool ok = false;
    double seconds = 0;
    std::vector<std::vector<double>> by_event;  // per reader, in the order of the timed events
    std::int64_t stalled_closed_at = -1;        // timed events published when the server had let it go
};

// `count` readers (and the staller, if given) take the events, published `spacing` apart.
LatencyRun latency_run(RemoteControlServer& server, int count, const Options& options, Staller* staller) {
    LatencyRun run;
    const auto started = Clock::now();
    Clients clients;
    const int others = staller ? 1 : 0;
    if (staller && !staller->open(server.port)) {
        std::printf("  the stalled client did not get past the handshake\n");
        return run;
    }
    const int threads = options.threads > 0 ? options.threads : count;
    if (!clients.open(server, count, threads, static_cast<std::size_t>(options.events), true, others)) return run;
    std::int64_t seq = 0;
    const auto stalled_gone = [&] { return staller && server.event_clients() < count + others; };
    if (staller) {
        for (; seq < FILL_EVENTS; ++seq) {
            if (seq > 0 && seq % FILL_BATCH == 0 && !clients.wait_for(seq - 1, DRAIN_WAIT)) break;
            server.publish_event(fill_event(seq));
        }
        clients.wait_for(seq - 1, DRAIN_WAIT);
        if (stalled_gone()) run.stalled_closed_at = 0;
    }
    const std::int64_t first = seq;
    auto next = Clock::now();
    for (; seq < first + options.events; ++seq) {
        next += options.spacing;
        std::this_thread::sleep_until(next);
        server.publish_event(event(seq));
        if (run.stalled_closed_at < 0 && stalled_gone()) run.stalled_closed_at = seq - first + 1;
    }
    run.ok = clients.wait_for(seq - 1, DRAIN_WAIT);
    if (staller && run.stalled_closed_at < 0 && wait_server_clients(server, count, 2s))
        run.stalled_closed_at = options.events;
    clients.close_all();
    const std::vector<double> all = clients.latencies();
    for (const auto& r : clients.readers) run.by_event.push_back(r->latencies);
    run.median = percentile(all, 0.5);
    run.p99 = percentile(all, 0.99);
    run.max = all.empty() ? -1 : *std::max_element(all.begin(), all.end());
    run.received = clients.received();
    run.expected = static_cast<long>(count) * options.events;
    run.ended = clients.ended();
    run.end_reasons = clients.end_reasons();
    run.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    return run;
}

// p99 over the timed events [from, to) of every reader.
double p99_of(const LatencyRun& run, std::int64_t from, std::int64_t to) {
    std::vector<double> part;
    for (const auto& one : run.by_event)
        for (auto i = std::max<std::int64_t>(0, from); i < std::min<std::int64_t>(to, std::ssize(one)); ++i)
            part.push_back(one[static_cast<std::size_t>(i)]);
    return percentile(std::move(part), 0.99);
}

void print_run(const char* name, const LatencyRun& run) {
    std::printf("%s: median %.3f ms, p99 %.3f ms, max %.3f ms (received %ld of %ld, clients cut off %d%s%s; %.1f s)\n",
                name, run.median, run.p99, run.max, run.received, run.expected, run.ended, run.end_reasons.c_str(),
                run.ok ? "" : ", DRAIN TIMED OUT", run.seconds);
}

bool parse(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (i + 1 >= argc) return false;
        const int value = std::atoi(argv[++i]);
        if (word == "--events" && value >= 10 && value <= 1000000)
            options.events = value;
        else if (word == "--spacing-us" && value >= 0 && value <= 1000000)
            options.spacing = std::chrono::microseconds(value);
        else if (word == "--threads" && value >= 0 && value <= 64)
            options.threads = value;
        else if (word == "--memory-events" && value >= 1000 && value <= 10000000)
            options.memory_events = value;
        else
            return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: event_fanout_bench [--events N] [--spacing-us N] [--threads N] [--memory-events N]\n");
        return 2;
    }
    const int fanout = RemoteControlServer::MAX_EVENT_CLIENTS;
    const auto bench_start = Clock::now();

    RemoteControlServer server;
    if (auto error = server.start(0, false, QString::fromStdString(TOKEN))) {
        std::fprintf(stderr, "%s\n", error->toLocal8Bit().constData());
        return 1;
    }
    std::printf("event channel on port %d; %d events %lld us apart per latency run; readers on %s; %u cores\n",
                server.port, options.events, static_cast<long long>(options.spacing.count()),
                options.threads > 0 ? (std::to_string(options.threads) + " threads").c_str() : "a thread each",
                std::thread::hardware_concurrency());

    // Baseline and fan-out.
    const LatencyRun one = latency_run(server, 1, options, nullptr);
    wait_server_clients(server, 0, 5s);
    print_run("baseline, 1 client", one);
    const LatencyRun many = latency_run(server, fanout, options, nullptr);
    wait_server_clients(server, 0, 5s);
    print_run("publish -> received, 64 clients", many);
    std::printf("  goal p99 <= 5 ms: %s\n", many.ok && many.ended == 0 && many.p99 <= 5.0 ? "met" : "NOT MET");
    std::printf("  ratio p99(64) / p99(1): %.2f\n", many.p99 / one.p99);
    if (options.threads > 0) {
        Options own = options;
        own.threads = 0;
        const LatencyRun each = latency_run(server, fanout, own, nullptr);
        wait_server_clients(server, 0, 5s);
        print_run("64 clients with a thread each (their scheduling on these cores included)", each);
    }

    // A stalled client takes the last of the 64 places, so 63 read beside it.
    Staller staller;
    const LatencyRun stalled = latency_run(server, fanout - 1, options, &staller);
    print_run("with a stalled client, 63 reading", stalled);
    // The stretch while its queue grew against the bound, beside the same stretch of the run
    // without it (the first events of a run are often slower), and what came after.
    const std::int64_t there = stalled.stalled_closed_at < 0 ? options.events : stalled.stalled_closed_at;
    std::printf(
        "  p99 while it was there (timed events 1..%lld): %.3f ms; same events of the 64-reader run: %.3f ms; "
        "after it was gone: %.3f ms\n",
        static_cast<long long>(there), p99_of(stalled, 0, there), p99_of(many, 0, there),
        p99_of(stalled, there, options.events));
    std::printf("  p99 difference to 64 reading clients: %+.3f ms (goal within 1 ms: %s)\n", stalled.p99 - many.p99,
                stalled.ok && stalled.ended == 0 && std::abs(stalled.p99 - many.p99) <= 1.0 ? "met" : "NOT MET");
    const Staller::Drained drained = staller.drain(2000ms);
    const bool closed_by_server = std::string(drained.end) != "still open" || drained.close_code >= 0;
    std::printf(
        "  stalled client closed: %s (gone from the server after %d fill events of %zu KiB and %lld timed events; "
        "it was left %ld messages, %ld bytes; close code %d; socket %s)\n",
        closed_by_server ? "yes" : "no", FILL_EVENTS, FILL_BYTES / 1024,
        static_cast<long long>(stalled.stalled_closed_at), drained.events, drained.bytes, drained.close_code,
        drained.end);
    wait_server_clients(server, 0, 5s);

    // Bursts published back-to-back, under and over the queue bound, to readers that keep up.
    int burst_cut = -1;
    for (const int size : {BURST_UNDER, BURST_OVER}) {
        Options burst = options;
        burst.events = size;
        burst.spacing = std::chrono::microseconds(0);
        const LatencyRun run = latency_run(server, fanout, burst, nullptr);
        wait_server_clients(server, 0, 5s);
        std::printf("burst of %d events back-to-back, 64 clients: received %ld of %ld, clients cut off %d%s\n", size,
                    run.received, run.expected, run.ended, run.end_reasons.c_str());
        if (size == BURST_OVER) burst_cut = run.ended;
    }

    // Memory: two batches in flight at most, under the queue bound, so nobody falls behind.
    double growth_mib = -1;
    double late_growth_mib = -1;
    {
        Clients clients;
        const int threads = options.threads > 0 ? options.threads : fanout;
        if (clients.open(server, fanout, threads, 0, false, 0)) {
            const long start_kib = rss_kib();
            std::printf("resident memory, %d clients, %d events: after connect %ld KiB\n", fanout,
                        options.memory_events, start_kib);
            const auto started = Clock::now();
            const int mark = std::max(1, options.memory_events / 5);
            long first_mark_kib = -1;
            bool ok = true;
            for (int i = 0; i < options.memory_events && ok; ++i) {
                if (i >= 2 * MEMORY_BATCH && i % MEMORY_BATCH == 0)
                    ok = clients.wait_for(i - MEMORY_BATCH - 1, DRAIN_WAIT);
                server.publish_event(event(i));
                if ((i + 1) % mark == 0) {
                    ok = ok && clients.wait_for(i, DRAIN_WAIT);
                    const long kib = rss_kib();
                    if (first_mark_kib < 0) first_mark_kib = kib;
                    std::printf("  after %d events: %ld KiB\n", i + 1, kib);
                }
            }
            ok = ok && clients.wait_for(options.memory_events - 1, DRAIN_WAIT);
            const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
            const long end_kib = rss_kib();
            growth_mib = (end_kib - start_kib) / 1024.0;
            late_growth_mib = first_mark_kib < 0 ? 0.0 : (end_kib - first_mark_kib) / 1024.0;
            std::printf("  growth: %.2f MiB over the run, %.2f MiB after the first %d events (goal flat)%s\n",
                        growth_mib, late_growth_mib, mark, ok ? "" : "; DRAIN TIMED OUT");
            std::printf("  delivered %ld messages in %.1f s (%.0f per second), clients cut off %d%s\n",
                        clients.received(), seconds, static_cast<double>(clients.received()) / seconds, clients.ended(),
                        clients.end_reasons().c_str());
        }
        clients.close_all();
    }

    server.stop();
    std::printf(
        "summary: p99 1 client %.3f ms | p99 64 clients %.3f ms (goal <= 5) | ratio %.2f | "
        "p99 63 beside a stalled one %.3f ms (diff %+.3f, goal within 1) | stalled client closed: %s | "
        "burst of %d: %d of 64 cut off | RSS growth %.2f MiB (%.2f after warm-up) | total %.1f s\n",
        one.p99, many.p99, many.p99 / one.p99, stalled.p99, stalled.p99 - many.p99, closed_by_server ? "yes" : "no",
        BURST_OVER, burst_cut, growth_mib, late_growth_mib,
        std::chrono::duration<double>(Clock::now() - bench_start).count());
    return 0;
}
