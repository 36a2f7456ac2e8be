// A phone-sized headless browser opens the control page of the running program and stays
// on it: it sees the scenes, cues and sequences (a cue named like markup stays text), fires
// with real clicks, and follows what happens on the computer over the event channel (scene
// switches, firings, clearing, the detection switch) without loading again; it finds the
// program again after a restart and says so when the token it holds was changed. Needs a
// real X server and Chromium.
#include "devtools_browser.h"
#include "program_runner.h"
#include "x_server.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTcpServer>

#include <algorithm>

#include "x_windows.h"

namespace {

constexpr int WAIT_MS = 30000;
// Past a few tries of the page's reconnecting (1, 2, 4 ... 30 s apart) on a busy machine.
constexpr int RECONNECT_WAIT_MS = 90000;
const QByteArray TOKEN = "Zq3-x_Phone1234A";
const QByteArray OTHER_TOKEN = "Other-Token_9876";
const char* const HOSTILE_NAME = "<img src=x onerror=window.lumettaHacked=1>";
// The second scene's cues as the page lists them (joined).
const QString SECOND_CUES = QStringLiteral("只在二幕,") + QString::fromUtf8(HOSTILE_NAME);

int free_port() {
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

QByteArray config(int port, const QByteArray& token = TOKEN) {
    const QJsonObject settings{{"remote_enabled", true},    {"remote_port", port},
                               {"remote_allow_lan", false}, {"remote_token", QString::fromUtf8(token)},
                               {"active_scene_id", "s1"},   {"stage_mode", "green"}};
    auto cue = [](const char* id, const char* name, const char* scene, const char* text, int cooldown_ms = 0,
                  const char* color = "#ff0000") {
        return QJsonObject{{"id", id},
                           {"name", QString::fromUtf8(name)},
                           {"color", color},
                           {"text", QString::fromUtf8(text)},
                           {"duration_ms", 20000},
                           {"cooldown_ms", cooldown_ms},
                           {"text_size", 90},
                           {"text_position", QString::fromUtf8("中間")},
                           {"scene_id", scene}};
    };
    const QJsonArray cues{cue("c1", "<b>&", "s1", "紅字 RED CAPTION"), cue("c2", "第二個", "s1", ""),
                          cue("c3", "只在二幕", "s2", "二幕 RED CAPTION", 60000),
                          // Drawn by the page's script when the scene comes over the channel.
                          cue("c4", HOSTILE_NAME, "s2", "", 0, "red;background:url(http://127.0.0.1:9/x)")};
    const QJsonArray scenes{QJsonObject{{"id", "s1"}, {"name", QString::fromUtf8("第一幕")}, {"color", "#4a7dff"}},
                            QJsonObject{{"id", "s2"}, {"name", QString::fromUtf8("第二幕")}, {"color", "#ff7a45"}}};
    const QJsonArray sequences{QJsonObject{{"id", "q1"},
                                           {"name", QString::fromUtf8("開場序列")},
                                           {"hotkey", ""},
                                           {"steps", QJsonArray{QJsonObject{{"cue_id", "c1"}, {"delay_ms", 0}}}}}};
    return QJsonDocument(QJsonObject{{"version", 1},
                                     {"cues", cues},
                                     {"scenes", scenes},
                                     {"sequences", sequences},
                                     {"settings", settings}})
        .toJson();
}

// The DevTools driver: one JSON command per line, one JSON answer per line, each bounded.
// The phone page's own questions of the shared driver.
struct Browser : DevToolsBrowser {
    QJsonObject state() { return send({{"op", "state"}}); }
    QJsonObject click(const QString& text) { return send({{"op", "click"}, {"text", text}}); }
};

QStringList texts(const QJsonObject& state, const char* key) {
    QStringList out;
    for (const QJsonValue& v : state.value(key).toArray()) out << v.toString();
    return out;
}

QByteArray shown(const QJsonObject& answer) { return QJsonDocument(answer).toJson(QJsonDocument::Compact); }

// A page answer that is not an error, with what the page showed when it was.
#define QVERIFY_PAGE(answer)                                                        \
    do {                                                                            \
        const QJsonObject page_answer_ = (answer);                                  \
        QVERIFY2(!page_answer_.contains("error"), shown(page_answer_).constData()); \
    } while (false)

// The program, its folders and a browser on its control page.
struct Board {
    Display* display = nullptr;
    ProgramRunner runner;
    int port = 0;
    QString url;
    Browser browser;

    void start_program(QProcess& program) const { runner.start(program, "xcb"); }
    // Commands are taken once the program answers one; its page may be served a little
    // earlier.
    bool takes_commands() const {
        for (QDeadlineTimer up(WAIT_MS);; QTest::qWait(50)) {
            if (command({"--status"}).code == 0) return true;
            if (up.hasExpired()) return false;
        }
    }

    void start_browser() {
        const QString failure = browser.start();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    // The program may still be starting: the page is there once its server answers. Gives
    // the page once its event channel is up.
    QJsonObject open() {
        QJsonObject page;
        for (QDeadlineTimer up(WAIT_MS);;) {
            page = browser.send({{"op", "open"}, {"url", url}});
            if ((!page.contains("error") && !page.value("scene").isNull()) || up.hasExpired()) break;
            QTest::qWait(100);
        }
        if (page.contains("error")) return page;
        const QJsonObject live = browser.wait("s.conn === 'live'");
        return live.contains("error") ? live : page;
    }

    Finished command(const QStringList& arguments) const { return runner.command(arguments); }
};

QString js(const QString& text) {
    return QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
}

// Counts what the page sends from now on: channel messages and HTTP requests.
const QString COUNT_SENDING = QStringLiteral(R"((() => {
  window.lumettaSent = 0;
  const send = WebSocket.prototype.send;
  WebSocket.prototype.send = function (data) { window.lumettaSent++; return send.call(this, data); };
  const fetch = window.fetch;
  window.fetch = function (...args) { window.lumettaSent++; return fetch.apply(this, args); };
  return true;
})())");

// Counts the channels the page opens from now on.
const QString COUNT_SOCKETS = QStringLiteral(R"((() => {
  window.lumettaSockets = 0;
  window.WebSocket = new Proxy(window.WebSocket, {
    construct(target, args) { window.lumettaSockets++; return new target(...args); },
  });
  return true;
})())");

