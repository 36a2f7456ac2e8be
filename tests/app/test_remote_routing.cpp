// The control server inside the program: real HTTP over loopback fires cues on the real
// stage (offscreen), switches scenes, and the remote settings start, stop and are stored.
#include "app/outside_commands.h"
#include "app_fixture.h"
#include "event_client.h"
#include "common/palette.h"
#include "common/qtext.h"
#include "inputs/remote_control_server.h"

#include <QFile>
#include <QGraphicsTextItem>
#include <QImage>
#include <QTemporaryDir>
#include <QTcpServer>
#include <QTcpSocket>

using namespace lumetta;
using lumetta::test::EngineAccess;
using lumetta::test::EventClient;

namespace {

int free_port() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// One GET; gives the status code and the body.
std::pair<int, QByteArray> get(int port, const QString& target) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(3000)) return {0, {}};
    socket.write("GET " + target.toUtf8() + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    QByteArray answer;
    while (socket.waitForReadyRead(3000)) answer += socket.readAll();
    answer += socket.readAll();
    const int code = answer.mid(9, 3).toInt();
    return {code, answer.mid(answer.indexOf("\r\n\r\n") + 4)};
}

// Every target in one write on one connection, all answered before the caller's event loop
// runs again: the engine finds them all waiting at once. Gives the count answered 202.
int pipelined(int port, const QString& token, const QStringList& targets) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(3000)) return 0;
    QByteArray raw;
    for (const QString& target : targets)
        raw += "POST " + target.toUtf8() + "&token=" + token.toUtf8() + " HTTP/1.1\r\nHost: x\r\n\r\n";
    socket.write(raw);
    QByteArray answers;
    while (answers.count("HTTP/1.1 ") < targets.size() && socket.waitForReadyRead(5000)) answers += socket.readAll();
    return int(answers.count("HTTP/1.1 202"));
}

QStringList captions(const AppFixture& f) {
    QStringList out;
    for (QGraphicsItem* item : f.stage()->items_with_tag(QStringLiteral("text_foreground")))
        out << static_cast<QGraphicsTextItem*>(item)->toPlainText();
    return out;
}

Cue with_caption(const std::string& id, const std::string& caption, const std::string& scene,
                 const std::string& code = "") {
    Cue c = AppFixture::cue(id, id, scene);
    c.text = caption;
    c.external_code = code;
    return c;
}

struct Remote {
    AppFixture f;
    int port = free_port();
    QString token;

    Remote() {
        EngineAccess::show(*f.app).scenes.push_back(LumettaScene{"s2", "第二場", "#123456", ""});
        EngineAccess::show(*f.app).cues = {with_caption("here", "這裡", "default", "BTN1"),
                                           with_caption("there", "那裡", "s2")};
        token = q(f.app->setting(setting::remote_token));
    }
    std::pair<int, QByteArray> call(const QString& path_and_query) {
        return get(port, path_and_query + (path_and_query.contains('?') ? "&" : "?") + "token=" + token);
    }
};

}  // namespace

class TestRemoteRouting : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void commands_reach_the_engine() {
        Remote r;
        QCOMPARE(r.f.app->apply_remote_settings(true, r.port, false), std::optional<QString>());
        const QString status = r.f.app->status_var().get();
        QCOMPARE(status, QString("遠端控制已啟用：http://127.0.0.1:%1/").arg(r.port));
        QVERIFY(!status.contains(r.token));
        QCOMPARE(r.f.app->status_color(), QString(palette::GREEN));

        // An id of another scene's cue fires it.
        QCOMPARE(r.call("/api/trigger?id=there").first, 202);
        QTRY_COMPARE_WITH_TIMEOUT(captions(r.f), QStringList{"那裡"}, 5000);
        // A code of the active scene, any case.
        r.f.stage()->clear();
        QCOMPARE(r.call("/api/trigger?code=btn1").first, 202);
        QTRY_COMPARE_WITH_TIMEOUT(captions(r.f), QStringList{"這裡"}, 5000);
        // A scene id is no cue: it is matched as a code and matches nothing.
        QCOMPARE(r.call("/api/trigger?id=s2").first, 202);
        QTRY_COMPARE_WITH_TIMEOUT(r.f.app->status_var().get(), QString("收到未綁定的擴充按鈕代碼：s2"), 5000);

