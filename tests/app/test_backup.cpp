// Backups: export as a save would write, hostile backups refused whole, import re-applying
// every service, and an export killed midway never costing the older backup.
#include "engine_fixture.h"

#include "common/palette.h"
#include "inputs/remote_control_server.h"

#include <QProcess>
#include <algorithm>
#include <QSignalSpy>
#include <QRandomGenerator>
#include <QTcpServer>

#include <sys/resource.h>
#include <sys/stat.h>

using namespace lumetta;
using namespace lumetta::test;

namespace {

// A file that cannot be opened gives an empty array and no failure of its own, so a lost backup
// shows up in the caller's comparison with the bytes it expects.
QByteArray read_all(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Truncate drops longer content left from before. The file is closed, and so flushed, when f goes
// out of scope, which puts the bytes on disk before the caller reads them back.
void write_all(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

// Folds both outcomes of the parser into one string, so that a single table column can hold
// refusals and successes: a refusal gives its message, a success the marker "(imported)". The view
// carries its length, so a zero byte would not cut the text short.
std::string import_error(const QByteArray& bytes) {
    const auto result = read_backup_text(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    return std::holds_alternative<std::string>(result) ? std::get<std::string>(result) : std::string("(imported)");
}

// For bytes the caller expects to be good. A refusal gives default contents instead of a failure,
// so the caller's later comparisons have to tell those apart from the show it wants. The result is
// not const, which lets the contents be moved out.
BackupContents imported(const QByteArray& bytes) {
    auto result = read_backup_text(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    return std::holds_alternative<BackupContents>(result) ? std::get<BackupContents>(std::move(result))
                                                          : BackupContents{};
}

}  // namespace

// Qt Test runs the private slots one by one and feeds a slot from the table that its namesake
// ending in _data fills. Tests that need a running program build their own Engine, so no show or
// file carries over; the refusal tests call the parser or the file reader directly.
class TestBackup : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The export is the configuration file a save at that moment writes, byte for byte,
    // readable by its owner only; importing it gives the same show back.
    void export_is_the_saved_file_and_imports_back() {
        Engine e;
        // Put straight into the show in memory, with no save, so that the export has something to
        // write that no change operation has announced.
        EngineAccess::show(*e.app).events.push_back(
            LumettaEvent{"e1", "事件", EventType::interval, "x", false, 30, "20:00"});
        const QString backup = e.folder + "/lumetta-backup.json";
        // The export has to come before the save below. The other way round, an export that merely
        // copied the configuration file from disk would pass as well.
        QCOMPARE(e.app->export_config_to(backup.toStdString()), std::optional<QString>());
        QCOMPARE(e.app->status_var().get(), "設定備份已匯出：" + backup);
        QVERIFY(EngineAccess::save(*e.app));
        QCOMPARE(read_all(backup), e.saved());
        struct stat st {};
        QCOMPARE(::stat(backup.toLocal8Bit().constData(), &st), 0);
        // The mask drops the file-type bits that st_mode also carries; 0600 leaves read and write
        // to the owner and nothing to group or others.
        QCOMPARE(st.st_mode & 0777, 0600u);

        // A copy, so that the import cannot change it along with the show it is compared with.
        const ShowData before = e.app->show();
        e.app->apply_import(imported(read_all(backup)));
        QCOMPARE(e.app->show().cues, before.cues);
        QCOMPARE(e.app->show().events, before.events);
        QCOMPARE(e.app->show().scenes, before.scenes);
        // Nothing here asks for a save after the import. A key lost, added or reordered on the way
        // through the parser would make the two files differ.
        QCOMPARE(e.saved(), read_all(backup));
        QCOMPARE(e.app->status_var().get(), QString("設定備份已匯入"));
    }

    // A refusal row has to be sound up to the fault it is named for, because the expected text is
    // compared whole and an earlier check would answer with other words. An empty expected text
    // asks just for the setting's name in the message.
    void hostile_backups_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("error");
        const QByteArray ok_cue = R"({"id": "c1", "name": "燈"})";
        QTest::newRow("cues missing") << QByteArray(R"({"settings": {}})") << "檔案中沒有有效的按鈕清單";
        QTest::newRow("cues an object") << QByteArray(R"({"cues": {"a": 1}})") << "檔案中沒有有效的按鈕清單";
        QTest::newRow("settings an array") << QByteArray(R"({"cues": [], "settings": []})") << "設定區塊格式錯誤";
        QTest::newRow("remote port 80") << QByteArray(R"({"cues": [], "settings": {"remote_port": 80}})")
                                        << "硬體或遠端服務連接埠設定無效";
        // The rate is given as text. "0" can be read as a number and is refused with the same
        // words as port 80, while the unreadable port further down gets another message.
        QTest::newRow("baud 0") << QByteArray(R"({"cues": [], "settings": {"serial_baud": "0"}})")
                                << "硬體或遠端服務連接埠設定無效";
        QTest::newRow("top-level array") << QByteArray("[1, 2]") << "最上層不是 JSON 物件";
        QTest::newRow("events null") << QByteArray(R"({"cues": [], "events": null})") << "「events」不是清單";
        QTest::newRow("scene not an object")
            << QByteArray(R"({"cues": [], "scenes": [1]})") << "「scenes」清單中有不是物件的項目";
        QTest::newRow("cue without a name")
            << QByteArray(R"({"cues": [{"id": "c1"}]})") << "「cues」中有無法讀取的項目";
        QTest::newRow("not JSON") << QByteArray("this is no backup") << "檔案不是有效的 JSON";
        // The three bytes are valid UTF-8, so the encoding check lets them pass and the refusal
        // has to come from the JSON parser, which finds them ahead of the brace.
        QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF{\"cues\": []}") << "檔案不是有效的 JSON";
        // C3 opens a two-byte character and needs a second byte from 80 to BF; 28 is a plain "(".
        // Apart from that the text is well-formed, so the encoding alone is at fault.
        QTest::newRow("invalid UTF-8") << QByteArray("{\"cues\": [{\"id\": \"c\", \"name\": \"\xC3\x28\"}]}")
                                       << "檔案不是 UTF-8 文字";
        // The brackets balance, so the depth alone is wrong: the outer object and 100,000 arrays
        // make 100,001 levels against a bound of 512.
        QTest::newRow("nesting 100,000 deep")
            << "{\"cues\": [], \"x\": " + QByteArray(100000, '[') + QByteArray(100000, ']') + "}"
            << "檔案的巢狀層數超過 512 層";
        // Whatever a save can write is read back, long texts too.
        QTest::newRow("50 MB name") << "{\"cues\": [{\"id\": \"c1\", \"name\": \"" + QByteArray(50 << 20, 'a') + "\"}]}"
                                    << "(imported)";
        QTest::newRow("unreadable port") << QByteArray(R"({"cues": [], "settings": {"remote_port": "八十"}})")
                                         << "";  // the setting reader's own words
        QTest::newRow("fine") << "{\"cues\": [" + ok_cue + "]}"
                              << "(imported)";
    }
    void hostile_backups() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, error);
        const QString got = QString::fromStdString(import_error(bytes));
        if (error.isEmpty())
            QVERIFY2(got.contains("remote_port"), qPrintable(got));
        else
            QCOMPARE(got, error);
    }

