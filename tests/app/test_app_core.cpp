/*
 * Tests the engine and its main window together on a real config.json: window geometry, first
 * start, saving and loading, failing saves, unusable files and the close box. init() gives each
 * test a fresh data folder through APPDATA, which has to happen before a Board is built, since
 * start-up reads the configuration. Most tests then change the show, often through EngineAccess,
 * and compare the file's bytes, the status text and the status dot with what they expect. Where
 * the writer thread saves, settle_saves or close() must come before the file is read.
 */
#include "app_fixture.h"
#include "ui/main_geometry.h"
#include "common/palette.h"
#include "show/data_paths.h"
#include "ui/status_dot.h"

#include <QApplication>
#include <QtTest>

#include <sys/stat.h>

using namespace lumetta;
using lumetta::test::EngineAccess;

namespace {
// A missing file reads as empty, so comparing with real content also proves that the file exists.
QByteArray read_all(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
void write_all(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    // A failed QVERIFY returns from this helper only: the test is marked as failed but its caller
    // goes on.
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}
}  // namespace

class TestAppCore : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> appdata;
    QString data_dir() const { return appdata->path() + "/Lumetta"; }
    QString config() const { return data_dir() + "/config.json"; }

private Q_SLOTS:
    void init() {
        // Runs before every test function and every data row. Replacing the pointer deletes the
        // previous folder, so no test sees another's files.
        appdata = std::make_unique<QTemporaryDir>();
        qputenv("APPDATA", appdata->path().toUtf8());
    }

    void geometry_data() {
        QTest::addColumn<int>("W");
        QTest::addColumn<int>("H");
        QTest::addColumn<QList<int>>("expected");  // width, height, left, top, min w, min h
        // The window is centred: 93 = (1366 - 1180) / 2 and 50 = (768 - 668) / 2.
        QTest::newRow("1366x768") << 1366 << 768 << QList<int>{1180, 668, 93, 50, 820, 580};
        // The height shrinks to 500, and the minimum height drops from 580 with it so that it does
        // not exceed the window.
        QTest::newRow("1024x600") << 1024 << 600 << QList<int>{964, 500, 30, 50, 820, 500};
        // Smaller than the smallest window of 500 by 420: centring would give (480 - 500) / 2 =
        // -10, so the corner is expected at 10, 10 instead.
        QTest::newRow("480x400") << 480 << 400 << QList<int>{500, 420, 10, 10, 500, 420};
        QTest::newRow("1920x1080") << 1920 << 1080 << QList<int>{1180, 760, 370, 160, 820, 580};
    }
    void geometry() {
        QFETCH(int, W);
        QFETCH(int, H);
        QFETCH(QList<int>, expected);
        const MainGeometry g = main_window_geometry(W, H);
        // The extra parentheses keep the commas in the braces from splitting the macro's
        // arguments.
        QCOMPARE((QList<int>{g.width, g.height, g.left, g.top, g.min_width, g.min_height}), expected);
    }

    void first_start_writes_nothing_until_close() {
        Board board;
        LumettaApp& app = *board.app;
        MainWindow& window = *board.window;
        QCOMPARE(window.windowTitle(), QString("Lumetta"));
        QCOMPARE(app.show().cues.size(), std::size_t(3));
        QCOMPARE(app.show().active_scene_id, std::string("default"));
        // The binding summary replaced "準備就緒"; offscreen there are no global hotkeys.
        QCOMPARE(app.status_var().get(), QString("此平台不支援全域快捷鍵"));
        QVERIFY(QApplication::font().families().contains("Noto Sans CJK TC"));
        QCOMPARE(QApplication::font().pointSize(), 10);
        // Until now the first show lives in memory only; close() is what creates the file.
        QVERIFY(!QFile::exists(config()));
        app.close();
        QVERIFY(app.closed());
        QVERIFY(QFile::exists(config()));
        struct stat st {};
        QCOMPARE(::stat(config().toUtf8().constData(), &st), 0);
        // The mask drops the file type bits; what remains must be reading and writing for the
        // owner alone.
        QCOMPARE(int(st.st_mode & 0777), 0600);  // holds the remote token
        const QByteArray first = read_all(config());
        QVERIFY(first.startsWith("{\n  \"version\": 6,"));
        // A temporary file still here would mean that the write never reached its last step.
        QVERIFY(!QFile::exists(data_dir() + "/config.json.tmp"));
        QVERIFY(EngineAccess::save(app));
        QCOMPARE(read_all(config()), first);  // saving again changes nothing
    }