        // Scenes: switched, and the status answer follows.
        QCOMPARE(r.call("/api/scene?id=s2").first, 202);
        QTRY_COMPARE_WITH_TIMEOUT(r.f.app->status_var().get(), QString("已切換到場景：第二場"), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(r.call("/api/status").second.contains(R"("scene_id": "s2")"), 5000);
        const QByteArray answer = r.call("/api/status").second;
        QVERIFY(answer.contains(R"("cues": [{"id": "there", "name": "there", "color": "#7C5CFC"}])"));

        // Paused: taken and dropped, also when detection comes back.
        r.f.app->set_detection_enabled(false);
        r.f.stage()->clear();
        QCOMPARE(r.call("/api/scene?id=default").first, 202);
        QCOMPARE(r.call("/api/trigger?id=here").first, 202);
        QTRY_VERIFY_WITH_TIMEOUT(r.call("/api/status").second.contains(R"("detection_enabled": false)"), 5000);
        // Both commands were queued (and their wake posted) before their answers came.
        QCoreApplication::processEvents();
        r.f.app->set_detection_enabled(true);
        QTest::qWait(150);  // two ticks
        QCOMPARE(r.f.app->show().active_scene_id, std::string("s2"));
        QCOMPARE(captions(r.f), QStringList{});

        QCOMPARE(r.f.app->apply_remote_settings(false, r.port, false), std::optional<QString>());
        QCOMPARE(r.f.app->status_var().get(), QString("遠端控制已停用"));
        QCOMPARE(r.f.app->status_color(), QString(palette::MUTED));
        QCOMPARE(get(r.port, "/api/status?token=" + r.token).first, 0);  // nobody listens
    }

    // What the engine does reaches an event client as it happens, in order, each firing
    // with where it came from.
    void events_follow_the_show() {
        Remote r;
        ShowData& show = EngineAccess::show(*r.f.app);
        show.sequences.push_back(LumettaSequence{"seq", "流程", "", {SequenceStep{"there", 0}}});
        for (Cue& cue : show.cues) cue.cooldown_ms = 0;
        QCOMPARE(r.f.app->apply_remote_settings(true, r.port, false), std::optional<QString>());
        r.token = q(r.f.app->setting(setting::remote_token));
        EventClient client(r.port);
        QVERIFY(client.open(r.token.toStdString()));
        const ordered_json hello = client.next();
        QCOMPARE(hello.value("type", ""), std::string("hello"));
        QCOMPARE(hello.value("scene_id", ""), std::string("default"));

        // The next event, as "type id source" (or "type" alone).
        auto next = [&client] {
            const ordered_json e = client.next();
            if (!e.is_object()) return QString("(ended)");
            QString text = q(e.value("type", ""));
            if (e.contains("id")) text += " " + q(e.value("id", ""));
            if (e.contains("source")) text += " " + q(e.value("source", ""));
            return text;
        };
        // Waits until the engine has fired as many times in all: routes and timers need the
        // event loop, which a read from the client would hold up.
        auto fired = [&](std::size_t count) {
            QTRY_COMPARE_WITH_TIMEOUT(r.f.app->trigger_history().size(), count, 5000);
        };

        const Cue here = *find_by_id(show.cues, "here");
        r.f.app->trigger(here);
        QCOMPARE(next(), QString("cue_fired here click"));

        // Each caption takes the place of the one before: that firing ends first.
        QCOMPARE(r.call("/api/trigger?id=there").first, 202);
        fired(2);
        QCOMPARE(next(), QString("cue_ended here"));
        QCOMPARE(next(), QString("cue_fired there remote"));

        QCOMPARE(run_local_command(*r.f.app, {instance::CommandWord::trigger, "BTN1"}).effect, true);
        QCOMPARE(next(), QString("cue_ended there"));
        QCOMPARE(next(), QString("cue_fired here command"));

        r.f.app->play_sequence(show.sequences.front());
        fired(5);  // the sequence's own line, then its step
        QCOMPARE(next(), QString("cue_ended here"));
        QCOMPARE(next(), QString("cue_fired there sequence"));

        LumettaEvent event;
        event.id = "ev";
        event.name = "整點";
        event.cue_id = "here";
        EngineAccess::fire_event(*r.f.app, event);
        QCOMPARE(next(), QString("cue_ended there"));
        QCOMPARE(next(), QString("cue_fired here event"));

        // The state after a scene switch comes with it: the new scene's cues and sequences.
        r.f.app->set_active_scene("s2");
        const ordered_json scene = client.next();
        QCOMPARE(scene.value("type", ""), std::string("scene_changed"));
        QCOMPARE(scene.value("scene_id", ""), std::string("s2"));
        QCOMPARE(scene.value("scene", ""), std::string("第二場"));
        QCOMPARE(scene["cues"].dump(),
                 ordered_json::parse(R"([{"id":"there","name":"there","color":"#7C5CFC"}])").dump());
        QCOMPARE(scene["sequences"].dump(), ordered_json::parse(R"([{"id":"seq","name":"流程"}])").dump());
        QCOMPARE(scene["on_stage"].dump(), std::string(R"(["here"])"));
        r.f.app->set_detection_enabled(false);
        QCOMPARE(client.next().dump(),
                 ordered_json({{"type", "detection_changed"}, {"detection_enabled", false}}).dump());
        r.f.app->set_detection_enabled(true);
        client.next();
        r.f.app->clear_all();
        QCOMPARE(next(), QString("cue_ended here"));
        QCOMPARE(next(), QString("stage_cleared"));
        QCOMPARE(next(), QString("sounds_stopped"));

        show.cues.push_back(with_caption("new", "新的", "s2"));
        EngineAccess::changed(*r.f.app, "已新增");
        const ordered_json changed = client.next();
        QCOMPARE(changed.value("type", ""), std::string("show_changed"));
        QCOMPARE(changed["cues"].size(), std::size_t(2));
        // A client that joins now starts from the same state.
        EventClient late(r.port);
        QVERIFY(late.open(r.token.toStdString()));
        const ordered_json late_hello = late.next();
        QCOMPARE(late_hello["cues"].dump(), changed["cues"].dump());
        QCOMPARE(late_hello.value("scene_id", ""), std::string("s2"));
    }

    // Each firing tells what the stage took and the player started, as the stage reads the
    // cue; the media routes serve the files the cues name, read from disk when asked.
    void firings_describe_the_stage_and_serve_their_media() {
        AppFixture f(false, false);
        auto media = std::make_shared<lumetta::test::MediaLog>();
        AppServices services = AppServices::real();
        services.sound_engine = [media] { return std::make_unique<lumetta::test::StandInMedia>(media); };
        f.build(services);
        media->length_ms = 600000;
        QTemporaryDir dir;
        const QString image = dir.filePath("pic.png");
        QImage picture(40, 20, QImage::Format_ARGB32);
        picture.fill(Qt::red);
        QVERIFY(picture.save(image));
        const QString sound = dir.filePath("ding.wav");
        QFile file(sound);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("RIFF\0\0\0\0WAVEfmt ", 16) == 16);
        file.close();

        Cue full = with_caption("full", "字幕 <b>&", "default");
        full.image = image.toStdString();
        full.sound = sound.toStdString();
        full.color = "#80ff0000";
        full.text_size = 500;
        full.text_position = PositionText(CaptionPosition::top);
        full.effect = EffectText{Effect::flash, Effect::zoom_in};
        full.volume = 250;
        full.duration_ms = 600000;
        Cue bare = AppFixture::cue("bare", "bare");
        bare.color = "no colour";
        bare.effect = EffectText{Effect::shake};
        EngineAccess::show(*f.app).cues = {full, bare};
        const int port = free_port();
        QCOMPARE(f.app->apply_remote_settings(true, port, false), std::optional<QString>());
        const QString token = q(f.app->setting(setting::remote_token));
        EventClient client(port);
        QVERIFY(client.open(token.toStdString()));
        client.next();

        f.app->trigger(full);
        const ordered_json fired = client.next();
        QCOMPARE(fired.value("type", ""), std::string("cue_fired"));
        QCOMPARE(fired["stage"].dump(),
                 ordered_json::parse(R"({"image": true, "caption": {"text": "字幕 <b>&", "points": 160,
                     "position": "top"}, "color": "#ff0000", "alpha": 128, "duration_ms": 600000,
                     "effects": ["flash", "zoom_in"], "sound": true, "volume": 100})")
                     .dump());
        f.app->trigger(bare);
        const ordered_json effect_only = client.next();
        QCOMPARE(effect_only["stage"].dump(),
                 ordered_json::parse(R"({"image": false, "caption": null, "color": "#7c5cfc", "alpha": 255,
                     "duration_ms": 3000, "effects": ["shake"], "sound": false, "volume": 100})")
                     .dump());

        const auto [image_status, image_body] = get(port, "/media/full/image?token=" + token);
        QCOMPARE(image_status, 200);
        QFile saved(image);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(image_body, saved.readAll());
        QCOMPARE(get(port, "/media/full/sound?token=" + token).second, QByteArray("RIFF\0\0\0\0WAVEfmt ", 16));
        QCOMPARE(get(port, "/media/bare/image?token=" + token).first, 404);
        QCOMPARE(get(port, "/media/full/image").first, 403);
        // Nothing of the paths in what the status and the events carry.
        QVERIFY(!get(port, "/api/status?token=" + token).second.contains("pic.png"));
        QVERIFY(fired.dump().find("pic.png") == std::string::npos);
    }

