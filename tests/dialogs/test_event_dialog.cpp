// The event editor (defaults, type changes, checks on saving, target labels) and the
// event manager on a real engine (rows, every button, saving and closing).
#include "../app/engine_fixture.h"
#include "boxes.h"
#include "list_rows.h"
#include "modal_script.h"

#include "dialogs/event_dialog.h"
#include "widgets/flat_button.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QRegularExpression>

// Drives the two dialogs through their own widgets and compares what comes out: the editor's
// result, or the manager's rows, the show in memory, the scheduler's runtime, the status line and
// the saved JSON. Editor tests build an EventDialog from plain lists of cues and sequences, while
// manager tests build a Manager, which fills a real engine first and then opens the dialog on it.
// An editor opened by the manager is handled by a ModalScript that has to be set up before the
// call that opens it. Each test makes its own fixture, so none depends on another. The metatype
// declaration lets a whole LumettaEvent be a column of test data.
Q_DECLARE_METATYPE(lumetta::LumettaEvent)

using namespace lumetta;
using namespace lumetta::test;

namespace {

// The name doubles as the text put on stage, so a firing can be recognised there by the cue's
// name, as run_now_on_a_switched_off_event does with "text 掌聲".
Cue make_cue(const std::string& id, const std::string& name, const std::string& hotkey = "") {
    Cue c;
    c.id = id;
    c.name = name;
    c.hotkey = hotkey;
    c.text = name;  // something to show, so a random firing may choose it
    return c;
}

LumettaSequence make_sequence(const std::string& id, const std::string& name, const std::string& hotkey = "") {
    LumettaSequence s;
    s.id = id;
    s.name = name;
    s.hotkey = hotkey;
    return s;
}

// The type is given as the word the editor lists, such as "每日時間", and set_type_word turns it into
// the enum. Fields not set here keep the defaults of LumettaEvent, which matters where whole
// events are compared with ==.
LumettaEvent make_event(const std::string& id, const std::string& name, const std::string& type,
                        const std::string& target, long long delay = 60, const std::string& daily = "20:00",
                        bool enabled = true) {
    LumettaEvent e;
    e.id = id;
    e.name = name;
    e.set_type_word(type);
    e.cue_id = target;
    e.delay_seconds = delay;
    e.daily_time = daily;
    e.enabled = enabled;
    return e;
}

// The first six characters of CUE_B turn up in target_labels as "[abcdef]", so changing this id
// means changing the expected label too.
const std::string CUE_A = "a1b2c3d4e5f60718293a4b5c6d7e8f90";
const std::string CUE_B = "abcdef0123456789abcdef0123456789";
const std::string SEQ = "0123456789abcdef0123456789abcdef";

// One cue has a hotkey and the other has none, which gives both forms of target label. The order
// counts as well: tests pick targets by index, with 0 for random, 1 for CUE_A, 2 for CUE_B and 3
// for the sequence.
std::vector<Cue> some_cues() { return {make_cue(CUE_A, "掌聲", "F4"), make_cue(CUE_B, "燈光")}; }
std::vector<LumettaSequence> some_sequences() { return {make_sequence(SEQ, "開場", "Ctrl+1")}; }

QStringList items(const QComboBox* combo) {
    QStringList out;
    for (int i = 0; i < combo->count(); ++i) out << combo->itemText(i);
    return out;
}

// The name must be the object name of a FlatButton somewhere below the dialog, because the pointer
// found is used at once.
void click(QWidget* dialog, const char* name) { dialog->findChild<FlatButton*>(name)->click(); }

// Parses the saved text afresh on each call, so a check after an action sees the latest save. Text
// that is no JSON object, or has no "events", gives an empty array.
QJsonArray saved_events(const Engine& e) {
    return QJsonDocument::fromJson(e.saved()).object().value("events").toArray();
}

// The engine with a show of cues, a sequence and events, and its manager over no window.
struct Manager {
    // Members are destroyed in reverse order, so the dialog goes first, while the boxes attached
    // to it and the app it refers to still exist. Keep the engine at the top.
    Engine engine;
    Boxes boxes;
    // Held by pointer so that a test can destroy the manager early, as
    // manager_destroyed_while_editing does.
    std::unique_ptr<EventManagerDialog> dialog;