    void saved_show_loads_back() {
        std::string token;
        {
            Board board;
            LumettaApp& app = *board.app;
            // Changed behind the engine's back, so nothing is saved until the explicit save below.
            EngineAccess::show(app).cues[1].name = "改過的";
            token = app.show().settings["remote_token"].get<std::string>();
            QCOMPARE(token.size(), std::size_t(16));
            QVERIFY(EngineAccess::save(app));
        }
        // The first board is gone by now, so the name and the token can only have come from the
        // file. A new token would differ from the one kept in the outer variable.
        Board again_board;
        LumettaApp& again = *again_board.app;
        QCOMPARE(again.show().cues[1].name, std::string("改過的"));
        QCOMPARE(again.show().settings["remote_token"].get<std::string>(), token);
    }

    // While the file is behind the show: a red dot, a notice that outlasts later messages,
    // a retry with every change, a question before quitting; a good save ends it. Written in
    // the event loop, or on the writer thread as a large show is.
    void save_failure_keeps_working_in_memory_data() {
        QTest::addColumn<bool>("on_writer");
        QTest::newRow("in the event loop") << false;
        QTest::newRow("on the writer thread") << true;
    }
    void save_failure_keeps_working_in_memory() {
        QFETCH(bool, on_writer);
        // In the event loop: a file where the data folder should be, so the folder cannot be
        // made (even as root). On the writer: a folder where the file should be.
        if (!on_writer) write_all(data_dir(), "not a folder");
        // In the event loop row the obstacle is already there when the engine starts; in the
        // writer row it is put up afterwards.
        Board board;
        LumettaApp& app = *board.app;
        MainWindow& window = *board.window;
        if (on_writer) {
            // Every show has at least 0 bytes, so each save goes to the writer thread.
            EngineAccess::set_writer_bytes(app, 0);
            QFile::remove(config());
            // Makes config.json itself a folder, with another inside so that it is not empty, and
            // no file can take its place.
            QVERIFY(QDir().mkpath(config() + "/in the way"));
        }
        EngineAccess::set_status(app, "x", palette::GREEN);
        EngineAccess::show(app).cues[0].name = "still here";
        // In the event loop the failure is known at once and save returns false. On the writer
        // thread true only means that the work was handed over.
        QCOMPARE(EngineAccess::save(app), on_writer);  // the writer's outcome comes later
        EngineAccess::settle_saves(app);
        QVERIFY2(app.status_var().get().startsWith("設定儲存失敗："), qPrintable(app.status_var().get()));
        // The message must go on after the prefix, that is, give a reason.
        QVERIFY(app.status_var().get().size() > QString("設定儲存失敗：").size());
        QVERIFY(app.unsaved_reason());
        QCOMPARE(window.status_dot->color(), QColor(palette::RED));
        // A failed save must not roll the show back to what the file holds.
        QCOMPARE(app.show().cues[0].name, std::string("still here"));
        if (!on_writer) QCOMPARE(read_all(data_dir()), QByteArray("not a folder"));
        QVERIFY(!QFile::exists(data_dir() + "/config.json.tmp"));

        // A later change tries again, and its own message keeps the notice beside it.
        app.toggle_detection();
        QVERIFY2(app.status_var().get().contains("尚未儲存：" + *app.unsaved_reason()),
                 qPrintable(app.status_var().get()));
        QCOMPARE(window.status_dot->color(), QColor(palette::RED));

        // Quitting asks; a no keeps the program and the show.
        QStringList asked;
        // Replaces the real question box, which would block the test, and answers no.
        window.ask_yes_no = [&](QWidget*, const QString& title, const QString& text) {
            asked << title + "|" + text;
            return false;
        };
        app.quit();
        QVERIFY(!app.closed());
        QCOMPARE(asked.size(), 1);
        QVERIFY2(asked[0].startsWith("設定尚未儲存|") && asked[0].contains(*app.unsaved_reason()),
                 qPrintable(asked[0]));

        // Room again: the next change saves, the notice and the red go.
        if (on_writer)
            QVERIFY(QDir(config()).removeRecursively());
        else
            QVERIFY(QFile::remove(data_dir()));
        app.toggle_detection();
        EngineAccess::settle_saves(app);
        QVERIFY(!app.unsaved_reason());
        QVERIFY2(!app.status_var().get().contains("尚未儲存"), qPrintable(app.status_var().get()));
        // Any colour but red will do, since the toggle's own message picks it.
        QVERIFY(window.status_dot->color() != QColor(palette::RED));
        QVERIFY(read_all(config()).contains("still here"));
        app.quit();
        // Still the one question from before: with everything saved, quitting asks nothing.
        QCOMPARE(asked.size(), 1);
        QVERIFY(app.closed());
    }