// Keeps the page from opening a channel until window.WebSocket is given back.
const QString BLOCK_SOCKETS = QStringLiteral(R"((() => {
  window.lumettaRealSocket = window.WebSocket;
  window.WebSocket = new Proxy(window.WebSocket, {
    construct() { throw new Error('blocked by the test'); },
  });
  return true;
})())");

// Notes, by this machine's clock, when the scene label first shows the name.
QString watch_scene_label(const QString& name) {
    return QStringLiteral(R"((() => {
  window.lumettaSeen = 0;
  const label = document.getElementById('scene');
  const observer = new MutationObserver(() => {
    if (label.textContent === %1 && !window.lumettaSeen) {
      window.lumettaSeen = Date.now();
      observer.disconnect();
    }
  });
  observer.observe(label, {childList: true, characterData: true, subtree: true});
  return true;
})())")
        .arg(js(name));
}

}  // namespace

class TestRemotePageBrowser : public QObject {
    Q_OBJECT

    // Each test's board, ready: the X display, the program and a browser.
    bool prepare(Board& board, const DisplayHandle& display) {
        if (!display) return false;
        board.display = display.get();
        board.port = free_port();
        if (board.port <= 0) return false;
        board.url =
            QStringLiteral("http://127.0.0.1:%1/?token=%2").arg(QString::number(board.port), QString::fromUtf8(TOKEN));
        board.runner.write_config(config(board.port));
        return true;
    }

private Q_SLOTS:
    void init() {
        if (!lumetta::testing::x_server_answers()) QSKIP("needs an X server");
    }

