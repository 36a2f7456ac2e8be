// The control service under load, each figure against a baseline measured in the same run:
//  - /api/status with 64 keep-alive clients: requests per second and p99 latency, against
//    Python's ThreadingHTTPServer serving the same body (remote_baseline.py);
//  - a fresh request while 1,000 idle connections and 8 slowloris clients are open, against
//    a fresh request on a quiet server;
//  - HTTP trigger -> command drained on the event loop, with the inbox's wake and with the
//    60 ms poll alone;
//  - resident memory before and after 100,000 requests.
//
//   remote_bench [seconds per load run]     (default 5)
#include "inputs/remote_control_server.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryFile>
#include <QTimer>

#include <boost/asio.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace lumetta;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// The server is started with this token, the Python baseline gets it as an argument, and the
// clients put it in their request lines.
const std::string TOKEN = "AbCdEfGh12-_5678";

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(v.size() * p))];
}

// Called once for the server and once for the baseline's body; the content is fixed, so both sides
// serve the same data.
ordered_json bench_snapshot() {
    ordered_json cues = ordered_json::array(), scenes = ordered_json::array();
    for (int i = 0; i < 40; ++i)
        cues.push_back({{"id", "cue" + std::to_string(i) + "0123456789abcdef0123456789"},
                        {"name", "提示 " + std::to_string(i)},
                        {"color", "#7C5CFC"}});
    for (int i = 0; i < 6; ++i)
        scenes.push_back(
            {{"id", "scene" + std::to_string(i)}, {"name", "場景 " + std::to_string(i)}, {"color", "#33D69F"}});
    return {{"app", "Lumetta"},          {"scene", "場景 0"}, {"scene_id", "scene0"},
            {"detection_enabled", true}, {"cues", cues},      {"scenes", scenes}};
}

// One keep-alive client: a request, its whole answer, the next request.
struct Client : std::enable_shared_from_this<Client> {
    tcp::socket socket;
    // Only a reference: the string must outlive the client, as it does in run_load(), where it is
    // declared before the list of clients.
    const std::string& request;
    std::string buffer;
    Clock::time_point sent;
    // This and the two counters are shared by the clients of one load run. They need no lock
    // because a single thread runs the io_context. They must be set before next() is called.
    std::vector<double>* latencies;
    long* remaining;
    Clock::time_point deadline;
    long* errors;

    Client(asio::io_context& ioc, const std::string& r) : socket(ioc), request(r) {}

    void next() {
        // The limits are looked at only between requests, so one already under way is finished and
        // timed. Returning without starting an operation is how a client stops.
        if (Clock::now() >= deadline || *remaining <= 0) return;
        // Taken off when sending, not when answered, so the clients together cannot send more than
        // the count.
        --*remaining;
        sent = Clock::now();
        // The handler holds a shared pointer to the client, which keeps the socket and buffer
        // alive while the write is pending. The reads below do the same.
        asio::async_write(socket, asio::buffer(request), [self = shared_from_this()](auto ec, std::size_t) {
            // An error ends this client's chain, since no further operation is started; the other
            // clients go on.
            if (ec) return void(++*self->errors);
            self->read_header();
        });
    }
    // Reading up to the blank line may also bring in part or all of the body, so the buffer can
    // hold more than the header. The handler's second argument is the header's length with the
    // blank line included, which makes header + length the size of the whole answer.
    void read_header() {
        asio::async_read_until(
            socket, asio::dynamic_buffer(buffer), "\r\n\r\n", [self = shared_from_this()](auto ec, std::size_t header) {
                if (ec) return void(++*self->errors);
                const auto at = self->buffer.find("Content-Length: ");
                // "Content-Length: " is 16 characters, so the number starts at at + 16 and strtoul
                // stops at the line's end. A match beyond the header would be body text and counts
                // as no length, like a missing one.
                const std::size_t length = at == std::string::npos || at > header
                                               ? 0
                                               : std::strtoul(self->buffer.c_str() + at + 16, nullptr, 10);
                self->read_body(header + length);
            });
    }
    void read_body(std::size_t total) {
        // If the whole answer is there, it is removed from the buffer, its latency is recorded and
        // the next request goes out. The buffer has to be cut by exactly this much, or the next
        // header would be searched for in old bytes.
        if (buffer.size() >= total) {
            buffer.erase(0, total);
            latencies->push_back(ms_since(sent));
            return next();
        }
        // Asks for just the missing part: with 500 of 3120 bytes present it reads 2620. The
        // handler then comes back to this method, which takes the branch above.
        asio::async_read(socket, asio::dynamic_buffer(buffer), asio::transfer_exactly(total - buffer.size()),
                         [self = shared_from_this(), total](auto ec, std::size_t) {
                             if (ec) return void(++*self->errors);
                             self->read_body(total);
                         });
    }
};