    // A firing ends when its caption and image leave the stage (duration over, replaced,
    // cleared) and its sound when that ends or is stopped; one that leaves nothing on stage
    // ends at once. A deck's stop messages (one cue, or everything) work while detection is
    // paused.
    void firings_end_with_their_stage_and_sound() {
        AppFixture f(false, false);
        auto media = std::make_shared<lumetta::test::MediaLog>();
        AppServices services = AppServices::real();
        services.sound_engine = [media] { return std::make_unique<lumetta::test::StandInMedia>(media); };
        f.build(services);
        QTemporaryDir dir;
        const std::string sound = dir.filePath("ding.wav").toStdString();
        QFile file(QString::fromStdString(sound));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("RIFF") == 4);
        file.close();
        Cue brief = with_caption("brief", "短", "default");
        brief.duration_ms = 50;
        brief.sound = sound;
        brief.cooldown_ms = 1500;
        Cue quiet = AppFixture::cue("quiet", "quiet");
        quiet.sound = sound;
        Cue still = with_caption("still", "長", "default");
        still.duration_ms = 600000;
        EngineAccess::show(*f.app).cues = {brief, quiet, still};
        const int port = free_port();
        QCOMPARE(f.app->apply_remote_settings(true, port, false), std::optional<QString>());
        const std::string token = f.app->setting(setting::remote_token);
        EventClient client(port);
        QVERIFY(client.open(token));
        QCOMPARE(client.next()["on_stage"].dump(), std::string("[]"));

