// Scenes, detection and the hotkey bindings, with the real X11 grab on a private server.
#include "app_fixture.h"

#include "../inputs/x_test_support.h"
#include "x_server.h"
#include "common/palette.h"
#include "inputs/global_hotkeys.h"
#include "platform/hotkey_registrar.h"
#include "ui/status_dot.h"

#include <set>

using namespace lumetta;
using lumetta::test::EngineAccess;
using lumetta::testing::KeyPresser;
using lumetta::testing::PrivateXServer;

namespace {
// These names are macros in X11's keysymdef.h. Including that header ahead of this line would
// replace them with numbers and break the declaration.
constexpr lumetta::testing::KeySym XK_F1 = 0xffbe, XK_F2 = 0xffbf, XK_F5 = 0xffc2, XK_F12 = 0xffc9;
constexpr lumetta::testing::KeySym XK_Control_L = 0xffe3, XK_Alt_L = 0xffe9, XK_Shift_L = 0xffe1;

// Gives a test its own X server, so grabs of one test cannot collide with those of another or of
// the desktop. start() has to succeed before app or window is used, since the application is built
// there.
struct BindingFixture : AppFixture {
    PrivateXServer server;
    QByteArray display;

    BindingFixture() : AppFixture(false, false) {}

    bool start() {
        if (!server.start()) return false;
        display = server.display().toUtf8();
        AppServices services = AppServices::real();
        // The factory holds its own copy of the name, so constData() points at valid bytes
        // whenever the factory runs, whatever becomes of the fixture's member.
        const QByteArray name = display;
        services.hotkey_registrar = [name] { return platform::make_hotkey_registrar(name.constData()); };
        build(std::move(services));
        return true;
    }
    // Gives the targets that hold a key, without key names or order. System hotkeys appear under
    // their double-underscore names, cues, sequences and scenes under their ids.
    std::set<std::string> bound() const {
        std::set<std::string> ids;
        for (const auto& [id, target] : EngineAccess::hotkeys(*app)->registered()) ids.insert(target);
        return ids;
    }
};

// The effect gives the cue something to show when it fires, with no media file needed.
Cue keyed(const std::string& id, const std::string& hotkey, const std::string& scene = "default") {
    Cue c = AppFixture::cue(id, "卡" + id, scene);
    c.hotkey = hotkey;
    c.effect = EffectText{Effect::flash};
    return c;
}
}  // namespace