struct Load {
    // The zeros matter: when the Python server does not start, per_second stays 0 and main()
    // leaves out the ratio.
    double seconds = 0, per_second = 0, p50_ms = 0, p99_ms = 0;
    long requests = 0, errors = 0;
};

// clients keep-alive connections; until the time is up or count requests were made.
Load run_load(int port, int clients, double seconds, long count = 1L << 40) {
    // Declared before the clients so that it is destroyed after their sockets. One thread, the
    // caller's, drives them all.
    asio::io_context ioc;
    const std::string request = "GET /api/status?token=" + TOKEN + " HTTP/1.1\r\nHost: localhost\r\n\r\n";
    std::vector<double> latencies;
    // Room for 1,048,576 samples up front keeps the vector from being copied in the middle of a
    // timed run until that many are reached.
    latencies.reserve(1 << 20);
    // The default count of 2^40 is far beyond what a run can reach, so then the time limit alone
    // decides.
    long remaining = count, errors = 0;
    std::vector<std::shared_ptr<Client>> all;
    for (int i = 0; i < clients; ++i) {
        auto c = std::make_shared<Client>(ioc, request);
        boost::system::error_code ec;
        c->socket.connect({asio::ip::address_v4::loopback(), static_cast<unsigned short>(port)}, ec);
        if (ec) ++errors;
        c->socket.set_option(tcp::no_delay(true), ec);
        c->latencies = &latencies;
        c->remaining = &remaining;
        c->errors = &errors;
        all.push_back(c);
    }
    // The clock starts once every client is connected.
    const auto start = Clock::now();
    const auto deadline = start + std::chrono::milliseconds(static_cast<long>(seconds * 1000));
    for (auto& c : all) {
        c->deadline = deadline;
        c->next();
    }
    // Returns when no client has an operation left, that is, when each has reached a limit or
    // failed.
    ioc.run();
    Load load;
    load.seconds = ms_since(start) / 1000;
    // Counts answers received in full; a request that failed shows up in errors instead.
    load.requests = static_cast<long>(latencies.size());
    load.errors = errors;
    load.per_second = load.requests / load.seconds;
    load.p50_ms = percentile(latencies, 0.50);
    load.p99_ms = percentile(latencies, 0.99);
    return load;
}

// A new connection, one request, its answer: milliseconds, or -1 on failure.
double fresh_request(int port) {
    // Started before connecting, so a server slow to accept shows in the figure.
    const auto start = Clock::now();
    asio::io_context ioc;
    tcp::socket socket(ioc);
    boost::system::error_code ec;
    socket.connect({asio::ip::address_v4::loopback(), static_cast<unsigned short>(port)}, ec);
    if (ec) return -1;
    const std::string request =
        "GET /api/status?token=" + TOKEN + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
    asio::write(socket, asio::buffer(request), ec);
    std::string answer;
    // The request asks for the connection to be closed, which is what ends this read. The end of
    // the stream is reported through ec even on success, so ec is not tested and the answer's
    // first bytes decide.
    asio::read(socket, asio::dynamic_buffer(answer), ec);  // to the server's close
    if (answer.rfind("HTTP/1.1 200", 0) != 0) return -1;
    return ms_since(start);
}

long rss_kib() {
    QFile file(QStringLiteral("/proc/self/statm"));
    if (!file.open(QIODevice::ReadOnly)) return -1;
    // The second number in statm is the resident size in pages. With 4096-byte pages 2500 of them
    // are 2500 * 4 = 10000 KiB.
    return file.readAll().split(' ').value(1).toLong() * (sysconf(_SC_PAGESIZE) / 1024);
}

