// The mixer alone, without a device: buffers are mixed by hand, so every step is known.
#include "audio/linux/sound_mixer.h"

#include <QtTest>

#include <memory>
#include <vector>

using namespace lumetta::audio;

namespace {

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

private Q_SLOTS:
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
};

QTEST_GUILESS_MAIN(SoundMixerTest)
#include "sound_mixer_test.moc"