// The tests write the show directly through EngineAccess, which binds nothing, and then call
// refresh_hotkeys. Bindings are checked by target and status line; KeyPresser adds real key
// presses to prove that the server delivers them.
class TestBindings : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The defaults of a new file are keys the X server leaves alone: no error on a first start.
    void fresh_start_binds_the_system_hotkeys() {
        BindingFixture f;
        QVERIFY(f.start());
        QCOMPARE(f.app->status_var().get(), QString("偵測中 · 3 個快捷鍵 · 0 個流程 · 0 個事件"));
        QCOMPARE(f.window->status_dot->color(), QColor(palette::GREEN));
        KeyPresser keys(f.display.constData());
        QVERIFY(keys.ok());
        // The press travels through the X server and the event loop, so the result is polled for
        // and not read at once.
        keys.tap({XK_Control_L, XK_Alt_L, XK_Shift_L}, XK_F12);
        QTRY_VERIFY(!f.app->detection_enabled());
    }

    // Only what registered counts: a blank or taken system hotkey takes nothing off.
    void summary_counts_what_registered_data() {
        QTest::addColumn<QString>("window_key");
        QTest::addColumn<QString>("detection_key");
        QTest::newRow("both set") << "Ctrl+Alt+Shift+F10"
                                  << "Ctrl+Alt+Shift+F12";
        QTest::newRow("one blank") << ""
                                   << "Ctrl+Alt+Shift+F12";
        QTest::newRow("both blank") << ""
                                    << "";
    }
    void summary_counts_what_registered() {
        QFETCH(QString, window_key);
        QFETCH(QString, detection_key);
        BindingFixture f;
        QVERIFY(f.start());
        EngineAccess::show(*f.app).settings["toggle_window_hotkey"] = window_key.toStdString();
        EngineAccess::show(*f.app).settings["toggle_detection_hotkey"] = detection_key.toStdString();
        EngineAccess::show(*f.app).cues = {keyed("a", "F1"), keyed("b", "F2")};
        EngineAccess::refresh_hotkeys(*f.app);
        // F1 and F2 make two in the three rows alike. Taking a fixed two system keys off the
        // registered ones would give 0 when both are blank.
        QCOMPARE(f.app->status_var().get(), QString("偵測中 · 2 個快捷鍵 · 0 個流程 · 0 個事件"));
    }

    void summary_counts() {
        BindingFixture f;
        QVERIFY(f.start());
        EngineAccess::show(*f.app).scenes.push_back(LumettaScene{"other", "其他", "#123456", ""});
        EngineAccess::show(*f.app).cues = {keyed("a", "F1"), keyed("b", "F2"), keyed("c", "Ctrl+3"),
                                           keyed("d", "F4", "other")};
        EngineAccess::show(*f.app).sequences = {LumettaSequence{"s", "流程", "", {}}};
        EngineAccess::show(*f.app).events.clear();
        for (const char* id : {"e1", "e2", "e3"}) {
            LumettaEvent event;
            event.id = id;
            event.name = std::string(1, id[1]);
            EngineAccess::show(*f.app).events.push_back(event);
        }
        EngineAccess::show(*f.app).events[2].enabled = false;
        EngineAccess::refresh_hotkeys(*f.app);
        // Three keys: a, b and c, as d belongs to a scene that is not active. The sequence counts
        // without a hotkey of its own, and of the three events the disabled one is left out.
        QCOMPARE(f.app->status_var().get(), QString("偵測中 · 3 個快捷鍵 · 1 個流程 · 2 個事件"));
        QCOMPARE(f.window->status_dot->color(), QColor(palette::GREEN));

        // Pausing takes the cues' keys away and keeps the two system keys, or the pause could not
        // be ended by key. Sequences and events stay in the summary, which has to be asked for
        // because the status line shows the pause message.
        f.app->set_detection_enabled(false);
        QCOMPARE(f.bound(), (std::set<std::string>{"__toggle_window__", "__toggle_detection__"}));
        QCOMPARE(f.app->hotkey_summary(), QString("偵測暫停 · 0 個快捷鍵 · 1 個流程 · 2 個事件"));
        QCOMPARE(f.app->status_var().get(), QString("按鍵與擴充按鈕偵測已暫停"));
        QCOMPARE(f.window->status_dot->color(), QColor(palette::YELLOW));
        QCOMPARE(f.app->show().settings["detection_enabled"], ordered_json(false));
    }

    void switching_scenes_swaps_cue_hotkeys() {
        BindingFixture f;
        QVERIFY(f.start());
        EngineAccess::show(*f.app).scenes.push_back(LumettaScene{"B", "第二", "#654321", "Ctrl+9"});
        EngineAccess::show(*f.app).cues = {keyed("a", "F1"), keyed("b", "F5", "B")};
        EngineAccess::show(*f.app).sequences = {LumettaSequence{"s", "流程", "Ctrl+8", {}}};
        EngineAccess::refresh_hotkeys(*f.app);
        // The sequence and the hotkey of scene B are bound while the first scene is active; the
        // cues' keys alone depend on the scene.
        QCOMPARE(f.bound(), (std::set<std::string>{"__toggle_window__", "__toggle_detection__", "a", "s", "B"}));
        f.app->set_active_scene("B");
        QCOMPARE(f.bound(), (std::set<std::string>{"__toggle_window__", "__toggle_detection__", "b", "s", "B"}));
        QCOMPARE(f.app->status_var().get(), QString("已切換到場景：第二"));
        // A marker text: if the unknown scene below caused a message, it would be replaced.
        EngineAccess::set_status(*f.app, "unchanged", palette::GREEN);
        f.app->set_active_scene("nope");
        QCOMPARE(f.app->status_var().get(), QString("unchanged"));

        KeyPresser keys(f.display.constData());
        QVERIFY(keys.ok());
        keys.tap({}, XK_F5);
        QTRY_COMPARE(f.app->trigger_history().size(), std::size_t(1));
        QCOMPARE(f.app->trigger_history()[0].name, std::string("卡b"));
    }

    void repeated_key_reports_and_the_first_wins() {
        BindingFixture f;
        QVERIFY(f.start());
        // a and c share F1. The earlier cue in the list keeps the key and the later one is named
        // in the error, while b is bound as usual.
        EngineAccess::show(*f.app).cues = {keyed("a", "F1"), keyed("b", "F2"), keyed("c", "F1")};
        EngineAccess::refresh_hotkeys(*f.app);
        QCOMPARE(f.app->status_var().get(), QString("卡c：快捷鍵重複"));
        QCOMPARE(f.window->status_dot->color(), QColor(palette::RED));
        KeyPresser keys(f.display.constData());
        QVERIFY(keys.ok());
        keys.tap({}, XK_F1);
        QTRY_COMPARE(f.app->trigger_history().size(), std::size_t(1));
        QCOMPARE(f.app->trigger_history()[0].name, std::string("卡a"));
        keys.tap({}, XK_F2);
        QTRY_COMPARE(f.app->trigger_history().size(), std::size_t(2));
        // The newest entry comes first in the history, so index 0 is now b and no longer a.
        QCOMPARE(f.app->trigger_history()[0].name, std::string("卡b"));
        // A change notification's own message does not hide the binding error.
        EngineAccess::changed(*f.app, "已更新按鈕");
        QCOMPARE(f.app->status_var().get(), QString("卡c：快捷鍵重複"));
        QCOMPARE(f.window->status_dot->color(), QColor(palette::RED));
    }
};

LUMETTA_XVFB_TEST_MAIN(TestBindings)
#include "test_bindings.moc"