    // Files that are not there, too big or a folder are refused with words, unread.
    void backup_files_that_cannot_be_read() {
        QTemporaryDir dir;
        // A file that is read gives an empty string, so a non-empty one below means a refusal with
        // words.
        const auto error_of = [](const QString& path) {
            const auto r = read_backup_file(path.toStdString());
            return std::holds_alternative<std::string>(r) ? QString::fromStdString(std::get<std::string>(r))
                                                          : QString();
        };
        QVERIFY(!error_of(dir.path() + "/missing.json").isEmpty());
        // On POSIX systems a folder can be opened for reading and fails just at the read, so a
        // successful open does not prove that there is a file.
        QVERIFY(!error_of(dir.path()).isEmpty());
        QFile big(dir.path() + "/big.json");
        QVERIFY(big.open(QIODevice::WriteOnly));
        // Growing the file by resize reaches the size without writing the content. One byte over
        // the bound tests the limit at its edge.
        QVERIFY(big.resize(qint64(MAX_SHOW_FILE_BYTES) + 1));
        big.close();
        QCOMPARE(error_of(big.fileName()), QString("檔案大於 256 MB，不像是設定備份"));

        // A file that is there but cannot be opened (no descriptors left) says why.
        write_all(dir.path() + "/fine.json", R"({"cues": []})");
        struct rlimit old_limit {};
        QCOMPARE(getrlimit(RLIMIT_NOFILE, &old_limit), 0);
        struct rlimit none = old_limit;
        // The limit is one more than the highest descriptor number allowed. With 0, 1 and 2 taken
        // by the standard streams, the next open would need 3 and fails. The hard limit stays as
        // it was, so the process may raise the soft one again.
        none.rlim_cur = 3;
        QCOMPARE(setrlimit(RLIMIT_NOFILE, &none), 0);
        const QString refused = error_of(dir.path() + "/fine.json");
        // Restored before the result is checked: a failing check returns from the test at once,
        // and the tests after it would run without descriptors.
        setrlimit(RLIMIT_NOFILE, &old_limit);
        // The prefix is 7 characters long, so a size over 8 asks for at least two characters of
        // reason after it.
        QVERIFY2(refused.startsWith("無法開啟檔案：") && refused.size() > 8, qPrintable(refused));
    }