    // On the writer thread, quick changes leave the latest show in the file, and closing
    // waits for it.
    void writer_keeps_the_latest_show() {
        Board board;
        LumettaApp& app = *board.app;
        EngineAccess::set_writer_bytes(app, 0);
        app.add_scene(LumettaScene{"s2", "第二", "#123456", ""});
        // The last round has i = 29, which is odd, so "default" is the scene the file must end up
        // with.
        for (int i = 0; i < 30; ++i) app.set_active_scene(i % 2 ? "default" : "s2");
        EngineAccess::settle_saves(app);
        QVERIFY(!app.unsaved_reason());
        QVERIFY(read_all(config()).contains("\"active_scene_id\": \"default\""));
        app.set_active_scene("s2");
        // No settle_saves here: close() alone has to wait for the writer, or the file would still
        // name the earlier scene.
        app.close();
        const QByteArray last = read_all(config());
        QVERIFY(last.contains("\"active_scene_id\": \"s2\""));
        QVERIFY(last.contains("第二"));
        QVERIFY(!QFile::exists(data_dir() + "/config.json.tmp"));
    }

    void unreadable_file_is_kept_aside() {
        QDir().mkpath(data_dir());
        // Valid JSON whose only cue has nothing but an id. The note stands for data that must not
        // be lost when the file is refused.
        const QByteArray broken = "{\"cues\": [{\"id\": \"a\"}], \"note\": \"important\"}";
        write_all(config(), broken);
        Board board;
        LumettaApp& app = *board.app;
        QCOMPARE(app.show().cues.size(), std::size_t(3));  // first-run state
        QVERIFY(!app.preserved_config().empty());
        const QString kept = QString::fromStdString(app.preserved_config().string());
        QVERIFY(QFileInfo(kept).fileName().startsWith("config.unreadable-"));
        QCOMPARE(read_all(kept), broken);
        QVERIFY(app.status_var().get().contains(kept));
        app.close();
        // Closing writes a new config.json, which must leave the kept copy as it was.
        QCOMPARE(read_all(kept), broken);
        QVERIFY(read_all(config()) != broken);
    }

    void wrong_shape_stops_start_up_untouched() {
        QDir().mkpath(data_dir());
        write_all(config(), "[1, 2]");
        // A list at the top level, where the program writes an object, makes the constructor throw
        // instead of starting with a first-run show.
        QVERIFY_THROWS_EXCEPTION(ConfigShapeError, LumettaApp());
        QCOMPARE(read_all(config()), QByteArray("[1, 2]"));
        // Unlike the refused file above, this one stays in place, with no copy and no temporary
        // file beside it.
        QCOMPARE(QDir(data_dir()).entryList(QDir::Files), QStringList{"config.json"});
    }

    void close_box_hides_or_closes() {
        Board board;
        LumettaApp& app = *board.app;
        MainWindow& window = *board.window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // A new show runs in the background, so the close box only hides the window and the engine
        // stays open.
        window.close();  // the close box
        QVERIFY(!window.isVisible());
        QVERIFY(!app.closed());
        QCOMPARE(app.status_var().get(), QString("Lumetta 正在背景執行"));
        QCOMPARE(window.status_dot->color(), QColor(palette::GREEN));
        app.toggle_window_visibility();
        QVERIFY(window.isVisible());
        app.toggle_window_visibility();
        QVERIFY(!window.isVisible());

        // Set directly in the show, so the file learns of it only through the save that closing
        // makes.
        EngineAccess::show(app).settings["run_in_background"] = false;
        window.close();
        QVERIFY(app.closed());
        QVERIFY(read_all(config()).contains("\"run_in_background\": false"));
    }
};

// Supplies main() with a QApplication. The class with Q_OBJECT is defined in a .cpp, so its
// generated moc code has to be included after it.
QTEST_MAIN(TestAppCore)
#include "test_app_core.moc"