    void phone_fires_a_cue_and_switches_the_scene() {
        const DisplayHandle display = open_display();
        Board board;
        QVERIFY(prepare(board, display));
        Display* d = board.display;
        QProcess program;
        KillOnExit program_guard{program};
        board.start_program(program);
        QVERIFY(board.takes_commands());
        board.start_browser();

        const QJsonObject page = board.open();
        QVERIFY_PAGE(page);
        QCOMPARE(page.value("scene").toString(), QStringLiteral("第一幕"));
        QCOMPARE(texts(page, "scenes"), (QStringList{"第一幕", "第二幕"}));
        QCOMPARE(texts(page, "active_scenes"), (QStringList{"第一幕"}));
        QCOMPARE(texts(page, "cues"), (QStringList{"<b>&", "第二個"}));
        QCOMPARE(page.value("elements_inside_buttons").toInt(), 0);  // the name stayed text
        QVERIFY(caption_pixels(d) <= 0);
        // The sequences come with the channel's first word.
        QVERIFY_PAGE(board.browser.wait("s.sequences.join() === '開場序列'"));
        board.browser.eval("window.lumettaTestMarker = 'kept'");

        // A tap is pressed until the program's reply, then the cue lights while on stage.
        QVERIFY_PAGE(board.browser.click("<b>&"));
        QTRY_VERIFY_WITH_TIMEOUT(caption_pixels(d) > 200, WAIT_MS);
        QVERIFY_PAGE(board.browser.wait("s.busy.length === 0 && s.note === '已送出：<b>&'"));
        QVERIFY_PAGE(board.browser.wait("s.lit.join() === '<b>&'"));

        QVERIFY_PAGE(board.browser.click(QStringLiteral("停止全部")));
        QTRY_VERIFY_WITH_TIMEOUT(caption_pixels(d) <= 0, WAIT_MS);
        QVERIFY_PAGE(board.browser.wait("s.note === '已停止全部'"));
        QVERIFY_PAGE(board.browser.wait("s.lit.length === 0"));

        // The sequence fires its cue.
        QVERIFY_PAGE(board.browser.click(QStringLiteral("開場序列")));
        QTRY_VERIFY_WITH_TIMEOUT(caption_pixels(d) > 200, WAIT_MS);
        QVERIFY_PAGE(board.browser.wait("s.lit.join() === '<b>&'"));
        QCOMPARE(board.command({"--stop-all"}).code, 0);
        QVERIFY_PAGE(board.browser.wait("s.lit.length === 0"));

        // The switch shows without loading the page again.
        QVERIFY_PAGE(board.browser.click(QStringLiteral("第二幕")));
        const QJsonObject after = board.browser.wait(
            QStringLiteral("s.scene === '第二幕' && s.cues.join() === %1 && s.active_scenes.join() === '第二幕'")
                .arg(js(SECOND_CUES)));
        QVERIFY_PAGE(after);
        // Names the script put in stay text; a colour that is not one stays out of the style.
        QCOMPARE(after.value("elements_inside_buttons").toInt(), 0);
        QCOMPARE(after.value("colors").toArray(), (QJsonArray{"#ff0000", "#7C5CFC"}));
        QVERIFY(board.browser.eval("window.lumettaHacked === undefined").toBool());
        QCOMPARE(after.value("marker").toString(), QStringLiteral("kept"));
        QCOMPARE(after.value("url").toString(), board.url);
        QCOMPARE(after.value("navigations").toInt(), 0);
        // The sequence steps through a cue of the first scene only.
        QCOMPARE(texts(after, "sequences"), QStringList());

        QVERIFY(ProgramRunner::end(program));
        const QJsonObject saved = QJsonDocument::fromJson(ProgramRunner::read(board.runner.config())).object();
        QCOMPARE(saved.value("settings").toObject().value("active_scene_id").toString(), QStringLiteral("s2"));
    }

