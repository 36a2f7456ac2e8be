// The scene editor and the scene manager, on a real engine: rows, the five actions, the
// questions and refusals, and a board that changes under an open manager.
#include "../app/engine_fixture.h"
#include "boxes.h"
#include "list_rows.h"
#include "modal_script.h"

#include "common/qtext.h"
#include "dialogs/scene_dialog.h"
#include "show/hotkey_grammar.h"
#include "widgets/flat_button.h"

#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QRegularExpression>

#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <utility>

using namespace lumetta;
using lumetta::test::Boxes;
using lumetta::test::double_click;
using lumetta::test::Engine;
using lumetta::test::EngineAccess;
using lumetta::test::ModalScript;
using lumetta::test::row;

namespace {

// The parameters take the hotkey before the colour, while the struct is filled with the colour
// first. Both are strings, so a swapped pair would still compile.
LumettaScene scene(const std::string& id, const std::string& name, const std::string& hotkey = "",
                   const std::string& color = DEFAULT_COLOR) {
    return LumettaScene{id, name, color, hotkey};
}

// The name comes from the id, so "a" becomes 按鈕a. Fields not set here keep their defaults.
Cue cue(const std::string& id, const std::string& scene_id, const std::string& hotkey = "") {
    Cue c;
    c.id = id;
    c.name = "按鈕" + id;
    c.scene_id = scene_id;
    c.hotkey = hotkey;
    return c;
}

// Keeps the order, so one comparison covers both which scenes are left and where they stand.
std::vector<std::string> ids_of(const std::vector<LumettaScene>& scenes) {
    std::vector<std::string> out;
    for (const auto& s : scenes) out.push_back(s.id);
    return out;
}

QStringList rows(const SceneManagerDialog& m) { return lumetta::test::rows(m.list); }

// Gives -1 when no row is selected.
int selected_row(const SceneManagerDialog& m) { return lumetta::test::selected_row(m.list); }

// Selects the row of the scene as the manager last listed it (rows follow the list order).
void select(SceneManagerDialog& m, int row) { lumetta::test::select(m.list, row); }

// The manager has no parent, so the caller must see to its deletion: through a unique_ptr, or by
// hand where a test deletes it midway. The boxes are attached before it opens.
SceneManagerDialog* open_manager(LumettaApp& app, Boxes& boxes) {
    auto* m = boxes.attach(new SceneManagerDialog(nullptr, app));
    m->open();
    return m;
}

void click(QWidget* dialog, const char* name) { dialog->findChild<FlatButton*>(name)->click(); }

// What the saved file holds is a board the program can go on with.
void check_consistent(const QByteArray& saved, const LumettaApp& app) {
    // Works from the bytes of the saved file, so it checks what would be loaded next time and not
    // just what is in memory. A failed check returns from this helper only; the test is still
    // marked as failed.
    const auto top = nlohmann::json::parse(saved.toStdString());
    std::set<std::string> scene_ids;
    for (const auto& s : top["scenes"]) scene_ids.insert(s["id"].get<std::string>());
    QVERIFY(!scene_ids.empty());
    // The cue itself is the failure message, so the output tells which one points at a scene that
    // does not exist.
    for (const auto& c : top["cues"]) QVERIFY2(scene_ids.count(c["scene_id"].get<std::string>()), c.dump().c_str());
    QVERIFY(scene_ids.count(top["settings"]["active_scene_id"].get<std::string>()));
    // And it is the engine's board.
    QCOMPARE(top["scenes"].size(), app.show().scenes.size());
    // Compares numbers of entries, not their content; together with the id checks above this
    // catches a file that was not written after the last change.
    QCOMPARE(top["cues"].size(), app.show().cues.size());
    QCOMPARE(top["settings"]["active_scene_id"].get<std::string>(), app.show().active_scene_id);
}

}  // namespace

