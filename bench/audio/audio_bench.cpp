// Time from play() to the first non-silent sample leaving the mixer, for cached and first
// plays of WAV and MP3, cached ones with fades and gain on as well as off; the first press of a three-minute MP3 warmed and not, against
// waiting for its whole decode; and a 60-cue board warming while cues are pressed.
#include "audio/audio_player.h"
#include "audio/linux/sdl_sound_engine.h"
#include "audio/linux/sound_decoder.h"
#include "audio/linux/sound_mixer.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QFile>
#include <QLibraryInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <random>
#include <vector>

using namespace lumetta;
using Clock = std::chrono::steady_clock;

namespace {

std::atomic<bool> armed{false};
std::atomic<Clock::rep> heard_at{0};

// Two devices: when each mixer first let sound out after arming.
std::atomic<bool> armed_both{false};
std::atomic<const void*> first_mixer{nullptr};
std::atomic<Clock::rep> first_at{0}, second_at{0};

void watch_both(const audio::Mixer* mixer, const std::int16_t* s, int frames) {
    if (!armed_both.load()) return;
    bool sound = false;
    for (int i = 0; i < frames * 2 && !sound; ++i) sound = s[i] != 0;
    if (!sound) return;
    const void* expected = nullptr;
    if (first_mixer.compare_exchange_strong(expected, mixer)) {
        first_at.store(Clock::now().time_since_epoch().count());
    } else if (expected != mixer && second_at.load() == 0) {
        second_at.store(Clock::now().time_since_epoch().count());
    }
}

// Runs on SDL's audio thread after each mix.
void watch_mix(const audio::Mixer*, const std::int16_t* s, int frames) {
    if (!armed.load()) return;
    for (int i = 0; i < frames * 2; ++i) {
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

void settle(int ms, int extra_us = 0) {
    QElapsedTimer t;
    t.start();
    const qint64 until_ns = qint64(ms) * 1000000 + qint64(extra_us) * 1000;
    while (t.nsecsElapsed() < until_ns) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        QThread::usleep(200);
    }
}

double thread_cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// One buffer period of the mixer, and the same random waits on every run.
constexpr int buffer_us = audio::Mixer::BUFFER_FRAMES * 1000000 / audio::RATE;
std::mt19937 jitter(1);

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
Figures measure(AudioPlayer& player, const QString& path, int runs, bool first, const PlayOptions& options = {}) {
    Figures f;
    QFile file(path);
    for (int i = 0; i < runs; ++i) {
        if (first) {
            file.open(QIODevice::ReadWrite);
            file.setFileTime(QDateTime::currentDateTime().addSecs(i + 1), QFileDevice::FileModificationTime);
            file.close();
        }
        // The last play's fade-out is over first, so that only this play is heard. A wait of
        // a fixed length would put every play at the same point of the device's buffer period
        // (its own for each row): a random part spreads them over the whole period, so rows
        // compare.
        settle(15 + options.fade_out_ms, std::uniform_int_distribution<int>(0, buffer_us)(jitter));
        heard_at.store(0);
        armed.store(true);
        const double cpu0 = thread_cpu_ms();
        const auto t0 = Clock::now();
        const auto result = player.play(path, 100, nullptr, options);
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
            f.latency_ms.push_back(
                std::chrono::duration<double, std::milli>(Clock::duration(heard) - t0.time_since_epoch()).count());
        }
        f.call_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        player.stop_all();
    }
    return f;
}

void report(const char* name, const Figures& f) {
    std::printf(
        "%-26s play->first sound: median %6.2f  p90 %6.2f  max %7.2f ms | play() call: median %5.2f  max %6.2f ms, cpu "
        "median %5.2f  max %5.2f ms%s\n",
        name, percentile(f.latency_ms, 0.5), percentile(f.latency_ms, 0.9), percentile(f.latency_ms, 1.0),
        percentile(f.call_ms, 0.5), percentile(f.call_ms, 1.0), percentile(f.call_cpu_ms, 0.5),
        percentile(f.call_cpu_ms, 1.0), f.missed ? qPrintable(QString("  (%1 never heard)").arg(f.missed)) : "");
}

// Decodes the whole file with the engine's decoder, as a first press waited for before
// sounds could play while decoding: the old first-press latency, less a mixer buffer.
double whole_decode_ms(const QString& path) {
    QElapsedTimer t;
    t.start();
    audio::Decoder decoder;
    if (decoder.open(path.toUtf8()) || decoder.decode_first_sound()) return -1;
    std::atomic<bool> stop{false};
    while (!decoder.run(stop, Clock::now() + std::chrono::seconds(10))) {
    }
    return t.nsecsElapsed() / 1e6;
}

// Waits, serving the event loop, until the player has nothing left to warm.
double wait_warm(AudioPlayer& player) {
    QElapsedTimer t;
    t.start();
    while (player.warming() > 0 && t.elapsed() < 120000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        QThread::usleep(200);
    }
    return t.nsecsElapsed() / 1e6;
}

QString copy_of(const QString& path, const QString& name) {
    const QString to = QFileInfo(path).dir().filePath(name);
    QFile::remove(to);
    QFile::copy(path, to);
    return to;
}

// The mixer's own work for a buffer with every voice busy, by hand: voices as they are, and
// voices shaped throughout (a fade-in longer than the run, a gain), whose envelope and gain
// are worked out per frame.
void mix_cost(const QString& path) {
    audio::Decoder decoder;
    if (decoder.open(path.toUtf8()) || decoder.decode_first_sound()) return;
    std::atomic<bool> stop{false};
    while (!decoder.run(stop, Clock::now() + std::chrono::seconds(10))) {
    }
    const std::shared_ptr<const audio::Pcm> pcm = decoder.pcm();
    std::vector<std::int16_t> out(audio::Mixer::BUFFER_FRAMES * audio::CHANNELS);
    const int buffers = 300;  // 1.6 s of sound, within the file
    const auto per_buffer_us = [&](const audio::VoiceShape& shape) {
        std::vector<double> runs;
        for (int run = 0; run < 5; ++run) {
            audio::Mixer mixer;
            for (int i = 0; i < audio::Mixer::VOICES; ++i) mixer.start(pcm, 700, shape);
            const auto t0 = Clock::now();
            for (int b = 0; b < buffers; ++b) mixer.render(out.data(), audio::Mixer::BUFFER_FRAMES);
            runs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / buffers);
        }
        return percentile(runs, 0.5);
    };
    const double plain = per_buffer_us({});
    const double shaped = per_buffer_us({audio::RATE * 10, audio::RATE, false, 0.42f});
    std::printf(
        "\nmixing one %d-frame buffer with all %d voices busy: %.1f us plain, %.1f us shaped (%.2fx plain; the "
        "buffer lasts %d us)\n",
        audio::Mixer::BUFFER_FRAMES, audio::Mixer::VOICES, plain, shaped, plain > 0 ? shaped / plain : 0.0, buffer_us);
}

}  // namespace