    // Writes straight into the show, then reports the change before the dialog is made, because
    // the first rows already include next run times taken from the armed events. The sequence is
    // put in whatever the arguments are, so a Manager without cues still has one.
    explicit Manager(std::vector<LumettaEvent> events, std::vector<Cue> cues = some_cues()) {
        LumettaApp& app = *engine.app;
        EngineAccess::show(app).cues = std::move(cues);
        EngineAccess::show(app).sequences = some_sequences();
        EngineAccess::show(app).events = std::move(events);
        EngineAccess::events_changed(app, "set");
        dialog.reset(boxes.attach(new EventManagerDialog(nullptr, app)));
        dialog->open();
    }
    LumettaApp& app() { return *engine.app; }
    // The qualified name is needed: inside the struct, a plain select would find this member and
    // hide the free function.
    void select(int row) { lumetta::test::select(dialog->list, row); }
    QStringList shown_rows() const { return lumetta::test::rows(dialog->list); }
};

}  // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows for the
// slot named before the suffix. A failed QCOMPARE or QVERIFY returns from the function it stands
// in, so inside a script's lambda it leaves the lambda and not the test.
class TestEventDialog : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Without a stored event the editor starts on its defaults, and saving it untouched has to
    // give a complete event. The daily time is filled in as 20:00 even though a countdown does not
    // show it.
    void new_event_defaults() {
        EventDialog dialog(nullptr, some_cues(), some_sequences());
        dialog.open();
        QCOMPARE(dialog.windowTitle(), QString("新增事件"));
        QCOMPARE(dialog.windowModality(), Qt::ApplicationModal);
        QCOMPARE(dialog.minimumSize(), QSize(450, 390));
        QCOMPARE(dialog.name_entry->text(), QString("新事件"));
        QCOMPARE(dialog.type_list->currentText(), QString("倒數計時"));
        // This order is relied on elsewhere: tests set the type by number, with 0 for 啟動時, 1 for
        // 倒數計時 and 3 for 每日時間.
        QCOMPARE(items(dialog.type_list), (QStringList{"啟動時", "倒數計時", "固定間隔", "每日時間"}));
        QCOMPARE(dialog.value_entry->text(), QString("60"));
        QCOMPARE(dialog.value_label->text(), QString("等待秒數"));
        QCOMPARE(dialog.help_label->text(), QString("範圍 1–86400 秒"));
        QCOMPARE(dialog.target_list->currentText(), QString("隨機選擇按鈕"));
        QVERIFY(dialog.enabled_check->isChecked());

        click(&dialog, "save");
        QVERIFY(!dialog.isVisible());
        QVERIFY(dialog.result());
        const LumettaEvent& made = *dialog.result();
        // A new event gets an id of exactly 32 lowercase hex digits, made by the editor itself.
        QVERIFY(QRegularExpression("^[0-9a-f]{32}$").match(QString::fromStdString(made.id)).hasMatch());
        QCOMPARE(made.name, std::string("新事件"));
        QCOMPARE(made.event_type, EventType::countdown);
        QCOMPARE(made.cue_id, std::string("__random__"));
        QVERIFY(made.enabled);
        QCOMPARE(made.delay_seconds, 60LL);
        QCOMPARE(made.daily_time, std::string("20:00"));
    }

    // Each row types a text while the type is still the default countdown, then switches. The rows
    // pin what survives: a text of digits for the seconds types, and digits on both sides of a
    // colon for the daily type. Anything else gives way to the default, 60 or 20:00.
    void type_change_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("help");
        QTest::addColumn<bool>("editable");
        const QString seconds_help = "範圍 1–86400 秒";
        const QString daily_help = "使用 24 小時制，例如 20:30";
        // The start type has a fixed delay, so even a valid 60 is overwritten with 2 and the entry
        // is locked.
        QTest::newRow("start: 2, greyed") << "60"
                                          << "啟動時"
                                          << "2"
                                          << "啟動延遲"
                                          << "App 啟動後約 2 秒執行一次" << false;
        QTest::newRow("daily replaces seconds") << "60"
                                                << "每日時間"
                                                << "20:00"
                                                << "每日時間" << daily_help << true;
        QTest::newRow("daily keeps a typed time") << "7:30"
                                                  << "每日時間"
                                                  << "7:30"
                                                  << "每日時間" << daily_help << true;
        QTest::newRow("daily keeps what it accepts") << "8:5"
                                                     << "每日時間"
                                                     << "8:5"
                                                     << "每日時間" << daily_help << true;
        // Switching looks at the shape of the text and not its range, so 25:00 stays for the user
        // to correct. The range is checked on saving, where 24:00 is refused.
        QTest::newRow("daily keeps an hour out of range") << "25:00"
                                                          << "每日時間"
                                                          << "25:00"
                                                          << "每日時間" << daily_help << true;
        QTest::newRow("daily replaces letters") << "abc"
                                                << "每日時間"
                                                << "20:00"
                                                << "每日時間" << daily_help << true;
        QTest::newRow("interval keeps digits") << "45"
                                               << "固定間隔"
                                               << "45"
                                               << "間隔秒數" << seconds_help << true;
        QTest::newRow("interval replaces a time") << "7:30"
                                                  << "固定間隔"
                                                  << "60"
                                                  << "間隔秒數" << seconds_help << true;
        QTest::newRow("interval replaces empty") << ""
                                                 << "固定間隔"
                                                 << "60"
                                                 << "間隔秒數" << seconds_help << true;
        // A sign is enough to have the text replaced on a switch, although saving does accept one,
        // as the " +30 " row of save_validation_data shows.
        QTest::newRow("interval replaces a sign") << "-5"
                                                  << "固定間隔"
                                                  << "60"
                                                  << "間隔秒數" << seconds_help << true;
    }
    // The text has to go in before the type, since it is the change of type that decides whether
    // to keep it. The type_var check makes sure the variable behind the list follows the list.
    void type_change() {
        QFETCH(QString, typed);
        QFETCH(QString, type);
        QFETCH(QString, value);
        QFETCH(QString, label);
        QFETCH(QString, help);
        QFETCH(bool, editable);
        EventDialog dialog(nullptr, some_cues());
        dialog.open();
        dialog.value_entry->setText(typed);
        dialog.type_list->setCurrentIndex(EventDialog::TYPES.indexOf(type));
        QCOMPARE(dialog.type_var.get(), type);
        QCOMPARE(dialog.value_entry->text(), value);
        QCOMPARE(dialog.value_label->text(), label);
        QCOMPARE(dialog.help_label->text(), help);
        QCOMPARE(dialog.value_entry->isEnabled(), editable);
    }

    // Back from "啟動時" the forced 2 is all digits and stays; the entry takes input again.
    void start_then_countdown_keeps_two() {
        EventDialog dialog(nullptr, some_cues());
        dialog.open();
        // Index 0 is 啟動時, which turns the default 60 into 2. The step back to index 1 then finds
        // digits and has no reason to restore the 60.
        dialog.type_list->setCurrentIndex(0);
        QVERIFY(!dialog.value_entry->isEnabled());
        QVERIFY(dialog.value_entry->styleSheet().contains("#171B24"));
        dialog.type_list->setCurrentIndex(1);
        QCOMPARE(dialog.value_entry->text(), QString("2"));
        QVERIFY(dialog.value_entry->isEnabled());
        QCOMPARE(dialog.value_label->text(), QString("等待秒數"));
    }

    // The delay and daily columns are read just for rows that save, so refused rows carry 0 and ""
    // there as fillers. A warning is written as title and text joined by a bar, the form in which
    // Boxes records it.
    void save_validation_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("warning");  // empty: saved
        // The column type must match the streamed values exactly, which is why the numbers below
        // are written with LL.
        QTest::addColumn<qlonglong>("delay");
        QTest::addColumn<QString>("daily");
        const QString name_w = "缺少名稱|請輸入事件名稱。";
        const QString time_w = "時間格式錯誤|請使用 24 小時格式，例如 20:30。";
        const QString sec_w = "秒數錯誤|秒數必須介於 1 到 86400。";
        QTest::newRow("blank name") << "  "
                                    << "倒數計時"
                                    << "60" << name_w << 0LL << "";
        // Both fields are wrong here and one warning is expected, so the name is checked before
        // the value and the first failure ends the save.
        QTest::newRow("name before seconds") << ""
                                             << "倒數計時"
                                             << "0" << name_w << 0LL << "";
        // 24:00 is one minute past the last accepted time, 23:59, which has its own row below.
        QTest::newRow("daily 24:00") << "名"
                                     << "每日時間"
                                     << "24:00" << time_w << 0LL << "";
        QTest::newRow("daily 12:60") << "名"
                                     << "每日時間"
                                     << "12:60" << time_w << 0LL << "";
        QTest::newRow("daily with seconds") << "名"
                                            << "每日時間"
                                            << "20:00:00" << time_w << 0LL << "";
        // The blanks around the time are dropped but the time is not padded to 08:05. Daily events
        // are stored with a delay of 2, whatever number the entry held before.
        QTest::newRow("daily 8:5 as is") << "名"
                                         << "每日時間"
                                         << " 8:5 "
                                         << "" << 2LL << "8:5";
        QTest::newRow("daily 23:59") << "名"
                                     << "每日時間"
                                     << "23:59"
                                     << "" << 2LL << "23:59";
        // The four rows 0, 1, 86400 and 86401 mark both ends of the range: the outer two are
        // refused and the inner two are saved.
        QTest::newRow("countdown 0") << "名"
                                     << "倒數計時"
                                     << "0" << sec_w << 0LL << "";
        QTest::newRow("countdown 86401") << "名"
                                         << "倒數計時"
                                         << "86401" << sec_w << 0LL << "";
        QTest::newRow("countdown letters") << "名"
                                           << "倒數計時"
                                           << "60s" << sec_w << 0LL << "";
        QTest::newRow("countdown fraction") << "名"
                                            << "倒數計時"
                                            << "1.5" << sec_w << 0LL << "";
        // An empty text reaches the check on saving because the type does not change after it is
        // typed. A switch of type would have put 60 in its place.
        QTest::newRow("countdown empty") << "名"
                                         << "倒數計時"
                                         << "" << sec_w << 0LL << "";
        QTest::newRow("countdown 86400") << "名"
                                         << "倒數計時"
                                         << "86400"
                                         << "" << 86400LL << "20:00";
        QTest::newRow("countdown 1") << "名"
                                     << "倒數計時"
                                     << "1"
                                     << "" << 1LL << "20:00";
        // The number is read leniently, with blanks around it and a leading plus, and what is
        // stored is plain 30.
        QTest::newRow("interval blanks and sign") << "名"
                                                  << "固定間隔"
                                                  << " +30 "
                                                  << "" << 30LL << "20:00";
        // Digits typed with a Chinese or Japanese input method may be full-width. They count as
        // digits, so "９０" is stored as 90.
        QTest::newRow("interval full-width digits") << "名"
                                                    << "固定間隔"
                                                    << "９０"
                                                    << "" << 90LL << "20:00";
        QTest::newRow("interval 0") << "名"
                                    << "固定間隔"
                                    << "0" << sec_w << 0LL << "";
        QTest::newRow("start") << "名"
                               << "啟動時"
                               << "2"
                               << "" << 2LL << "20:00";
    }
    // One body serves both outcomes: a row with a warning ends inside the if, and the others go on
    // to check the stored fields.
    void save_validation() {
        QFETCH(QString, name);
        QFETCH(QString, type);
        QFETCH(QString, value);
        QFETCH(QString, warning);
        EventDialog dialog(nullptr, some_cues());
        dialog.open();
        Boxes boxes;
        // Attached before the save, so that a warning is recorded in seen and can be compared.
        boxes.attach(&dialog);
        dialog.name_entry->setText(name);
        dialog.type_list->setCurrentIndex(EventDialog::TYPES.indexOf(type));
        // The value goes in after the type, because a change of type may replace the text and the
        // check on saving would then see something else. In the start row the entry is disabled,
        // but setText still works on it.
        dialog.value_entry->setText(value);
        click(&dialog, "save");
        // A refused save must leave the dialog open with no result and with everything as typed,
        // blanks included, so that the user can correct it.
        if (!warning.isEmpty()) {
            QCOMPARE(boxes.seen, QStringList{warning});
            QVERIFY(!dialog.result());
            QVERIFY(dialog.isVisible());
            QCOMPARE(dialog.name_entry->text(), name);
            QCOMPARE(dialog.value_entry->text(), value);
            QCOMPARE(dialog.type_list->currentText(), type);
            return;
        }
        QFETCH(qlonglong, delay);
        QFETCH(QString, daily);
        QVERIFY2(boxes.seen.isEmpty(), qPrintable(boxes.seen.join(';')));
        QVERIFY(dialog.result());
        QCOMPARE(dialog.result()->type_word(), type.toStdString());
        QCOMPARE(dialog.result()->delay_seconds, delay);
        QCOMPARE(dialog.result()->daily_time, daily.toStdString());
    }

    // A label is the name, two spaces and the hotkey in brackets, or the first six characters of
    // the id when there is no hotkey: "c5c5c5c5" becomes "[c5c5c5]". Sequences come last and have
    // a prefix.
    void target_labels() {
        std::vector<Cue> cues = some_cues();
        cues.push_back(make_cue("c3c3c3c3", "燈", "F5"));
        cues.push_back(make_cue("c4c4c4c4", "燈", "F5"));  // same label as the one before
        // The name contains markup and a QString::arg placeholder, and both must come through
        // unchanged as plain text.
        cues.push_back(make_cue("c5c5c5c5", "<b>%1</b>"));
        EventDialog dialog(nullptr, cues, some_sequences());
        dialog.open();
        const QStringList expected{"隨機選擇按鈕", "掌聲  [F4]",          "燈光  [abcdef]",      "燈  [F5]",
                                   "燈  [F5]",     "<b>%1</b>  [c5c5c5]", "流程：開場  [Ctrl+1]"};
        QCOMPARE(dialog.target_labels, expected);
        QCOMPARE(items(dialog.target_list), expected);
        const std::vector<std::string> ids{"__random__", CUE_A, CUE_B, "c3c3c3c3", "c4c4c4c4", "c5c5c5c5", SEQ};
        // Walks the list by position and expects the id at the same position. Entries 3 and 4 read
        // the same, "燈  [F5]", yet must give different ids, so the choice cannot be looked up by
        // its label.
        for (int i = 0; i < int(ids.size()); ++i) {
            dialog.target_list->setCurrentIndex(i);
            QCOMPARE(dialog._chosen_target(), ids[i]);
        }
        // With no current entry the target falls back to random, so an event still gets a usable
        // target id.
        dialog.target_list->setCurrentIndex(-1);
        QCOMPARE(dialog._chosen_target(), std::string("__random__"));
    }

    // Opened on a stored event and saved untouched, the event comes back as it was: its
    // target too, even when another target has the same label.
    void edited_event_round_trip_data() {
        QTest::addColumn<LumettaEvent>("stored");
        // The delay is 2 because that is what the editor writes for a daily event. A stored 60
        // would come back as 2 and the comparison of whole events would fail.
        QTest::newRow("daily on a sequence, off") << make_event("e1", "晚場", "每日時間", SEQ, 2, "8:5", false);
        QTest::newRow("countdown on a cue") << make_event("e2", "倒數", "倒數計時", CUE_B, 90);
        QTest::newRow("interval random") << make_event("e3", "間隔", "固定間隔", "__random__", 86400);
        // If ids were found through a map from label to id in which later entries win, this event
        // would come back aimed at "c4c4c4c4".
        QTest::newRow("first of two equal labels") << make_event("e4", "燈", "倒數計時", "c3c3c3c3", 5);
        QTest::newRow("start") << make_event("e5", "開機", "啟動時", CUE_A, 2);
    }
    void edited_event_round_trip() {
        QFETCH(LumettaEvent, stored);
        std::vector<Cue> cues = some_cues();
        cues.push_back(make_cue("c3c3c3c3", "燈", "F5"));
        cues.push_back(make_cue("c4c4c4c4", "燈", "F5"));
        EventDialog dialog(nullptr, cues, some_sequences(), stored);
        dialog.open();
        QCOMPARE(dialog.windowTitle(), QString("編輯事件"));
        QCOMPARE(dialog.enabled_check->isChecked(), stored.enabled);
        dialog._save();
        QVERIFY(dialog.result());
        // Compares the whole event, so the id and the field that the current type does not show
        // must survive too.
        QCOMPARE(*dialog.result(), stored);
    }

    // Changes every field a user can reach in one go, and the id alone must stay. The stored
    // target exists in neither list, so the editor shows random until another one is picked.
    void edited_event_changes() {
        const LumettaEvent stored = make_event("keep-id", "舊名", "倒數計時", "gone-cue", 60);
        EventDialog dialog(nullptr, some_cues(), {}, stored);
        dialog.open();
        QCOMPARE(dialog.target_list->currentText(), QString("隨機選擇按鈕"));  // its cue is gone
        QCOMPARE(dialog.value_entry->text(), QString("60"));
        dialog.name_entry->setText("  新名  ");
        // The switch to daily replaces the 60 with 20:00 before 7:30 is typed over it. It also
        // takes the stored delay from 60 to 2, as the expected event below shows.
        dialog.type_list->setCurrentIndex(3);
        dialog.value_entry->setText("7:30");
        dialog.target_list->setCurrentIndex(1);
        dialog.enabled_check->setChecked(false);
        dialog._save();
        QVERIFY(dialog.result());
        QCOMPARE(*dialog.result(), make_event("keep-id", "新名", "每日時間", CUE_A, 2, "7:30", false));
    }

    void escape_cancel_and_close_box() {
        for (int way = 0; way < 3; ++way) {
            EventDialog dialog(nullptr, some_cues());
            dialog.open();
            // The window has to be active before the Escape key is sent to its name entry.
            QVERIFY(QTest::qWaitForWindowActive(&dialog));
            dialog.name_entry->setText("改過");
            if (way == 0)
                QTest::keyClick(dialog.name_entry, Qt::Key_Escape);
            else if (way == 1)
                click(&dialog, "cancel");
            else
                dialog.close();
            // All three ways out must hide the dialog and leave the result empty, even though the
            // name was changed.
            QVERIFY(!dialog.isVisible());
            QVERIFY(!dialog.result());
        }
    }

    void manager_rows() {
        // The rows cover each type, a switched-off event, each kind of target and one target that
        // no longer exists. The manager reports that last one as 找不到目標, where the editor would
        // show random. The name with markup and %1 must appear literally.
        Manager m({make_event("e1", "倒數", "倒數計時", CUE_A, 60),
                   make_event("e2", "循環", "固定間隔", SEQ, 30, "20:00", false),
                   make_event("e3", "晚上", "每日時間", "__random__", 60, "8:5"),
                   make_event("e4", "開機", "啟動時", "deleted-cue", 2),
                   make_event("e5", "<i>%1</i>", "倒數計時", CUE_B, 5)});
        QCOMPARE(m.dialog->windowTitle(), QString("自動事件"));
        // The manager leaves the main window usable, unlike the editor, which is modal to the
        // whole application.
        QCOMPARE(m.dialog->windowModality(), Qt::NonModal);
        QVERIFY(m.dialog->isVisible());
        QCOMPARE(m.dialog->minimumSize(), QSize(680, 470));
        // At 12:00 a countdown of 60 seconds is due at 12:01:00. Today's 8:5 has already passed,
        // so the daily event shows 2 January at 08:05:00. The switched-off event has a hollow mark
        // and no next run.
        QCOMPARE(m.shown_rows(),
                 // Each armed event's next run, by the engine's clock (12:00 on 1 January).
                 (QStringList{" ●  [倒數計時]  倒數  →  掌聲  ·  60 秒  ·  下次 01-01 12:01:00",
                              " ○  [固定間隔]  循環  →  流程：開場  ·  30 秒",
                              " ●  [每日時間]  晚上  →  隨機按鈕  ·  8:5  ·  下次 01-02 08:05:00",
                              " ●  [啟動時]  開機  →  找不到目標  ·  啟動後  ·  下次 01-01 12:00:02",
                              " ●  [倒數計時]  <i>%1</i>  →  燈光  ·  5 秒  ·  下次 01-01 12:00:05"}));
        QVERIFY(!m.dialog->_selected_index());
        m.select(2);
        QCOMPARE(m.dialog->_selected_index(), std::optional<std::size_t>(2));
        // A refresh given an id selects that event's row, here index 3 for "e4". Without an id it
        // drops the selection, so an action that wants to keep its row selected has to pass one.
        m.dialog->_refresh("e4");
        QCOMPARE(m.dialog->_selected_index(), std::optional<std::size_t>(3));
        m.dialog->_refresh();
        QVERIFY(!m.dialog->_selected_index());
    }

    // With no events, one placeholder row that stands for nothing: the buttons that need an
    // event do nothing with it selected.
    void manager_empty() {
        Manager m({});
        QCOMPARE(m.shown_rows(), QStringList{" 尚無事件，按右側按鈕建立第一個自動事件"});
        m.select(0);
        QVERIFY(!m.dialog->_selected_index());
        // A marker text: each action that goes through writes its own status message, so finding
        // "before" afterwards shows that none of the four did.
        EngineAccess::status_var(m.app()).set("before");
        for (const char* name : {"edit", "toggle", "run", "delete"}) click(m.dialog.get(), name);
        QCOMPARE(m.app().status_var().get(), QString("before"));
        QCOMPARE(m.boxes.seen, QStringList{});
        QVERIFY(!m.dialog->findChild<EventDialog*>());
    }

    void buttons_need_a_selection() {
        // There is a row this time, but none is selected. The event starts switched off, so a
        // toggle falling back to the first row would show up as true.
        Manager m({make_event("e1", "倒數", "倒數計時", CUE_A, 60, "20:00", false)});
        EngineAccess::status_var(m.app()).set("before");
        for (const char* name : {"edit", "toggle", "run", "delete"}) click(m.dialog.get(), name);
        QCOMPARE(m.app().status_var().get(), QString("before"));
        QCOMPARE(m.boxes.seen, QStringList{});
        QVERIFY(m.app().trigger_history().empty());
        QCOMPARE(m.app().show().events.front().enabled, false);
    }

    void add_without_cues() {
        // The sequence from the fixture is still in the show, so the refusal depends on the cues
        // alone: a sequence by itself is not enough to add an event.
        Manager m({}, {});
        click(m.dialog.get(), "add");
        QCOMPARE(m.boxes.seen, QStringList{"尚無按鈕|請先建立至少一個觸發按鈕。"});
        QVERIFY(!m.dialog->findChild<EventDialog*>());
        QVERIFY(m.app().show().events.empty());
    }

    void add_then_edit() {
        Manager m({make_event("e1", "先有", "固定間隔", CUE_A, 30)});
        const QByteArray before = m.engine.saved();

        // Cancelled: nothing changes, not even the file.
        ModalScript cancel;
        // The script is registered before the click because the editor opens and closes during it;
        // the lines after the click already check the outcome.
        cancel.then<EventDialog>([](EventDialog* d) { d->close(); });
        click(m.dialog.get(), "add");
        QVERIFY(cancel.finished());
        QCOMPARE(m.app().show().events.size(), size_t(1));
        QCOMPARE(m.engine.saved(), before);

        // Added: the editor offers every cue and sequence; the new event is appended,
        // saved, armed and selected.
        ModalScript add;
        // The manager's own boxes are attached to the manager, so the editor gets a separate set,
        // attached inside the script, where the editor first exists.
        Boxes editor_boxes;
        add.then<EventDialog>([&m, &editor_boxes](EventDialog* d) {
            QCOMPARE(d->parentWidget(), static_cast<QWidget*>(m.dialog.get()));
            QCOMPARE(d->windowTitle(), QString("新增事件"));
            // Random, two cues and one sequence make four labels, so index 3 below is the
            // sequence.
            QCOMPARE(d->target_labels.size(), 4);
            editor_boxes.attach(d);
            d->name_entry->setText("");
            d->_save();  // refused, stays open
            d->name_entry->setText("新的");
            d->target_list->setCurrentIndex(3);
            d->_save();
        });
        click(m.dialog.get(), "add");
        QVERIFY(add.finished());
        QCOMPARE(editor_boxes.seen, QStringList{"缺少名稱|請輸入事件名稱。"});
        QCOMPARE(m.app().show().events.size(), size_t(2));
        // Taken as a copy, since its id is unknown until the editor has made it and is needed
        // again for the scheduler lookup.
        const LumettaEvent added = m.app().show().events.back();
        QCOMPARE(added.name, std::string("新的"));
        QCOMPARE(added.cue_id, SEQ);
        QCOMPARE(m.app().status_var().get(), QString("已新增自動事件"));
        QCOMPARE(m.dialog->_selected_index(), std::optional<std::size_t>(1));
        QCOMPARE(m.shown_rows().at(1),
                 QString(" ●  [倒數計時]  新的  →  流程：開場  ·  60 秒  ·  下次 01-01 12:01:00"));
        QCOMPARE(saved_events(m.engine).size(), 2);
        QCOMPARE(saved_events(m.engine).at(1).toObject().value("name").toString(), QString("新的"));
        QVERIFY(EngineAccess::scheduler(m.app()).event_runtime().at(added.id).next_run);

        // Edited by a double click on the first row: in place, id kept.
        ModalScript edit;
        // The first four checks show that the editor was opened on the event under the mouse and
        // not on the one just added, which is still selected at this point.
        edit.then<EventDialog>([](EventDialog* d) {
            QCOMPARE(d->windowTitle(), QString("編輯事件"));
            QCOMPARE(d->name_entry->text(), QString("先有"));
            QCOMPARE(d->value_entry->text(), QString("30"));
            QCOMPARE(d->target_list->currentText(), QString("掌聲  [F4]"));
            d->name_entry->setText("改名");
            d->value_entry->setText("45");
            d->_save();
        });
        QListView* list = m.dialog->list;
        // The window has to be on screen before the row's rectangle is asked for and clicked.
        QVERIFY(QTest::qWaitForWindowExposed(m.dialog.get()));
        // visualRect gives viewport coordinates, which is why the mouse events go to the viewport
        // and not to the list itself.
        const QRect first = list->visualRect(list->model()->index(0, 0));
        // A widget's double click in QTest comes without its press; the press is sent first.
        QTest::mousePress(list->viewport(), Qt::LeftButton, {}, first.center());
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, first.center());
        QVERIFY(edit.finished());
        QCOMPARE(m.app().show().events.size(), size_t(2));
        QCOMPARE(m.app().show().events.front().id, std::string("e1"));
        QCOMPARE(m.app().show().events.front().name, std::string("改名"));
        QCOMPARE(m.app().show().events.front().delay_seconds, 45LL);
        QCOMPARE(m.app().status_var().get(), QString("已更新自動事件"));
        QCOMPARE(m.dialog->_selected_index(), std::optional<std::size_t>(0));
        // Saving arms the event again from the current time: 12:00:00 plus the new 45 seconds, not
        // the earlier 30.
        QCOMPARE(m.shown_rows().at(0), QString(" ●  [固定間隔]  改名  →  掌聲  ·  45 秒  ·  下次 01-01 12:00:45"));
        QCOMPARE(saved_events(m.engine).at(0).toObject().value("delay_seconds").toInt(), 45);
    }

    // The manager going away while its editor is open (the main window closing) takes the
    // editor with it, and nothing is added.
    void manager_destroyed_while_editing() {
        Manager m({});
        // A QPointer turns null when its object is deleted, so it can tell at the end whether the
        // editor went with its parent.
        QPointer<EventDialog> editor;
        ModalScript script;
        script.then<EventDialog>([&m, &editor](EventDialog* d) {
            editor = d;
            d->name_entry->setText("不會留下");
            // This deletes the manager while its own _add is still running. When _add resumes, its
            // object is gone, so it must notice that before touching any member.
            m.dialog.reset();
        });
        // Called directly, so no button is in the middle of its click when the dialog that owns it
        // is deleted.
        m.dialog->_add();
        QVERIFY(script.finished());
        QVERIFY(!m.dialog);
        QVERIFY(!editor);
        QVERIFY(m.app().show().events.empty());
    }

    void toggle_switches_and_rearms() {
        Manager m({make_event("e1", "倒數", "倒數計時", CUE_A, 60), make_event("e2", "二", "固定間隔", CUE_B, 30)});
        m.select(1);
        click(m.dialog.get(), "toggle");
        QCOMPARE(m.app().show().events[1].enabled, false);
        QCOMPARE(m.app().status_var().get(), QString("事件已停用"));
        QCOMPARE(m.shown_rows().at(1), QString(" ○  [固定間隔]  二  →  燈光  ·  30 秒"));
        QCOMPARE(m.dialog->_selected_index(), std::optional<std::size_t>(1));
        // The runtime entry itself stays, since at() would throw without one. Switching off clears
        // just its next run.
        QVERIFY(!EngineAccess::scheduler(m.app()).event_runtime().at("e2").next_run);
        QCOMPARE(saved_events(m.engine).at(1).toObject().value("enabled").toBool(), false);

        // Needs no new selection, because the toggle refreshed the list with the same row
        // selected. This click must undo the first in the show, the runtime and the file.
        click(m.dialog.get(), "toggle");
        QCOMPARE(m.app().show().events[1].enabled, true);
        QCOMPARE(m.app().status_var().get(), QString("事件已啟用"));
        QVERIFY(EngineAccess::scheduler(m.app()).event_runtime().at("e2").next_run);
        QCOMPARE(saved_events(m.engine).at(1).toObject().value("enabled").toBool(), true);
    }

    // Run now fires a switched-off event once, records it as a manual test and arms nothing.
    void run_now_on_a_switched_off_event() {
        Manager m({make_event("e1", "倒數", "倒數計時", CUE_A, 60, "20:00", false)});
        m.select(0);
        click(m.dialog.get(), "run");
        // One run leaves two records, one for the event, marked as a manual test, and one for the
        // cue it fired.
        QCOMPARE(m.app().trigger_history().size(), size_t(2));
        QCOMPARE(m.app().trigger_history().front().name, std::string("事件：倒數（手動測試）"));
        QCOMPARE(m.app().trigger_history().at(1).name, std::string("掌聲"));
        // Looks at the stage itself, so the cue must really have been shown and not merely
        // recorded.
        QVERIFY(m.engine.stage->calls.join('\n').contains("text 掌聲"));
        QCOMPARE(m.app().show().events.front().enabled, false);
        QVERIFY(!EngineAccess::scheduler(m.app()).event_runtime().at("e1").next_run);
        QCOMPARE(m.shown_rows().at(0).left(2), QString(" ○"));
    }

    void delete_asks_first() {
        Manager m({make_event("e1", "第一", "倒數計時", CUE_A), make_event("e2", "第二", "固定間隔", CUE_B, 30)});
        const QByteArray before = m.engine.saved();
        m.select(1);
        // The answer that the confirmation box will give. It stays set until changed, so the last
        // deletion below is confirmed by the true set further down.
        m.boxes.answer = false;
        click(m.dialog.get(), "delete");
        QCOMPARE(m.boxes.seen, QStringList{"刪除事件|確定要刪除「第二」嗎？"});
        QCOMPARE(m.app().show().events.size(), size_t(2));
        QCOMPARE(m.engine.saved(), before);
        QCOMPARE(m.shown_rows().size(), 2);
        QVERIFY(!m.dialog->_selected_index());  // refreshed without a selection

        // The row has to be selected again, because the refused deletion cleared the selection and
        // the button would otherwise do nothing.
        m.select(0);
        m.boxes.answer = true;
        click(m.dialog.get(), "delete");
        QCOMPARE(m.app().show().events.size(), size_t(1));
        QCOMPARE(m.app().show().events.front().id, std::string("e2"));
        QCOMPARE(m.app().status_var().get(), QString("已刪除自動事件"));
        QCOMPARE(m.shown_rows(), QStringList{" ●  [固定間隔]  第二  →  燈光  ·  30 秒  ·  下次 01-01 12:00:30"});
        QVERIFY(!m.dialog->_selected_index());
        QCOMPARE(saved_events(m.engine).size(), 1);
        // Deleting removes the runtime entry altogether, where switching off keeps it without a
        // next run.
        QVERIFY(!EngineAccess::scheduler(m.app()).event_runtime().count("e1"));

        m.select(0);
        click(m.dialog.get(), "delete");
        QCOMPARE(m.shown_rows(), QStringList{" 尚無事件，按右側按鈕建立第一個自動事件"});
    }

    // A row finds its event by id: events reordered under the open manager (an imported
    // backup) leave each row acting on its own event, and a row whose event has gone does
    // nothing at all.
    void rows_find_their_events_by_id() {
        Manager m({make_event("e1", "一", "倒數計時", CUE_A, 60), make_event("e2", "二", "固定間隔", CUE_B, 30)});
        // A reference into the live show, so the changes below happen without the manager being
        // told and its rows keep the old order until the next refresh.
        std::vector<LumettaEvent>& events = EngineAccess::show(m.app()).events;
        m.select(1);
        std::swap(events[0], events[1]);
        // Row 1 still stands for "e2", which the swap moved to index 0. The result is therefore a
        // position in the show's events, not the number of the row.
        QCOMPARE(m.dialog->_selected_index(), std::optional<std::size_t>(0));
        click(m.dialog.get(), "toggle");
        QCOMPARE(m.app().show().events[0].id, std::string("e2"));
        QCOMPARE(m.app().show().events[0].enabled, false);
        QCOMPARE(m.app().show().events[1].enabled, true);
        QCOMPARE(m.shown_rows(), (QStringList{" ○  [固定間隔]  二  →  燈光  ·  30 秒",
                                              " ●  [倒數計時]  一  →  掌聲  ·  60 秒  ·  下次 01-01 12:01:00"}));
        QCOMPARE(m.dialog->_selected_index(), std::optional<std::size_t>(0));

        // Removes "e2" while its row is still selected, which moves "e1" to index 0. A lookup by
        // position would now act on "e1", so the last two checks make sure it is still there and
        // switched on.
        events.erase(events.begin());
        QVERIFY(!m.dialog->_selected_index());
        EngineAccess::status_var(m.app()).set("before");
        for (const char* name : {"edit", "toggle", "run", "delete"}) click(m.dialog.get(), name);
        QCOMPARE(m.app().status_var().get(), QString("before"));
        QCOMPARE(m.boxes.seen, QStringList{});
        QVERIFY(!m.dialog->findChild<EventDialog*>());
        QVERIFY(m.app().trigger_history().empty());
        QCOMPARE(m.app().show().events.size(), size_t(1));
        QCOMPARE(m.app().show().events[0].enabled, true);
    }

    // The list shows what the manager last did: a scheduler's switch-off waits for the next
    // refresh, and the switch button acts on the real state.
    void list_follows_only_its_own_actions() {
        Manager m({make_event("e1", "倒數", "倒數計時", CUE_A, 60)});
        // The row was drawn while the event was on, so its filled mark is now out of date.
        EngineAccess::show(m.app()).events.front().enabled = false;
        QCOMPARE(m.shown_rows().at(0).left(2), QString(" ●"));
        m.select(0);
        // The real state is off, so this click switches the event on. Had the button gone by the
        // filled mark in the row, the status would say 事件已停用.
        click(m.dialog.get(), "toggle");
        QCOMPARE(m.app().status_var().get(), QString("事件已啟用"));
        QCOMPARE(m.shown_rows().at(0).left(2), QString(" ●"));
    }

    void save_and_close() {
        Manager m({make_event("e1", "倒數", "倒數計時", CUE_A, 60)});
        EngineAccess::show(m.app()).events.front().delay_seconds = 120;  // changed behind the manager's back
        // The scheduler was armed with 60 by the fixture, so finding 120 in its signature and in
        // the file shows that closing through this button passes the current events on and saves
        // them.
        click(m.dialog.get(), "save");
        QVERIFY(!m.dialog->isVisible());
        QCOMPARE(m.app().status_var().get(), m.app().hotkey_summary());
        QCOMPARE(EngineAccess::scheduler(m.app()).event_runtime().at("e1").signature.delay_seconds, 120LL);
        QCOMPARE(saved_events(m.engine).at(0).toObject().value("delay_seconds").toInt(), 120);
    }

    void screenshots() {
        // LUMETTA_BUILD_DIR must be set: without it the path becomes "/artifacts" at the root of
        // the file system.
        const QString dir = qEnvironmentVariable("LUMETTA_BUILD_DIR") + "/artifacts";
        QDir().mkpath(dir);
        Manager m({make_event("e1", "開場倒數", "倒數計時", CUE_A, 60),
                   make_event("e2", "每晚提醒", "每日時間", SEQ, 60, "20:30", false),
                   make_event("e3", "隨機驚喜", "固定間隔", "__random__", 300)});
        m.select(1);
        QVERIFY(m.dialog->grab().save(dir + "/event_manager_dialog.png"));
        // The editor has the manager as parent but lives on the stack. Being declared after m, it
        // is destroyed first and leaves its parent, which would otherwise try to delete it.
        EventDialog editor(m.dialog.get(), m.app().show().cues, m.app().show().sequences, m.app().show().events[1]);
        editor.open();
        QVERIFY(editor.grab().save(dir + "/event_dialog.png"));
    }
};

// Supplies main() and the application object. The moc file is included after it because the
// Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(TestEventDialog)
#include "test_event_dialog.moc"
