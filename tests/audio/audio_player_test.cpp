// The player's side of the command protocol, against a media layer that records commands.
#include "audio/audio_player.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <map>
#include <memory>

using namespace lumetta;

namespace {

struct Script {
    QStringList sent;
    // Reply by the command's first word; anything not listed succeeds with an empty reply.
    std::map<QString, std::pair<int, QString>> replies{{"status", {0, "1000"}}};
};

class RecordingMedia final : public platform::MediaControl {
public:
    explicit RecordingMedia(std::shared_ptr<Script> script) : _script(std::move(script)) {}
    std::pair<int, QString> send(const QString& command) override {
        _script->sent << command;
        auto it = _script->replies.find(command.section(u' ', 0, 0));
        return it == _script->replies.end() ? std::pair<int, QString>{0, QString()} : it->second;
    }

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
        // Blanks and non-ASCII letters must survive the quoting of the open command.
        _sound = _dir.filePath(QStringLiteral("開場 音效 #1.wav"));
        QFile f(_sound);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("RIFF");
    }

    void init() {
        _script = std::make_shared<Script>();
        _player = std::make_unique<AudioPlayer>(&_root, std::make_unique<RecordingMedia>(_script));
    }

    void one_play_sends_the_commands_in_order() {
        QCOMPARE(_player->play(_sound, 37), std::nullopt);
        QCOMPARE(_player->aliases().size(), std::size_t(1));
        const QString alias = *_player->aliases().begin();
        QVERIFY2(QRegularExpression("^cue_[0-9a-f]{10}$").match(alias).hasMatch(), qPrintable(alias));
        const QStringList expected{
            QStringLiteral("open \"%1\" alias %2").arg(_sound, alias),
            QStringLiteral("setaudio %1 volume to 370").arg(alias),
            QStringLiteral("play %1 from 0").arg(alias),
            QStringLiteral("status %1 length").arg(alias),
        };
        QCOMPARE(_script->sent, expected);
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
        QCOMPARE(_script->sent.at(1).section(u' ', 2), QStringLiteral("volume to %1").arg(sent));
    }

    void close_delay_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("reply");
        QTest::addColumn<int>("delay");
        QTest::newRow("length plus margin") << 0 << "2500" << 4000;
        QTest::newRow("floor") << 0 << "500" << 3000;
        QTest::newRow("zero length") << 0 << "0" << 3000;
        QTest::newRow("cap at one hour") << 0 << "7200000" << 3600000;
        QTest::newRow("blanks around") << 0 << "  2500 \r\n" << 4000;
        QTest::newRow("huge number") << 0 << "99999999999999999999999" << 3600000;
        QTest::newRow("empty") << 0 << "" << 600000;
        QTest::newRow("not a number") << 0 << "abc" << 600000;
        QTest::newRow("decimal") << 0 << "2500.5" << 600000;
        QTest::newRow("inner blank") << 0 << "25 00" << 600000;
        QTest::newRow("request failed") << 263 << "2500" << 600000;
    }
    void close_delay() {
        QFETCH(int, code);
        QFETCH(QString, reply);
        QFETCH(int, delay);
        QCOMPARE(close_delay_ms(code, reply), delay);
    }

    void same_file_twice_opens_two_instances() {
        QCOMPARE(_player->play(_sound), std::nullopt);
        QCOMPARE(_player->play(_sound), std::nullopt);
        QCOMPARE(_player->aliases().size(), std::size_t(2));
        QCOMPARE(_script->sent.filter(QRegularExpression("^open ")).size(), 2);
        QCOMPARE(_script->sent.filter(QRegularExpression("^play ")).size(), 2);
    }

    void failures_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("failing");  // first word of the command that fails
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("sent");  // first words of what was sent
        QTest::newRow("empty path") << ""
                                    << ""
                                    << "找不到音效檔案" << QStringList{};
        QTest::newRow("missing file") << "missing.wav"
                                      << ""
                                      << "找不到音效檔案" << QStringList{};
        QTest::newRow("open refused") << "sound"
                                      << "open"
                                      << "無法開啟音效：壞了" << QStringList{"open"};
        QTest::newRow("start refused") << "sound"
                                       << "play"
                                       << "無法播放音效：壞了" << QStringList{"open", "setaudio", "play", "close"};
        QTest::newRow("volume refused still plays") << "sound"
                                                    << "setaudio"
                                                    << "" << QStringList{"open", "setaudio", "play", "status"};
    }
    void failures() {
        QFETCH(QString, path);
        QFETCH(QString, failing);
        QFETCH(QString, message);
        QFETCH(QStringList, sent);
        if (!failing.isEmpty()) _script->replies[failing] = {263, QStringLiteral("壞了")};
        const QString target = path == u"sound" ? _sound : path.isEmpty() ? path : _dir.filePath(path);
        const auto result = _player->play(target);
        QCOMPARE(result.value_or(QString()), message);
        QStringList words;
        for (const QString& c : _script->sent) words << c.section(u' ', 0, 0);
        QCOMPARE(words, sent);
        QCOMPARE(_player->aliases().size(), std::size_t(message.isEmpty() ? 1 : 0));
        QCOMPARE(_player->pending_close_timers(), std::size_t(message.isEmpty() ? 1 : 0));
    }

    void without_media_layer_every_command_fails() {
        AudioPlayer bare(&_root, nullptr);
        QCOMPARE(bare._send("status x length"), (std::pair<int, QString>{1, NO_MEDIA_LAYER}));
        QCOMPARE(bare.play(_sound).value_or(QString()), QStringLiteral("無法開啟音效：此平台不支援 Windows 音效播放"));
        QVERIFY(bare.aliases().empty());
        bare.stop_all();
    }

    void stop_all_with_nothing_open_sends_nothing() {
        _player->stop_all();
        QVERIFY(_script->sent.isEmpty());
    }

    // The shortest close delay is 3 s, so this waits for real timers once.
    void close_timers_close_once_and_late_ones_send_nothing() {
        _script->replies["status"] = {0, "0"};
        QCOMPARE(_player->play(_sound), std::nullopt);
        QCOMPARE(_player->play(_sound), std::nullopt);
        const std::set<QString> stopped = _player->aliases();
        _script->sent.clear();
        _player->stop_all();
        QVERIFY(_player->aliases().empty());
        QStringList expected;
        for (const QString& a : stopped) expected << "stop " + a << "close " + a;
        QCOMPARE(_script->sent, expected);

        QCOMPARE(_player->play(_sound), std::nullopt);
        const QString kept = *_player->aliases().begin();
        _script->sent.clear();
        QTRY_COMPARE_WITH_TIMEOUT(_player->pending_close_timers(), std::size_t(0), 10000);
        // Only the sound that was still open is closed; the stopped ones' timers do nothing.
        QCOMPARE(_script->sent, QStringList{"close " + kept});
        QVERIFY(_player->aliases().empty());
        _player->_close(kept);
        QCOMPARE(_script->sent.size(), 1);
    }
};

QTEST_GUILESS_MAIN(AudioPlayerTest)
#include "audio_player_test.moc"