    // Scene switches, firings, clearing and the detection switch made on the computer.
    void page_follows_the_program() {
        const DisplayHandle display = open_display();
        Board board;
        QVERIFY(prepare(board, display));
        Display* d = board.display;
        QProcess program;
        KillOnExit program_guard{program};
        board.start_program(program);
        QVERIFY(board.takes_commands());
        board.start_browser();
        QVERIFY_PAGE(board.open());
        board.browser.eval("window.lumettaTestMarker = 'kept'");

        // From the command to the label showing it, by this machine's clock: a figure, not a bound.
        QList<qint64> latencies;
        for (int i = 0; i < 6; ++i) {
            const bool second = i % 2 == 0;
            const QString name = second ? QStringLiteral("第二幕") : QStringLiteral("第一幕");
            const QString cues = second ? SECOND_CUES : QStringLiteral("<b>&,第二個");
            QVERIFY(board.browser.eval(watch_scene_label(name)).toBool());
            const qint64 before = QDateTime::currentMSecsSinceEpoch();
            QCOMPARE(board.command({"--scene", second ? "s2" : "s1"}).code, 0);
            const qint64 answered = QDateTime::currentMSecsSinceEpoch() - before;
            QVERIFY_PAGE(board.browser.wait(QStringLiteral("s.scene === %1 && s.cues.join() === %2 && "
                                                           "s.active_scenes.join() === %1")
                                                .arg(js(name), js(cues))));
            latencies << static_cast<qint64>(board.browser.eval("window.lumettaSeen").toDouble()) - before;
            qInfo("scene switch %d: the command answered after %lld ms, the page showed it after %lld ms", i + 1,
                  answered, latencies.last());
        }
        std::sort(latencies.begin(), latencies.end());
        qInfo("scene switch by command to the page showing it: min %lld ms, median %lld ms, max %lld ms",
              latencies.first(), latencies.at(latencies.size() / 2), latencies.last());
        const QJsonObject stayed = board.browser.state();
        QCOMPARE(stayed.value("marker").toString(), QStringLiteral("kept"));
        QCOMPARE(stayed.value("url").toString(), board.url);
        QCOMPARE(stayed.value("navigations").toInt(), 0);

        // A cue fired on the computer lights while on stage; stopping everything puts it out.
        QCOMPARE(board.command({"--trigger", "c1"}).code, 0);
        QVERIFY_PAGE(board.browser.wait("s.lit.join() === '<b>&'"));
        QTRY_VERIFY_WITH_TIMEOUT(caption_pixels(d) > 200, WAIT_MS);
        QCOMPARE(board.command({"--stop-all"}).code, 0);
        QVERIFY_PAGE(board.browser.wait("s.lit.length === 0"));
        QTRY_VERIFY_WITH_TIMEOUT(caption_pixels(d) <= 0, WAIT_MS);

        // A cue with a cooldown counts it down; one without shows none.
        QCOMPARE(board.command({"--scene", "s2"}).code, 0);
        QVERIFY_PAGE(board.browser.wait(QStringLiteral("s.cues.join() === %1").arg(js(SECOND_CUES))));
        QCOMPARE(board.command({"--trigger", "c3"}).code, 0);
        const QJsonObject cooling = board.browser.wait("s.lit.join() === '只在二幕' && s.cooling.length === 1");
        QVERIFY_PAGE(cooling);
        const QString first = cooling.value("cooling").toArray().at(0).toArray().at(1).toString();
        const QJsonObject later =
            board.browser.wait(QStringLiteral("s.cooling.length === 1 && s.cooling[0][1] !== %1").arg(js(first)));
        QVERIFY_PAGE(later);
        const QString second = later.value("cooling").toArray().at(0).toArray().at(1).toString();
        const auto seconds = [](QString text) {
            return text.remove(QStringLiteral("冷卻")).remove(QStringLiteral("秒")).trimmed().toDouble();
        };
        QVERIFY2(seconds(first) > seconds(second) && seconds(first) <= 60 && seconds(second) > 0,
                 qPrintable(first + " then " + second));
        QCOMPARE(board.command({"--stop-all"}).code, 0);
        QVERIFY_PAGE(board.browser.wait("s.lit.length === 0"));
        QCOMPARE(board.command({"--scene", "s1"}).code, 0);
        QVERIFY_PAGE(board.browser.wait("s.cues.join() === '<b>&,第二個'"));
        QCOMPARE(board.command({"--trigger", "c1"}).code, 0);
        QVERIFY_PAGE(board.browser.wait("s.lit.join() === '<b>&'"));
        QCOMPARE(board.browser.state().value("cooling").toArray().size(), 0);
        QCOMPARE(board.command({"--stop-all"}).code, 0);
        QVERIFY_PAGE(board.browser.wait("s.lit.length === 0"));
        QTRY_VERIFY_WITH_TIMEOUT(caption_pixels(d) <= 0, WAIT_MS);

        // Paused: a banner, and taps send nothing and say so; stopping still goes.
        QCOMPARE(board.command({"--toggle-detection"}).code, 0);
        QVERIFY_PAGE(board.browser.wait("s.paused === '偵測已暫停'"));
        QVERIFY(board.browser.eval(COUNT_SENDING).toBool());
        QVERIFY_PAGE(board.browser.click("<b>&"));
        QVERIFY_PAGE(board.browser.wait("s.note === '偵測已暫停，未觸發'"));
        board.browser.eval("document.getElementById('note').textContent = ''");
        QVERIFY_PAGE(board.browser.click(QStringLiteral("開場序列")));
        QVERIFY_PAGE(board.browser.wait("s.note === '偵測已暫停，未觸發'"));
        QVERIFY_PAGE(board.browser.click(QStringLiteral("第二幕")));
        QVERIFY_PAGE(board.browser.wait("s.note === '偵測已暫停，未切換場景'"));
        QCOMPARE(board.browser.eval("window.lumettaSent").toInt(), 0);
        // A caption would be on the stage within a frame or two of a trigger; give it ample time.
        QTest::qWait(500);
        QVERIFY(caption_pixels(d) <= 0);
        QCOMPARE(board.browser.state().value("scene").toString(), QStringLiteral("第一幕"));
        QVERIFY_PAGE(board.browser.click(QStringLiteral("停止全部")));
        QVERIFY_PAGE(board.browser.wait("s.note === '已停止全部'"));
        QCOMPARE(board.browser.eval("window.lumettaSent").toInt(), 1);
        QCOMPARE(board.command({"--toggle-detection"}).code, 0);
        QVERIFY_PAGE(board.browser.wait("s.paused === null"));

        QVERIFY(ProgramRunner::end(program));
    }