        auto next = [&client] {
            const ordered_json e = client.next();
            return e.is_object() ? q(e.value("type", "") + " " + e.value("id", "")).trimmed() : QString("(ended)");
        };
        media->length_ms = 200;
        f.app->trigger(brief);
        const ordered_json fired = client.next();
        QCOMPARE(fired.value("type", ""), std::string("cue_fired"));
        QCOMPARE(fired.value("cooldown_ms", 0LL), 1500LL);
        QCOMPARE(next(), QString("cue_ended brief"));    // its caption's 50 ms
        QCOMPARE(next(), QString("sound_ended brief"));  // its sound's 200 ms

        media->length_ms = 600000;
        f.app->trigger(quiet);
        QCOMPARE(next(), QString("cue_fired quiet"));
        QCOMPARE(next(), QString("cue_ended quiet"));
        f.app->trigger(still);
        const ordered_json fired_still = client.next();
        QCOMPARE(fired_still.value("id", ""), std::string("still"));
        EventClient late(port);
        QVERIFY(late.open(token));
        const ordered_json hello = late.next();
        QCOMPARE(hello["on_stage"].dump(), std::string(R"(["still"])"));
        // What shows, as it was told when fired: the caption's, no picture.
        QCOMPARE(hello["showing"]["image"].dump(), std::string("null"));
        QCOMPARE(hello["showing"]["caption"]["id"].dump(), std::string(R"("still")"));
        QCOMPARE(hello["showing"]["caption"]["stage"], fired_still["stage"]);

