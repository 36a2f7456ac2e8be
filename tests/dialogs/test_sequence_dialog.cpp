// The step editor, the sequence editor and the sequence manager, on a real engine: the
// checks on saving, the step list, the manager's actions, playing onto the stage, and a
// board that changes under an open manager.
#include "../app/engine_fixture.h"
#include "boxes.h"
#include "list_rows.h"
#include "modal_script.h"

#include "common/qtext.h"
#include "dialogs/sequence_dialog.h"
#include "widgets/flat_button.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QRegularExpression>

#include <utility>

using namespace lumetta;
using lumetta::test::Boxes;
using lumetta::test::double_click;
using lumetta::test::Engine;
using lumetta::test::EngineAccess;
using lumetta::test::ModalScript;
using lumetta::test::row;
using lumetta::test::rows;
using lumetta::test::select;
using lumetta::test::selected_row;

namespace {

// The id is what steps refer to, while the name and key are what lists show. Fields not set here
// keep the defaults of Cue.
Cue cue(const std::string& id, const std::string& name, const std::string& hotkey = "") {
    Cue c;
    c.id = id;
    c.name = name;
    c.hotkey = hotkey;
    return c;
}

// The text must hold no space: captions() later cuts the recorded stage call at spaces and would
// return just the first word.
Cue caption(const std::string& id, const std::string& text) {
    Cue c = cue(id, "字幕" + text);
    c.text = text;
    return c;
}

// The braces fill the members of LumettaSequence by position, so a change in their order there has
// to be followed here.
LumettaSequence sequence(const std::string& id, const std::string& name, std::vector<SequenceStep> steps,
                         const std::string& hotkey = "") {
    return LumettaSequence{id, name, hotkey, std::move(steps)};
}

QStringList labels(const QComboBox* combo) {
    QStringList out;
    for (int i = 0; i < combo->count(); ++i) out << combo->itemText(i);
    return out;
}

// Finds the button by its object name, not by its label. The pointer is used unchecked, so a
// misspelt name crashes the test instead of failing a comparison.
void click(QWidget* dialog, const char* name) { dialog->findChild<FlatButton*>(name)->click(); }

// The dialog has no parent, so the caller owns it. The tests hold it in a unique_ptr declared
// after boxes and the engine, so it is destroyed before both.
SequenceManagerDialog* open_manager(LumettaApp& app, Boxes& boxes) {
    auto* m = boxes.attach(new SequenceManagerDialog(nullptr, app));
    m->open();
    return m;
}

// Clicks the button of dialog and answers the step editor it opens.
void click_and_answer(QWidget* dialog, const char* button, std::function<void(SequenceStepDialog*)> answer) {
    // The script has to be in place before the click, because the click comes back only once the
    // step editor has been answered. The check after it relies on that.
    ModalScript script;
    script.then<SequenceStepDialog>(std::move(answer));
    click(dialog, button);
    QVERIFY(script.finished());
}

// Chooses the cue at index and the wait in the step editor, and confirms.
std::function<void(SequenceStepDialog*)> answer_step(int index, const QString& wait) {
    // Index and wait are captured by copy, since the returned function runs long after this call
    // has ended.
    return [index, wait](SequenceStepDialog* d) {
        d->cue_list->setCurrentIndex(index);
        d->delay_entry->setText(wait);
        click(d, "save");
    };
}

// Picks the caption out of each recorded text call and ignores calls of other kinds. From "text 二
// 3000 ..." the field at index 1, "二", is kept.
QStringList captions(const QStringList& calls) {
    QStringList out;
    for (const QString& call : calls)
        if (call.startsWith("text ")) out << call.section(' ', 1, 1);
    return out;
}

}  // namespace