    // The program imports what it exports: a show with a 1.5 MB caption, saved and
    // exported, comes back whole; the configuration file has the same bound as backups.
    void a_show_with_long_texts_round_trips() {
        Engine e;
        Cue cue;
        cue.id = "long";
        cue.name = "長字幕";
        // 3 << 19 is 1,572,864 bytes, or 1.5 MB.
        cue.text = std::string(3 << 19, 'x');
        e.app->add_new_cue(cue);
        const QString backup = e.folder + "/long-backup.json";
        QCOMPARE(e.app->export_config_to(backup.toStdString()), std::optional<QString>());
        const auto result = read_backup_file(backup.toStdString());
        // Has to come before std::get below, which throws when the result holds an error; the
        // failing check leaves the test first and prints that error.
        QVERIFY2(std::holds_alternative<BackupContents>(result),
                 std::holds_alternative<std::string>(result) ? std::get<std::string>(result).c_str() : "");
        const auto& cues = std::get<BackupContents>(result).data.cues;
        QVERIFY(std::any_of(cues.begin(), cues.end(), [&](const Cue& c) { return c.text == cue.text; }));

        // A file of its own beside the engine's configuration, handed straight to the loader, so
        // the engine's show plays no part in this half.
        const QString config = e.folder + "/too-big.json";
        QFile big(config);
        QVERIFY(big.open(QIODevice::WriteOnly));
        QVERIFY(big.resize(qint64(MAX_SHOW_FILE_BYTES) + 1));
        big.close();
        ShowData data;
        const LoadReport report = load_config_file(config.toStdString(), data);
        QCOMPARE(int(report.outcome), int(LoadOutcome::unreadable));
        QCOMPARE(report.reason, std::string("設定檔大於 256 MB"));
    }

    void a_backup_without_scenes_goes_to_the_first_run_scene() {
        Engine e;
        // The backup has no scene list and its cue points at a scene that does not exist. The
        // import has to supply a scene and also move the cue into it, or the cue would belong to
        // no scene.
        e.app->apply_import(imported(R"({"cues": [{"id": "c1", "name": "燈", "scene_id": "gone"}]})"));
        QCOMPARE(e.app->show().scenes, std::vector<LumettaScene>{first_run_scene()});
        QCOMPARE(e.app->show().active_scene_id, std::string("default"));
        QCOMPARE(e.app->show().cues.front().scene_id, std::string("default"));
    }