// A cached sound on one device and on two (a second that plays along), on a PulseAudio
// server of the bench's own with two null sinks: play() until every device's mixer let it out.
bool two_devices(const QString& sound) {
    if (QStandardPaths::findExecutable("pulseaudio").isEmpty()) {
        std::printf("\ntwo devices: no pulseaudio here, not measured\n");
        return true;
    }
    QTemporaryDir dir;
    const QString socket = dir.filePath("native");
    QFile script(dir.filePath("server.pa"));
    script.open(QIODevice::WriteOnly);
    script.write(QStringLiteral("load-module module-native-protocol-unix socket=%1 auth-anonymous=1\n"
                                "load-module module-null-sink sink_name=stream_out rate=48000 "
                                "sink_properties=device.description=stream_out\n"
                                "load-module module-null-sink sink_name=headset rate=48000 "
                                "sink_properties=device.description=headset\n"
                                "set-default-sink stream_out\n")
                     .arg(socket)
                     .toUtf8());
    script.close();
    qputenv("HOME", dir.path().toUtf8());
    qputenv("PULSE_SERVER", ("unix:" + socket).toUtf8());
    qputenv("SDL_AUDIODRIVER", "pulseaudio");
    QProcess server;
    server.start("pulseaudio", {"-n", "-F", script.fileName(), "--daemonize=no", "--exit-idle-time=-1",
                                "--use-pid-file=no", "--disable-shm=yes", "--log-level=error"});
    QElapsedTimer up;
    up.start();
    while (up.elapsed() < 10000 && QProcess::execute("pactl", {"info"}) != 0) QThread::msleep(50);

    QObject root;
    std::printf(
        "\nplay() -> first sound at every device's mixer, cached WAV, PulseAudio null sinks (50 plays each):\n");
    for (const bool both : {false, true}) {
        AudioPlayer player(&root);
        player.set_route({"", both ? "headset" : "", 100});
        // Decoded, and the devices open; a null sink takes a new stream's first two seconds
        // in one block (a sound card does not), so the plays start after that.
        player.play(sound, 0);
        settle(2500);
        player.stop_all();
        audio::Mixer::set_observer(watch_both);
        std::vector<double> latency;
        std::vector<double> skew;  // the second device's first sound after the first's
        for (int i = 0; i < 50; ++i) {
            settle(15);
            first_mixer.store(nullptr);
            first_at.store(0);
            second_at.store(0);
            armed_both.store(true);
            const auto t0 = Clock::now();
            if (player.play(sound)) break;
            QElapsedTimer wait;
            wait.start();
            const auto done = [&] { return first_at.load() != 0 && (!both || second_at.load() != 0); };
            while (!done() && wait.elapsed() < 2000) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
                QThread::usleep(100);
            }
            armed_both.store(false);
            if (done())
                latency.push_back(
                    std::chrono::duration<double, std::milli>(
                        Clock::duration(both ? second_at.load() : first_at.load()) - t0.time_since_epoch())
                        .count());
            if (done() && both)
                skew.push_back(
                    std::chrono::duration<double, std::milli>(Clock::duration(second_at.load() - first_at.load()))
                        .count());
            player.stop_all();
        }
        audio::Mixer::set_observer(nullptr);
        std::printf("  %-12s median %5.2f ms  p90 %5.2f ms  max %5.2f ms (%zu heard)%s\n",
                    both ? "two devices" : "one device", percentile(latency, 0.5), percentile(latency, 0.9),
                    percentile(latency, 1.0), latency.size(),
                    percentile(latency, 0.5) <= 8 ? "  goal <= 8 ms: met" : "  goal <= 8 ms: NOT met");
        if (both)
            std::printf("  between the two devices' first sound: median %5.2f ms  p90 %5.2f ms  max %5.2f ms\n",
                        percentile(skew, 0.5), percentile(skew, 0.9), percentile(skew, 1.0));
    }
    server.terminate();
    if (!server.waitForFinished(5000)) server.kill();
    server.waitForFinished(5000);
    return true;
}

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
    const QString five_s = dir.filePath("five_seconds.mp3");
    const QString tone = "sine=frequency=440:sample_rate=44100:duration=2";
    if (!ffmpeg({"-f", "lavfi", "-i", tone, "-ac", "2", "-c:a", "pcm_s16le", wav}) ||
        !ffmpeg({"-f", "lavfi", "-i", tone, "-ac", "2", "-c:a", "libmp3lame", "-b:a", "192k", mp3}) ||
        !ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=180", "-ac", "2", "-c:a",
                 "libmp3lame", "-b:a", "192k", long_mp3}) ||
        !ffmpeg({"-f", "lavfi", "-i", "sine=frequency=550:sample_rate=44100:duration=5", "-ac", "2", "-c:a",
                 "libmp3lame", "-b:a", "192k", five_s})) {
        std::printf("the ffmpeg tool could not make the test files\n");
        return 1;
    }

    QObject root;
    auto player = std::make_unique<AudioPlayer>(&root, audio::make_sdl_sound_engine());
    if (auto failed = player->play(wav, 0)) {
        std::printf("no sound device: %s\n", qPrintable(*failed));
        return 1;
    }
    player->stop_all();
    audio::Mixer::set_observer(watch_mix);
    std::printf("SDL audio driver: %s, our mixer, buffer %d frames at 48 kHz\n", SDL_GetCurrentAudioDriver(),
                audio::Mixer::BUFFER_FRAMES);

    const int runs = 100;
    // One play each first, so that the cached rows measure cached plays only.
    for (const QString& path : {wav, mp3, long_mp3}) measure(*player, path, 1, false);
    const Figures wav_cached = measure(*player, wav, runs, false);
    const Figures wav_first = measure(*player, wav, runs, true);
    const Figures mp3_cached = measure(*player, mp3, runs, false);
    const Figures mp3_first = measure(*player, mp3, runs, true);
    const Figures long_cached = measure(*player, long_mp3, 20, false);
    const Figures long_first = measure(*player, long_mp3, 10, true);
    // As a cue with fades and a loudness gain plays: the envelope and gain are worked out
    // per frame in the mixer, and the first frame of a fade-in is silent.
    const PlayOptions shaped{50, 100, false, -7.5};
    const Figures wav_shaped = measure(*player, wav, runs, false, shaped);
    const Figures mp3_shaped = measure(*player, mp3, runs, false, shaped);
    PlayOptions looped = shaped;
    looped.loop = true;
    const Figures wav_looped = measure(*player, wav, runs, false, looped);

    mix_cost(wav);
    std::printf("\n%d plays each (2 s files):\n", runs);
    report("WAV cached", wav_cached);
    report("WAV first play", wav_first);
    report("MP3 cached", mp3_cached);
    report("MP3 first play", mp3_first);
    report("3-min MP3 cached (20)", long_cached);
    report("3-min MP3 first play (10)", long_first);
    report("WAV cached, fades+gain", wav_shaped);
    report("MP3 cached, fades+gain", mp3_shaped);
    report("WAV cached, loop+fades+gain", wav_looped);
    // The figures include the wait for the device's next buffer, a random part of its period.
    const double plain = percentile(wav_cached.latency_ms, 0.5), shaped_ms = percentile(wav_shaped.latency_ms, 0.5);
    std::printf(
        "\ncached WAV play -> first sound, median: %.2f ms plain, %.2f ms with a 50 ms fade-in, 100 ms fade-out and "
        "-7.5 dB (%.2fx plain; a buffer period is %.2f ms); goal <= 5 ms: %s\n",
        plain, shaped_ms, plain > 0 ? shaped_ms / plain : 0.0, buffer_us / 1000.0,
        plain <= 5 && shaped_ms <= 5 ? "met" : "NOT met");

    // Baseline, same run: a first press waited for the whole decode before it could start.
    std::vector<double> whole;
    for (int i = 0; i < 5; ++i) whole.push_back(whole_decode_ms(long_mp3));
    const double old_first = percentile(whole, 0.5);
    const double new_first = percentile(long_first.latency_ms, 0.5);
    const double new_cached = percentile(long_cached.latency_ms, 0.5);
    std::printf(
        "\nfirst press of a three-minute MP3, play->first sound at the mixer (median):\n"
        "  warmed: %.2f ms (goal <= 8: %s)   not warmed: %.2f ms (goal <= 50: %s)\n"
        "  baseline, same run: waiting for the whole decode takes %.1f ms; not warmed is %.1fx faster\n",
        new_cached, new_cached <= 8 ? "met" : "NOT met", new_first, new_first <= 50 ? "met" : "NOT met", old_first,
        new_first > 0 ? old_first / new_first : 0.0);

    // A 60-cue board of five-second MP3s: warmed from start-up while cues are pressed.
    QStringList board;
    for (int i = 0; i < 60; ++i) board << copy_of(five_s, QStringLiteral("cue%1.mp3").arg(i));
    const QString warm_extra = copy_of(five_s, "pressed_fresh.mp3");
    // Baseline, same run: the same presses with nothing warming.
    const QString idle_fresh = copy_of(five_s, "idle_fresh.mp3");
    const Figures idle_uncached = measure(*player, idle_fresh, 1, false);
    const Figures idle_cached = measure(*player, idle_fresh, 20, false);

    player = std::make_unique<AudioPlayer>(&root, audio::make_sdl_sound_engine());
    measure(*player, wav, 1, false);  // the device open
    QElapsedTimer warm_time;
    warm_time.start();
    player->warm(board);
    // Presses while it warms: a file it has not reached (jumps the queue) and a fresh one.
    Figures during_uncached = measure(*player, board.last(), 1, false);
    const Figures fresh = measure(*player, warm_extra, 1, false);
    during_uncached.latency_ms.insert(during_uncached.latency_ms.end(), fresh.latency_ms.begin(),
                                      fresh.latency_ms.end());
    // Cached presses while the rest warms: of the first file, warmed by now.
    Figures during_cached;
    QElapsedTimer spent;
    spent.start();
    while (player->warming() > 0 && during_cached.latency_ms.size() < 20) {
        const Figures one = measure(*player, board.first(), 1, false);
        during_cached.latency_ms.insert(during_cached.latency_ms.end(), one.latency_ms.begin(), one.latency_ms.end());
    }
    const int pressed_while_warming = static_cast<int>(during_cached.latency_ms.size());
    wait_warm(*player);
    const double warm_ms = warm_time.nsecsElapsed() / 1e6;
    // What a warm-up alone costs, without presses in between.
    player = std::make_unique<AudioPlayer>(&root, audio::make_sdl_sound_engine());
    for (const QString& path : board) {
        QFile f(path);
        f.open(QIODevice::ReadWrite);
        f.setFileTime(QDateTime::currentDateTime().addSecs(5), QFileDevice::FileModificationTime);
    }
    QElapsedTimer alone;
    alone.start();
    player->warm(board);
    wait_warm(*player);
    const double alone_ms = alone.nsecsElapsed() / 1e6;

    std::printf("\n60-cue board of 5 s MP3s: warmed in %.0f ms alone (%.1f ms a cue), %.0f ms with presses between\n",
                alone_ms, alone_ms / 60, warm_ms);
    std::printf(
        "press during warm-up: cached median %.2f ms (%d presses), uncached median %.2f ms max %.2f ms (2 presses)\n",
        percentile(during_cached.latency_ms, 0.5), pressed_while_warming, percentile(during_uncached.latency_ms, 0.5),
        percentile(during_uncached.latency_ms, 1.0));
    std::printf("baseline, same run, nothing warming: cached median %.2f ms, uncached %.2f ms\n",
                percentile(idle_cached.latency_ms, 0.5), percentile(idle_uncached.latency_ms, 0.5));
    std::printf("goal during warm-up: <= 8 ms cached: %s, <= 50 ms uncached: %s\n",
                percentile(during_cached.latency_ms, 0.5) <= 8 ? "met" : "NOT met",
                percentile(during_uncached.latency_ms, 1.0) <= 50 ? "met" : "NOT met");
    audio::Mixer::set_observer(nullptr);
    player.reset();
    return two_devices(wav) ? 0 : 1;
}
