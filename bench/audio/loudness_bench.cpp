// Loudness measurement speed on a three-minute MP3, as times real time: the engine's
// decode alone, our measurement of the decoded sound (integrated loudness and true peak, and
// integrated alone), and the ffmpeg tool's ebur128 filter on the same file as a baseline in
// the same run; then a measurement found in the cache.
#include "audio/linux/loudness.h"
#include "audio/linux/sound_decoder.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <ebur128.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <vector>

using namespace lumetta;
using Clock = std::chrono::steady_clock;

namespace {

// Both the length of the generated file and the numerator of every "times real time" figure: 180 s
// handled in 900 ms is 200x.
constexpr double SECONDS = 180;
constexpr int RUNS = 5;

// True only for a normal exit with code 0. After five minutes the tool is killed and waited for,
// so no process is left running beside the next measurement.
bool ffmpeg(const QStringList& args) {
    QProcess p;
    p.start("ffmpeg", QStringList{"-hide_banner", "-nostdin", "-loglevel", "error", "-y"} + args);
    if (!p.waitForFinished(300000)) {
        p.kill();
        p.waitForFinished(5000);
        return false;
    }
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Counts the calling thread alone. Work in a child process does not show up here, which is why the
// rows for the ffmpeg tool are printed without a CPU figure.
double thread_cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Takes a copy, so the caller's order survives the sort. With an even count it gives the upper of
// the two middle values: index 500 of 1000.
double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Timing {
    double wall_ms = 0;
    double cpu_ms = 0;  // this thread's own work, apart from other load
};

// Medians of RUNS runs; a run that fails gives nothing.
std::optional<Timing> time_runs(const std::function<bool()>& run) {
    std::vector<double> wall, cpu;
    for (int i = 0; i < RUNS; ++i) {
        // The CPU clock is read outside the wall timer at both ends, so its own cost does not
        // count as wall time.
        const double cpu0 = thread_cpu_ms();
        QElapsedTimer t;
        t.start();
        if (!run()) return std::nullopt;
        wall.push_back(t.nsecsElapsed() / 1e6);
        cpu.push_back(thread_cpu_ms() - cpu0);
    }
    return Timing{median(wall), median(cpu)};
}

void report(const char* name, const std::optional<Timing>& t, bool cpu = true) {
    if (!t) {
        std::printf("%-44s failed\n", name);
        return;
    }
    std::printf("%-44s %7.0f ms  %6.0fx real time", name, t->wall_ms, SECONDS * 1000 / t->wall_ms);
    // The lower limit keeps a CPU time of zero from dividing by zero.
    if (cpu) std::printf("  (cpu %6.0f ms, %6.0fx)", t->cpu_ms, SECONDS * 1000 / std::max(t->cpu_ms, 1e-3));
    std::printf("\n");
}

// Decodes the whole file, in turns of at most about a second as asked for by the deadline. Gives
// null when opening, the first sound or the rest fails, or when 120 s have passed.
std::shared_ptr<audio::Pcm> decode(const QString& path) {
    audio::Decoder decoder;
    if (decoder.open(path.toUtf8()) || decoder.decode_first_sound()) return nullptr;
    std::atomic<bool> stop{false};
    const auto give_up = Clock::now() + std::chrono::seconds(120);
    // run() returns false while work is left, and the overall limit is checked only between turns,
    // so a turn under way is not cut short by it.
    while (!decoder.run(stop, Clock::now() + std::chrono::seconds(1)))
        if (Clock::now() > give_up) return nullptr;
    // A finished run may still have failed, so failure() is asked before the sound is handed out.
    return decoder.failure() ? nullptr : decoder.pcm();
}

// libebur128 with integrated loudness only: what the true peak costs on top.
bool integrated_only(const audio::Pcm& pcm) {
    ebur128_state* state = ebur128_init(audio::CHANNELS, audio::RATE, EBUR128_MODE_I);
    if (!state) return false;
    // span() gives the stretch of frames that starts at the given position and sets count to its
    // length, so the sound is fed piece by piece and the position moves on by count.
    for (std::int64_t at = 0; at < pcm.frames();) {
        std::int64_t count = 0;
        const std::int16_t* s = pcm.span(at, count);
        ebur128_add_frames_short(state, s, static_cast<std::size_t>(count));
        at += count;
    }
    double lufs = 0;
    // The value is thrown away; the call is here so that the final loudness calculation is part of
    // the measured time.
    ebur128_loudness_global(state, &lufs);
    ebur128_destroy(&state);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // A machine without the tool ends with 0, so a missing tool does not count as a failed bench;
    // a tool that is there but cannot make the file ends with 1.
    if (QStandardPaths::findExecutable("ffmpeg").isEmpty()) {
        std::printf("no ffmpeg tool here: nothing measured\n");
        return 0;
    }
    audio::quiet_ffmpeg();
    QTemporaryDir dir;
    const QString mp3 = dir.filePath("three_minutes.mp3");
    // Something like music: pink noise under a slowly beating chord, 44.1 kHz stereo.
    const QString source = QString(
                               "anoisesrc=color=pink:amplitude=0.3:seed=11:duration=%1:sample_rate=44100[n];"
                               "sine=frequency=220:sample_rate=44100:duration=%1[a];"
                               "sine=frequency=331:sample_rate=44100:duration=%1[b];"
                               "[n][a][b]amix=inputs=3,aformat=channel_layouts=stereo")
                               .arg(SECONDS);
    if (!ffmpeg({"-f", "lavfi", "-i", source, "-c:a", "libmp3lame", "-b:a", "192k", mp3})) {
        std::printf("the ffmpeg tool could not make the test file\n");
        return 1;
    }
    std::printf("a %.0f s MP3 (44.1 kHz stereo, 192 kb/s); medians of %d runs\n\n", SECONDS, RUNS);

    // Lives outside the lambda because the decode of the last run is the input of the measurements
    // below.
    std::shared_ptr<audio::Pcm> pcm;
    report("decode alone (the engine's decoder)", time_runs([&] { return (pcm = decode(mp3)) != nullptr; }));
    if (!pcm) return 1;
    // Kept from the last run, to be printed and then compared with the result of the measurement
    // in turns.
    std::optional<audio::Loudness> measured;
    const auto ours = time_runs([&] { return (measured = audio::measure_loudness(*pcm)).has_value(); });
    report("loudness: integrated + true peak", ours);
    report("  integrated alone (no true peak)", time_runs([&] { return integrated_only(*pcm); }));
    if (measured)
        std::printf("  measured %.2f LUFS, true peak %.2f dBTP\n", measured->integrated_lufs, measured->true_peak_dbtp);

    // In 20 ms turns, as on the decoder's worker: how far a turn runs past its deadline.
    {
        // A fresh meter over the same sound, so its result can be set against the one measured in
        // a single go.
        audio::LoudnessMeter meter(pcm);
        const std::atomic<bool> stop{false};
        std::vector<double> turns;
        while (true) {
            QElapsedTimer t;
            t.start();
            // Ends at the deadline or when the sound is used up; a turn of 23 ms has run 3 ms
            // over.
            const bool done = meter.run(stop, Clock::now() + std::chrono::milliseconds(20));
            turns.push_back(t.nsecsElapsed() / 1e6);
            if (done) break;
        }
        // The loudness values are compared exactly, without a tolerance: cutting the work into
        // turns must not change the result. A result missing on either side prints NO.
        std::printf(
            "  in 20 ms turns: %zu turns, longest %.1f ms, same result: %s\n", turns.size(),
            *std::max_element(turns.begin(), turns.end()),
            meter.result() && measured && meter.result()->integrated_lufs == measured->integrated_lufs ? "yes" : "NO");
    }

    // The tool in a process of its own: wall time only.
    const auto tool = time_runs([&] { return ffmpeg({"-i", mp3, "-af", "ebur128=peak=true", "-f", "null", "-"}); });
    const auto tool_decode = time_runs([&] { return ffmpeg({"-i", mp3, "-f", "null", "-"}); });
    report("baseline: ffmpeg tool, decode + ebur128", tool, false);
    report("baseline: ffmpeg tool, decode alone", tool_decode, false);
    // The filter's time is not measured directly but is what remains after subtracting the plain
    // decode: 1500 ms less 600 ms is 900 ms. Noise could make the difference zero or negative, and
    // then no ratio is printed.
    if (tool && tool_decode && tool->wall_ms > tool_decode->wall_ms) {
        const double filter_ms = tool->wall_ms - tool_decode->wall_ms;
        std::printf("%-44s %7.0f ms  %6.0fx real time\n", "  its ebur128 filter alone (difference)", filter_ms,
                    SECONDS * 1000 / filter_ms);
        if (ours)
            std::printf("ratio, our measurement / its filter: %.2f (below 1 is faster)\n", ours->wall_ms / filter_ms);
    }
    // For 180 s of sound, 100x means a median of at most 1800 ms.
    if (ours)
        std::printf("goal >= 100x real time: %s (%.0fx)\n", SECONDS * 1000 / ours->wall_ms >= 100 ? "met" : "NOT met",
                    SECONDS * 1000 / ours->wall_ms);

    // What a later decode of the same file pays instead: a lookup by file identity.
    audio::LoudnessCache cache(std::filesystem::path(dir.filePath("loudness-cache.json").toStdString()));
    // Fills the cache with other paths first, so that the lookups run against a large table and
    // not a single entry.
    for (int i = 0; i < 2000; ++i)
        cache.put(audio::FileIdentity{QString("/sounds/%1.mp3").arg(i), i, 1700000000000}, {-20, -3});
    // Left untimed: this first call does the real measurement, which would otherwise be among the
    // lookup samples.
    audio::measure_and_remember(cache, mp3, *pcm);
    std::vector<double> lookups;
    for (int i = 0; i < 1000; ++i) {
        QElapsedTimer t;
        t.start();
        const auto hit = audio::measure_and_remember(cache, mp3, *pcm);
        // Microseconds here, where the other timings of this bench are in milliseconds.
        lookups.push_back(t.nsecsElapsed() / 1e3);
        if (!hit) return 1;
    }
    std::printf(
        "\nremembered, among 2000 files: median %.1f us a lookup (file identity read from the disk each time)\n",
        median(lookups));
    return 0;
}