    // Killed and started again on the same port: the page finds it by itself.
    void page_reconnects_after_a_restart() {
        const DisplayHandle display = open_display();
        Board board;
        QVERIFY(prepare(board, display));
        QProcess program;
        KillOnExit program_guard{program};
        board.start_program(program);
        QVERIFY(board.takes_commands());
        board.start_browser();
        QVERIFY_PAGE(board.open());
        board.browser.eval("window.lumettaTestMarker = 'kept'");

        program.kill();
        QVERIFY(program.waitForFinished(10000));
        const QJsonObject down = board.browser.wait("s.conn === 'lost'");
        QVERIFY_PAGE(down);
        QCOMPARE(down.value("connection").toString(), QStringLiteral("連線中斷，重新連線中…"));
        // Meanwhile a tap tries the HTTP route and says it did not get through.
        QVERIFY_PAGE(board.browser.click("<b>&"));
        QVERIFY_PAGE(board.browser.wait("s.note === '未連線，未送出' && s.busy.length === 0"));

        QProcess again;
        KillOnExit again_guard{again};
        board.start_program(again);
        QVERIFY(board.takes_commands());
        const QJsonObject back = board.browser.wait("s.conn === 'live' && s.connection === null", RECONNECT_WAIT_MS);
        QVERIFY_PAGE(back);
        QCOMPARE(texts(back, "scenes"), (QStringList{"第一幕", "第二幕"}));
        QCOMPARE(texts(back, "cues"), (QStringList{"<b>&", "第二個"}));
        QCOMPARE(back.value("marker").toString(), QStringLiteral("kept"));
        QCOMPARE(back.value("navigations").toInt(), 0);
        // Live again: it follows the computer.
        QCOMPARE(board.command({"--scene", "s2"}).code, 0);
        QVERIFY_PAGE(
            board.browser.wait(QStringLiteral("s.scene === '第二幕' && s.cues.join() === %1").arg(js(SECOND_CUES))));

        // Without the channel (here the test keeps the page from opening one) a tap goes over
        // HTTP and fires all the same.
        QVERIFY(board.browser.eval(BLOCK_SOCKETS).toBool());
        QVERIFY(ProgramRunner::end(again));
        QVERIFY_PAGE(board.browser.wait("s.conn === 'lost'"));
        QProcess third;
        KillOnExit third_guard{third};
        board.start_program(third);
        QVERIFY(board.takes_commands());
        QVERIFY_PAGE(board.browser.click(QStringLiteral("只在二幕")));
        QVERIFY_PAGE(board.browser.wait("s.note === '已送出：只在二幕' && s.conn === 'lost'"));
        QTRY_VERIFY_WITH_TIMEOUT(caption_pixels(board.display) > 200, WAIT_MS);
        QVERIFY(board.browser.eval("(window.WebSocket = window.lumettaRealSocket, true)").toBool());
        QVERIFY_PAGE(board.browser.wait("s.conn === 'live'", RECONNECT_WAIT_MS));

        QVERIFY(ProgramRunner::end(third));
    }

