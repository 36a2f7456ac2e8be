// A name a user typed shows as written wherever the program shows it: never read as a
// format pattern ("%1" stays "%1"), never as markup, "&" never as a shortcut mark. Each name
// goes in as a scene's, a sequence's, an event's and a cue's name, and every place that
// shows one is read back: the managers' rows, the engine's status and history, the cards,
// the scene picker, the card menu and the questions asked before a delete.
#include "../app/app_fixture.h"
#include "boxes.h"
#include "list_rows.h"

#include "common/qtext.h"
#include "dialogs/event_dialog.h"
#include "dialogs/scene_dialog.h"
#include "dialogs/sequence_dialog.h"
#include "ui/cue_card.h"
#include "ui/history_window.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QListView>
#include <QListWidget>
#include <QMenu>
#include <QTextDocument>
#include <QTimer>

using namespace lumetta;
using lumetta::test::Boxes;
using lumetta::test::EngineAccess;

namespace {

// The main window over an engine with stand-in stage, sound and hotkeys, on a show where
// every record is called name: scene "named" beside the active "default", cue "acts" (it
// shows a text) and cue "idle" (it does nothing) on "default", sequence "q" playing "acts",
// event "e" firing "acts".
struct NamedShow {
    AppFixture f{true, false};
    std::shared_ptr<test::StageLog> stage = std::make_shared<test::StageLog>();
    std::shared_ptr<test::MediaLog> media = std::make_shared<test::MediaLog>();
    std::shared_ptr<test::Keyboard> keys = std::make_shared<test::Keyboard>();

    explicit NamedShow(const std::string& name) {
        AppServices services;
        services.stage = [log = stage] { return std::make_unique<test::StandInStage>(log); };
        services.sound_engine = [log = media] { return std::make_unique<test::StandInMedia>(log); };
        services.hotkey_registrar = [k = keys] { return std::make_unique<test::StandInRegistrar>(k); };
        f.build(std::move(services));

        ShowData& show = EngineAccess::show(*f.app);
        show.scenes = {LumettaScene{"default", "主要", DEFAULT_COLOR, ""},
                       LumettaScene{"named", name, DEFAULT_COLOR, ""}};
        Cue acts = AppFixture::cue("acts", name);
        acts.text = "字";
        acts.cooldown_ms = 5000;
        show.cues = {acts, AppFixture::cue("idle", name)};
        show.sequences = {LumettaSequence{"q", name, "", {SequenceStep{"acts", 0}}}};
        LumettaEvent event;
        event.id = "e";
        event.name = name;
        event.cue_id = "acts";
        show.events = {event};
        EngineAccess::events_changed(*f.app, "set");
        EngineAccess::sequences_changed(*f.app, "set");
        EngineAccess::scenes_changed(*f.app, "set", std::string("default"));

        f.window->resize(1180, 700);
        f.window->show();
        f.app->_render_cards();
    }

    LumettaApp& app() { return *f.app; }
    QString status() const { return f.app->status_var().get(); }
    // The status line's text; what the label shows, not markup.
    QString status_label() const {
        const QLabel* label = f.window->findChild<QLabel*>("status_text");
        return label->textFormat() == Qt::PlainText ? label->text() : QStringLiteral("(not plain text)");
    }

    CueCard* card(const char* cue_id) const {
        for (CueCard* card : f.grid()->cards->findChildren<CueCard*>())
            if (card->isVisibleTo(f.grid()->cards) && card->property("cue_id").toString() == cue_id) return card;
        return nullptr;
    }

    // The entries of the card menu's "移到場景", read off the open menu, which then closes.
    QStringList move_entries(CueCard* card) {
        QStringList entries;
        QObject context;
        int tries = 0;
        std::function<void()> read = [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu) {
                if (++tries < 500) QTimer::singleShot(10, &context, read);
                return;
            }
            for (QAction* action : menu->actions())
                if (action->menu() && action->text() == "移到場景")
                    for (QAction* entry : action->menu()->actions()) entries << entry->text();
            menu->close();
        };
        QTimer::singleShot(0, &context, read);
        card->on_menu();
        return entries;
    }
};

// What a tooltip in rich text shows.
QString tooltip_text(const QString& rich) {
    QTextDocument document;
    document.setHtml(rich);
    return document.toPlainText();
}

}  // namespace