void run_loop_for(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// Trigger sent from another thread; time until the event loop has the command, taken either
// by the inbox's wake or by a 60 ms polling timer (the floor that always runs).
std::vector<double> trigger_latencies(RemoteControlServer& server, int samples) {
    std::vector<double> out;
    QObject receiver;
    Clock::time_point sent;
    bool got = false;
    // Called by the wake and by the timer alike. The inbox is drained first, even when got is
    // already set, so leftovers do not stay for the next sample; got lets only the first arrival
    // be timed.
    auto take = [&] {
        if (!server.drain_commands().empty() && !got) {
            got = true;
            out.push_back(ms_since(sent));
        }
    };
    server.attach(&receiver, take);
    QTimer poll;
    poll.setTimerType(Qt::PreciseTimer);
    poll.setInterval(60);
    QObject::connect(&poll, &QTimer::timeout, &receiver, take);
    poll.start();
    // A fixed seed, so the run with the wake and the run without it wait the same sequence of
    // times.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> phase(0, 60);
    const std::string request =
        "POST /api/trigger?token=" + TOKEN + "&id=cue1 HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
    for (int i = 0; i < samples; ++i) {
        // A random wait of 0 to 60 ms spreads the triggers over the poll's period; at a fixed
        // phase the poll would show one value and not its range.
        run_loop_for(phase(random));
        got = false;
        // The client blocks until its answer is complete, so it needs its own thread while this
        // one keeps the event loop turning.
        std::thread client([&] {
            asio::io_context ioc;
            tcp::socket socket(ioc);
            boost::system::error_code ec;
            sent = Clock::now();
            socket.connect({asio::ip::address_v4::loopback(), static_cast<unsigned short>(server.port)}, ec);
            asio::write(socket, asio::buffer(request), ec);
            std::string answer;
            asio::read(socket, asio::dynamic_buffer(answer), ec);
        });
        QElapsedTimer guard;
        // Gives up after a second. Such a sample is not added, so the size of the result tells how
        // many triggers arrived.
        guard.start();
        while (!got && guard.elapsed() < 1000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        // The thread uses this function's variables by reference, so it must end before the next
        // round writes to them.
        client.join();
    }
    // The receiver and the callback's captures are locals, so the server must let go of them
    // before they disappear.
    server.attach(nullptr, {});
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;

    RemoteControlServer server;
    // The snapshot goes in before the server starts, so it is there for the first request.
    server.update_snapshot(bench_snapshot());
    if (auto error = server.start(0, false, QString::fromStdString(TOKEN))) {
        std::fprintf(stderr, "%s\n", qPrintable(*error));
        return 1;
    }
    // Read after start(), which was given 0 for it, and used by the clients from here on.
    const int port = server.port;
    // Rebuilds the status answer for the baseline: "ok" first, then the snapshot's entries in
    // their order. ordered_json keeps that order.
    const std::string body = to_answer_json([&] {
        const ordered_json snapshot = bench_snapshot();
        ordered_json status{{"ok", true}};
        for (auto& [key, value] : snapshot.items()) status[key] = value;
        return status;
    }());

    // Baseline server in its own process.
    QTemporaryFile body_file;
    body_file.open();
    body_file.write(body.data(), static_cast<qint64>(body.size()));
    // The other process reads the file by name, so the bytes have to leave Qt's buffer first. The
    // object stays alive to the end of main(), because its destruction removes the file.
    body_file.flush();
    // Binding to port 0 lets the system choose a free port. The acceptor closes when the lambda
    // returns, which leaves the number for the Python server to use.
    const int python_port = [] {
        asio::io_context ioc;
        tcp::acceptor probe(ioc, {asio::ip::address_v4::loopback(), 0});
        return probe.local_endpoint().port();
    }();
    QProcess python;
    python.start(QStringLiteral("python3"),
                 {QStringLiteral(LUMETTA_BENCH_DIR "/remote_baseline.py"), QString::number(python_port),
                  QString::fromStdString(TOKEN), body_file.fileName()});
    // The script is ready once its output begins with "ready"; five seconds without output count
    // as a failed start.
    const bool python_ready = python.waitForReadyRead(5000) && python.readAll().startsWith("ready");

    std::printf("/api/status, 64 keep-alive clients, %.0f s each (body %zu bytes)\n", seconds, body.size());
    Load baseline;
    if (python_ready) {
        baseline = run_load(python_port, 64, seconds);
        std::printf("  Python ThreadingHTTPServer (baseline): %8.0f req/s, p50 %.2f ms, p99 %.2f ms, errors %ld\n",
                    baseline.per_second, baseline.p50_ms, baseline.p99_ms, baseline.errors);
    } else {
        std::printf("  Python baseline did not start\n");
    }
    // The baseline is stopped before the server's own run, so that it does not compete for the
    // processor.
    python.kill();
    python.waitForFinished(2000);
    const Load ours = run_load(port, 64, seconds);
    std::printf("  RemoteControlServer:                   %8.0f req/s, p50 %.2f ms, p99 %.2f ms, errors %ld\n",
                ours.per_second, ours.p50_ms, ours.p99_ms, ours.errors);
    if (baseline.per_second > 0)
        std::printf("  ratio (ours / baseline, req/s): %.1f\n", ours.per_second / baseline.per_second);

    // Idle and slow clients.
    std::vector<double> quiet;
    // Taken before the idle connections are opened, as the reference. fresh_request() blocks this
    // thread, so the figures depend on the server answering without the main event loop.
    for (int i = 0; i < 20; ++i) quiet.push_back(fresh_request(port));
    {
        // The idle and slow sockets live in this block, and leaving it closes them before the
        // trigger latency is measured.
        asio::io_context ioc;
        std::vector<std::unique_ptr<tcp::socket>> idle, slow;
        for (int i = 0; i < 1000; ++i) {
            auto s = std::make_unique<tcp::socket>(ioc);
            boost::system::error_code ec;
            s->connect({asio::ip::address_v4::loopback(), static_cast<unsigned short>(port)}, ec);
            // Only sockets that connected are kept, so the number printed is what was really open,
            // perhaps fewer than 1000 if descriptors run out.
            if (!ec) idle.push_back(std::move(s));
        }
        // The closing blank line is left out, and only the first three bytes, G, E and T, are ever
        // sent. These requests therefore stay unfinished for the whole measurement.
        const std::string header = "GET /api/status?token=" + TOKEN + " HTTP/1.1\r\nHost: localhost\r\n";
        for (int i = 0; i < 8; ++i) {
            auto s = std::make_unique<tcp::socket>(ioc);
            boost::system::error_code ec;
            s->connect({asio::ip::address_v4::loopback(), static_cast<unsigned short>(port)}, ec);
            if (!ec) slow.push_back(std::move(s));
        }
        std::vector<double> loaded;
        // One header byte per slow client each second, fresh requests timed in between.
        for (int second = 0; second < 3; ++second) {
            for (auto& s : slow) {
                boost::system::error_code ec;
                asio::write(*s, asio::buffer(header.data() + second, 1), ec);
            }
            for (int i = 0; i < 7; ++i) loaded.push_back(fresh_request(port));
            std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        }
        std::printf("fresh request, connect to answer (20 each)\n");
        std::printf("  quiet server (baseline):                 median %.2f ms, max %.2f ms\n", percentile(quiet, 0.5),
                    percentile(quiet, 1.0));
        // A failed request is stored as exactly -1, so counting by equality finds the failures.
        std::printf("  with %zu idle + %zu slowloris clients:  median %.2f ms, max %.2f ms (failed: %ld)\n",
                    idle.size(), slow.size(), percentile(loaded, 0.5), percentile(loaded, 1.0),
                    std::count(loaded.begin(), loaded.end(), -1.0));
        std::printf("  ratio (loaded / quiet, median): %.2f\n", percentile(loaded, 0.5) / percentile(quiet, 0.5));
    }

    // Trigger to the event loop.
    const int samples = 200;
    // With the wake off, the 60 ms timer in trigger_latencies() is the only thing that fetches
    // commands.
    server.set_wake_on_push(false);
    const std::vector<double> polled = trigger_latencies(server, samples);
    server.set_wake_on_push(true);
    const std::vector<double> woken = trigger_latencies(server, samples);
    std::printf("HTTP trigger -> command on the event loop (%d samples)\n", samples);
    std::printf("  60 ms poll alone (baseline): median %.2f ms, p99 %.2f ms, got %zu\n", percentile(polled, 0.5),
                percentile(polled, 0.99), polled.size());
    std::printf("  with the wake:               median %.2f ms, p99 %.2f ms, got %zu\n", percentile(woken, 0.5),
                percentile(woken, 0.99), woken.size());
    std::printf("  ratio (poll / wake, median): %.1f\n", percentile(polled, 0.5) / percentile(woken, 0.5));

    // Memory over many requests.
    run_load(port, 64, 60, 10000);  // warm up allocators and buffers
    const long before = rss_kib();
    // The 600 seconds are only an upper bound; normally the count ends the run. The clients live
    // in this same process, so the resident size includes their memory too.
    const Load many = run_load(port, 64, 600, 100000);
    const long after = rss_kib();
    std::printf("resident memory over %ld requests: before %ld KiB, after %ld KiB, growth %ld KiB (%.2f%%)\n",
                many.requests, before, after, after - before, 100.0 * (after - before) / before);
    server.stop();
    return 0;
}
