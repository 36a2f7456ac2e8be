// The mixer alone, without a device: buffers are mixed by hand, so every step is known.
// Shapes (fades, loop, gain) are checked on real decoded sound, made with the ffmpeg tool.
#include "audio/linux/sdl_sound_engine.h"
#include "ffmpeg_tool.h"
#include "audio/linux/sound_mixer.h"
#include "envelope_check.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

using namespace lumetta::audio;
using envelope_check::frames_of_ms;
using envelope_check::misfit;
using envelope_check::ramp;
using lumetta::PlayOptions;

namespace {

bool ffmpeg(const QStringList& args) { return !test::run_ffmpeg(QStringList{"-loglevel", "error"} + args).isEmpty(); }

// The file decoded in full by the engine's decoder; nullptr when it could not be.
std::shared_ptr<const Pcm> decoded(const QString& path) {
    Decoder decoder;
    if (decoder.open(path.toUtf8()) || decoder.decode_first_sound()) return nullptr;
    const std::atomic<bool> stop{false};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!decoder.run(stop, deadline))
        if (std::chrono::steady_clock::now() > deadline) return nullptr;
    return decoder.failure() ? nullptr : decoder.pcm();
}

// The whole sound, interleaved.
std::vector<std::int16_t> samples_of(const Pcm& pcm) {
    std::vector<std::int16_t> all;
    for (std::int64_t at = 0, count = 0; at < pcm.frames(); at += count) {
        const std::int16_t* s = pcm.span(at, count);
        all.insert(all.end(), s, s + count * CHANNELS);
    }
    return all;
}

// The source as the checks read it: the sound once, or looped.
envelope_check::Source source_of(const std::vector<std::int16_t>& s, bool looped = false) {
    const auto frames = static_cast<std::int64_t>(s.size() / 2);
    return [&s, frames, looped](std::int64_t t, int side) {
        if (t < 0 || (!looped && t >= frames)) return 0;
        return int(s[static_cast<std::size_t>(2 * (t % frames) + side)]);
    };
}

// Mixes `frames` frames by hand, `chunk` at a time, as a device asking for odd sizes would.
std::vector<std::int16_t> render(Mixer& mixer, std::int64_t frames, int chunk = Mixer::BUFFER_FRAMES) {
    std::vector<std::int16_t> out(static_cast<std::size_t>(frames) * CHANNELS);
    for (std::int64_t at = 0; at < frames; at += chunk)
        mixer.render(out.data() + at * CHANNELS, static_cast<int>(std::min<std::int64_t>(chunk, frames - at)));
    return out;
}

// The level as the mixer had it before sounds had shapes: Q15, rounded half up.
int before(int sample, int level) { return (sample * ((level * 32768 + 500) / 1000) + 16384) >> 15; }

// A sound of `frames` frames at one level on both sides.
std::shared_ptr<Pcm> level_sound(std::int16_t level, std::int64_t frames, bool complete = true) {
    auto pcm = std::make_shared<Pcm>();
    std::vector<std::int16_t> samples(static_cast<std::size_t>(frames) * CHANNELS, level);
    pcm->append(samples.data(), frames);
    if (complete) pcm->finish();
    return pcm;
}

std::vector<std::int16_t> step(Mixer& mixer, int frames = Mixer::BUFFER_FRAMES) {
    std::vector<std::int16_t> out(static_cast<std::size_t>(frames) * CHANNELS, -1);
    mixer.render(out.data(), frames);
    return out;
}

bool all(const std::vector<std::int16_t>& s, std::int16_t v) {
    return std::all_of(s.begin(), s.end(), [v](std::int16_t x) { return x == v; });
}

}  // namespace