class TestUserText : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void name_shows_as_written_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("format mark") << "%1";
        QTest::newRow("two format marks") << "%2%3";
        QTest::newRow("ampersand") << "&";
        QTest::newRow("markup") << "<b>x</b>";
        QTest::newRow("line break") << "a\nb";
    }

    void name_shows_as_written() {
        QFETCH(QString, name);
        const std::string written = name.toStdString();
        // What every place draws of a name: the name itself, cut only when huge.
        const QString s = shown(written);
        NamedShow board(written);
        LumettaApp& app = board.app();

        // The board: the card's name and tooltip, the scene picker, the card menu.
        CueCard* card = board.card("acts");
        QVERIFY(card);
        QCOMPARE(card->content().name, s);
        QCOMPARE(tooltip_text(card->toolTip()), s);
        QCOMPARE(board.f.window->scene_picker->itemText(1), s);
        // A menu entry doubles "&", which the menu then shows as one "&" and not as a mark.
        QCOMPARE(board.move_entries(card), QStringList{QString(s).replace("&", "&&")});

        // The managers' rows and the questions before a delete, each answered no.
        Boxes boxes;
        boxes.answer = false;
        {
            SceneManagerDialog scenes(board.f.window, app);
            boxes.attach(&scenes);
            QCOMPARE(test::rows(scenes.list).at(1), "  ●  " + s + "    0 個按鈕    無快捷鍵    ");
            test::select(scenes.list, 0);
            scenes._delete();  // its two cues would go to the named scene
            SequenceManagerDialog sequences(board.f.window, app);
            boxes.attach(&sequences);
            QCOMPARE(test::rows(sequences.list), QStringList{"  " + s + "  ·  1 步  ·  0 秒  ·  無快捷鍵"});
            test::select(sequences.list, 0);
            sequences._delete();
            EventManagerDialog events(board.f.window, app);
            boxes.attach(&events);
            QCOMPARE(test::rows(events.list),
                     QStringList{" ●  [倒數計時]  " + s + "  →  " + s + "  ·  60 秒  ·  下次 01-01 12:01:00"});
            test::select(events.list, 0);
            events._delete();
        }
        board.f.answer = false;
        board.f.grid()->delete_cue(app.show().cues.front());
        QCOMPARE(boxes.seen,
                 (QStringList{"刪除場景|場景內的 2 個按鈕會移到「" + s + "」。確定刪除嗎？",
                              "刪除流程|確定要刪除「" + s + "」嗎？", "刪除事件|確定要刪除「" + s + "」嗎？"}));
        QCOMPARE(board.f.questions, QStringList{"刪除按鈕|確定要刪除「" + s + "」嗎？"});
        QCOMPARE(app.show().cues.size(), std::size_t(2));

        // The engine's status line, as set and as the window's label shows it.
        const auto status_is = [&board](const QString& expected) {
            QCOMPARE(board.status(), expected);
            QCOMPARE(board.status_label(), expected);
        };
        const Cue acts = app.show().cues[0], idle = app.show().cues[1];
        app.trigger(acts);
        status_is("正在播放：" + s);
        QCOMPARE(app.trigger_history().front().name, written);
        app.trigger(acts);
        status_is("「" + s + "」冷卻中，還剩 5.0 秒");
        app.trigger(idle);
        status_is("「" + s + "」尚未設定動作");

        app.play_sequence(app.show().sequences.front());
        status_is("正在執行流程：" + s);
        QCOMPARE(q(app.trigger_history().front().name), "流程：" + s + "（1 步）");
        app.clear_all();  // its step does not fire later
        app.play_sequence(LumettaSequence{"empty", written, "", {}});
        status_is("流程「" + s + "」沒有步驟");
        app.play_sequence(LumettaSequence{"lost", written, "", {SequenceStep{"gone", 0}}});
        status_is("流程「" + s + "」找不到有效步驟");

        app._fire_event(app.show().events.front(), true);
        QCOMPARE(q(app.trigger_history().front().name), "事件：" + s + "（手動測試）");
        LumettaEvent lost = app.show().events.front();
        lost.cue_id = "gone";
        app._fire_event(lost);
        status_is("事件「" + s + "」找不到可觸發的目標");

        // The history window's rows: time, then the entry.
        auto* history = static_cast<HistoryWindow*>(board.f.window->show_history());
        const HistoryEntry& last = app.trigger_history().front();
        QCOMPARE(history->list()->item(0)->text(), q(last.time) + "    事件：" + s + "（手動測試）");

        app.move_cue_to_scene(acts, "named");
        status_is("已將「" + s + "」移到場景：" + s);
        app.set_active_scene("named");
        status_is("已切換到場景：" + s);
    }
};

QTEST_MAIN(TestUserText)
#include "test_user_text.moc"