// Qt Test runs each private slot as a test of its own. A slot ending in _data fills the table for
// the slot of the same name, which then runs once per row.
class TestSequenceDialog : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void list_seconds_data() {
        QTest::addColumn<double>("ms");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << 0.0 << "0";
        QTest::newRow("1.5") << 1500.0 << "1.5";
        QTest::newRow("10") << 10000.0 << "10";
        QTest::newRow("0.25") << 250.0 << "0.25";
        QTest::newRow("3600") << 3600000.0 << "3600";
        // Seconds are shown with six significant digits: 1234567 ms is 1234.567 s and reads
        // 1234.57.
        QTest::newRow("six digits") << 1234567.0 << "1234.57";
        QTest::newRow("below a million") << 999999000.0 << "999999";
        // 1000000 s needs seven digits and so turns to exponent form. The row above, 999999 s, is
        // the last whole number written out in full.
        QTest::newRow("a million") << 1e9 << "1e+06";
        // 0.05 ms is 0.00005 s. Values below 0.0001 also go to exponent form.
        QTest::newRow("below 0.0001") << 0.05 << "5e-05";
    }
    void list_seconds() {
        QFETCH(double, ms);
        QFETCH(QString, text);
        QCOMPARE(list_seconds_text(ms), text);
    }

    void step_wait_data() {
        QTest::addColumn<QString>("wait");
        QTest::addColumn<qlonglong>("ms");  // -1: refused
        // A wait left empty or blank counts as 0 and is not an error.
        QTest::newRow("empty") << "" << 0LL;
        QTest::newRow("blanks") << "   " << 0LL;
        QTest::newRow("1.5") << "1.5" << 1500LL;
        QTest::newRow("blanks around") << " 2 " << 2000LL;
        QTest::newRow("3600") << "3600" << 3600000LL;
        QTest::newRow("exponent") << "1e3" << 1000000LL;
        // Full-width digits, as typed with an East Asian input method, are read like ASCII ones.
        QTest::newRow("full-width") << "１.５" << 1500LL;
        // A single underscore between digits is skipped, so this is 10 seconds. Two in a row are
        // refused further down.
        QTest::newRow("underscore") << "1_0" << 10000LL;
        QTest::newRow("minus zero") << "-0" << 0LL;
        // 0.9 ms is cut down to 0; rounding would give 1.
        QTest::newRow("sub-millisecond") << "0.0009" << 0LL;
        // 4.35 has no exact binary form, so a plain cut after multiplying could lose a
        // millisecond. The row insists on 4350, which together with the row above rules out both
        // careless cutting and ordinary rounding.
        QTest::newRow("typed decimal") << "4.35" << 4350LL;
        // The limit is inclusive: 3600 is accepted above, and half a second more is refused.
        QTest::newRow("3600.5") << "3600.5" << -1LL;
        QTest::newRow("-1") << "-1" << -1LL;
        QTest::newRow("letters") << "三秒" << -1LL;
        QTest::newRow("two underscores") << "1__0" << -1LL;
        // Each ordered comparison with nan is false, so a check that refused only values below 0
        // or above 3600 would let it through.
        QTest::newRow("nan") << "nan" << -1LL;
        QTest::newRow("infinity") << "inf" << -1LL;
    }
    void step_wait() {
        QFETCH(QString, wait);
        QFETCH(qlonglong, ms);
        SequenceStepDialog d(nullptr, {cue("a", "甲"), cue("b", "乙")});
        d.open();
        Boxes boxes;
        boxes.attach(&d);
        // The second cue is chosen so that the "b" expected in the result can't come from the
        // default first entry.
        d.cue_list->setCurrentIndex(1);
        d.delay_entry->setText(wait);
        d._save();
        // A refused wait leaves the editor open with no result and the text just as typed, so the
        // user can correct it.
        if (ms < 0) {
            QCOMPARE(boxes.seen, QStringList{"等待時間錯誤|等待時間必須介於 0 到 3600 秒。"});
            QVERIFY(d.isVisible());
            QVERIFY(!d.result());
            QCOMPARE(d.delay_var.get(), wait);
            return;
        }
        QCOMPARE(boxes.seen, QStringList{});
        QVERIFY(!d.isVisible());
        QVERIFY(d.result());
        QCOMPARE(*d.result(), (SequenceStep{"b", ms}));
    }

    void step_editor_labels_and_first_choice() {
        // Without a hotkey the label shows the first six characters of the id instead, here
        // 012345, which tells apart cues of the same name.
        Cue plain = cue("0123456789abcdef", "同名");
        Cue keyed = cue("ffffff0000", "同名", "F4");
        // Same name and key in two scenes: two entries that read alike, both choosable.
        Cue twin_a = cue("aaaaaa1", "掌聲", "F1");
        Cue twin_b = cue("bbbbbb2", "掌聲", "F1");
        const std::vector<Cue> cues{plain, keyed, twin_a, twin_b};
        {
            SequenceStepDialog d(nullptr, cues);
            d.open();
            QCOMPARE(d.windowTitle(), QString("設定流程步驟"));
            QVERIFY(d.isModal());
            QCOMPARE(labels(d.cue_list), (QStringList{"同名  [012345]", "同名  [F4]", "掌聲  [F1]", "掌聲  [F1]"}));
            QCOMPARE(d.cue_list->currentIndex(), 0);  // a new step: the first cue
            QCOMPARE(d.delay_var.get(), QString("0"));
            d.cue_list->setCurrentIndex(2);
            d._save();
            QCOMPARE(d.result()->cue_id, std::string("aaaaaa1"));
        }
        {
            // This is the second of the twins. Finding it at index 3 and saving it unchanged shows
            // that entries are tied to cue ids: a search by label would stop at the first twin and
            // return aaaaaa1.
            SequenceStepDialog d(nullptr, cues, SequenceStep{"bbbbbb2", 1234567});
            d.open();
            QCOMPARE(d.cue_list->currentIndex(), 3);
            // The field keeps all digits, unlike the step list, which shows 1234.57. With the
            // short form, opening and saving a step untouched would turn 1234567 ms into 1234570.
            QCOMPARE(d.delay_entry->text(), QString("1234.567"));
            d._save();
            QCOMPARE(*d.result(), (SequenceStep{"bbbbbb2", 1234567}));
        }
        {
            // The step's cue has gone: the first cue is offered.
            SequenceStepDialog d(nullptr, cues, SequenceStep{"gone", 250});
            d.open();
            QCOMPARE(d.cue_list->currentIndex(), 0);
            QCOMPARE(d.delay_var.get(), QString("0.25"));
        }
        {
            // With no cues the box is empty and its index is -1, so saving must stop with a
            // warning before it looks up a cue.
            SequenceStepDialog d(nullptr, {});
            d.open();
            Boxes boxes;
            boxes.attach(&d);
            QCOMPARE(d.cue_list->currentIndex(), -1);
            d._save();
            QCOMPARE(boxes.seen, QStringList{"缺少按鈕|請選擇要執行的按鈕。"});
            QVERIFY(d.isVisible());
            click(&d, "cancel");
            QVERIFY(!d.result());
        }
    }

    void editor_save_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("with_steps");
        QTest::addColumn<QString>("hotkey");
        QTest::addColumn<QString>("warning");
        const QString unfinished = "流程未完成|請輸入名稱並加入至少一個步驟。";
        const QString key_w = "快捷鍵格式錯誤|請輸入例如 F4、Ctrl+Alt+2 或 Shift+W。";
        // The name is judged after trimming, so spaces alone count as no name.
        QTest::newRow("spaces only") << "  " << true << "" << unfinished;
        QTest::newRow("no step") << "開場" << false << "" << unfinished;
        // Both the steps and the key are wrong here, and a single warning is expected: name and
        // steps are checked before the key.
        QTest::newRow("no step before bad key") << "開場" << false << "Ctrl+" << unfinished;
        QTest::newRow("bad key") << "開場" << true << "Ctrl+" << key_w;
        // Spaces around name and key are dropped, but the key keeps its case: it is stored as
        // "shift+w".
        QTest::newRow("saved, trimmed") << "  開場  " << true << " shift+w "
                                        << "";
        // An empty key is valid and means that the sequence has none.
        QTest::newRow("no key") << "開場" << true << ""
                                << "";
    }
    void editor_save() {
        QFETCH(QString, name);
        QFETCH(bool, with_steps);
        QFETCH(QString, hotkey);
        QFETCH(QString, warning);
        // The second step names a cue that isn't in the list given to the editor. Saving must keep
        // such a step, not drop it.
        const std::vector<SequenceStep> steps{{"a", 0}, {"gone", 500}};
        SequenceDialog d(nullptr, {cue("a", "甲")},
                         sequence("s1", "舊", with_steps ? steps : std::vector<SequenceStep>{}, "F4"));
        d.open();
        Boxes boxes;
        boxes.attach(&d);
        d.name_entry->setText(name);
        d.hotkey_var.set(hotkey);
        d._save();
        if (!warning.isEmpty()) {
            QCOMPARE(boxes.seen, QStringList{warning});
            QVERIFY(d.isVisible());
            QVERIFY(!d.result());
            return;
        }
        QCOMPARE(boxes.seen, QStringList{});
        QVERIFY(!d.isVisible());
        // The id stays s1, so the result replaces the stored sequence and doesn't become a new
        // one.
        QCOMPARE(*d.result(), sequence("s1", name.trimmed().toStdString(), steps, hotkey.trimmed().toStdString()));
    }

    void editor_step_list() {
        // Two cues share the id "a". The rows below read 甲 for it, so the first match wins.
        const std::vector<Cue> cues{cue("a", "甲"), cue("b", "乙"), cue("a", "同號")};
        const LumettaSequence stored = sequence("s1", "開場", {{"a", 1500}, {"gone", 2000}, {"b", 1234567}}, "F4");
        {
            SequenceDialog d(nullptr, cues, stored);
            d.open();
            QCOMPARE(d.windowTitle(), QString("編輯組合流程"));
            QVERIFY(d.isModal());
            QCOMPARE(d.findChild<QLineEdit*>("hotkey_field")->text(), QString("F4"));
            QCOMPARE(rows(d.step_list), (QStringList{" 1.  等待 1.5 秒  →  甲", " 2.  等待 2 秒  →  找不到按鈕",
                                                     " 3.  等待 1234.57 秒  →  乙"}));
            // Nothing is selected on opening, so the four buttons clicked next have no step to act
            // on.
            QCOMPARE(selected_row(d.step_list), -1);
            // Without a selected step, nothing.
            for (const char* name : {"edit_step", "up", "down", "remove_step"}) click(&d, name);
            QCOMPARE(d.steps, stored.steps);

            select(d.step_list, 0);
            click(&d, "up");  // at the top: nothing, the selection stays
            QCOMPARE(d.steps, stored.steps);
            QCOMPARE(selected_row(d.step_list), 0);
            // The selection moves along with the step, so repeated clicks carry the same step
            // further. The order is now gone, a, b.
            click(&d, "down");
            QCOMPARE(d.steps[1].cue_id, std::string("a"));
            QCOMPARE(selected_row(d.step_list), 1);
            select(d.step_list, 2);
            click(&d, "down");  // at the bottom
            QCOMPARE(selected_row(d.step_list), 2);
            QCOMPARE(d.steps[2].cue_id, std::string("b"));

            click(&d, "remove_step");  // the last of three: the new last is selected
            QCOMPARE(d.steps.size(), size_t(2));
            QCOMPARE(selected_row(d.step_list), 1);
            // Removing the first of two steps leaves the selection on row 0, which now holds the
            // step that followed.
            select(d.step_list, 0);
            click(&d, "remove_step");
            QCOMPARE(selected_row(d.step_list), 0);
            click(&d, "remove_step");
            QCOMPARE(rows(d.step_list), QStringList{" 尚無步驟"});
            QCOMPARE(selected_row(d.step_list), -1);
            // The placeholder is a real row that can be selected while steps is empty. Taking its
            // row number as an index would read past the end of the vector.
            select(d.step_list, 0);  // the placeholder stands for nothing
            click(&d, "remove_step");
            click(&d, "edit_step");
            QVERIFY(d.steps.empty());

            // Cancelled after all that: the sequence is as it was.
            click(&d, "cancel");
            QVERIFY(!d.result());
            // The buttons work on steps, a list apart from the sequence the editor was opened
            // with, so cancelling has nothing to undo.
            QCOMPARE(*d.sequence, stored);
        }
        {
            SequenceDialog d(nullptr, cues);
            d.open();
            QCOMPARE(d.windowTitle(), QString("新增組合流程"));
            QCOMPARE(d.name_var.get(), QString("新流程"));
            QCOMPARE(d.hotkey_var.get(), QString());
            QCOMPARE(rows(d.step_list), QStringList{" 尚無步驟"});
            // Set directly, without redrawing the list: saving reads steps and not the rows.
            d.steps = {{"b", 0}};
            d._save();
            // A new sequence gets an id of 32 lower-case hex digits. It is random in value, so
            // only its form can be checked.
            QVERIFY(QRegularExpression("^[0-9a-f]{32}$").match(q(d.result()->id)).hasMatch());
        }
    }

    // Steps added and edited through the step editor over the sequence editor.
    void editor_adds_and_edits_steps() {
        SequenceDialog d(nullptr, {cue("a", "甲"), cue("b", "乙")});
        d.open();
        // The step editor must be a child of the sequence editor.
        click_and_answer(&d, "add_step", [&](SequenceStepDialog* s) {
            QCOMPARE(s->parentWidget(), static_cast<QWidget*>(&d));
            // answer_step() returns a function, which is called at once on the open editor.
            answer_step(1, "0.5")(s);
        });
        QCOMPARE(selected_row(d.step_list), 0);
        click_and_answer(&d, "add_step", answer_step(0, "2"));
        QCOMPARE(selected_row(d.step_list), 1);
        select(d.step_list, 0);
        // The editor has to open on the step's own cue and wait, not on the defaults for a new
        // step.
        click_and_answer(&d, "edit_step", [](SequenceStepDialog* s) {
            QCOMPARE(s->cue_list->currentIndex(), 1);
            QCOMPARE(s->delay_var.get(), QString("0.5"));
            answer_step(0, "1")(s);
        });
        QCOMPARE(selected_row(d.step_list), 0);
        // Closing without saving must drop the changed choice; the steps compared below still show
        // cue a in both places.
        click_and_answer(&d, "edit_step", [](SequenceStepDialog* s) {  // cancelled
            s->cue_list->setCurrentIndex(1);
            s->close();
        });
        QCOMPARE(d.steps, (std::vector<SequenceStep>{{"a", 1000}, {"a", 2000}}));
        QCOMPARE(rows(d.step_list), (QStringList{" 1.  等待 1 秒  →  甲", " 2.  等待 2 秒  →  甲"}));
    }

    void manager_rows_and_the_empty_list() {
        Engine e;
        LumettaApp& app = *e.app;
        EngineAccess::show(app).sequences.clear();
        EngineAccess::sequences_changed(app, "準備");
        // Taken after the setup, so the comparison below sees just what the clicks on the
        // placeholder do.
        const QByteArray before = e.saved();
        Boxes boxes;
        std::unique_ptr<SequenceManagerDialog> m(open_manager(app, boxes));
        QCOMPARE(m->windowTitle(), QString("組合流程"));
        QCOMPARE(m->windowModality(), Qt::NonModal);
        QCOMPARE(rows(m->list), QStringList{" 尚無流程"});
        select(m->list, 0);
        for (const char* name : {"edit", "duplicate", "play", "delete"}) click(m.get(), name);
        double_click(m->list, 0);
        QCOMPARE(boxes.seen, QStringList{});
        QCOMPARE(app.status_var().get(), QString("準備"));
        QCOMPARE(e.saved(), before);

        EngineAccess::show(app).sequences = {sequence("s1", "開場", {{"a", 1500}, {"b", 2000}}),
                                             sequence("s2", "<b>收尾</b>", {{"a", 1234567}}, "Ctrl+Alt+2"),
                                             sequence("s3", "空", {})};
        // Given an id, the refresh selects the row of that sequence; s2 is at row 1. Markup in a
        // name stays as typed characters in the row text.
        m->_refresh("s2");
        QCOMPARE(rows(m->list), (QStringList{"  開場  ·  2 步  ·  3.5 秒  ·  無快捷鍵",
                                             "  <b>收尾</b>  ·  1 步  ·  1234.57 秒  ·  Ctrl+Alt+2",
                                             "  空  ·  0 步  ·  0 秒  ·  無快捷鍵"}));
        QCOMPARE(selected_row(m->list), 1);
        // Hand-edited delays too large to add up as integers still give a total.
        EngineAccess::show(app).sequences = {
            sequence("big", "大", {{"a", 9'000'000'000'000'000'000}, {"a", 9'000'000'000'000'000'000}})};
        // The sum is 1.8e19 ms, beyond the 64-bit signed limit of about 9.2e18, so the total has
        // to be added as floating point. Divided by 1000 it reads 1.8e+16 seconds.
        m->_refresh();
        QCOMPARE(rows(m->list), QStringList{"  大  ·  2 步  ·  1.8e+16 秒  ·  無快捷鍵"});
    }

    void adding_without_cues() {
        Engine e;
        LumettaApp& app = *e.app;
        EngineAccess::show(app).cues.clear();
        Boxes boxes;
        std::unique_ptr<SequenceManagerDialog> m(open_manager(app, boxes));
        click(m.get(), "add");
        QCOMPARE(boxes.seen, QStringList{"尚無按鈕|請先建立至少一個觸發按鈕。"});
        // The warning comes in place of the editor, which could offer no cue for a step.
        QVERIFY(!m->findChild<SequenceDialog*>());
        QVERIFY(app.show().sequences.empty());
    }

    void manager_actions() {
        Engine e;
        LumettaApp& app = *e.app;
        EngineAccess::show(app).cues = {cue("a", "甲"), cue("b", "乙")};
        EngineAccess::show(app).sequences = {sequence("s0", "既有", {{"a", 0}})};
        Boxes boxes;
        std::unique_ptr<SequenceManagerDialog> m(open_manager(app, boxes));
        QCOMPARE(selected_row(m->list), -1);

        // Each entry answers the dialog in front at that moment. The sequence editor therefore
        // comes up again after each step editor, until its save ends the script.
        ModalScript add;
        add.then<SequenceDialog>([&](SequenceDialog* d) {
               QCOMPARE(d->parentWidget(), static_cast<QWidget*>(m.get()));
               QCOMPARE(d->windowTitle(), QString("新增組合流程"));
               d->name_entry->setText("開場");
               d->hotkey_var.set("F4");
               click(d, "add_step");
           })
            .then<SequenceStepDialog>(answer_step(0, "1.5"))
            .then<SequenceDialog>([](SequenceDialog* d) { click(d, "add_step"); })
            .then<SequenceStepDialog>(answer_step(1, "2"))
            .then<SequenceDialog>([](SequenceDialog* d) { click(d, "save"); });
        click(m.get(), "add");
        QVERIFY(add.finished());
        QCOMPARE(app.show().sequences.size(), size_t(2));
        // A copy, not a reference: the list grows and shrinks below, which could leave a reference
        // dangling.
        const LumettaSequence added = app.show().sequences[1];
        QCOMPARE(added.name, std::string("開場"));
        QCOMPARE(added.hotkey, std::string("F4"));
        QCOMPARE(added.steps, (std::vector<SequenceStep>{{"a", 1500}, {"b", 2000}}));
        QCOMPARE(app.status_var().get(), QString("已新增組合流程"));
        QCOMPARE(selected_row(m->list), 1);
        QCOMPARE(row(m->list, 1), QString("  開場  ·  2 步  ·  3.5 秒  ·  F4"));
        // The name is found as plain UTF-8 bytes, so the file must hold it unescaped.
        QVERIFY(e.saved().contains("開場"));

        // Edit, by a double click: in place.
        ModalScript edit;
        edit.then<SequenceDialog>([](SequenceDialog* d) {
            QCOMPARE(d->windowTitle(), QString("編輯組合流程"));
            select(d->step_list, 1);
            click(d, "up");
            d->name_var.set("開場二");
            d->_save();
        });
        // Another row is selected first, to show that the double click edits the row it hits and
        // not the one selected before.
        select(m->list, 0);
        double_click(m->list, 1);
        QVERIFY(edit.finished());
        // Id, key and place in the list are kept; name and step order are new.
        QCOMPARE(app.show().sequences[1], sequence(added.id, "開場二", {{"b", 2000}, {"a", 1500}}, "F4"));
        QCOMPARE(app.status_var().get(), QString("已更新組合流程"));
        QCOMPARE(selected_row(m->list), 1);

        // Cancelled edit: nothing.
        EngineAccess::status_var(app).set("");
        ModalScript cancel;
        // A step is really added before the editor is closed, so an edit that wrote through to the
        // show would leave three steps instead of two.
        cancel.then<SequenceDialog>([](SequenceDialog* d) { click(d, "add_step"); })
            .then<SequenceStepDialog>(answer_step(0, "1"))
            .then<SequenceDialog>([](SequenceDialog* d) { d->close(); });
        click(m.get(), "edit");
        QVERIFY(cancel.finished());
        QCOMPARE(app.show().sequences[1].steps.size(), size_t(2));
        QCOMPARE(app.status_var().get(), QString());

        click(m.get(), "duplicate");
        QCOMPARE(app.show().sequences.size(), size_t(3));
        const LumettaSequence copy = app.show().sequences[2];
        QCOMPARE(copy.name, std::string("開場二 複製"));
        // The copy starts without a key, as F4 would otherwise stand for two sequences.
        QCOMPARE(copy.hotkey, std::string());
        QVERIFY(copy.id != added.id && copy.id.size() == 32);
        // The steps are equal although the id is new: they point to the same cues, which aren't
        // copied.
        QCOMPARE(copy.steps, app.show().sequences[1].steps);
        QCOMPARE(app.status_var().get(), QString("已複製組合流程"));
        QCOMPARE(selected_row(m->list), 2);

        // Delete: no leaves the file alone; yes removes and selects nothing.
        const QByteArray before = e.saved();
        // Sets the reply that the next questions get, here no.
        boxes.answer = false;
        click(m.get(), "delete");
        QCOMPARE(boxes.seen, QStringList{"刪除流程|確定要刪除「開場二 複製」嗎？"});
        QCOMPARE(app.show().sequences.size(), size_t(3));
        QCOMPARE(e.saved(), before);
        boxes.answer = true;
        click(m.get(), "delete");
        QCOMPARE(app.show().sequences.size(), size_t(2));
        QVERIFY(!find_by_id(app.show().sequences, copy.id));
        QCOMPARE(app.status_var().get(), QString("已刪除組合流程"));
        QCOMPARE(selected_row(m->list), -1);
        // Looking for the id proves the removal from the file. The name would prove less, since
        // the original's name is part of it.
        QVERIFY(!e.saved().contains(QByteArray::fromStdString(copy.id)));
    }

    // Rows and editors outlive changes made in another manager: they act by id.
    void another_manager_changes_the_list() {
        Engine e;
        LumettaApp& app = *e.app;
        EngineAccess::show(app).cues = {cue("a", "甲")};
        EngineAccess::show(app).sequences = {sequence("s1", "一", {{"a", 0}}), sequence("s2", "二", {{"a", 0}}),
                                             sequence("s3", "三", {{"a", 0}})};
        Boxes boxes;
        std::unique_ptr<SequenceManagerDialog> first(open_manager(app, boxes));
        // Both managers work on the same show, but each keeps the rows of its own last refresh.
        // The steps below depend on which of the two has been refreshed.
        std::unique_ptr<SequenceManagerDialog> second(open_manager(app, boxes));

        // An edit of a sequence deleted meanwhile comes back, at the end, under its id.
        select(first->list, 1);
        ModalScript script;
        script.then<SequenceDialog>([&](SequenceDialog* d) {
            // The second manager still lists all three, so row 1 is s2, the very sequence open in
            // the first manager's editor.
            select(second->list, 1);
            second->_delete();
            d->name_var.set("二改");
            d->_save();
        });
        first->_edit();
        QVERIFY(script.finished());
        QCOMPARE(app.show().sequences.size(), size_t(3));
        QCOMPARE(app.show().sequences[2], sequence("s2", "二改", {{"a", 0}}));
        // The first manager has redrawn its rows after saving and selects s2 at its new place,
        // after s1 and s3.
        QCOMPARE(selected_row(first->list), 2);

        // A stale row acts on the sequence it shows, or on nothing when it has gone.
        second->_refresh();
        select(first->list, 1);  // 三
        select(second->list, 0);
        second->_delete();  // 一 goes: 三 is now first
        // The first manager's row 1 still reads 三, while index 1 of the show is now 二改. Acting by
        // row number would copy the wrong sequence; the id of the row finds the right one.
        first->_duplicate();
        QCOMPARE(app.show().sequences.back().name, std::string("三 複製"));
        second->_refresh();
        first->_refresh();
        select(first->list, 0);  // 三
        select(second->list, 0);
        second->_delete();
        // File and status are noted here, before the loop, since none of the four actions may
        // touch them when its sequence has gone.
        const QByteArray before = e.saved();
        const QString status = app.status_var().get();
        boxes.seen.clear();
        // Each action runs on a row whose sequence vanishes between the selection and the call. No
        // box may appear either, so deleting must look for the sequence before it asks.
        for (auto action : {&SequenceManagerDialog::_edit, &SequenceManagerDialog::_duplicate,
                            &SequenceManagerDialog::_play, &SequenceManagerDialog::_delete}) {
            first->_refresh("s3");  // gone: nothing selected
            QCOMPARE(selected_row(first->list), -1);
            select(first->list, 0);
            EngineAccess::show(app).sequences.erase(app.show().sequences.begin());  // behind the manager's back
            (first.get()->*action)();
            // The action must also have redrawn the stale list. The minimum of 1 allows for the
            // placeholder row of an empty list.
            QCOMPARE(rows(first->list).size(), std::max<int>(1, int(app.show().sequences.size())));
            // Puts one back for the next round. Otherwise the two sequences left would be used up
            // after two rounds, and the third would erase from an empty vector.
            EngineAccess::show(app).sequences.insert(app.show().sequences.begin(), sequence("x", "回來", {{"a", 0}}));
        }
        QCOMPARE(boxes.seen, QStringList{});
        QCOMPARE(e.saved(), before);
        QCOMPARE(app.status_var().get(), status);

        // Deleted elsewhere while the question waited: yes does nothing more.
        first->_refresh();
        // The sequence put back last, x, is now first, followed by 三 複製.
        select(first->list, 0);
        const std::size_t count = app.show().sequences.size();
        // Runs while the first manager's question is open, so x is gone by the time yes is
        // returned.
        boxes.while_asking = [&] {
            second->_refresh();
            select(second->list, 0);
            second->_delete();
        };
        first->_delete();
        // Exactly one is gone. Deleting by row number after the answer would have taken 三 複製 as
        // well.
        QCOMPARE(app.show().sequences.size(), count - 1);
    }

    // Three caption cues 300 ms apart, built through the editors and played from the
    // manager, reach the stage in order; a step whose cue has gone is skipped.
    void played_from_the_manager() {
        Engine e;
        LumettaApp& app = *e.app;
        EngineAccess::show(app).cues = {caption("c1", "一"), caption("c2", "二"), caption("c3", "三")};
        EngineAccess::changed(app, "準備");
        Boxes boxes;
        std::unique_ptr<SequenceManagerDialog> m(open_manager(app, boxes));
        ModalScript script;
        script
            .then<SequenceDialog>([](SequenceDialog* d) {
                d->name_var.set("字幕秀");
                click(d, "add_step");
            })
            .then<SequenceStepDialog>(answer_step(0, "0"))
            .then<SequenceDialog>([](SequenceDialog* d) { click(d, "add_step"); })
            .then<SequenceStepDialog>(answer_step(1, "0.3"))
            .then<SequenceDialog>([](SequenceDialog* d) { click(d, "add_step"); })
            .then<SequenceStepDialog>(answer_step(2, "0.3"))
            .then<SequenceDialog>([](SequenceDialog* d) { click(d, "save"); });
        click(m.get(), "add");
        QVERIFY(script.finished());
        // Each delay counts from the step before it, not from the start: the captions are due at
        // 0, 300 and 600 ms.
        QCOMPARE(app.show().sequences.back().steps, (std::vector<SequenceStep>{{"c1", 0}, {"c2", 300}, {"c3", 300}}));

        // When each caption reached the stage, from the press of the button.
        e.stage->calls.clear();
        QList<qint64> seen_at;
        QElapsedTimer clock;
        QTimer watch;
        watch.setTimerType(Qt::PreciseTimer);
        watch.setInterval(1);
        // The stage records calls without times, so the watch polls the record and notes the clock
        // for each new caption. Captions that arrive between two ticks get the same time.
        QObject::connect(&watch, &QTimer::timeout, [&] {
            while (seen_at.size() < captions(e.stage->calls).size()) seen_at << clock.elapsed();
        });
        // Timeouts need the event loop, so none can come before the clock is started on the next
        // line.
        watch.start();
        clock.start();
        click(m.get(), "play");
        QCOMPARE(app.status_var().get(), QString("正在執行流程：字幕秀"));
        QTRY_COMPARE_WITH_TIMEOUT(seen_at.size(), 3, 5000);
        watch.stop();
        QCOMPARE(captions(e.stage->calls), (QStringList{"一", "二", "三"}));
        // The gaps should be 300 ms; 250 leaves room for late notice of the earlier caption. There
        // is no upper bound, so a slow machine doesn't fail the test.
        QVERIFY2(seen_at[1] - seen_at[0] >= 250 && seen_at[2] - seen_at[1] >= 250,
                 qPrintable(QString("%1 %2 %3").arg(seen_at[0]).arg(seen_at[1]).arg(seen_at[2])));
        // Compares a whole call, to show that the cue's other values, left at their defaults by
        // caption(), reach the stage too.
        QVERIFY(e.stage->calls.contains(QString("text 二 3000 %1 52 下方").arg(DEFAULT_COLOR)));
        QCOMPARE(m->list->selectionModel()->selectedIndexes().size(), 1);  // the manager stays as it was

        // The middle cue goes: its step reads "找不到按鈕" and is skipped.
        app.remove_cue("c2");
        ModalScript look;
        look.then<SequenceDialog>([](SequenceDialog* d) {
            QCOMPARE(d->step_list->item(1)->text(), QString(" 2.  等待 0.3 秒  →  找不到按鈕"));
            d->close();
        });
        click(m.get(), "edit");
        QVERIFY(look.finished());
        e.stage->calls.clear();
        click(m.get(), "play");
        // The newest entry is at the front. It counts the 2 steps that can run, not the 3 stored.
        QCOMPARE(app.trigger_history().front().name, std::string("流程：字幕秀（2 步）"));
        QTRY_COMPARE_WITH_TIMEOUT(captions(e.stage->calls), (QStringList{"一", "三"}), 5000);
        // Waits a little longer, so that an extra caption arriving late would still be caught by
        // the second comparison.
        QTest::qWait(100);
        QCOMPARE(captions(e.stage->calls), (QStringList{"一", "三"}));
    }

    // Writes pictures of the three dialogs for a person to look at. The checks cover just the
    // saving, not what the pictures show.
    void screenshots() {
        Engine e;
        LumettaApp& app = *e.app;
        EngineAccess::show(app).cues = {cue("a", "掌聲", "F1"), cue("b", "驚喜登場")};
        // The second sequence has a step whose cue doesn't exist.
        EngineAccess::show(app).sequences = {sequence("s1", "開場", {{"a", 1500}, {"b", 2000}}, "F4"),
                                             sequence("s2", "收尾", {{"gone", 500}})};
        Boxes boxes;
        std::unique_ptr<SequenceManagerDialog> m(open_manager(app, boxes));
        const QString dir = qEnvironmentVariable("LUMETTA_BUILD_DIR") + "/artifacts";
        // Saving a picture doesn't create folders, so the folder has to exist first.
        QDir().mkpath(dir);
        QVERIFY(m->grab().save(dir + "/sequence_manager.png"));
        // The editors sit on the stack and have parents. Declared after them, they are destroyed
        // first and leave the parent's list of children; the other way round, the parent would
        // delete a stack object.
        SequenceDialog d(m.get(), app.show().cues, app.show().sequences[0]);
        // open() returns at once, unlike exec(), so the dialog can be grabbed on the next line.
        d.open();
        QVERIFY(d.grab().save(dir + "/sequence_dialog.png"));
        SequenceStepDialog s(&d, app.show().cues, app.show().sequences[0].steps[1]);
        s.open();
        QVERIFY(s.grab().save(dir + "/sequence_step_dialog.png"));
    }
};

// Supplies main() with a QApplication, which widgets need. The moc file is included below because
// the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(TestSequenceDialog)
#include "test_sequence_dialog.moc"