    // Started again with another token: the page says what to do, shows no answer of the
    // server and stops trying.
    void page_tells_a_refused_token() {
        const DisplayHandle display = open_display();
        Board board;
        QVERIFY(prepare(board, display));
        QProcess program;
        KillOnExit program_guard{program};
        board.start_program(program);
        QVERIFY(board.takes_commands());
        board.start_browser();
        QVERIFY_PAGE(board.open());

        QVERIFY(ProgramRunner::end(program));
        QVERIFY_PAGE(board.browser.wait("s.conn === 'lost'"));
        board.runner.write_config(config(board.port, OTHER_TOKEN));
        QProcess again;
        KillOnExit again_guard{again};
        board.start_program(again);
        QVERIFY(board.takes_commands());
        const QJsonObject refused = board.browser.wait("s.conn === 'refused'", RECONNECT_WAIT_MS);
        QVERIFY_PAGE(refused);
        QCOMPARE(refused.value("connection").toString(), QStringLiteral("權杖已失效，請重新開啟遠端控制中的網址"));
        const QString text = refused.value("body_text").toString();
        QVERIFY2(!text.contains(u'{') && !text.contains(QStringLiteral("invalid token")), qPrintable(text));
        QCOMPARE(refused.value("url").toString(), board.url);
        QCOMPARE(refused.value("navigations").toInt(), 0);

        // No more tries: longer than the first waits between them, and nothing opened.
        QVERIFY(board.browser.eval(COUNT_SOCKETS).toBool());
        QTest::qWait(3000);
        QCOMPARE(board.browser.eval("window.lumettaSockets").toInt(), 0);
        QCOMPARE(board.browser.state().value("conn").toString(), QStringLiteral("refused"));

        QVERIFY(ProgramRunner::end(again));
    }
};

// Without Chromium nothing here can run: the whole run counts as skipped.
int main(int argc, char* argv[]) {
    if (QStandardPaths::findExecutable("chromium").isEmpty()) return lumetta::testing::skip_run("needs Chromium");
    QTEST_QAPP_SETUP(QCoreApplication)
    TestRemotePageBrowser tc;
    QTEST_SET_MAIN_SOURCE_PATH
    const int failed = QTest::qExec(&tc, argc, argv);
    if (failed || lumetta::testing::x_server_answers()) return failed;
    return lumetta::testing::skip_run("no X server at DISPLAY: the display part did not run");
}
#include "test_remote_page_browser.moc"
