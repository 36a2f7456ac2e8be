// The event loop while 100,000 trigger requests arrive over HTTP as fast as the clients can
// send them: the longest stall of a 5 ms probe timer (how late a press or a paint would
// come) and how many triggers were carried out, with every waiting command carried out in
// one turn (the baseline) and in bounded batches with repeats coalesced.
//
//   flood_bench [requests]     (default 100000)
#include "app/engine_fixture.h"
#include "app/lumetta_app.h"
#include "inputs/remote_control_server.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <thread>
#include <vector>

using namespace lumetta;
using lumetta::test::EngineAccess;

namespace {

// Cue ids run from c0 to c39 and requests cycle through them, so one burst of 64 names 24 ids
// twice. Those repeats are what coalescing can fold together.
constexpr int CUES = 40;
constexpr int CLIENTS = 4;
constexpr int PIPELINE = 64;  // requests written at once on a connection
constexpr int PROBE_MS = 5;

// One keep-alive connection sending its share of triggers, PIPELINE at a time.
void flood(int port, const std::string& token, int requests, int offset, std::atomic<long>& accepted,
           std::atomic<long>& refused) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return;
    int one = 1;
    // Without this the tail of a burst could be held back until the previous segment is
    // acknowledged, and the client would measure that delay instead of flooding.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::string answers;
    for (int sent = 0; sent < requests;) {
        // The last burst takes what is left: 25000 requests make 390 bursts of 64 and one of 40.
        const int n = std::min(PIPELINE, requests - sent);
        std::string raw;
        for (int i = 0; i < n; ++i)
            raw += "POST /api/trigger?token=" + token + "&id=c" + std::to_string((offset + sent + i) % CUES) +
                   " HTTP/1.1\r\nHost: x\r\n\r\n";
        // The socket blocks, so a short count means the connection failed. MSG_NOSIGNAL turns a
        // closed peer into an error return, where SIGPIPE would end the whole process.
        if (::send(fd, raw.data(), raw.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(raw.size())) break;
        sent += n;
        int got = 0;
        // The next burst waits until this one is fully answered, which keeps at most 64 requests
        // in flight per connection and 256 over the four clients.
        while (got < n) {
            char buffer[65536];
            const ssize_t r = ::recv(fd, buffer, sizeof buffer, 0);
            if (r <= 0) {
                ::close(fd);
                return;
            }
            // Bytes are appended because an answer may be split across two reads; a cut status
            // line stays here until the rest arrives.
            answers.append(buffer, static_cast<std::size_t>(r));
            // Answers are small and of one of two kinds; count whole status lines.
            for (std::size_t at; (at = answers.find("HTTP/1.1 ")) != std::string::npos && answers.size() >= at + 12;) {
                (answers.compare(at + 9, 3, "202") == 0 ? accepted : refused)++;
                ++got;
                // Only the text up to the status code is dropped. The headers and body behind it
                // go with the next erase, since the search skips over them.
                answers.erase(0, at + 12);
            }
        }
    }
    ::close(fd);
}

struct Figures {
    double longest_stall_ms = 0;
    long fired = 0, accepted = 0, refused = 0;
    double seconds = 0;
};

Figures measure(int requests, bool batches) {
    QTemporaryDir appdata;
    // Each run gets a fresh settings directory, set before the app is built, so the second run
    // does not start from what the first one saved.
    qputenv("APPDATA", appdata.path().toUtf8());
    AppServices services = AppServices::real();
    services.sound_engine = [] { return std::unique_ptr<SoundEngine>(); };
    services.hotkey_registrar = [] { return std::unique_ptr<platform::HotkeyRegistrar>(); };
    LumettaApp app(std::move(services));
    ShowData& show = EngineAccess::show(app);
    // The stage is replaced by cues whose ids match the ones flood() asks for.
    show.cues.clear();
    for (int i = 0; i < CUES; ++i) {
        Cue cue;
        cue.id = "c" + std::to_string(i);
        cue.name = "提示 " + std::to_string(i);
        cue.text = "第 " + std::to_string(i) + " 號";
        cue.scene_id = show.active_scene_id;
        show.cues.push_back(cue);
    }
    if (!batches) {
        // The largest size_t is a limit the queue cannot reach, so one turn takes everything that
        // waits. With batches set, the server keeps its own values.
        EngineAccess::remote_server(app)->command_batch = std::numeric_limits<std::size_t>::max();
        EngineAccess::remote_server(app)->coalesce = false;
    }
    Figures f;
    // The port and token are read from the server further down, so this has to succeed first. On
    // an error the figures stay zero, and main() then prints no ratio.
    if (auto error = app.apply_remote_settings(true, 0, false, false)) {
        std::fprintf(stderr, "%s\n", qPrintable(*error));
        return f;
    }
    QObject::connect(&app, &LumettaApp::history_changed, &app, [&f] { ++f.fired; });

    QElapsedTimer since;
    // Minus one marks that there has been no tick yet; the first tick only sets the starting
    // point.
    qint64 last = -1;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = since.nsecsElapsed();
        // The stall is the gap between two ticks beyond the period: ticks 25 ms apart count as a
        // 20 ms stall.
        if (last >= 0) f.longest_stall_ms = std::max(f.longest_stall_ms, (now - last) / 1e6 - PROBE_MS);
        last = now;
    });
    since.start();
    probe.start(PROBE_MS);

    std::atomic<long> accepted{0}, refused{0};
    std::atomic<int> done{0};
    // Port and token are copied out before the threads start, so the clients never touch the app's
    // objects.
    const int port = app.remote_server()->port;
    const std::string token = app.remote_server()->token.toStdString();
    std::vector<std::thread> clients;
    for (int c = 0; c < CLIENTS; ++c)
        clients.emplace_back([&, c] {
            // The division drops a remainder: 10 requests give 2 per client, 8 in total. The
            // offset of 7 per client starts them on different cues.
            flood(port, token, requests / CLIENTS, c * 7, accepted, refused);
            // This is reached even when flood() gives up early, so the waiting loop below still
            // ends.
            ++done;
        });
    QElapsedTimer clock;
    clock.start();
    // Until the clients are through and the engine has carried out what still waited.
    while (done.load() < CLIENTS) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    f.seconds = clock.elapsed() / 1000.0;
    for (auto& t : clients) t.join();
    // One more second of events lets commands still queued be carried out and counted. The probe
    // keeps running, so a stall in this time counts too.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 1000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    // The probe stops before the app closes, so that shutdown work is not recorded as a stall.
    probe.stop();
    f.accepted = accepted;
    f.refused = refused;
    app.close();
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    // Qt picks its platform plugin while QApplication is constructed, so this has to come first.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qapp(argc, argv);
    // Each client gets at least one request; text that is not a number reads as 0 and becomes 4.
    const int requests = argc > 1 ? std::max(CLIENTS, std::atoi(argv[1])) : 100000;
    const Figures all = measure(requests, false);
    const Figures bounded = measure(requests, true);
    std::printf("%d trigger requests over %d keep-alive connections, %d cues on the stage (offscreen)\n", requests,
                CLIENTS, CUES);
    const auto line = [](const char* name, const Figures& f) {
        std::printf("  %-38s longest stall %8.1f ms   202: %6ld  503: %6ld  fired: %6ld  (%.1f s)\n", name,
                    f.longest_stall_ms, f.accepted, f.refused, f.fired, f.seconds);
    };
    line("all waiting in one turn (baseline):", all);
    line("batches of 32, repeats coalesced:", bounded);
    if (bounded.longest_stall_ms > 0)
        std::printf("  ratio (baseline / batches, longest stall): %.1f\n",
                    all.longest_stall_ms / bounded.longest_stall_ms);
    std::printf("goal: longest stall <= 50 ms\n");
    return 0;
}
