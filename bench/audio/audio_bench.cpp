// Time from play() to the first non-silent sample leaving the mixer, for cached and first
// plays of WAV and MP3, and the decode time of a three-minute MP3.
#include "audio/audio_player.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QLibraryInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <SDL.h>
#include <SDL_mixer.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <vector>

using namespace lumetta;
using Clock = std::chrono::steady_clock;

namespace {

std::atomic<bool> armed{false};
std::atomic<Clock::rep> heard_at{0};

// Runs on SDL's audio thread after each mix.
void watch_mix(void*, Uint8* stream, int len) {
    if (!armed.load()) return;
    const auto* s = reinterpret_cast<const Sint16*>(stream);
    for (int i = 0; i < len / 2; ++i) {
        if (s[i] != 0) {
            heard_at.store(Clock::now().time_since_epoch().count());
            armed.store(false);
            return;
        }
    }
}

bool ffmpeg(const QStringList& args) {
    QProcess p;
    p.start("ffmpeg", QStringList{"-hide_banner", "-loglevel", "error", "-y"} + args);
    return p.waitForFinished(120000) && p.exitCode() == 0;
}

void settle(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        QThread::usleep(200);
    }
}

double thread_cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

struct Figures {
    std::vector<double> latency_ms;
    std::vector<double> call_ms;
    std::vector<double> call_cpu_ms;  // the event loop's own work, apart from other load
    int missed = 0;
};

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * (v.size() - 1) + 0.5))];
}

// first: the file's time is changed before each play, so it is decoded again.
Figures measure(AudioPlayer& player, const QString& path, int runs, bool first) {
    Figures f;
    QFile file(path);
    for (int i = 0; i < runs; ++i) {
        if (first) {
            file.open(QIODevice::ReadWrite);
            file.setFileTime(QDateTime::currentDateTime().addSecs(i + 1), QFileDevice::FileModificationTime);
            file.close();
        }
        settle(15);
        heard_at.store(0);
        armed.store(true);
        const double cpu0 = thread_cpu_ms();
        const auto t0 = Clock::now();
        const auto result = player.play(path);
        const auto t1 = Clock::now();
        f.call_cpu_ms.push_back(thread_cpu_ms() - cpu0);
        if (result) {
            std::printf("play failed: %s\n", qPrintable(*result));
            armed.store(false);
            return f;
        }
        QElapsedTimer wait;
        wait.start();
        while (heard_at.load() == 0 && wait.elapsed() < 5000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            QThread::usleep(100);
        }
        armed.store(false);
        const auto heard = heard_at.load();
        if (heard == 0) {
            ++f.missed;
        } else {
            f.latency_ms.push_back(std::chrono::duration<double, std::milli>(Clock::duration(heard) - t0.time_since_epoch()).count());
        }
        f.call_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        player.stop_all();
    }
    return f;
}

void report(const char* name, const Figures& f) {
    std::printf("%-26s play->first sound: median %6.2f  p90 %6.2f  max %7.2f ms | play() call: median %5.2f  max %6.2f ms, cpu median %5.2f  max %5.2f ms%s\n",
                name, percentile(f.latency_ms, 0.5), percentile(f.latency_ms, 0.9), percentile(f.latency_ms, 1.0),
                percentile(f.call_ms, 0.5), percentile(f.call_ms, 1.0), percentile(f.call_cpu_ms, 0.5),
                percentile(f.call_cpu_ms, 1.0),
                f.missed ? qPrintable(QString("  (%1 never heard)").arg(f.missed)) : "");
}

}  // namespace

int main(int argc, char** argv) {
    // No sound server on a build machine: mix for real, write to nowhere.
    if (qEnvironmentVariableIsEmpty("SDL_AUDIODRIVER")) {
        qputenv("SDL_AUDIODRIVER", "disk");
        qputenv("SDL_DISKAUDIOFILE", "/dev/null");
    }
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString wav = dir.filePath("cue.wav");
    const QString mp3 = dir.filePath("cue.mp3");
    const QString long_mp3 = dir.filePath("three_minutes.mp3");
    const QString tone = "sine=frequency=440:sample_rate=44100:duration=2";
    if (!ffmpeg({"-f", "lavfi", "-i", tone, "-ac", "2", "-c:a", "pcm_s16le", wav}) ||
        !ffmpeg({"-f", "lavfi", "-i", tone, "-ac", "2", "-c:a", "libmp3lame", "-b:a", "192k", mp3}) ||
        !ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=180", "-ac", "2",
                 "-c:a", "libmp3lame", "-b:a", "192k", long_mp3})) {
        std::printf("the ffmpeg tool could not make the test files\n");
        return 1;
    }

    QObject root;
    AudioPlayer player(&root);
    if (auto failed = player.play(wav, 0)) {
        std::printf("no sound device: %s\n", qPrintable(*failed));
        return 1;
    }
    player.stop_all();
    Mix_SetPostMix(watch_mix, nullptr);
    std::printf("SDL audio driver: %s, mixer buffer 256 frames at 48 kHz\n", SDL_GetCurrentAudioDriver());

    const int runs = 100;
    // One play each first, so that the cached rows measure cached plays only.
    for (const QString& path : {wav, mp3, long_mp3}) measure(player, path, 1, false);
    const Figures wav_cached = measure(player, wav, runs, false);
    const Figures wav_first = measure(player, wav, runs, true);
    const Figures mp3_cached = measure(player, mp3, runs, false);
    const Figures mp3_first = measure(player, mp3, runs, true);
    const Figures long_cached = measure(player, long_mp3, 20, false);
    const Figures long_first = measure(player, long_mp3, 5, true);

    std::printf("\n%d plays each (2 s files):\n", runs);
    report("WAV cached", wav_cached);
    report("WAV first play", wav_first);
    report("MP3 cached", mp3_cached);
    report("MP3 first play", mp3_first);
    report("3-min MP3 cached (20)", long_cached);
    report("3-min MP3 first play (5)", long_first);
    std::printf("\ndecode time of a three-minute MP3 (worker thread, play->first sound uncached): median %.1f ms\n",
                percentile(long_first.latency_ms, 0.5));

    // Baseline for the decode: the ffmpeg tool decoding the same file to the same PCM.
    std::vector<double> tool_ms;
    for (int i = 0; i < 3; ++i) {
        QElapsedTimer t;
        t.start();
        ffmpeg({"-i", long_mp3, "-f", "s16le", "-ar", "48000", "-ac", "2", "/dev/null"});
        tool_ms.push_back(t.nsecsElapsed() / 1e6);
    }
    const double tool = percentile(tool_ms, 0.5);
    const double uncached = percentile(long_first.latency_ms, 0.5);
    std::printf("baseline, same run: the ffmpeg tool decodes it in %.1f ms (process start included); ratio %.2fx\n",
                tool, tool > 0 ? uncached / tool : 0.0);

    std::printf("\nbaseline for play latency: Qt Multimedia (QMediaPlayer) is not installed here, so it cannot be "
                "measured in this run (no ratio)\n");
    const double cached = percentile(mp3_cached.latency_ms, 0.5);
    std::printf("goal: median <= 8 ms cached at the mixer: WAV %s, MP3 %s\n",
                percentile(wav_cached.latency_ms, 0.5) <= 8 ? "met" : "NOT met",
                cached <= 8 ? "met" : "NOT met");
    return 0;
}