        f.app->set_detection_enabled(false);
        QCOMPARE(next(), QString("detection_changed"));
        // One cue's sounds stop while paused too: over HTTP and as a message.
        QCOMPARE(pipelined(port, q(token), {"/api/stop?id=quiet"}), 1);
        QCOMPARE(next(), QString("sound_ended quiet"));
        f.app->trigger(quiet);
        QCOMPARE(next(), QString("cue_fired quiet"));
        QCOMPARE(next(), QString("cue_ended quiet"));
        client.send_text(R"({"type": "stop", "value": "quiet"})");
        QCOMPARE(client.next().dump(),
                 ordered_json({{"type", "queued"}, {"queued", "stop"}, {"value", "quiet"}}).dump());
        QCOMPARE(next(), QString("sound_ended quiet"));
        f.app->trigger(quiet);
        QCOMPARE(next(), QString("cue_fired quiet"));
        QCOMPARE(next(), QString("cue_ended quiet"));
        client.send_text(R"({"type": "stop_all"})");
        QCOMPARE(client.next().dump(), ordered_json({{"type", "queued"}, {"queued", "stop_all"}}).dump());
        QCOMPARE(next(), QString("sound_ended quiet"));
        QCOMPARE(next(), QString("cue_ended still"));
        QCOMPARE(next(), QString("stage_cleared"));
        QCOMPARE(next(), QString("sounds_stopped"));
        QVERIFY(f.app->status_var().get().startsWith(QStringLiteral("已停止所有音效")));
    }

    // A flood waiting at once is carried out over several turns of the event loop, in order:
    // something posted after it runs before the flood is through.
    void a_flood_leaves_room_for_the_rest() {
        Remote r;
        constexpr int FLOOD = 200;
        QStringList targets;
        for (int i = 0; i < FLOOD; ++i) {
            const std::string id = "c" + std::to_string(i);
            EngineAccess::show(*r.f.app).cues.push_back(with_caption(id, id, "default"));
            targets << QStringLiteral("/api/trigger?id=c%1").arg(i);
        }
        QCOMPARE(r.f.app->apply_remote_settings(true, r.port, false), std::optional<QString>());
        QStringList fired;
        connect(r.f.app, &LumettaApp::history_changed, this,
                [&] { fired << QString::fromStdString(r.f.app->trigger_history().front().name); });
        QCOMPARE(pipelined(r.port, r.token, targets), FLOOD);
        qsizetype fired_before_probe = -1;
        QMetaObject::invokeMethod(
            this, [&] { fired_before_probe = fired.size(); }, Qt::QueuedConnection);
        QTRY_COMPARE_WITH_TIMEOUT(fired.size(), qsizetype(FLOOD), 10000);
        QCOMPARE(fired, QStringList(targets).replaceInStrings("/api/trigger?id=", ""));
        QVERIFY2(fired_before_probe >= 0 && fired_before_probe <= qsizetype(RemoteControlServer::COMMAND_BATCH),
                 qPrintable(QString::number(fired_before_probe)));
        disconnect(r.f.app, &LumettaApp::history_changed, this, nullptr);
    }

    // Repeats of one trigger waiting together fire once; after a scene switch the same value
    // counts afresh.
    void repeated_triggers_fire_once() {
        Remote r;
        QCOMPARE(r.f.app->apply_remote_settings(true, r.port, false), std::optional<QString>());
        QStringList fired;
        connect(r.f.app, &LumettaApp::history_changed, this,
                [&] { fired << QString::fromStdString(r.f.app->trigger_history().front().name); });
        const QStringList targets{"/api/trigger?id=here",  "/api/trigger?id=here", "/api/trigger?code=btn1",
                                  "/api/trigger?id=there", "/api/trigger?id=here", "/api/scene?id=s2",
                                  "/api/trigger?id=here",  "/api/trigger?id=here"};
        QCOMPARE(pipelined(r.port, r.token, targets), targets.size());
        // All were waiting together, so one turn carried them out.
        QTRY_COMPARE_WITH_TIMEOUT(r.f.app->show().active_scene_id, std::string("s2"), 5000);
        // btn1 is another value for the same cue: not a repeat of the id.
        QCOMPARE(fired, (QStringList{"here", "here", "there", "here"}));
        disconnect(r.f.app, &LumettaApp::history_changed, this, nullptr);
    }

    void a_taken_port_is_reported_and_stored() {
        QTcpServer other;
        QVERIFY(other.listen(QHostAddress::LocalHost, 0));
        Remote r;
        EngineAccess::set_status(*r.f.app, "準備就緒", palette::GREEN);
        const auto error = r.f.app->apply_remote_settings(true, other.serverPort(), true);
        QVERIFY(error && error->startsWith("無法啟動遠端控制服務："));
        QCOMPARE(r.f.app->setting(setting::remote_enabled), false);
        QCOMPARE(r.f.app->setting(setting::remote_port), (long long)other.serverPort());
        QCOMPARE(r.f.app->setting(setting::remote_allow_lan), true);
        QCOMPARE(r.f.app->status_var().get(), QString("準備就緒"));  // untouched
    }

    void an_empty_token_is_replaced() {
        AppFixture f;
        write_setting(EngineAccess::show(*f.app).settings, setting::remote_token, "");
        QCOMPARE(f.app->apply_remote_settings(false, 8765, false), std::optional<QString>());
        const std::string token = f.app->setting(setting::remote_token);
        QCOMPARE(token.size(), std::size_t(16));
        QVERIFY(QRegularExpression("^[A-Za-z0-9_-]{16}$").match(QString::fromStdString(token)).hasMatch());
    }

    void start_up_from_the_settings_data() {
        QTest::addColumn<QString>("port");  // as JSON
        QTest::addColumn<bool>("starts");
        QTest::newRow("free port") << QString::number(free_port()) << true;
        QTest::newRow("unreadable port") << "\"eighty\"" << false;
    }
    void start_up_from_the_settings() {
        QFETCH(QString, port);
        QFETCH(bool, starts);
        AppFixture f(false, false);
        QDir().mkpath(f.appdata.path() + "/Lumetta");
        QFile config(f.config_path());
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write(QString(R"({"cues": [], "settings": {"remote_enabled": true, "remote_port": %1,
                                 "remote_token": "AAAAAAAAAAAAAAAA"}})")
                         .arg(port)
                         .toUtf8());
        config.close();
        if (!starts) {
            QVERIFY_THROWS_EXCEPTION(std::exception, f.build(AppServices::real()));
            return;
        }
        f.build(AppServices::real());
        QVERIFY(f.app->remote_server()->running());
        QCOMPARE(get(port.toInt(), "/api/status?token=AAAAAAAAAAAAAAAA").first, 200);
        f.app->close();
        QVERIFY(!f.app->remote_server()->running());
    }
};

QTEST_MAIN(TestRemoteRouting)
#include "test_remote_routing.moc"