class SoundMixerTest : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    // 480 Hz at an eighth of full scale, 48 kHz stereo: 3 s, 1 s, and a quarter second that
    // holds whole periods, so that it loops smoothly; and 1 s near full scale.
    std::shared_ptr<const Pcm> _tone, _second, _short, _loud;
    std::vector<std::int16_t> _tone_s, _second_s, _short_s, _loud_s;

    std::shared_ptr<const Pcm> make(const QString& name, const QString& source) {
        const QString path = _dir.filePath(name);
        if (!ffmpeg({"-f", "lavfi", "-i", source, "-ac", "2", "-c:a", "pcm_s16le", path})) return nullptr;
        return decoded(path);
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(_dir.isValid());
        QVERIFY2(!QStandardPaths::findExecutable("ffmpeg").isEmpty(), "the ffmpeg tool is needed");
        _tone = make("tone.wav", "sine=frequency=480:sample_rate=48000:duration=3");
        _second = make("second.wav", "sine=frequency=480:sample_rate=48000:duration=1");
        _short = make("short.wav", "sine=frequency=480:sample_rate=48000:duration=0.25");
        _loud = make("loud.wav", "aevalsrc=0.9*sin(2*PI*480*t):s=48000:d=1");
        QVERIFY(_tone && _second && _short && _loud);
        QCOMPARE(_short->frames(), std::int64_t(12000));
        _tone_s = samples_of(*_tone);
        _second_s = samples_of(*_second);
        _short_s = samples_of(*_short);
        _loud_s = samples_of(*_loud);
    }

    void levels_sum_and_clip_data() {
        QTest::addColumn<int>("a");
        QTest::addColumn<int>("level_a");
        QTest::addColumn<int>("b");
        QTest::addColumn<int>("level_b");
        QTest::addColumn<int>("expected");
        QTest::newRow("full level is exact") << 12345 << 1000 << 0 << 1000 << 12345;
        QTest::newRow("half") << 10000 << 500 << 0 << 1000 << 5000;
        QTest::newRow("silent") << 10000 << 0 << 0 << 1000 << 0;
        QTest::newRow("level above range is full") << 10000 << 5000 << 0 << 1000 << 10000;
        QTest::newRow("two add up") << 10000 << 1000 << 2000 << 1000 << 12000;
        QTest::newRow("clipped high") << 30000 << 1000 << 30000 << 1000 << 32767;
        QTest::newRow("clipped low") << -30000 << 1000 << -30000 << 1000 << -32768;
    }
    void levels_sum_and_clip() {
        QFETCH(int, a);
        QFETCH(int, level_a);
        QFETCH(int, b);
        QFETCH(int, level_b);
        QFETCH(int, expected);
        Mixer mixer;
        QVERIFY(mixer.start(level_sound(static_cast<std::int16_t>(a), 1000), level_a));
        QVERIFY(mixer.start(level_sound(static_cast<std::int16_t>(b), 1000), level_b));
        QVERIFY(all(step(mixer), static_cast<std::int16_t>(expected)));
    }

    // A voice is taken in by the next step and sounds in it from its first frame; it ends
    // with its sound, mid-buffer, and the rest of that buffer is silence.
    void a_voice_starts_at_the_next_step_and_ends_with_its_sound() {
        Mixer mixer;
        step(mixer);
        step(mixer);
        QCOMPARE(mixer.step_count(), std::int64_t(2));
        const auto voice = mixer.start(level_sound(100, Mixer::BUFFER_FRAMES + 10), 1000);
        QVERIFY(voice);
        QCOMPARE(mixer.steps(*voice)->queued, std::int64_t(2));
        QCOMPARE(mixer.steps(*voice)->first_sound, std::int64_t(-1));
        QVERIFY(all(step(mixer), 100));
        QCOMPARE(mixer.steps(*voice)->first_sound, std::int64_t(2));
        const auto tail = step(mixer);
        QVERIFY(std::all_of(tail.begin(), tail.begin() + 20, [](std::int16_t x) { return x == 100; }));
        QVERIFY(std::all_of(tail.begin() + 20, tail.end(), [](std::int16_t x) { return x == 0; }));
        QVERIFY(all(step(mixer), 0));
    }

    // A sound still decoding plays a buffer only once all of it is there: it waits,
    // silent, where it is, and goes on with no frame lost.
    void a_growing_sound_waits_for_a_whole_buffer() {
        Mixer mixer;
        auto pcm = level_sound(7, 100, false);
        const auto voice = mixer.start(pcm, 1000);
        QVERIFY(all(step(mixer), 0));
        QCOMPARE(mixer.steps(*voice)->first_sound, std::int64_t(-1));
        std::vector<std::int16_t> more(static_cast<std::size_t>(Mixer::BUFFER_FRAMES) * CHANNELS, 7);
        pcm->append(more.data(), Mixer::BUFFER_FRAMES);
        QVERIFY(all(step(mixer), 7));
        QCOMPARE(mixer.steps(*voice)->first_sound, std::int64_t(1));
        // 100 frames left and the end not known yet: waits again.
        QVERIFY(all(step(mixer), 0));
        pcm->finish();
        const auto last = step(mixer);
        QVERIFY(std::all_of(last.begin(), last.begin() + 200, [](std::int16_t x) { return x == 7; }));
        QVERIFY(std::all_of(last.begin() + 200, last.end(), [](std::int16_t x) { return x == 0; }));
    }

    // A voice is used again once its sound ended; the older handle then touches nothing.
    void an_old_handle_leaves_the_newer_sound_alone() {
        Mixer mixer;
        const auto old_voice = mixer.start(level_sound(50, 10), 1000);
        step(mixer);
        const auto new_voice = mixer.start(level_sound(60, 10000), 1000);
        QCOMPARE(new_voice->slot, old_voice->slot);
        mixer.halt(*old_voice);
        mixer.set_level(*old_voice, 0);
        QCOMPARE(mixer.steps(*old_voice), std::nullopt);
        QVERIFY(all(step(mixer), 60));
        mixer.halt(*new_voice);
        QVERIFY(all(step(mixer), 0));
    }

    void every_voice_busy_refuses_and_halt_all_frees_them() {
        Mixer mixer;
        auto pcm = level_sound(1, 100000);
        for (int i = 0; i < Mixer::VOICES; ++i) QVERIFY(mixer.start(pcm, 1000));
        QVERIFY(!mixer.start(pcm, 1000));
        QVERIFY(all(step(mixer), Mixer::VOICES));
        mixer.halt_all();
        QVERIFY(all(step(mixer), 0));
        QVERIFY(mixer.start(pcm, 1000));
    }

    // Levels change on a playing voice from the next buffer.
    void a_level_change_takes_effect_on_the_playing_voice() {
        Mixer mixer;
        const auto voice = mixer.start(level_sound(1000, 10000), 1000);
        QVERIFY(all(step(mixer), 1000));
        mixer.set_level(*voice, 250);
        QVERIFY(all(step(mixer), 250));
    }

    // A sound given no shape, or the shape of default options, mixes sample for sample as
    // before sounds had shapes: the level in Q15, voices summed, then silence.
    void default_options_mix_as_before_data() {
        QTest::addColumn<int>("level_a");
        QTest::addColumn<int>("level_b");  // -1: no second voice
        QTest::addColumn<bool>("shaped");
        QTest::newRow("full level") << 1000 << -1 << false;
        QTest::newRow("full level, default options") << 1000 << -1 << true;
        QTest::newRow("level 370, default options") << 370 << -1 << true;
        QTest::newRow("two voices, default options") << 1000 << 550 << true;
    }
    void default_options_mix_as_before() {
        QFETCH(int, level_a);
        QFETCH(int, level_b);
        QFETCH(bool, shaped);
        QCOMPARE(shape_of(PlayOptions{}), VoiceShape{});
        Mixer mixer;
        const VoiceShape shape = shaped ? shape_of(PlayOptions{}) : VoiceShape{};
        QVERIFY(mixer.start(_second, level_a, shape));
        constexpr int lag = 100;  // the second voice starts later, mid-buffer of the first
        render(mixer, lag, lag);
        if (level_b >= 0) QVERIFY(mixer.start(_second, level_b, shape));
        const std::int64_t frames = _second->frames();
        const auto out = render(mixer, frames + 1000, 300);
        for (std::int64_t t = 0; t < frames + 1000 - lag; ++t)
            for (int side = 0; side < 2; ++side) {
                const auto at = [&](std::int64_t f) { return f < frames ? int(_second_s[2 * f + side]) : 0; };
                const int want = std::clamp(before(at(t + lag), level_a) + (level_b >= 0 ? before(at(t), level_b) : 0),
                                            -32768, 32767);
                if (out[2 * t + side] != want)
                    QFAIL(qPrintable(QString("frame %1: %2, expected %3").arg(t).arg(out[2 * t + side]).arg(want)));
            }
    }

    // From silence at the first frame up to the sound itself, linearly over the fade; exact
    // from there on.
    void fade_in_rises_linearly_data() {
        QTest::addColumn<int>("fade_ms");
        QTest::addColumn<int>("chunk");
        QTest::newRow("10 ms") << 10 << 256;
        QTest::newRow("250 ms, odd buffers") << 250 << 100;
        QTest::newRow("2 s, large buffers") << 2000 << 4096;
    }
    void fade_in_rises_linearly() {
        QFETCH(int, fade_ms);
        QFETCH(int, chunk);
        Mixer mixer;
        PlayOptions options;
        options.fade_in_ms = fade_ms;
        QVERIFY(mixer.start(_tone, 1000, shape_of(options)));
        const auto out = render(mixer, _tone->frames() + 500, chunk);
        QCOMPARE(out[0], std::int16_t(0));
        const std::int64_t fade = frames_of_ms(fade_ms);
        const QString wrong = misfit(out, 0, _tone->frames() + 500, source_of(_tone_s),
                                     [fade](std::int64_t t) { return ramp(t, 0, fade); });
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    }

    // A halt with a fade falls from the envelope's value at the halt (a halt during the
    // fade-in does not jump) to silence over the fade, from the next buffer on; then the
    // voice is free again.
    void halt_fades_out_from_where_the_envelope_is_data() {
        QTest::addColumn<int>("fade_in_ms");
        QTest::addColumn<int>("halt_at_ms");
        QTest::addColumn<int>("fade_out_ms");
        QTest::newRow("200 ms") << 0 << 500 << 200;
        QTest::newRow("10 ms") << 0 << 500 << 10;
        QTest::newRow("2 s, past the end of the sound") << 0 << 1500 << 2000;
        QTest::newRow("during the fade-in") << 1000 << 250 << 500;
    }
    void halt_fades_out_from_where_the_envelope_is() {
        QFETCH(int, fade_in_ms);
        QFETCH(int, halt_at_ms);
        QFETCH(int, fade_out_ms);
        Mixer mixer;
        PlayOptions options;
        options.fade_in_ms = fade_in_ms;
        options.fade_out_ms = fade_out_ms;
        const VoiceShape shape = shape_of(options);
        const auto voice = mixer.start(_tone, 1000, shape);
        QVERIFY(voice);
        // Halted between buffers, as the event loop does: the fade starts with the next one.
        const std::int64_t halt = frames_of_ms(halt_at_ms) / Mixer::BUFFER_FRAMES * Mixer::BUFFER_FRAMES;
        auto out = render(mixer, halt);
        mixer.halt(*voice, shape.fade_out);
        const auto rest = render(mixer, _tone->frames());
        out.insert(out.end(), rest.begin(), rest.end());
        const std::int64_t fade_in = frames_of_ms(fade_in_ms), fade = frames_of_ms(fade_out_ms);
        // A fade-out is over the sound's end too, should it come first.
        const std::int64_t end = _tone->frames();
        const QString wrong = misfit(out, 0, end + 1000, source_of(_tone_s), [&](std::int64_t t) {
            const double tail = fade > 0 ? std::clamp(double(end - 1 - t) / double(fade), 0.0, 1.0) : 1.0;
            if (t < halt) return ramp(t, 0, fade_in) * tail;
            return ramp(halt, 0, fade_in) * (1.0 - ramp(t, halt, fade)) * tail;
        });
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
        // Silent once the fade is over, to the frame.
        QVERIFY(std::all_of(out.begin() + 2 * std::min(halt + fade, end), out.end(),
                            [](std::int16_t x) { return x == 0; }));
        // The voice let go: every voice can be taken again.
        for (int i = 0; i < Mixer::VOICES; ++i) QVERIFY(mixer.start(_short, 1000));
    }

    // Halted again while fading out: the sooner end is kept; without a fade it stops at once.
    void a_second_halt_keeps_the_sooner_end() {
        Mixer mixer;
        const auto voice = mixer.start(_tone, 1000);
        render(mixer, 2560);
        mixer.halt(*voice, frames_of_ms(100));
        render(mixer, 2560);
        mixer.halt(*voice, frames_of_ms(1000));
        const auto longer = render(mixer, frames_of_ms(100));
        const std::int64_t left = frames_of_ms(100) - 2560;
        QVERIFY(std::any_of(longer.begin(), longer.begin() + 2 * (left - 100), [](std::int16_t x) { return x != 0; }));
        QVERIFY(std::all_of(longer.begin() + 2 * left, longer.end(), [](std::int16_t x) { return x == 0; }));

        const auto other = mixer.start(_tone, 1000);
        render(mixer, 2560);
        mixer.halt(*other, frames_of_ms(100));
        render(mixer, 256);
        mixer.halt(*other);
        QVERIFY(all(step(mixer), 0));
    }

    // A complete sound that ends by itself falls to silence over its last fade_out frames (a
    // fade longer than the sound starts below full); the rest is exact.
    void a_sound_fades_out_over_its_end_data() {
        QTest::addColumn<int>("fade_ms");
        QTest::newRow("100 ms") << 100;
        QTest::newRow("600 ms") << 600;
        QTest::newRow("longer than the sound") << 2000;
    }
    void a_sound_fades_out_over_its_end() {
        QFETCH(int, fade_ms);
        Mixer mixer;
        PlayOptions options;
        options.fade_out_ms = fade_ms;
        QVERIFY(mixer.start(_second, 1000, shape_of(options)));
        const std::int64_t end = _second->frames(), fade = frames_of_ms(fade_ms);
        const auto out = render(mixer, end + 1000, 300);
        const QString wrong = misfit(out, 0, end + 1000, source_of(_second_s), [&](std::int64_t t) {
            return std::clamp(double(end - 1 - t) / double(fade), 0.0, 1.0);
        });
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    }

    // A loop goes on from the first frame, in the same buffer, sample for sample: no gap and
    // no click at the seams (the fade-out is for stops only; the fade-in is at the start
    // only). A halt fades it out.
    void a_loop_continues_sample_exactly() {
        Mixer mixer;
        PlayOptions options;
        options.loop = true;
        options.fade_in_ms = 100;
        options.fade_out_ms = 50;
        const VoiceShape shape = shape_of(options);
        const auto voice = mixer.start(_short, 1000, shape);
        QVERIFY(voice);
        const std::int64_t length = _short->frames(), fade_in = shape.fade_in, fade = shape.fade_out;
        // Buffers of 1000 frames: every seam falls inside one.
        const std::int64_t halt = 3 * length + length / 2;
        auto out = render(mixer, halt, 1000);
        QCOMPARE(mixer.steps(*voice)->first_sound, std::int64_t(0));
        mixer.halt(*voice, fade);
        const auto rest = render(mixer, length, 1000);
        out.insert(out.end(), rest.begin(), rest.end());
        const QString wrong = misfit(out, 0, halt + length, source_of(_short_s, true),
                                     [&](std::int64_t t) { return ramp(t, 0, fade_in) * (1.0 - ramp(t, halt, fade)); });
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
        // Past the fade-in, every loop is the sound itself.
        for (std::int64_t t = length; t < halt; ++t)
            if (out[2 * t] != _short_s[2 * (t % length)] || out[2 * t + 1] != _short_s[2 * (t % length) + 1])
                QFAIL(qPrintable(QString("frame %1 differs from the sound").arg(t)));
        // At a seam the wave moves no more than anywhere inside the sound.
        int steepest = 0;
        for (std::size_t i = 2; i < _short_s.size(); ++i)
            steepest = std::max(steepest, std::abs(_short_s[i] - _short_s[i - 2]));
        for (const std::int64_t seam : {length, 2 * length, 3 * length})
            QVERIFY(std::abs(out[2 * seam] - out[2 * seam - 2]) <= steepest);
        QVERIFY(std::all_of(out.begin() + 2 * (halt + fade), out.end(), [](std::int16_t x) { return x == 0; }));
    }

    // A new play of a sound still fading out starts from the sound's first sample: what the
    // two mix together, less the old one alone, is the sound from its start.
    void a_new_play_starts_from_the_first_sample() {
        const std::int64_t halt = 20 * Mixer::BUFFER_FRAMES;
        Mixer both, old_only;
        const auto a = both.start(_tone, 1000), old = old_only.start(_tone, 1000);
        render(both, halt);
        render(old_only, halt);
        both.halt(*a, frames_of_ms(300));
        old_only.halt(*old, frames_of_ms(300));
        QVERIFY(both.start(_tone, 1000));
        const auto mixed = render(both, frames_of_ms(500), 300);
        const auto fading = render(old_only, frames_of_ms(500), 300);
        QVERIFY(std::any_of(fading.begin(), fading.end(), [](std::int16_t x) { return x != 0; }));
        for (std::size_t i = 0; i < mixed.size(); ++i)
            if (mixed[i] - fading[i] != _tone_s[i])
                QFAIL(
                    qPrintable(QString("sample %1: %2, expected %3").arg(i).arg(mixed[i] - fading[i]).arg(_tone_s[i])));
    }

    // The extra gain multiplies the level; the mix still clips.
    void gain_multiplies_the_level_data() {
        QTest::addColumn<double>("gain_db");
        QTest::addColumn<int>("level");
        QTest::addColumn<bool>("loud");
        QTest::newRow("+6 dB") << 6.0 << 1000 << false;
        QTest::newRow("-24 dB") << -24.0 << 1000 << false;
        QTest::newRow("+9.5 dB at level 370") << 9.5 << 370 << false;
        QTest::newRow("+12 dB clips a loud sound") << 12.0 << 1000 << true;
    }
    void gain_multiplies_the_level() {
        QFETCH(double, gain_db);
        QFETCH(int, level);
        QFETCH(bool, loud);
        const auto& pcm = loud ? _loud : _second;
        const auto& source = loud ? _loud_s : _second_s;
        Mixer mixer;
        PlayOptions options;
        options.gain_db = gain_db;
        QVERIFY(mixer.start(pcm, level, shape_of(options)));
        const auto out = render(mixer, pcm->frames() + 500);
        const double factor = std::pow(10.0, gain_db / 20) * level / 1000;
        const QString wrong = misfit(
            out, 0, pcm->frames() + 500, source_of(source), [](std::int64_t) { return 1.0; }, factor);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
        if (loud) QVERIFY(std::count(out.begin(), out.end(), std::int16_t(32767)) > 1000);
    }

    // Options from outside: fades clamped to 0..10 s, the gain to -24..+12 dB (no number at
    // all is 0 dB). What comes out plays as its bounded shape.
    void hostile_options_are_bounded_data() {
        constexpr double inf = std::numeric_limits<double>::infinity();
        constexpr int most = std::numeric_limits<int>::max(), least = std::numeric_limits<int>::min();
        QTest::addColumn<int>("fade_in_ms");
        QTest::addColumn<int>("fade_out_ms");
        QTest::addColumn<double>("gain_db");
        QTest::addColumn<int>("bounded_in");
        QTest::addColumn<int>("bounded_out");
        QTest::addColumn<double>("bounded_db");
        QTest::newRow("negative fades") << -1 << -250 << 0.0 << 0 << 0 << 0.0;
        QTest::newRow("smallest ints") << least << least << 0.0 << 0 << 0 << 0.0;
        QTest::newRow("just past 10 s") << 10001 << 10001 << 0.0 << 10000 << 10000 << 0.0;
        QTest::newRow("largest ints") << most << most << 0.0 << 10000 << 10000 << 0.0;
        QTest::newRow("NaN gain") << 0 << 0 << std::nan("") << 0 << 0 << 0.0;
        QTest::newRow("+inf gain") << 0 << 0 << inf << 0 << 0 << 12.0;
        QTest::newRow("-inf gain") << 0 << 0 << -inf << 0 << 0 << -24.0;
        QTest::newRow("huge gain") << 0 << 0 << 1e300 << 0 << 0 << 12.0;
        QTest::newRow("huge cut") << 0 << 0 << -1e300 << 0 << 0 << -24.0;
        QTest::newRow("in range") << 10000 << 1 << -23.5 << 10000 << 1 << -23.5;
    }
    void hostile_options_are_bounded() {
        QFETCH(int, fade_in_ms);
        QFETCH(int, fade_out_ms);
        QFETCH(double, gain_db);
        QFETCH(int, bounded_in);
        QFETCH(int, bounded_out);
        QFETCH(double, bounded_db);
        PlayOptions options;
        options.fade_in_ms = fade_in_ms;
        options.fade_out_ms = fade_out_ms;
        options.gain_db = gain_db;
        const PlayOptions b = lumetta::bounded(options);
        QCOMPARE(b.fade_in_ms, bounded_in);
        QCOMPARE(b.fade_out_ms, bounded_out);
        QCOMPARE(b.gain_db, bounded_db);
        const VoiceShape shape = shape_of(options);
        QCOMPARE(shape.fade_in, frames_of_ms(bounded_in));
        QCOMPARE(shape.fade_out, frames_of_ms(bounded_out));
        QVERIFY(std::abs(shape.gain - std::pow(10.0, bounded_db / 20)) < 1e-5);

        // A second of the tone as the bounded shape gives it.
        Mixer mixer;
        QVERIFY(mixer.start(_tone, 1000, shape));
        const auto out = render(mixer, RATE);
        const std::int64_t in = frames_of_ms(bounded_in), fade = frames_of_ms(bounded_out), end = _tone->frames();
        const QString wrong = misfit(
            out, 0, RATE, source_of(_tone_s),
            [&](std::int64_t t) {
                const double tail = fade > 0 ? std::clamp(double(end - 1 - t) / double(fade), 0.0, 1.0) : 1.0;
                return ramp(t, 0, in) * tail;
            },
            std::pow(10.0, bounded_db / 20));
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    }

    // The mixer takes no shape from its caller on trust either.
    void the_mixer_bounds_a_shape_itself() {
        Mixer plain, odd;
        QVERIFY(plain.start(_second, 1000));
        QVERIFY(odd.start(_second, 1000, VoiceShape{-480, -480, false, std::numeric_limits<float>::quiet_NaN()}));
        QVERIFY(render(plain, RATE + 100) == render(odd, RATE + 100));
        Mixer loud;
        QVERIFY(loud.start(_second, 1000, VoiceShape{0, 0, false, 1e30f}));
        const auto out = render(loud, RATE);
        const QString wrong = misfit(
            out, 0, RATE, source_of(_second_s), [](std::int64_t) { return 1.0; }, 16.0);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    }
};

QTEST_GUILESS_MAIN(SoundMixerTest)
#include "sound_mixer_test.moc"