// The first tests drive the editor alone, the later ones the manager over an engine. Boards are
// written into the engine through EngineAccess, past the app's own calls, so an open manager does
// not hear of such a change and keeps its old rows until it refreshes. Several tests use this on
// purpose.
class TestSceneDialog : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void editor_save_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("hotkey");
        QTest::addColumn<QString>("warning");  // empty: saved
        const QString name_w = "缺少名稱|請輸入場景名稱。";
        const QString key_w = "快捷鍵格式錯誤|請輸入例如 F5 或 Ctrl+Alt+3。";
        QTest::newRow("spaces only") << "   "
                                     << "" << name_w;
        // Both fields are wrong here. The single warning about the name shows that it is checked
        // first and that the key's warning does not follow.
        QTest::newRow("empty name before bad key") << ""
                                                   << "Ctrl+" << name_w;
        QTest::newRow("trimmed name") << "  直播  "
                                      << ""
                                      << "";
        QTest::newRow("modifier only") << "直播"
                                       << "Ctrl+" << key_w;
        QTest::newRow("two keys") << "直播"
                                  << "A+B" << key_w;
        // Blanks around a key are dropped, but the doubled blank inside this one makes it
        // unreadable.
        QTest::newRow("two words") << "直播"
                                   << "Page  Up" << key_w;
        // The key is stored as typed apart from the blanks: "ctrl+alt+3" is not rewritten to
        // "Ctrl+Alt+3".
        QTest::newRow("key trimmed") << "直播"
                                     << " ctrl+alt+3 "
                                     << "";
        QTest::newRow("F24") << "直播"
                             << "F24"
                             << "";
    }
    void editor_save() {
        QFETCH(QString, name);
        QFETCH(QString, hotkey);
        QFETCH(QString, warning);
        // The old name and key differ from those in the rows, so a value that was not taken over
        // would show. The id and the colour are not edited and have to come through as they are.
        SceneDialog d(nullptr, scene("s1", "舊", "F1", "#112233"));
        d.open();
        Boxes boxes;
        boxes.attach(&d);
        d.name_entry->setText(name);
        d.hotkey_var.set(hotkey);
        d._save();
        if (!warning.isEmpty()) {
            QCOMPARE(boxes.seen, QStringList{warning});
            // After a refusal there is no result, and the field keeps the text as typed, blanks
            // included, for the user to correct.
            QVERIFY(!d.result());
            QVERIFY(d.isVisible());
            QCOMPARE(d.name_var.get(), name);
            return;
        }
        QCOMPARE(boxes.seen, QStringList{});
        QVERIFY(!d.isVisible());
        QVERIFY(d.result());
        QCOMPARE(*d.result(), scene("s1", name.trimmed().toStdString(), hotkey.trimmed().toStdString(), "#112233"));
    }

    void editor_new_edit_and_colour() {
        {
            SceneDialog d(nullptr);
            d.open();
            QCOMPARE(d.windowTitle(), QString("新增場景"));
            QVERIFY(d.isModal());
            QCOMPARE(d.name_var.get(), QString("新場景"));
            QCOMPARE(d.color_var.get(), QString(DEFAULT_COLOR));
            QCOMPARE(d.hotkey_var.get(), QString());
            QCOMPARE(d.findChild<QLineEdit*>("hotkey_field")->text(), QString());
            d._save();
            QVERIFY(d.result());
            // The id is made up anew, so only its form is checked: 32 lowercase hexadecimal
            // digits. The next comparison borrows the id and so covers the other fields.
            QVERIFY(QRegularExpression("^[0-9a-f]{32}$").match(q(d.result()->id)).hasMatch());
            QCOMPARE(*d.result(), scene(d.result()->id, "新場景"));
        }
        {
            SceneDialog d(nullptr, scene("s1", "直播", "F5", "#33D69F"));
            d.open();
            QCOMPARE(d.windowTitle(), QString("編輯場景"));
            QCOMPARE(d.findChild<QLineEdit*>("hotkey_field")->text(), QString("F5"));
            Boxes boxes;
            boxes.attach(&d);
            click(&d, "choose_color");  // cancelled
            // The chooser starts from the current colour, recorded here in lower case as QColor
            // writes it. The variable keeps its own spelling, "#33D69F", because nothing was
            // picked.
            QCOMPARE(boxes.chosen, QStringList{"選擇場景色彩|#33d69f"});
            // Records the widget the chooser was opened over, which must be the editor itself.
            QCOMPARE(boxes.over, QList<QWidget*>{&d});
            QCOMPARE(d.color_var.get(), QString("#33D69F"));
            boxes.color = QColor("#123456");
            click(&d, "choose_color");
            QCOMPARE(d.color_var.get(), QString("#123456"));
            QVERIFY(d.color_swatch->styleSheet().contains("#123456"));
            // Clearing only empties the key; the save that follows puts the cleared key and the
            // new colour into the result together.
            click(&d, "clear_key");
            click(&d, "save");
            QVERIFY(d.result());
            QCOMPARE(*d.result(), scene("s1", "直播", "", "#123456"));
        }
        {
            // The close box and "取消" leave no result.
            SceneDialog closed(nullptr, scene("s1", "直播"));
            closed.open();
            closed.close();
            QVERIFY(!closed.result());
            SceneDialog cancelled(nullptr, scene("s1", "直播"));
            cancelled.open();
            click(&cancelled, "cancel");
            QVERIFY(!cancelled.isVisible());
            QVERIFY(!cancelled.result());
        }
    }

    void manager_rows() {
        Engine e;
        LumettaApp& app = *e.app;
        EngineAccess::show(app).scenes = {scene("default", "主要場景"), scene("live", "直播", "F5"),
                                          scene("rec", "錄影")};
        // Cue "d" names a scene that does not exist, so no row counts it: the rows add up to 1 + 2
        // + 0, three of the four cues.
        EngineAccess::show(app).cues = {cue("a", "default"), cue("b", "live"), cue("c", "live"), cue("d", "gone")};
        // Set before the manager opens, so the row of the active scene, row 1, has to come up
        // selected without a click.
        app.set_active_scene("live");
        Boxes boxes;
        std::unique_ptr<SceneManagerDialog> m(open_manager(app, boxes));
        QCOMPARE(m->windowTitle(), QString("場景管理"));
        QVERIFY(m->isVisible());
        // Other windows stay usable while the manager is open, which is why the board can change
        // under its rows.
        QCOMPARE(m->windowModality(), Qt::NonModal);
        QCOMPARE(rows(*m),
                 (QStringList{"  ●  主要場景    1 個按鈕    無快捷鍵    ", "  ●  直播    2 個按鈕    F5    目前使用",
                              "  ●  錄影    0 個按鈕    無快捷鍵    "}));
        QCOMPARE(selected_row(*m), 1);

        // A name of any size is drawn from a bounded prefix, as plain text.
        EngineAccess::show(app).scenes[2].name = "<b>" + std::string(100000, 'x');
        // The argument is the id of the scene whose row is to be selected after the rows are
        // rebuilt.
        m->_refresh("rec");
        QVERIFY(row(m->list, 2).startsWith("  ●  <b>xxx"));
        // The 100 leaves room for the other parts of the row beside the shortened name.
        QVERIFY(row(m->list, 2).size() < SHOWN_TEXT_LIMIT + 100);
        QCOMPARE(selected_row(*m), 2);
        // An id that matches no scene leaves nothing selected.
        m->_refresh("nothing");
        QCOMPARE(selected_row(*m), -1);
    }

    // Add, use (also by a double click), edit through the real editor over the manager.
    void add_use_and_edit() {
        Engine e;
        LumettaApp& app = *e.app;
        EngineAccess::show(app).scenes = {scene("default", "主要場景"), scene("rec", "錄影")};
        EngineAccess::show(app).cues = {cue("a", "default"), cue("b", "rec")};
        Boxes boxes;
        std::unique_ptr<SceneManagerDialog> m(open_manager(app, boxes));

        // The click on "add" returns only when the editor has closed, so what to do in the editor
        // is queued beforehand. finished() then proves that the step ran; without it, checks
        // inside a step that was skipped would go unnoticed.
        ModalScript script;
        script.then<SceneDialog>([&](SceneDialog* d) {
            QCOMPARE(d->windowTitle(), QString("新增場景"));
            QCOMPARE(d->parentWidget(), static_cast<QWidget*>(m.get()));
            d->name_entry->setText("  表演  ");
            d->hotkey_var.set("F6");
            click(d, "save");
        });
        click(m.get(), "add");
        QVERIFY(script.finished());
        QCOMPARE(app.show().scenes.size(), size_t(3));
        // A copy and not a reference, because its id is still needed after later changes to the
        // list of scenes.
        const LumettaScene added = app.show().scenes.back();
        QCOMPARE(added.name, std::string("表演"));
        QCOMPARE(added.hotkey, std::string("F6"));
        // A new scene becomes the active one at once, and its row is selected.
        QCOMPARE(app.show().active_scene_id, added.id);
        QCOMPARE(app.status_var().get(), QString("已新增場景"));
        QCOMPARE(selected_row(*m), 2);
        QVERIFY(rows(*m).at(2).endsWith("F6    目前使用"));
        QVERIFY(e.saved().contains("表演"));

        // Cancelled: nothing changes.
        EngineAccess::status_var(app).set("");
        ModalScript cancel;
        cancel.then<SceneDialog>([](SceneDialog* d) { d->close(); });
        m->_add();
        QVERIFY(cancel.finished());
        QCOMPARE(app.show().scenes.size(), size_t(3));
        // The status was emptied just before, so a message from the cancelled add would show here.
        QCOMPARE(app.status_var().get(), QString());

        // Use, by a double click on a row.
        double_click(m->list, 0);
        QCOMPARE(app.show().active_scene_id, std::string("default"));
        QCOMPARE(app.status_var().get(), QString("已切換到場景：主要場景"));
        select(*m, 1);
        click(m.get(), "use");
        QCOMPARE(app.show().active_scene_id, std::string("rec"));
        QCOMPARE(selected_row(*m), 1);
        QVERIFY(rows(*m).at(1).endsWith("目前使用"));

        // Editing a scene that is not active: in place, same id, and it becomes active.
        app.set_active_scene("default");
        // The switch was made through the app and not in this manager, so its rows are brought up
        // to date by hand before a row is picked.
        m->_refresh("default");
        select(*m, 1);
        ModalScript edit;
        edit.then<SceneDialog>([](SceneDialog* d) {
            QCOMPARE(d->windowTitle(), QString("編輯場景"));
            QCOMPARE(d->name_var.get(), QString("錄影"));
            d->name_var.set("錄影二");
            d->_save();
        });
        click(m.get(), "edit");
        QVERIFY(edit.finished());
        // The edited scene keeps its id and its place between the other two; it is not removed and
        // added again.
        QCOMPARE(ids_of(app.show().scenes), (std::vector<std::string>{"default", "rec", added.id}));
        QCOMPARE(app.show().scenes[1].name, std::string("錄影二"));
        QCOMPARE(app.show().active_scene_id, std::string("rec"));
        QCOMPARE(app.status_var().get(), QString("已更新場景"));
        QCOMPARE(selected_row(*m), 1);
    }

    void duplicate() {
        Engine e;
        LumettaApp& app = *e.app;
        EngineAccess::show(app).scenes = {scene("default", "主要場景"), scene("live", "直播", "F9", "#FF6577")};
        // Has values in fields beyond id, name and scene, so a copy that leaves one of them out
        // fails the comparison below.
        Cue with_code = cue("b", "live", "F5");
        with_code.external_code = "BTN1";
        with_code.text = "字幕";
        with_code.volume = 40;
        // "x" belongs to another scene and stands among the cues to copy, so both the selection
        // and the order are tested: a, b and c are copied, x is not.
        EngineAccess::show(app).cues = {cue("a", "live"), cue("x", "default"), with_code, cue("c", "live")};
        Boxes boxes;
        std::unique_ptr<SceneManagerDialog> m(open_manager(app, boxes));
        select(*m, 1);
        click(m.get(), "duplicate");

        QCOMPARE(app.show().scenes.size(), size_t(3));
        const LumettaScene copy = app.show().scenes[2];
        QCOMPARE(copy.name, std::string("直播 複製"));
        QCOMPARE(copy.color, std::string("#FF6577"));
        // The key stays with the original scene, and the copy starts without one.
        QCOMPARE(copy.hotkey, std::string());
        QVERIFY(copy.id != "live" && copy.id.size() == 32);
        QCOMPARE(app.show().active_scene_id, copy.id);
        QCOMPARE(app.status_var().get(), QString("已複製場景"));
        QCOMPARE(selected_row(*m), 2);

        // Three new cues at the end of the board, in the order of the originals.
        QCOMPARE(app.show().cues.size(), size_t(7));
        // Four cues were there and three are added, which makes seven: the originals are at 0, 2
        // and 3, their copies at 4, 5 and 6.
        const std::vector<Cue> originals{app.show().cues[0], app.show().cues[2], app.show().cues[3]};
        std::set<std::string> ids;
        for (int i = 0; i < 3; ++i) {
            const Cue& made = app.show().cues[4 + i];
            ids.insert(made.id);
            QCOMPARE(made.scene_id, copy.id);
            QCOMPARE(made.hotkey, std::string());
            // Starts from the whole original and changes only the id, the scene and the key, so
            // all other fields must match.
            Cue expected = originals[i];
            expected.id = made.id;
            expected.scene_id = copy.id;
            expected.hotkey.clear();
            QCOMPARE(made, expected);
        }
        // Three entries in the set mean that the new ids differ from one another; the next check
        // compares them with the originals' ids.
        QCOMPARE(ids.size(), size_t(3));
        QVERIFY(!ids.count("a") && !ids.count("b") && !ids.count("c"));
        // Position 5 is the copy of "b". Unlike the hotkey, the external code is copied along.
        QCOMPARE(app.show().cues[5].external_code, std::string("BTN1"));
        QCOMPARE(app.show().cues[2].hotkey, std::string("F5"));  // the original keeps its key
    }

    void deleting_data() {
        QTest::addColumn<int>("scenes");  // how many of A, B, C
        QTest::addColumn<QString>("active");
        QTest::addColumn<int>("row");  // the scene deleted
        QTest::addColumn<bool>("answer");
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("fallback");  // empty: nothing changes
        // The last scene is refused with a notice, so the prepared answer of yes changes nothing.
        QTest::newRow("the only scene") << 1 << "A" << 0 << true << "無法刪除|至少需要保留一個場景。"
                                        << "";
        // The fallback is the first scene that remains: B when A goes, A in the other rows that
        // delete something.
        QTest::newRow("first of two") << 2 << "A" << 0 << true << "刪除場景|場景內的 2 個按鈕會移到「乙」。確定刪除嗎？"
                                      << "B";
        // The cues go to A although C is active, and A then becomes the active scene.
        QTest::newRow("four cues, another active")
            << 3 << "C" << 1 << true << "刪除場景|場景內的 4 個按鈕會移到「甲」。確定刪除嗎？"
            << "A";
        // The same board as in the row above with the answer no, so any difference afterwards
        // comes from the deletion going ahead.
        QTest::newRow("answered no") << 3 << "C" << 1 << false << "刪除場景|場景內的 4 個按鈕會移到「甲」。確定刪除嗎？"
                                     << "";
        // Uses all four scenes. D has no cues, so the question names the scene instead of giving a
        // number and a fallback.
        QTest::newRow("an empty scene") << 4 << "A" << 3 << true << "刪除場景|確定要刪除場景「丁」嗎？"
                                        << "A";
    }
    void deleting() {
        QFETCH(int, scenes);
        QFETCH(QString, active);
        QFETCH(int, row);
        QFETCH(bool, answer);
        QFETCH(QString, box);
        QFETCH(QString, fallback);
        Engine e;
        LumettaApp& app = *e.app;
        const std::vector<LumettaScene> all{scene("A", "甲"), scene("B", "乙"), scene("C", "丙"), scene("D", "丁")};
        EngineAccess::show(app).scenes.assign(all.begin(), all.begin() + scenes);
        EngineAccess::show(app).cues = {cue("a1", "A"), cue("b1", "B"), cue("c1", "C"), cue("b2", "B"),
                                        cue("a2", "A"), cue("b3", "B"), cue("b4", "B")};
        // Drops cues whose scene was left out of this row's board. With two scenes c1 goes and six
        // cues are left; with one, only a1 and a2.
        std::erase_if(EngineAccess::show(app).cues,
                      [&](const Cue& c) { return !find_by_id(app.show().scenes, c.scene_id); });
        EngineAccess::scenes_changed(app, "準備", active.toStdString());
        // Taken once the board is prepared, so a refusal or a no can be held to leaving the file
        // the same byte for byte.
        const QByteArray before = e.saved();
        const std::vector<Cue> cues_before = app.show().cues;
        Boxes boxes;
        boxes.answer = answer;
        std::unique_ptr<SceneManagerDialog> m(open_manager(app, boxes));
        select(*m, row);
        click(m.get(), "delete");
        QCOMPARE(boxes.seen, QStringList{box});
        if (fallback.isEmpty()) {
            QCOMPARE(app.show().scenes.size(), size_t(scenes));
            QCOMPARE(app.show().cues, cues_before);
            QCOMPARE(app.show().active_scene_id, active.toStdString());
            QCOMPARE(e.saved(), before);
            QCOMPARE(app.status_var().get(), QString("準備"));
            return;
        }
        // Taken from the local list, since the engine no longer has the scene.
        const std::string gone = all[row].id;
        QVERIFY(!find_by_id(app.show().scenes, gone));
        QCOMPARE(app.show().active_scene_id, fallback.toStdString());
        QCOMPARE(app.status_var().get(), QString("已刪除場景"));
        // The cues keep their places and go to the fallback.
        QCOMPARE(app.show().cues.size(), cues_before.size());
        // Each cue must keep its position and id, and only those of the deleted scene change their
        // scene_id. When A goes from the board of two, a1 and a2 get B and the others stay as they
        // were.
        for (std::size_t i = 0; i < cues_before.size(); ++i) {
            QCOMPARE(app.show().cues[i].id, cues_before[i].id);
            QCOMPARE(app.show().cues[i].scene_id,
                     cues_before[i].scene_id == gone ? fallback.toStdString() : cues_before[i].scene_id);
        }
        QCOMPARE(rows(*m).size(), scenes - 1);
        // Written with its namespace because the local number named row hides the helper of the
        // same name. The selected row has to be the one marked as in use.
        QCOMPARE(lumetta::test::row(m->list, selected_row(*m)).contains("目前使用"), true);
        check_consistent(e.saved(), app);
    }

    void actions_without_a_selection() {
        Engine e;
        LumettaApp& app = *e.app;
        EngineAccess::show(app).scenes = {scene("A", "甲"), scene("B", "乙")};
        EngineAccess::scenes_changed(app, "準備", std::string("A"));
        const QByteArray before = e.saved();
        Boxes boxes;
        std::unique_ptr<SceneManagerDialog> m(open_manager(app, boxes));
        // Opening selects the active scene's row, so the selection has to be removed by hand.
        // "add" is not among the buttons tried, as it needs no selection.
        m->list->clearSelection();
        for (const char* name : {"use", "edit", "duplicate", "delete"}) click(m.get(), name);
        QCOMPARE(boxes.seen, QStringList{});
        QCOMPARE(app.show().scenes.size(), size_t(2));
        QCOMPARE(e.saved(), before);
        QCOMPARE(app.status_var().get(), QString("準備"));
    }

    // Rows made before the board changed elsewhere act on the scene they show, or on
    // nothing when it has gone; the list then shows the board as it is.
    void stale_rows_act_by_id() {
        Engine e;
        LumettaApp& app = *e.app;
        EngineAccess::show(app).scenes = {scene("A", "甲"), scene("B", "乙"), scene("C", "丙"), scene("D", "丁")};
        EngineAccess::show(app).cues = {cue("b1", "B")};
        EngineAccess::scenes_changed(app, "準備", std::string("A"));
        Boxes boxes;
        // Two managers over one engine: a deletion in one leaves the other with rows from before,
        // which is how stale rows come about here.
        std::unique_ptr<SceneManagerDialog> first(open_manager(app, boxes));
        std::unique_ptr<SceneManagerDialog> second(open_manager(app, boxes));

        select(*first, 2);  // 丙
        select(*second, 1);
        second->_delete();  // 乙 goes: 丙 is now at position 1
        QCOMPARE(ids_of(app.show().scenes), (std::vector<std::string>{"A", "C", "D"}));
        // The first manager still has its row 2 selected, which shows 丙. Taken by position that
        // would now be D, so only going by id makes C active.
        first->_use();
        QCOMPARE(app.show().active_scene_id, std::string("C"));
        QCOMPARE(rows(*first).size(), 3);

        // The selected row's scene is gone: nothing happens, the rows catch up.
        first->_refresh("C");
        // The second manager caught up after its own deletion, so its row 1 is now 丙. This leaves
        // A and D.
        select(*second, 1);
        second->_delete();
        const QByteArray before = e.saved();
        // The deletions above asked their questions and left them here; from now on no box may
        // appear.
        boxes.seen.clear();
        // Runs the four actions against the same state: D is selected, then taken out of the
        // engine without telling the manager, and put back after the checks for the next action.
        for (auto action : {&SceneManagerDialog::_use, &SceneManagerDialog::_edit, &SceneManagerDialog::_duplicate,
                            &SceneManagerDialog::_delete}) {
            first->_refresh("D");
            EngineAccess::show(app).scenes.erase(app.show().scenes.end() - 1);  // D goes behind the manager's back
            (first.get()->*action)();
            // With D gone only A is left, yet deleting shows no refusal about the last scene: the
            // missing scene is noticed before that rule is applied.
            QCOMPARE(boxes.seen, QStringList{});
            QCOMPARE(rows(*first).size(), int(app.show().scenes.size()));
            QCOMPARE(selected_row(*first), -1);
            EngineAccess::show(app).scenes.push_back(scene("D", "丁"));
        }
        // The direct changes to the list are not saved, so a difference here would mean that one
        // of the actions had written the file.
        QCOMPARE(e.saved(), before);
    }

    // The editor and the delete question wait; what they were about may go meanwhile.
    void the_board_changes_while_asking() {
        Engine e;
        LumettaApp& app = *e.app;
        EngineAccess::show(app).scenes = {scene("A", "甲"), scene("B", "乙"), scene("C", "丙")};
        EngineAccess::show(app).cues = {cue("a1", "A"), cue("b1", "B"), cue("c1", "C")};
        EngineAccess::scenes_changed(app, "準備", std::string("A"));
        Boxes boxes;
        std::unique_ptr<SceneManagerDialog> first(open_manager(app, boxes));
        std::unique_ptr<SceneManagerDialog> second(open_manager(app, boxes));

        // An edit of a scene deleted meanwhile is dropped.
        select(*first, 1);
        ModalScript script;
        // Runs while first->_edit() is still waiting for the editor. 乙 is deleted and C made
        // active, so the save that follows is for a scene that no longer exists.
        script.then<SceneDialog>([&](SceneDialog* d) {
            select(*second, 1);
            second->_delete();
            app.trigger_target_by_id("C");
            d->name_var.set("改名");
            d->_save();
        });
        first->_edit();
        QVERIFY(script.finished());
        QCOMPARE(ids_of(app.show().scenes), (std::vector<std::string>{"A", "C"}));
        // C became active while the editor was open, and dropping the edit must leave it so.
        QCOMPARE(app.show().active_scene_id, std::string("C"));
        // This is b1, which went to A when its scene was deleted.
        QCOMPARE(app.show().cues[1].scene_id, std::string("A"));
        QCOMPARE(rows(*first).size(), 2);
        check_consistent(e.saved(), app);

        // The scene asked about goes while the question waits: yes does nothing.
        EngineAccess::show(app).scenes.push_back(scene("D", "丁"));
        first->_refresh();
        select(*first, 2);  // 丁
        boxes.while_asking = [&] {
            second->_refresh();
            select(*second, 2);
            second->_delete();
        };
        first->_delete();
        QCOMPARE(ids_of(app.show().scenes), (std::vector<std::string>{"A", "C"}));
        // Its fallback goes: yes does nothing either, the cues stay where they are.
        first->_refresh();
        select(*first, 1);  // 丙, fallback 甲
        // Here the scene to delete stays and its fallback goes. If the yes were still carried out,
        // c1 would be moved to a scene that no longer exists, or the last scene would be deleted.
        boxes.while_asking = [&] {
            second->_refresh();
            select(*second, 0);
            second->_delete();  // 甲 goes, its cues to 丙
        };
        boxes.seen.clear();
        first->_delete();
        // The outer question comes first, then the one asked from inside it. 甲 holds two cues by
        // then, a1 and the b1 it took over from 乙. That there are only two entries also shows that
        // the inner question does not run while_asking again.
        QCOMPARE(boxes.seen, (QStringList{"刪除場景|場景內的 1 個按鈕會移到「甲」。確定刪除嗎？",
                                          "刪除場景|場景內的 2 個按鈕會移到「丙」。確定刪除嗎？"}));
        // C outlives both deletions and ends up with all three cues.
        QCOMPARE(ids_of(app.show().scenes), (std::vector<std::string>{"C"}));
        for (const Cue& c : app.show().cues) QCOMPARE(c.scene_id, std::string("C"));
        QCOMPARE(rows(*first).size(), 1);
        check_consistent(e.saved(), app);
    }

    // The main window (and the manager with it) may go while the editor waits.
    void the_manager_goes_while_editing() {
        Engine e;
        LumettaApp& app = *e.app;
        Boxes boxes;
        // A QPointer, because the test deletes the manager itself; it turns null when that
        // happens, so the check below can wait for it.
        QPointer<SceneManagerDialog> m = open_manager(app, boxes);
        ModalScript script;
        script.then<SceneDialog>([&](SceneDialog* d) {
            d->name_var.set("不會留下");
            // A timer of 0 fires when control is back in an event loop, here the one the editor
            // waits in. The manager, and the editor as its child, are then deleted while _add() is
            // still running, so _add() must not touch either of them afterwards.
            QTimer::singleShot(0, [&] { delete m.data(); });
        });
        m->_add();
        QVERIFY(script.finished());
        QTRY_VERIFY(!m);
        // A new engine starts with one scene, so nothing was added under the name typed above.
        QCOMPARE(app.show().scenes.size(), size_t(1));
    }

    // Scenes switched 200 times by the engine and by hotkeys, cues removed and added, while
    // the manager refreshes and acts in between: the board stays whole.
    void stress_with_the_manager_open() {
        Engine e;
        LumettaApp& app = *e.app;
        // Each scene has a key of its own for the presses below. Copies made later have none and
        // are switched to by id.
        EngineAccess::show(app).scenes = {scene("default", "主要場景", "F5"), scene("live", "直播", "F6"),
                                          scene("rec", "錄影", "F7")};
        EngineAccess::scenes_changed(app, "準備", std::string("default"));
        QVERIFY(app.detection_enabled());
        Boxes boxes;
        std::unique_ptr<SceneManagerDialog> m(open_manager(app, boxes));
        // The fixed seed lets a failing run be repeated with the same standard library; another
        // one may draw other numbers from the same seed.
        std::mt19937 random(20260101);
        // Gives a position from 0 to n - 1. n must be at least 1, because n - 1 is unsigned and
        // would wrap round for 0, so the callers test for empty cue and row lists first.
        const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
        int next_cue = 0;
        int pressed = 0;

        for (int round = 0; round < 200; ++round) {
            // A copy, since the list of scenes may change while the round goes on.
            const LumettaScene target = app.show().scenes[pick(app.show().scenes.size())];
            const auto parsed = hotkey_grammar::parse(target.hotkey);
            // Pressed only when it changes something, so no press is left pending.
            if (round % 8 == 0 && parsed && target.id != app.show().active_scene_id && e.keys->press(parsed->vk)) {
                // A press takes effect later, through the event loop, so the result is waited for.
                // The direct call in the other branch works at once and is compared without
                // waiting.
                QTRY_COMPARE_WITH_TIMEOUT(app.show().active_scene_id, target.id, 5000);
                ++pressed;
            } else {
                app.trigger_target_by_id(target.id);
                QCOMPARE(app.show().active_scene_id, target.id);
            }
            if (!app.show().cues.empty() && pick(3) == 0)
                app.remove_cue(app.show().cues[pick(app.show().cues.size())].id);
            // The counter keeps the ids apart. The scene is left empty, so the check at the end of
            // the round passes only if add_new_cue puts the cue into a scene that exists.
            Cue added = cue("n" + std::to_string(next_cue++), "");
            app.add_new_cue(added);

            // The manager: rows as of its last refresh, sometimes long ago.
            if (!rows(*m).isEmpty()) select(*m, static_cast<int>(pick(static_cast<std::size_t>(rows(*m).size()))));
            // Draws 0 to 5. For 5 the manager does nothing, so its rows can grow older over
            // several rounds.
            switch (pick(6)) {
                case 0:
                    m->_refresh(app.show().active_scene_id);
                    break;
                case 1:
                    // The selected row may date from an earlier round and show a scene that has
                    // since been deleted.
                    m->_use();
                    break;
                case 2:
                    // Copies copy cues too: kept small, or the board doubles round after round.
                    if (app.show().scenes.size() < 8 && app.show().cues.size() < 40) m->_duplicate();
                    break;
                case 3:
                    // Another scene comes and goes while the question waits.
                    boxes.while_asking = [&] {
                        // Changes the active scene and takes a cue away between the question and
                        // its answer, so the deletion goes on with a board that differs from the
                        // one it asked about.
                        app.trigger_target_by_id(app.show().scenes[pick(app.show().scenes.size())].id);
                        if (!app.show().cues.empty()) app.remove_cue(app.show().cues.front().id);
                    };
                    m->_delete();
                    // Reset so that the plain deletion in the next case runs without these
                    // changes.
                    boxes.while_asking = nullptr;
                    break;
                case 4:
                    m->_delete();
                    break;
                default:
                    break;
            }
            // Checked in each round and not just at the end, so a failure points to the round that
            // caused it.
            for (const Cue& c : app.show().cues) QVERIFY(find_by_id(app.show().scenes, c.scene_id));
            QVERIFY(find_by_id(app.show().scenes, app.show().active_scene_id));
        }
        // Fails if all switches went the direct way, in which case the hotkey path would not have
        // been tested at all.
        QVERIFY(pressed > 0);
        m->_refresh(app.show().active_scene_id);
        // After the refresh there is one row for each scene, in the same order, and only the
        // active scene's row may end with the mark.
        QCOMPARE(rows(*m).size(), int(app.show().scenes.size()));
        for (int i = 0; i < rows(*m).size(); ++i)
            QCOMPARE(row(m->list, i).endsWith("目前使用"), app.show().scenes[i].id == app.show().active_scene_id);
        check_consistent(e.saved(), app);
    }

    void screenshots() {
        Engine e;
        LumettaApp& app = *e.app;
        EngineAccess::show(app).scenes = {scene("default", "主要場景", "F5"),
                                          scene("live", "直播", "Ctrl+Alt+3", "#FF6577"), scene("rec", "錄影")};
        Boxes boxes;
        std::unique_ptr<SceneManagerDialog> m(open_manager(app, boxes));
        const QString dir = qEnvironmentVariable("LUMETTA_BUILD_DIR") + "/artifacts";
        QDir().mkpath(dir);
        QVERIFY(m->grab().save(dir + "/scene_manager.png"));
        // Declared after its parent, so it is destroyed first. The other way round, the manager
        // would try to delete a child that lives on the stack.
        SceneDialog d(m.get(), app.show().scenes[1]);
        d.open();
        QVERIFY(d.grab().save(dir + "/scene_dialog.png"));
    }
};

QTEST_MAIN(TestSceneDialog)
#include "test_scene_dialog.moc"
