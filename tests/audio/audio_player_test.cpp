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
    explicit RecordingMedia(std::shared_ptr<Script> script) : script_(std::move(script)) {}
    std::pair<int, QString> send(const QString& command) override {
        script_->sent << command;
        auto it = script_->replies.find(command.section(u' ', 0, 0));
        return it == script_->replies.end() ? std::pair<int, QString>{0, QString()} : it->second;
    }

private:
    std::shared_ptr<Script> script_;
};

}  // namespace

class AudioPlayerTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    QString sound_;
    QObject root_;
    std::shared_ptr<Script> script_;
    std::unique_ptr<AudioPlayer> player_;

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        // Blanks and non-ASCII letters must survive the quoting of the open command.
        sound_ = dir_.filePath(QStringLiteral("開場 音效 #1.wav"));
        QFile f(sound_);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("RIFF");
    }

    void init() {
        script_ = std::make_shared<Script>();
        player_ = std::make_unique<AudioPlayer>(&root_, std::make_unique<RecordingMedia>(script_));
    }

    void one_play_sends_the_commands_in_order() {
        QCOMPARE(player_->play(sound_, 37), std::nullopt);
        QCOMPARE(player_->aliases().size(), std::size_t(1));
        const QString alias = *player_->aliases().begin();
        QVERIFY2(QRegularExpression("^cue_[0-9a-f]{10}$").match(alias).hasMatch(), qPrintable(alias));
        const QStringList expected{
            QStringLiteral("open \"%1\" alias %2").arg(sound_, alias),
            QStringLiteral("setaudio %1 volume to 370").arg(alias),
            QStringLiteral("play %1 from 0").arg(alias),
            QStringLiteral("status %1 length").arg(alias),
        };
        QCOMPARE(script_->sent, expected);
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
        QCOMPARE(player_->play(sound_, volume), std::nullopt);
        QCOMPARE(script_->sent.at(1).section(u' ', 2), QStringLiteral("volume to %1").arg(sent));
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
        QCOMPARE(player_->play(sound_), std::nullopt);
        QCOMPARE(player_->play(sound_), std::nullopt);
        QCOMPARE(player_->aliases().size(), std::size_t(2));
        QCOMPARE(script_->sent.filter(QRegularExpression("^open ")).size(), 2);
        QCOMPARE(script_->sent.filter(QRegularExpression("^play ")).size(), 2);
    }

    void failures_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("failing");  // first word of the command that fails
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("sent");  // first words of what was sent
        QTest::newRow("empty path") << "" << "" << "找不到音效檔案" << QStringList{};
        QTest::newRow("missing file") << "missing.wav" << "" << "找不到音效檔案" << QStringList{};
        QTest::newRow("open refused") << "sound" << "open" << "無法開啟音效：壞了" << QStringList{"open"};
        QTest::newRow("start refused") << "sound" << "play" << "無法播放音效：壞了"
                                       << QStringList{"open", "setaudio", "play", "close"};
        QTest::newRow("volume refused still plays") << "sound" << "setaudio" << ""
                                                    << QStringList{"open", "setaudio", "play", "status"};
    }
    void failures() {
        QFETCH(QString, path);
        QFETCH(QString, failing);
        QFETCH(QString, message);
        QFETCH(QStringList, sent);
        if (!failing.isEmpty()) script_->replies[failing] = {263, QStringLiteral("壞了")};
        const QString target = path == u"sound" ? sound_ : path.isEmpty() ? path : dir_.filePath(path);
        const auto result = player_->play(target);
        QCOMPARE(result.value_or(QString()), message);
        QStringList words;
        for (const QString& c : script_->sent) words << c.section(u' ', 0, 0);
        QCOMPARE(words, sent);
        QCOMPARE(player_->aliases().size(), std::size_t(message.isEmpty() ? 1 : 0));
        QCOMPARE(player_->pending_close_timers(), std::size_t(message.isEmpty() ? 1 : 0));
    }

    void without_media_layer_every_command_fails() {
        AudioPlayer bare(&root_, nullptr);
        QCOMPARE(bare._send("status x length"), (std::pair<int, QString>{1, NO_MEDIA_LAYER}));
        QCOMPARE(bare.play(sound_).value_or(QString()), QStringLiteral("無法開啟音效：此平台不支援 Windows 音效播放"));
        QVERIFY(bare.aliases().empty());
        bare.stop_all();
    }

    void stop_all_with_nothing_open_sends_nothing() {
        player_->stop_all();
        QVERIFY(script_->sent.isEmpty());
    }

    // The shortest close delay is 3 s, so this waits for real timers once.
    void close_timers_close_once_and_late_ones_send_nothing() {
        script_->replies["status"] = {0, "0"};
        QCOMPARE(player_->play(sound_), std::nullopt);
        QCOMPARE(player_->play(sound_), std::nullopt);
        const std::set<QString> stopped = player_->aliases();
        script_->sent.clear();
        player_->stop_all();
        QVERIFY(player_->aliases().empty());
        QStringList expected;
        for (const QString& a : stopped) expected << "stop " + a << "close " + a;
        QCOMPARE(script_->sent, expected);

        QCOMPARE(player_->play(sound_), std::nullopt);
        const QString kept = *player_->aliases().begin();
        script_->sent.clear();
        QTRY_COMPARE_WITH_TIMEOUT(player_->pending_close_timers(), std::size_t(0), 10000);
        // Only the sound that was still open is closed; the stopped ones' timers do nothing.
        QCOMPARE(script_->sent, QStringList{"close " + kept});
        QVERIFY(player_->aliases().empty());
        player_->_close(kept);
        QCOMPARE(script_->sent.size(), 1);
    }
};

QTEST_GUILESS_MAIN(AudioPlayerTest)
#include "audio_player_test.moc"