    // The services follow the imported settings: a taken port ends in red with the
    // server's words and the switch off; paused detection leaves only the system keys.
    void import_re_applies_every_service() {
        QTcpServer other;
        // Port 0 lets the system pick a free port. The listener lives until the test ends, which
        // keeps that port taken while the import tries to start the remote service on it.
        QVERIFY(other.listen(QHostAddress::LocalHost, 0));
        Engine e;
        QSignalSpy replaced(e.app.get(), &LumettaApp::settings_replaced);
        const QByteArray backup =
            R"({"cues": [{"id": "c1", "name": "燈", "hotkey": "F5"}], "events": [)"
            R"({"id": "e1", "name": "間隔", "event_type": "固定間隔", "cue_id": "c1", "delay_seconds": 5}],)"
            R"( "settings": {"remote_enabled": true, "remote_port": )" +
            QByteArray::number(other.serverPort()) +
            R"(, "remote_token": "KeepThisToken_12", "detection_enabled": false,)"
            R"( "stage_mode": "black", "topmost": false, "unknown_key": [1]}})";
        // Drops the calls made at start-up, so that the first two entries checked below come from
        // the import.
        e.stage->calls.clear();
        e.app->apply_import(imported(backup));
        QVERIFY2(e.app->status_var().get().startsWith("無法啟動遠端控制服務："), qPrintable(e.app->status_var().get()));
        QCOMPARE(e.app->status_color(), QString(palette::RED));
        // The backup asked for true. The failed start turns the switch off in the saved file too,
        // while the token and the key the program does not know are kept.
        QVERIFY(e.saved().contains("\"remote_enabled\": false"));
        QVERIFY(e.saved().contains("\"remote_token\": \"KeepThisToken_12\""));
        QVERIFY(e.saved().contains("\"unknown_key\""));
        QVERIFY(!e.app->detection_enabled());
        QCOMPARE(e.keys->vk_of.size(), std::size_t(2));  // the two system hotkeys
        QCOMPARE(e.stage->calls.mid(0, 2), (QStringList{"mode black", "topmost 0"}));
        QCOMPARE(replaced.size(), 1);
        // The event gets its next run although detection came in switched off: pausing detection
        // does not stop the scheduler from planning events. at() throws if the event has no
        // runtime entry.
        QVERIFY(EngineAccess::scheduler(*e.app).event_runtime().at("e1").next_run.has_value());
    }

    // A failed export says why and leaves the older backup as it was.
    void failed_export_keeps_the_old_backup() {
        Engine e;
        const QString backup = e.folder + "/backup.json";
        write_all(backup, "old backup");
        // This relies on the exporter's own name for its temporary file. A change of that name
        // lets the export succeed, and the check for an error below then fails.
        QVERIFY(QDir().mkpath(e.folder + "/.backup.json.tmp"));  // the temporary file cannot be made
        // A known text to compare with later: the failed export hands its error to the caller and
        // leaves the status line alone.
        EngineAccess::set_status(*e.app, "準備就緒", palette::GREEN);
        const auto error = e.app->export_config_to(backup.toStdString());
        QVERIFY(error && !error->isEmpty());
        QCOMPARE(read_all(backup), QByteArray("old backup"));
        QCOMPARE(e.app->status_var().get(), QString("準備就緒"));
        QVERIFY(e.app->export_config_to((e.folder + "/no such folder/b.json").toStdString()).has_value());
    }

    // A program killed at any moment of an export leaves a whole backup: the old or the new.
    void killed_exports_never_break_the_backup() {
        QTemporaryDir dir;
        const QString backup = dir.path() + "/backup.json";
        {
            // The inner scope ends this engine before the first victim starts, so the older backup
            // is complete and has no other writer.
            Engine e;
            QVERIFY(!e.app->export_config_to(backup.toStdString()));
        }
        const QByteArray old = read_all(backup);
        for (int round = 0; round < 20; ++round) {
            QProcess victim;
            victim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            victim.start(QCoreApplication::applicationDirPath() + "/export_victim", {backup});
            QVERIFY(victim.waitForStarted(5000));
            QVERIFY(victim.waitForReadyRead(20000));  // one export done, more under way
            // Waits 0 to 39 ms, so that the rounds stop the victim at different points of its
            // later exports.
            QTest::qWait(QRandomGenerator::global()->bounded(40));
            // On Unix this sends SIGKILL, which the victim cannot catch, so no cleanup of its own
            // can finish or undo a half-made export.
            victim.kill();
            // The victim has to be gone before the backup is read, or the file could still change
            // between the read and the checks.
            QVERIFY(victim.waitForFinished(5000));
            const QByteArray now = read_all(backup);
            const auto result =
                read_backup_text(std::string_view(now.constData(), static_cast<std::size_t>(now.size())));
            QVERIFY2(std::holds_alternative<BackupContents>(result), qPrintable(QString("round %1").arg(round)));
            const std::size_t cues = std::get<BackupContents>(result).data.cues.size();
            // A readable file is not enough: it has to be the older backup to the byte, or one
            // with the 3000 cues expected from the victim.
            QVERIFY(now == old || cues == 3000);
        }
    }
};

// A core application is enough here; it supplies the event loop for the waits and the folder in
// which the victim program is looked up.
QTEST_GUILESS_MAIN(TestBackup)
#include "test_backup.moc"
