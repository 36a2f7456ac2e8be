// The player's side of the engine interface, against an engine that records what it is asked.
#include "audio/audio_player.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <QElapsedTimer>

#include <cmath>
#include <map>
#include <memory>

using namespace lumetta;

Q_DECLARE_METATYPE(PlayResult::Failure)

namespace {

struct Script {
    QStringList sent;
    PlayResult::Failure fail = PlayResult::Failure::NONE;  // what the next play answers
    QList<PlayOptions> options;                            // of each play, in order
    std::optional<long long> length = 1000;
    bool loops = true;  // a loop has no length, as the engine that loops it says
    std::set<SoundHandle> looped;
    SoundHandle last = 0;
    SoundEngine::FailureListener on_failure;
};

class RecordingEngine final : public SoundEngine {
public:
    explicit RecordingEngine(std::shared_ptr<Script> script) : _script(std::move(script)) {}
    SoundCapabilities capabilities() const override { return {}; }
    PlayResult play(const QString& path, int level, const PlayOptions& options = {}) override {
        _script->sent << QStringLiteral("play %1 %2").arg(path).arg(level);
        _script->options << options;
        if (_script->fail != PlayResult::Failure::NONE) return PlayResult{0, _script->fail, QStringLiteral("壞了")};
        if (options.loop && _script->loops) _script->looped.insert(_script->last + 1);
        return PlayResult{++_script->last, PlayResult::Failure::NONE, {}};
    }
    std::optional<long long> length_ms(SoundHandle sound) override {
        _script->sent << QStringLiteral("length %1").arg(sound);
        if (_script->looped.count(sound)) return std::nullopt;
        return _script->length;
    }
    void set_volume(SoundHandle sound, int level) override {
        _script->sent << QStringLiteral("volume %1 %2").arg(sound).arg(level);
    }
    void stop(SoundHandle sound) override { _script->sent << QStringLiteral("stop %1").arg(sound); }
    void stop_all() override { _script->sent << QStringLiteral("stop all"); }
    void set_failure_listener(FailureListener listener) override { _script->on_failure = std::move(listener); }

private:
    std::shared_ptr<Script> _script;
};

}  // namespace

