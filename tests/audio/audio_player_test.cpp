// The player's side of the engine interface, against an engine that records what it is asked.
#include "audio/audio_player.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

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
        return PlayResult{++_script->last, PlayResult::Failure::NONE, {}};
    }
    std::optional<long long> length_ms(SoundHandle sound) override {
        _script->sent << QStringLiteral("length %1").arg(sound);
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
};

QTEST_GUILESS_MAIN(AudioPlayerTest)
#include "audio_player_test.moc"