class AudioPlayerTest : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    QString _sound;
    QObject _root;
    std::shared_ptr<Script> _script;
    std::unique_ptr<AudioPlayer> _player;

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(_dir.isValid());
        // Blanks and non-ASCII letters reach the engine as they are.
        _sound = _dir.filePath(QStringLiteral("開場 音效 #1.wav"));
        QFile f(_sound);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("RIFF");
    }

    void init() {
        _script = std::make_shared<Script>();
        _player = std::make_unique<AudioPlayer>(&_root, std::make_unique<RecordingEngine>(_script));
    }

    void one_play_asks_the_engine_once_and_its_length() {
        QCOMPARE(_player->play(_sound, 37), std::nullopt);
        QCOMPARE(_player->handles(), (std::set<SoundHandle>{1}));
        QCOMPARE(_script->sent, (QStringList{"play " + _sound + " 370", "length 1"}));
        QCOMPARE(_player->pending_close_timers(), std::size_t(1));
    }

    void volume_is_scaled_and_clamped_data() {
        QTest::addColumn<int>("volume");
        QTest::addColumn<int>("sent");
        QTest::newRow("above range") << 150 << 1000;
        QTest::newRow("below range") << -5 << 0;
        QTest::newRow("inside") << 37 << 370;
        QTest::newRow("full") << 100 << 1000;
        QTest::newRow("zero") << 0 << 0;
    }
    void volume_is_scaled_and_clamped() {
        QFETCH(int, volume);
        QFETCH(int, sent);
        QCOMPARE(_player->play(_sound, volume), std::nullopt);
        QCOMPARE(_script->sent.first().section(u' ', -1), QString::number(sent));
    }

    // A reply read as a length (the Windows engine's), and the close delay from a length.
    void close_delay_data() {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<int>("delay");
        QTest::newRow("length plus margin") << "2500" << 4000;
        QTest::newRow("floor") << "500" << 3000;
        QTest::newRow("zero length") << "0" << 3000;
        QTest::newRow("negative") << "-2500" << 3000;
        QTest::newRow("cap at one hour") << "7200000" << 3600000;
        QTest::newRow("blanks around") << "  2500 \r\n" << 4000;
        QTest::newRow("plus sign") << "+2500" << 4000;
        QTest::newRow("huge number") << "99999999999999999999999" << 3600000;
        QTest::newRow("huge negative") << "-99999999999999999999999" << 3000;
        QTest::newRow("largest 64-bit") << "9223372036854775807" << 3600000;
        QTest::newRow("empty") << "" << 600000;
        QTest::newRow("not a number") << "abc" << 600000;
        QTest::newRow("decimal") << "2500.5" << 600000;
        QTest::newRow("inner blank") << "25 00" << 600000;
    }
    void close_delay() {
        QFETCH(QString, reply);
        QFETCH(int, delay);
        QCOMPARE(close_delay_ms(length_from_reply(reply)), delay);
    }

    void same_file_twice_opens_two_instances() {
        QCOMPARE(_player->play(_sound), std::nullopt);
        QCOMPARE(_player->play(_sound), std::nullopt);
        QCOMPARE(_player->handles().size(), std::size_t(2));
        QCOMPARE(_script->sent.filter(QRegularExpression("^play ")).size(), 2);
    }

    void failures_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<PlayResult::Failure>("failing");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("asked");  // requests the engine got
        QTest::newRow("empty path") << "" << PlayResult::Failure::NONE << "找不到音效檔案" << 0;
        QTest::newRow("missing file") << "missing.wav" << PlayResult::Failure::NONE << "找不到音效檔案" << 0;
        QTest::newRow("open refused") << "sound" << PlayResult::Failure::OPEN << "無法開啟音效：壞了" << 1;
        QTest::newRow("start refused") << "sound" << PlayResult::Failure::START << "無法播放音效：壞了" << 1;
    }
    void failures() {
        QFETCH(QString, path);
        QFETCH(PlayResult::Failure, failing);
        QFETCH(QString, message);
        QFETCH(int, asked);
        _script->fail = failing;
        const QString target = path == u"sound" ? _sound : path.isEmpty() ? path : _dir.filePath(path);
        QCOMPARE(_player->play(target).value_or(QString()), message);
        QCOMPARE(_script->sent.size(), asked);
        QVERIFY(_player->handles().empty());
        QCOMPARE(_player->pending_close_timers(), std::size_t(0));
    }

    void without_an_engine_every_play_fails() {
        AudioPlayer bare(&_root, nullptr);
        QCOMPARE(bare.play(_sound).value_or(QString()), QStringLiteral("無法開啟音效：此平台不支援 Windows 音效播放"));
        QCOMPARE(bare.play_test_tone(), std::optional<QString>(NO_MEDIA_LAYER));
        QVERIFY(!bare.capabilities().choose_devices && !bare.capabilities().test_tone);
        QVERIFY(bare.handles().empty());
        bare.stop_all();
    }

    void stop_all_with_nothing_open_asks_nothing() {
        _player->stop_all();
        QVERIFY(_script->sent.isEmpty());
    }

    // A failure after the start closes that sound and says so once; one for a sound
    // already closed says nothing.
    void later_failure_closes_and_reports() {
        QStringList shown;
        _player->set_failure_listener([&](const QString& message) { shown << message; });
        QCOMPARE(_player->play(_sound), std::nullopt);
        QVERIFY(_script->on_failure);
        _script->on_failure(1, QStringLiteral("壞掉的音訊封包"));
        QCOMPARE(shown, QStringList{"無法播放音效：壞掉的音訊封包"});
        QCOMPARE(_script->sent.last(), QString("stop 1"));
        QVERIFY(_player->handles().empty());
        _script->on_failure(1, QStringLiteral("again"));
        QCOMPARE(shown.size(), 1);
    }

    // Every started sound is told as ended once: at its length (before its close, which waits
    // a margin more), or when it fails or is stopped first.
    void each_sound_ends_once() {
        QList<SoundHandle> ended;
        _player->set_ended_listener([&](SoundHandle sound) { ended << sound; });
        _script->length = 20;
        SoundHandle first = 0;
        QCOMPARE(_player->play(_sound, 100, &first), std::nullopt);
        QCOMPARE(first, SoundHandle(1));
        QTRY_COMPARE_WITH_TIMEOUT(ended, QList<SoundHandle>{1}, 5000);
        QCOMPARE(_player->handles(), std::set<SoundHandle>{1});

        _script->length = 60000;
        QCOMPARE(_player->play(_sound), std::nullopt);
        QCOMPARE(_player->play(_sound), std::nullopt);
        _script->on_failure(2, QStringLiteral("壞掉的音訊封包"));
        QCOMPARE(ended, (QList<SoundHandle>{1, 2}));
        _player->stop_all();
        _player->stop_all();
        QCOMPARE(ended, (QList<SoundHandle>{1, 2, 3}));
    }

    // The shortest close delay is 3 s, so this waits for real timers once.
    void close_timers_close_once_and_late_ones_ask_nothing() {
        _script->length = 0;
        QCOMPARE(_player->play(_sound), std::nullopt);
        QCOMPARE(_player->play(_sound), std::nullopt);
        _script->sent.clear();
        _player->stop_all();
        QVERIFY(_player->handles().empty());
        QCOMPARE(_script->sent, (QStringList{"stop 1", "stop 2"}));

        QCOMPARE(_player->play(_sound), std::nullopt);
        _script->sent.clear();
        QTRY_COMPARE_WITH_TIMEOUT(_player->pending_close_timers(), std::size_t(0), 10000);
        // Only the sound that was still open is closed; the stopped ones' timers do nothing.
        QCOMPARE(_script->sent, QStringList{"stop 3"});
        QVERIFY(_player->handles().empty());
        _player->_close(3);
        QCOMPARE(_script->sent.size(), 1);
    }

    // The engine gets the options bounded; none given is the default.
    void options_reach_the_engine_bounded() {
        QCOMPARE(_player->play(_sound), std::nullopt);
        PlayOptions hostile;
        hostile.fade_in_ms = -5;
        hostile.fade_out_ms = 20000;
        hostile.loop = true;
        hostile.gain_db = std::nan("");
        QCOMPARE(_player->play(_sound, 50, nullptr, hostile), std::nullopt);
        QCOMPARE(_script->options.size(), 2);
        QCOMPARE(_script->options[0], PlayOptions{});
        QCOMPARE(_script->options[1], (PlayOptions{0, 10000, true, 0.0}));
    }

    // However a sound stops, its end is told once: at once when it has no fade-out, else
    // once its fade-out is over; at its length when it ends by itself. It is no longer
    // playing from the stop on. A loop has no close timer and plays until it is stopped.
    void each_sound_ends_once_however_it_stops_data() {
        QTest::addColumn<QString>("how");  // stop, stop_all, itself
        QTest::addColumn<int>("fade_out_ms");
        QTest::addColumn<bool>("loop");
        QTest::newRow("stop") << "stop" << 0 << false;
        QTest::newRow("stop with a fade") << "stop" << 80 << false;
        QTest::newRow("stop_all with a fade") << "stop_all" << 80 << false;
        QTest::newRow("ends by itself with a fade") << "itself" << 80 << false;
        QTest::newRow("loop stopped") << "stop" << 0 << true;
        QTest::newRow("loop stopped with a fade") << "stop" << 80 << true;
        QTest::newRow("loop, stop_all with a fade") << "stop_all" << 80 << true;
    }
    void each_sound_ends_once_however_it_stops() {
        QFETCH(QString, how);
        QFETCH(int, fade_out_ms);
        QFETCH(bool, loop);
        QList<SoundHandle> ended;
        _player->set_ended_listener([&](SoundHandle sound) { ended << sound; });
        _script->length = how == u"itself" ? 20 : 60000;
        PlayOptions options;
        options.fade_out_ms = fade_out_ms;
        options.loop = loop;
        SoundHandle sound = 0;
        QCOMPARE(_player->play(_sound, 100, &sound, options), std::nullopt);
        QVERIFY(_player->playing(sound));
        QCOMPARE(_player->pending_close_timers(), std::size_t(loop ? 0 : 1));
        if (how == u"itself") {
            QTRY_COMPARE_WITH_TIMEOUT(ended, QList<SoundHandle>{sound}, 5000);
            QVERIFY(!_player->playing(sound));
            _player->stop(sound);
            _player->stop_all();
            QCOMPARE(ended, QList<SoundHandle>{sound});
            return;
        }
        if (loop) {
            // Long past any length: still playing.
            QTest::qWait(100);
            QVERIFY(ended.isEmpty());
            QVERIFY(_player->playing(sound));
        }
        QElapsedTimer since_stop;
        since_stop.start();
        if (how == u"stop")
            _player->stop(sound);
        else
            _player->stop_all();
        QCOMPARE(_script->sent.last(), QStringLiteral("stop %1").arg(sound));
        QVERIFY(!_player->playing(sound));
        QVERIFY(_player->handles().empty());
        if (fade_out_ms > 0) {
            QVERIFY(ended.isEmpty());
            QTRY_COMPARE_WITH_TIMEOUT(ended, QList<SoundHandle>{sound}, 5000);
            QVERIFY(since_stop.elapsed() >= fade_out_ms);
        }
        QCOMPARE(ended, QList<SoundHandle>{sound});
        // Stopped again, or long after: nothing more is told or asked.
        const qsizetype asked = _script->sent.size();
        _player->stop(sound);
        _player->stop_all();
        QTest::qWait(fade_out_ms + 50);
        QCOMPARE(ended, QList<SoundHandle>{sound});
        QCOMPARE(_script->sent.size(), asked);
    }

    // Each sound's end is told after its own fade-out; one without is told at once.
    void stop_all_tells_each_end_after_its_own_fade() {
        QList<SoundHandle> ended;
        _player->set_ended_listener([&](SoundHandle sound) { ended << sound; });
        _script->length = 60000;
        PlayOptions slow, quick;
        slow.fade_out_ms = 150;
        quick.fade_out_ms = 30;
        QCOMPARE(_player->play(_sound, 100, nullptr, slow), std::nullopt);
        QCOMPARE(_player->play(_sound, 100, nullptr, quick), std::nullopt);
        QCOMPARE(_player->play(_sound), std::nullopt);
        _player->stop_all();
        QCOMPARE(ended, QList<SoundHandle>{3});
        QTRY_COMPARE_WITH_TIMEOUT(ended, (QList<SoundHandle>{3, 2, 1}), 5000);
    }

    // An engine that cannot loop tells the sound's length: it is closed and ends as any other.
    void a_loop_the_engine_cannot_play_ends_at_its_length() {
        QList<SoundHandle> ended;
        _player->set_ended_listener([&](SoundHandle sound) { ended << sound; });
        _script->loops = false;
        _script->length = 20;
        PlayOptions options;
        options.loop = true;
        QCOMPARE(_player->play(_sound, 100, nullptr, options), std::nullopt);
        QCOMPARE(_player->pending_close_timers(), std::size_t(1));
        QTRY_COMPARE_WITH_TIMEOUT(ended, QList<SoundHandle>{1}, 5000);
    }

    void stop_of_a_sound_not_open_asks_nothing() {
        _player->stop(0);
        _player->stop(7);
        QVERIFY(_script->sent.isEmpty());
        QVERIFY(!_player->playing(0) && !_player->playing(7));
    }
};

QTEST_GUILESS_MAIN(AudioPlayerTest)
#include "audio_player_test.moc"
