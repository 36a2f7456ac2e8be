// The cue editor, its advanced options, and the card grid opening it.
#include "../app/app_fixture.h"
#include "boxes.h"
#include "modal_script.h"

#include "dialogs/cue_dialog.h"
#include "show/play_mode.h"
#include "dialogs/number_text.h"
#include "widgets/flat_button.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QRegularExpression>
#include <QSlider>

using namespace lumetta;
using lumetta::test::Boxes;
using lumetta::test::EngineAccess;
using lumetta::test::ModalScript;

namespace {

// A filled-in cue for the edit tests. The play mode and both fades stay at their defaults, which
// the advanced dialog's variables show as 重疊播放, 0 and 0.
Cue stored_cue() {
    Cue c;
    c.id = "0123456789abcdef0123456789abcdef";
    c.name = "開場";
    c.color = "#33D69F";
    c.hotkey = "Ctrl+Alt+3";
    c.sound = "/media/a.wav";
    c.image = "/media/b.gif";
    c.effect = EffectText{Effect::flash, Effect::confetti};
    c.duration_ms = 1500;
    c.text = "歡迎";
    c.text_size = 40;
    c.text_position = CaptionPosition::top;
    c.volume = 70;
    c.cooldown_ms = 250;
    c.scene_id = "scene-2";
    c.external_code = "BTN1";
    return c;
}

// Hands the advanced dialog pointers to the editor's own texts, so d must outlive that dialog. The
// order matters: the expected lists and the index into _original_values count positions in it,
// with the text at 0 and the text size at 1.
AdvancedCueDialog::Variables advanced_vars(CueDialog& d) {
    return {&d.text_var,          &d.text_size_var, &d.text_position_var, &d.volume_var,  &d.cooldown_var,
            &d.external_code_var, &d.play_mode_var, &d.fade_in_var,       &d.fade_out_var};
}

// Copies the current texts in the order of vars, so a list taken before a dialog opens can be
// compared with one taken after it closes.
QStringList values(const AdvancedCueDialog::Variables& vars) {
    QStringList out;
    for (ObservableText* v : vars) out << v->get();
    return out;
}

}  // namespace

// Drives the editor mostly through its observable texts and _save(), and through widgets found by
// object name where the binding between the two matters. Qt Test runs a slot once per row of the
// slot with the same name plus _data. Message boxes and choosers are replaced by Boxes, or
// answered by a ModalScript when a real modal window has to come up.
class TestCueDialog : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void seconds_text_data();
    void seconds_text();
    void save_validation_data();
    void save_validation();
    void new_cue_result();
    void edited_cue_result();
    void choosers();
    void escape_and_control_return();
    void advanced_cancel_and_confirm();
    void advanced_opened_from_the_editor();
    void fades_data();
    void fades();
    void play_modes();
    void shows_the_id();
    void grid_adds_and_edits();
    void hotkey_questions_data();
    void hotkey_questions();
    void bare_key_question_defaults_to_no();
};

void TestCueDialog::seconds_text_data() {
    QTest::addColumn<qlonglong>("ms");
    QTest::addColumn<QString>("text");
    QTest::newRow("3000") << 3000LL << "3";
    QTest::newRow("1500") << 1500LL << "1.5";
    QTest::newRow("100") << 100LL << "0.1";
    QTest::newRow("0") << 0LL << "0";
    QTest::newRow("1") << 1LL << "0.001";
    QTest::newRow("1230") << 1230LL << "1.23";
    QTest::newRow("3600000") << 3600000LL << "3600";
    QTest::newRow("negative") << -1500LL << "-1.5";
}

void TestCueDialog::seconds_text() {
    QFETCH(qlonglong, ms);
    QFETCH(QString, text);
    // The qualifier is needed: inside this class the plain name finds the test slot, which hides
    // the free function.
    QCOMPARE(lumetta::seconds_text(ms), text);
}

// One row per input to the editor. A row with an empty warning must save, and only then are the
// last three columns read.
void TestCueDialog::save_validation_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("duration");
    QTest::addColumn<QString>("text_size");
    QTest::addColumn<QString>("volume");
    QTest::addColumn<QString>("cooldown");
    QTest::addColumn<QString>("hotkey");
    QTest::addColumn<QString>("warning");  // empty: saved
    QTest::addColumn<qlonglong>("duration_ms");
    QTest::addColumn<qlonglong>("cooldown_ms");
    QTest::addColumn<qlonglong>("size");

    // Written as Boxes records a box, with the title, a bar and then the text.
    const QString name_w = QStringLiteral("缺少名稱|請輸入按鈕名稱。");
    const QString time_w = QStringLiteral("時間格式錯誤|顯示時間請輸入 0.1 到 3600 秒。");
    const QString adv_w = QStringLiteral("進階設定錯誤|文字大小、音量或冷卻時間超出允許範圍。");
    const QString key_w = QStringLiteral("快捷鍵格式錯誤|請輸入例如 F1、Ctrl+Alt+1 或 Shift+Q。");
    // The three numbers default to 0 so that refused rows can leave them out. They come in the
    // order duration, cooldown, size, which is not the order of the typed fields.
    const auto row = [](const char* tag, QString name, QString duration, QString size, QString volume, QString cooldown,
                        QString hotkey, QString warning, qlonglong d = 0, qlonglong c = 0, qlonglong s = 0) {
        QTest::newRow(tag) << name << duration << size << volume << cooldown << hotkey << warning << d << c << s;
    };
    row("defaults", "名字", "3", "52", "100", "0", "", "", 3000, 0, 52);
    row("2.5 s", "名字", "2.5", "52", "100", "0", "", "", 2500, 0, 52);
    row("0.1 s", "名字", "0.1", "52", "100", "0", "", "", 100, 0, 52);
    row("3600 s", "名字", "3600", "52", "100", "0", "", "", 3600000, 0, 52);
    // Surrounding blanks, a plus sign and an exponent are all accepted: 1.5e1 is 15 seconds, saved
    // as 15000 ms.
    row("blanks, sign, exponent", "名字", " +1.5e1 ", "52", "100", "0", "", "", 15000, 0, 52);
    row("full-width digits", "名字", "２.５", "52", "100", "0", "", "", 2500, 0, 52);
    // The double nearest to 4.35 lies slightly below it, so cutting its exact value off at whole
    // milliseconds would give 4349. The expected 4350 is the decimal as typed.
    row("decimal typed, not its binary neighbour", "名字", "4.35", "52", "100", "0", "", "", 4350, 0, 52);
    row("0.05 s", "名字", "0.05", "52", "100", "0", "", time_w);
    // One millisecond over the limit. The row with 3600 is saved, so the upper end belongs to the
    // range, as 0.1 does at the lower end.
    row("over 3600 s", "名字", "3600.001", "52", "100", "0", "", time_w);
    row("no number", "名字", "三秒", "52", "100", "0", "", time_w);
    row("empty duration", "名字", "", "52", "100", "0", "", time_w);
    // Comparisons with nan are false, so a check that only asks whether a value is too small or
    // too large would let it through; this row and the next keep such values out.
    row("nan", "名字", "nan", "52", "100", "0", "", time_w);
    row("infinity", "名字", "inf", "52", "100", "0", "", time_w);
    // A blank cooldown counts as 0, while an empty duration is refused.
    row("empty cooldown", "名字", "3", "52", "100", "  ", "", "", 3000, 0, 52);
    row("cooldown 1.5", "名字", "3", "52", "100", "1.5", "", "", 3000, 1500, 52);
    row("cooldown 3600", "名字", "3", "52", "100", "3600", "", "", 3000, 3600000, 52);
    row("cooldown -1", "名字", "3", "52", "100", "-1", "", adv_w);
    row("cooldown over", "名字", "3", "52", "100", "3600.5", "", adv_w);
    row("cooldown no number", "名字", "3", "52", "100", "x", "", adv_w);
    // The fraction is cut off, not rounded: 20.7 is saved as 20, not 21.
    row("size 20.7", "名字", "3", "20.7", "100", "0", "", "", 3000, 0, 20);
    row("size 16 and 160", "名字", "3", "160", "0", "0", "", "", 3000, 0, 160);
    row("size no number", "名字", "3", "大", "100", "0", "", adv_w);
    row("size 15", "名字", "3", "15", "100", "0", "", adv_w);
    row("size 161", "名字", "3", "161", "100", "0", "", adv_w);
    row("volume 101", "名字", "3", "52", "101", "0", "", adv_w);
    row("volume -1", "名字", "3", "52", "-1", "0", "", adv_w);
    row("blank name", "   ", "3", "52", "100", "0", "", name_w);
    // Every field but the volume is wrong here, yet only the name is reported. With the next two
    // rows this fixes the order of the checks: name, duration, advanced values, hotkey.
    row("blank name first", " ", "0", "0", "100", "-1", "Ctrl+", name_w);
    row("duration before advanced", "名字", "0", "0", "100", "0", "", time_w);
    row("advanced before hotkey", "名字", "3", "0", "100", "0", "Ctrl+", adv_w);
    row("bad hotkey", "名字", "3", "52", "100", "0", "Ctrl+", key_w);
    row("two keys", "名字", "3", "52", "100", "0", "A+B", key_w);
    // The hotkey is stored without its outer blanks but otherwise as typed, so the lower case
    // stays.
    row("hotkey as typed", "名字", "3", "52", "100", "0", " ctrl+alt+1 ", "", 3000, 0, 52);
}

void TestCueDialog::save_validation() {
    QFETCH(QString, name);
    QFETCH(QString, duration);
    QFETCH(QString, text_size);
    QFETCH(QString, volume);
    QFETCH(QString, cooldown);
    QFETCH(QString, hotkey);
    QFETCH(QString, warning);
    CueDialog dialog(nullptr);
    dialog.open();
    Boxes warnings;
    // Has to come before _save(), or a refused row would put up a real box and wait for a click.
    // The installed functions point back at warnings, which must live as long as they may be
    // called.
    warnings.attach(&dialog);
    dialog.name_var.set(name);
    dialog.duration_var.set(duration);
    dialog.text_size_var.set(text_size);
    dialog.volume_var.set(volume);
    dialog.cooldown_var.set(cooldown);
    dialog.hotkey_var.set(hotkey);
    dialog._save();
    if (!warning.isEmpty()) {
        // Comparing the whole list also proves that checking stops at the first fault, since a
        // second warning would make it longer.
        QCOMPARE(warnings.seen, QStringList{warning});
        QVERIFY(!dialog.result());
        QVERIFY(dialog.isVisible());
        // Every field as it was.
        QCOMPARE(dialog.name_var.get(), name);
        QCOMPARE(dialog.duration_var.get(), duration);
        QCOMPARE(dialog.cooldown_var.get(), cooldown);
        // Looks at the widget as well as the variable, because a refused save must not rewrite
        // what the user sees either.
        QCOMPARE(dialog.findChild<QLineEdit*>(QStringLiteral("duration"))->text(), duration);
        return;
    }
    QVERIFY2(warnings.seen.isEmpty(), qPrintable(warnings.seen.join(';')));
    QVERIFY(dialog.result());
    QVERIFY(!dialog.isVisible());
    QFETCH(qlonglong, duration_ms);
    QFETCH(qlonglong, cooldown_ms);
    QFETCH(qlonglong, size);
    QCOMPARE(dialog.result()->name, name.trimmed().toStdString());
    QCOMPARE(dialog.result()->duration_ms, duration_ms);
    QCOMPARE(dialog.result()->cooldown_ms, cooldown_ms);
    QCOMPARE(dialog.result()->text_size, size);
    // Plain integer parsing is enough here because every row that saves has a whole number as its
    // volume.
    QCOMPARE(dialog.result()->volume, volume.toLongLong());
    QCOMPARE(dialog.result()->hotkey, hotkey.trimmed().toStdString());
}

void TestCueDialog::new_cue_result() {
    CueDialog dialog(nullptr);
    dialog.open();
    QCOMPARE(dialog.windowTitle(), QStringLiteral("新增觸發按鈕"));
    QCOMPARE(dialog.name_var.get(), QStringLiteral("新按鈕"));
    // The suggested name comes up selected, so the first key typed replaces it.
    QCOMPARE(dialog.name_entry->selectedText(), QStringLiteral("新按鈕"));
    QCOMPARE(dialog.duration_var.get(), QStringLiteral("3"));
    QCOMPARE(dialog.cooldown_var.get(), QStringLiteral("0"));
    auto* effects = dialog.findChild<QComboBox*>(QStringLiteral("effect"));
    QStringList offered;
    for (int i = 0; i < effects->count(); ++i) offered << effects->itemText(i);
    // Compares the entries in order with the dialog's own list. The count and the entry at index
    // 16 then pin that list itself, so a change to it has to be made here too.
    QCOMPARE(offered, CueDialog::EFFECTS);
    QCOMPARE(offered.size(), 24);
    QCOMPARE(offered.at(16), QStringLiteral("閃光 + 震動 + 彩紙 + 脈衝"));
    QCOMPARE(effects->currentText(), QStringLiteral("無"));

    // Typing and choosing through the widgets.
    dialog.name_entry->setText(QStringLiteral("  掌聲  "));
    dialog.findChild<QWidget*>(QStringLiteral("sound_row"))
        ->findChild<QLineEdit*>()
        ->setText(QStringLiteral(" /s/clap.wav "));
    // Index 3 is confetti alone, as the saved effect shows below; moving an entry in front of it
    // breaks this step.
    effects->setCurrentIndex(3);
    dialog.text_var.set(QStringLiteral(" 謝謝 "));
    dialog.external_code_var.set(QStringLiteral(" BTN7 "));
    dialog._save();
    QVERIFY(dialog.result());
    // Refers into the dialog's stored result, so it is valid only while the dialog lives and the
    // result is not replaced.
    const Cue& made = *dialog.result();
    // The editor was given no cue, so the id has to be created on the way to the result.
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(QString::fromStdString(made.id)).hasMatch());
    QCOMPARE(made.name, std::string("掌聲"));
    QCOMPARE(made.sound, std::string("/s/clap.wav"));
    QCOMPARE(made.effect, EffectText{Effect::confetti});
    QCOMPARE(made.text, std::string("謝謝"));
    QCOMPARE(made.external_code, std::string("BTN7"));
    // With neither a cue nor an app passed in, the editor falls back to this scene id.
    QCOMPARE(made.scene_id, std::string("default"));
    QCOMPARE(made.color, std::string(DEFAULT_COLOR));
    QCOMPARE(made.text_position, PositionText(CaptionPosition::bottom));
    QCOMPARE(made.duration_ms, 3000LL);
}

void TestCueDialog::edited_cue_result() {
    Cue stored = stored_cue();
    // The combo box must still show a combination it does not offer, and saving must keep it
    // rather than fall back to a listed effect.
    stored.effect = EffectText{Effect::zoom_in, Effect::shake};  // not among the offered texts
    CueDialog dialog(nullptr, stored);
    dialog.open();
    QCOMPARE(dialog.windowTitle(), QStringLiteral("編輯觸發按鈕"));
    QCOMPARE(dialog.duration_var.get(), QStringLiteral("1.5"));
    QCOMPARE(dialog.cooldown_var.get(), QStringLiteral("0.25"));
    QCOMPARE(dialog.findChild<QComboBox*>(QStringLiteral("effect"))->currentText(), QStringLiteral("放大 + 震動"));
    QCOMPARE(dialog.findChild<QLineEdit*>(QStringLiteral("hotkey_field"))->text(), QStringLiteral("Ctrl+Alt+3"));
    // Saves without touching a field, so each value makes the round trip through its text: 1500 ms
    // shows as 1.5 and 250 ms as 0.25, and both must come back exact.
    dialog._save();
    QVERIFY(dialog.result());
    // Left alone, everything comes back as it was, id and scene included.
    QCOMPARE(*dialog.result(), stored);
}

void TestCueDialog::choosers() {
    CueDialog dialog(nullptr, stored_cue());
    dialog.open();
    Boxes choosers;
    choosers.attach(&dialog);
    QWidget* sound_row = dialog.findChild<QWidget*>(QStringLiteral("sound_row"));
    QWidget* image_row = dialog.findChild<QWidget*>(QStringLiteral("image_row"));
    // The file answer is still empty, which stands for a cancelled chooser, so the stored path
    // must stay.
    sound_row->findChild<FlatButton*>(QStringLiteral("browse"))->click();
    QCOMPARE(dialog.sound_var.get(), QStringLiteral("/media/a.wav"));  // cancelled
    choosers.file = QStringLiteral("/media/new.mp3");
    sound_row->findChild<FlatButton*>(QStringLiteral("browse"))->click();
    QCOMPARE(dialog.sound_var.get(), choosers.file);
    choosers.file = QStringLiteral("/media/new.png");
    image_row->findChild<FlatButton*>(QStringLiteral("browse"))->click();
    QCOMPARE(dialog.image_var.get(), choosers.file);
    // Two choosers for sound, counting the cancelled one, and one for the image. The colour
    // chooser opened below therefore lands at index 3.
    QCOMPARE(choosers.chosen.size(), 3);
    QVERIFY(
        choosers.chosen[0].startsWith(QStringLiteral("選擇音效|音效檔案 (*.wav *.mp3 *.wma *.m4a *.aac);;所有檔案 (")));
    QVERIFY(choosers.chosen[2].startsWith(
        QStringLiteral("選擇圖片|圖片 (*.png *.jpg *.jpeg *.gif *.webp *.bmp);;所有檔案 (")));
    // Clearing empties both the variable and the visible field, and opens no chooser: the colour
    // entry checked below is still the fourth.
    image_row->findChild<FlatButton*>(QStringLiteral("clear"))->click();
    QCOMPARE(dialog.image_var.get(), QString());
    QCOMPARE(image_row->findChild<QLineEdit*>()->text(), QString());

    auto* choose = dialog.findChild<FlatButton*>(QStringLiteral("choose_color"));
    choose->click();  // cancelled
    // QColor::name() writes lower case, so the recorded colour differs in case from the stored
    // one. The variable keeps its upper case, which shows that cancelling does not write the
    // colour back.
    QCOMPARE(choosers.chosen.at(3), QStringLiteral("選擇按鈕色彩|#33d69f"));
    QCOMPARE(dialog.color_var.get(), QStringLiteral("#33D69F"));
    choosers.color = QColor("#112233");
    choose->click();
    QCOMPARE(dialog.color_var.get(), QStringLiteral("#112233"));
    QVERIFY(dialog.color_preview->styleSheet().contains(QStringLiteral("#112233")));
    // Every chooser over the editor.
    QCOMPARE(choosers.over, QList<QWidget*>(5, &dialog));
}

void TestCueDialog::escape_and_control_return() {
    {
        CueDialog dialog(nullptr, stored_cue());
        dialog.open();
        // Shortcuts are matched only in the active window, so the keys have to wait for it.
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        // Sent to the name field rather than the dialog, so the key has to take effect while a
        // child has the focus.
        QTest::keyClick(dialog.name_entry, Qt::Key_Escape);
        QVERIFY(!dialog.isVisible());
        QVERIFY(!dialog.result());
    }
    {
        CueDialog dialog(nullptr, stored_cue());
        dialog.open();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        QTest::keyClicks(dialog.name_entry, QStringLiteral("2"));
        // Control+Return saves from inside a text field. Only a save sets the result, so its
        // presence tells this apart from a mere close.
        QTest::keyClick(dialog.name_entry, Qt::Key_Return, Qt::ControlModifier);
        QVERIFY(!dialog.isVisible());
        QVERIFY(dialog.result());
    }
    {
        CueDialog dialog(nullptr, stored_cue());
        dialog.open();
        dialog.close();
        QVERIFY(!dialog.result());
    }
}

void TestCueDialog::advanced_cancel_and_confirm() {
    CueDialog editor(nullptr, stored_cue());
    editor.open();
    const AdvancedCueDialog::Variables vars = advanced_vars(editor);
    const QStringList before = values(vars);
    // Lists the texts in the order of advanced_vars. The position and play mode are held as the
    // labels shown to the user, not as stored words.
    QCOMPARE(before, (QStringList{"歡迎", "40", "上方", "70", "0.25", "BTN1", "重疊播放", "0", "0"}));

    // Cancel, the close box and Escape all put back what the fields held.
    for (int way = 0; way < 3; ++way) {
        // Edits go straight into the editor's variables, as the checks below show before anything
        // is confirmed. Every way out except confirming must therefore write the old texts back,
        // and each round relies on the previous one having done so.
        AdvancedCueDialog advanced(&editor, vars);
        advanced.open();
        QVERIFY(QTest::qWaitForWindowActive(&advanced));
        auto* text = advanced.findChild<QLineEdit*>(QStringLiteral("text"));
        QCOMPARE(text->text(), QStringLiteral("歡迎"));
        text->setText(QStringLiteral("改過"));
        advanced.findChild<QSlider*>(QStringLiteral("volume"))->setValue(30);
        QCOMPARE(editor.text_var.get(), QStringLiteral("改過"));
        QCOMPARE(editor.volume_var.get(), QStringLiteral("30"));
        if (way == 0)
            advanced.findChild<FlatButton*>(QStringLiteral("cancel"))->click();
        else if (way == 1)
            advanced.close();
        else
            QTest::keyClick(text, Qt::Key_Escape);
        QVERIFY(!advanced.isVisible());
        QCOMPARE(values(vars), before);
    }

    // Confirm keeps a size that is no number; the next cancel restores that same text.
    {
        AdvancedCueDialog advanced(&editor, vars);
        advanced.open();
        auto* size = advanced.findChild<TextSpinBox*>(QStringLiteral("text_size"));
        // The advanced dialog does not judge its values; it closes with this text in place, and
        // the editor refuses it only when saving.
        size->edit()->setText(QStringLiteral("大"));
        advanced.findChild<QLineEdit*>(QStringLiteral("cooldown"))->setText(QStringLiteral("2"));
        advanced.findChild<FlatButton*>(QStringLiteral("confirm"))->click();
        QVERIFY(!advanced.isVisible());
    }
    QCOMPARE(editor.text_size_var.get(), QStringLiteral("大"));
    QCOMPARE(editor.cooldown_var.get(), QStringLiteral("2"));
    {
        AdvancedCueDialog advanced(&editor, vars);
        advanced.open();
        // The texts to restore are kept as typed rather than as parsed numbers. Otherwise a text
        // that is no number could not be put back.
        QCOMPARE(advanced._original_values.at(1), QStringLiteral("大"));
        auto* size = advanced.findChild<TextSpinBox*>(QStringLiteral("text_size"));
        QCOMPARE(size->edit()->text(), QStringLiteral("大"));
        size->stepBy(1);  // from no number, the arrows start at the least size
        // The least size is 16 and one step up gives 17, which reaches the editor's variable at
        // once.
        QCOMPARE(editor.text_size_var.get(), QStringLiteral("17"));
        advanced._cancel();
    }
    QCOMPARE(editor.text_size_var.get(), QStringLiteral("大"));
    Boxes warnings;
    warnings.attach(&editor);
    // The cooldown of 2 is fine, so the size text that is no number is what the save refuses here.
    // The editor stays open and is used again below.
    editor._save();
    QCOMPARE(warnings.seen, QStringList{QStringLiteral("進階設定錯誤|文字大小、音量或冷卻時間超出允許範圍。")});

    // The spin box keeps a typed decimal; the slider shows the volume field.
    {
        AdvancedCueDialog advanced(&editor, vars);
        advanced.open();
        auto* size = advanced.findChild<TextSpinBox*>(QStringLiteral("text_size"));
        size->edit()->setText(QStringLiteral("20.7"));
        // 20.7 plus 200 steps would pass the upper end, so the value stops at 160.
        size->stepBy(200);
        QCOMPARE(size->edit()->text(), QStringLiteral("160"));
        // Typed again because stepping replaced the text; the final save needs the decimal to show
        // that it arrives unrounded.
        size->edit()->setText(QStringLiteral("20.7"));
        QCOMPARE(advanced.findChild<QSlider*>(QStringLiteral("volume"))->value(), 70);
        QCOMPARE(advanced.findChild<QLabel*>(QStringLiteral("volume_value"))->text(), QStringLiteral("70"));
        advanced._confirm();
    }
    // Works on the same editor as the refused save above: 20.7 is now cut to 20, and the cooldown
    // text 2 confirmed earlier becomes 2000 ms.
    editor._save();
    QVERIFY(editor.result());
    QCOMPARE(editor.result()->text_size, 20LL);
    QCOMPARE(editor.result()->cooldown_ms, 2000LL);
}

void TestCueDialog::advanced_opened_from_the_editor() {
    // Confirmed changes stay in the editor; closing the editor unsaved discards them.
    Cue stored = stored_cue();
    CueDialog editor(nullptr, stored);
    editor.open();
    // A QPointer turns null when its object is destroyed, which lets the test see the deletion
    // without touching a dead dialog.
    QPointer<AdvancedCueDialog> opened;
    ModalScript script;
    // Queued before the click, because the dialog it answers comes up as a result of that click.
    script.then<AdvancedCueDialog>([&opened, &editor](AdvancedCueDialog* advanced) {
        opened = advanced;
        QCOMPARE(advanced->parentWidget(), static_cast<QWidget*>(&editor));
        advanced->findChild<QComboBox*>(QStringLiteral("text_position"))->setCurrentIndex(1);
        advanced->findChild<QLineEdit*>(QStringLiteral("external_code"))->setText(QStringLiteral("BTN9"));
        advanced->_confirm();
    });
    editor.findChild<FlatButton*>(QStringLiteral("advanced"))->click();
    QVERIFY(script.finished());
    QCOMPARE(editor.text_position_var.get(), QStringLiteral("中央"));
    QCOMPARE(editor.external_code_var.get(), QStringLiteral("BTN9"));
    // Polled rather than checked at once, since the deletion may need another turn of the event
    // loop.
    QTRY_VERIFY(!opened);  // deleted once closed
    editor.findChild<FlatButton*>(QStringLiteral("cancel"))->click();
    QVERIFY(!editor.result());
}

// A row with -1 for the fade-in must be refused, whichever of the two fields is at fault; its
// fade-out number is then not read.
void TestCueDialog::fades_data() {
    QTest::addColumn<QString>("fade_in");
    QTest::addColumn<QString>("fade_out");
    QTest::addColumn<qlonglong>("in_ms");  // -1: not saved
    QTest::addColumn<qlonglong>("out_ms");
    QTest::newRow("none") << "0"
                          << "0" << 0LL << 0LL;
    // 10000 ms is still allowed, while the 10001 further down is not. The blanks around 250 are
    // ignored.
    QTest::newRow("the ends") << "10000"
                              << " 250 " << 10000LL << 250LL;
    QTest::newRow("full-width digits") << "１２０"
                                       << "0" << 120LL << 0LL;
    QTest::newRow("negative") << "-1"
                              << "0" << -1LL << 0LL;
    QTest::newRow("too long") << "0"
                              << "10001" << -1LL << 0LL;
    QTest::newRow("words") << "慢慢"
                           << "0" << -1LL << 0LL;
    // An empty fade is refused, unlike an empty cooldown, which counts as 0.
    QTest::newRow("empty") << ""
                           << "0" << -1LL << 0LL;
}

void TestCueDialog::fades() {
    QFETCH(QString, fade_in);
    QFETCH(QString, fade_out);
    QFETCH(qlonglong, in_ms);
    QFETCH(qlonglong, out_ms);
    CueDialog editor(nullptr, stored_cue());
    Boxes warnings;
    warnings.attach(&editor);
    editor.fade_in_var.set(fade_in);
    editor.fade_out_var.set(fade_out);
    // The editor is not opened first: checking and saving work on the variables alone.
    editor._save();
    if (in_ms < 0) {
        QCOMPARE(warnings.seen, QStringList{QStringLiteral("進階設定錯誤|淡入與淡出請輸入 0 到 10000 毫秒。")});
        QVERIFY(!editor.result());
        return;
    }
    QVERIFY(editor.result());
    QCOMPARE(editor.result()->fade_in_ms, in_ms);
    QCOMPARE(editor.result()->fade_out_ms, out_ms);
}

// Each label saves its word; a word this version does not know stays unless another mode is chosen.
// The id shows, read-only; a new cue has none until it is saved.
void TestCueDialog::shows_the_id() {
    // Neither dialog is opened, so the id field must be filled by the constructor.
    CueDialog edited(nullptr, stored_cue());
    QCOMPARE(edited.id_entry->text(), QString::fromStdString(stored_cue().id));
    QVERIFY(edited.id_entry->isReadOnly());
    CueDialog fresh(nullptr, std::nullopt);
    QVERIFY(fresh.id_entry->text().isEmpty());
    QCOMPARE(fresh.id_entry->placeholderText(), QStringLiteral("儲存後產生"));
}

void TestCueDialog::play_modes() {
    // Walks the whole table, so a mode added to it is covered here as well. A new editor per mode
    // keeps one choice from affecting the next.
    for (const PlayModeWord& m : PLAY_MODES) {
        CueDialog editor(nullptr, stored_cue());
        editor.play_mode_var.set(QString::fromUtf8(m.label));
        editor._save();
        QVERIFY(editor.result());
        QCOMPARE(editor.result()->play_mode, std::string(m.word));
    }
    Cue newer = stored_cue();
    newer.play_mode = "bounce";
    {
        CueDialog editor(nullptr, newer);
        // The unknown word shows under the label for overlapping play, yet saving must not replace
        // it with that label's word. The editor therefore cannot simply convert the shown label
        // back.
        QCOMPARE(editor.play_mode_var.get(), QStringLiteral("重疊播放"));
        editor._save();
        QCOMPARE(editor.result()->play_mode, std::string("bounce"));
    }
    CueDialog editor(nullptr, newer);
    editor.play_mode_var.set(QStringLiteral("循環播放"));
    editor._save();
    QCOMPARE(editor.result()->play_mode, std::string("loop"));
}

void TestCueDialog::grid_adds_and_edits() {
    // The references below point into the fixture, so it has to stay alive until the end of the
    // test.
    AppFixture fx;
    LumettaApp& app = *fx.app;
    MainWindow& window = *fx.window;
    EngineAccess::show(app).scenes.push_back(LumettaScene{"s2", "第二場", DEFAULT_COLOR, ""});
    EngineAccess::show(app).cues = {AppFixture::cue("a", "甲"), AppFixture::cue("b", "乙", "s2")};
    EngineAccess::show(app).active_scene_id = "default";

    // Add: the scene is the one active when the editor closes.
    ModalScript add;
    add.then<CueDialog>([&app, &window](CueDialog* d) {
        QCOMPARE(d->parentWidget(), static_cast<QWidget*>(&window));
        QCOMPARE(d->windowModality(), Qt::ApplicationModal);
        d->name_var.set(QStringLiteral("新的"));
        // Changes the active scene while the editor is open. The cue must end up in s2, so the
        // scene has to be read after the editor closes and not when it opens.
        EngineAccess::show(app).active_scene_id = "s2";
        d->_save();
    });
    FlatButton* add_button = nullptr;
    // Finds the button by its exact text, so a change to that label must be made here too. The
    // check after the loop stops the test before a null pointer is clicked.
    for (FlatButton* b : window.findChildren<FlatButton*>())
        if (b->text() == QStringLiteral("＋ 新增按鈕")) add_button = b;
    QVERIFY(add_button);
    add_button->click();
    QVERIFY(add.finished());
    QCOMPARE(app.show().cues.size(), size_t(3));
    QCOMPARE(app.show().cues.back().name, std::string("新的"));
    QCOMPARE(app.show().cues.back().scene_id, std::string("s2"));
    QCOMPARE(app.status_var().get(), QStringLiteral("已新增按鈕"));

    // Cancelled: nothing changes.
    EngineAccess::status_var(app).set(QString());
    ModalScript cancel;
    cancel.then<CueDialog>([](CueDialog* d) { d->close(); });
    window.canvas->add_cue();
    QVERIFY(cancel.finished());
    QCOMPARE(app.show().cues.size(), size_t(3));
    QCOMPARE(app.status_var().get(), QString());

    // Edit: in place, id and scene kept.
    ModalScript edit;
    edit.then<CueDialog>([](CueDialog* d) {
        QCOMPARE(d->windowTitle(), QStringLiteral("編輯觸發按鈕"));
        d->name_var.set(QStringLiteral("乙改"));
        d->_save();
    });
    window.canvas->edit_cue(app.show().cues[1]);
    QVERIFY(edit.finished());
    QCOMPARE(app.show().cues.size(), size_t(3));
    QCOMPARE(app.show().cues[1].id, std::string("b"));
    QCOMPARE(app.show().cues[1].name, std::string("乙改"));
    QCOMPARE(app.show().cues[1].scene_id, std::string("s2"));
    QCOMPARE(app.status_var().get(), QStringLiteral("已更新按鈕"));

    // Edit of a cue deleted meanwhile: nothing happens.
    EngineAccess::status_var(app).set(QString());
    // A copy, because the step below erases this element from the vector while the editor is still
    // working on it.
    const Cue gone = app.show().cues[0];
    ModalScript gone_edit;
    gone_edit.then<CueDialog>([&app](CueDialog* d) {
        EngineAccess::show(app).cues.erase(app.show().cues.begin());
        d->_save();
    });
    window.canvas->edit_cue(gone);
    QVERIFY(gone_edit.finished());
    // Two cues are left after the erase. A third would mean that saving had put the deleted one
    // back.
    QCOMPARE(app.show().cues.size(), size_t(2));
    QCOMPARE(app.status_var().get(), QString());
}

namespace {
const QString CLASH_TITLE = QStringLiteral("快捷鍵衝突");
const QString BARE_QUESTION = QStringLiteral(
    "單一按鍵|單一按鍵會攔截其他程式中的這個按鍵。Lumetta "
    "自己的視窗在前景時，這類快捷鍵會暫時放開，不會擋住打字。\n\n確定使用嗎？");
// Builds the expected entry for a key already in use. arg() is called once and does not look into
// the text it inserts, so a name that itself contains %1 comes through unchanged; a second arg()
// call would replace it.
QString clash(const QString& name) {
    return CLASH_TITLE + "|" + QStringLiteral("此快捷鍵已被「%1」使用").arg(name) +
           QStringLiteral("\n\n仍要使用這個快捷鍵嗎？選「否」返回修改。");
}
}  // namespace

// Before saving, a hotkey held by another binding of the cue's reach is asked about (by the
// parsed key, not its spelling), then a bare key that would stop typing everywhere. "No"
// to either keeps the editor open with the key as typed.
void TestCueDialog::hotkey_questions_data() {
    QTest::addColumn<bool>("new_cue");
    QTest::addColumn<QString>("hotkey");
    QTest::addColumn<QString>("answers");  // y/n, one per question, in order
    QTest::addColumn<QStringList>("questions");
    QTest::addColumn<bool>("saved");

    // A name with markup, a placeholder and an ampersand, all of which must appear in the question
    // literally.
    const QString other = QStringLiteral("別的 <b>%1</b> & 卡");
    // The other cue holds F2, so a match by spelling alone would miss this lower-case form.
    QTest::newRow("other cue, other spelling, back") << false << "f2"
                                                     << "n" << QStringList{clash(other)} << false;
    QTest::newRow("other cue, kept") << false << "F2"
                                     << "y" << QStringList{clash(other)} << true;
    // This is the edited cue's own key in another spelling; a cue must not clash with itself.
    QTest::newRow("its own key") << false << " ctrl + F3 "
                                 << "" << QStringList{} << true;
    // The same key as above, but a new cue is not the one that holds it, so now it clashes.
    QTest::newRow("a new cue meets the edited one") << true << "Ctrl+F3"
                                                    << "n" << QStringList{clash("自己")} << false;
    // F5 belongs to a cue in s2 while the edited cue is in the default scene, so the two do not
    // meet. The keys of scenes and sequences are asked about below regardless.
    QTest::newRow("a cue of another scene") << false << "F5"
                                            << "" << QStringList{} << true;
    QTest::newRow("sequence") << false << "CONTROL+8"
                              << "n" << QStringList{clash("開場流程")} << false;
    QTest::newRow("scene") << false << "Ctrl+9"
                           << "n" << QStringList{clash("第二場")} << false;
    // The setting lists the modifiers in another order, which must not matter to the comparison.
    QTest::newRow("system hotkey") << false << "shift+alt+ctrl+f10"
                                   << "n" << QStringList{clash(QStringLiteral("顯示／隱藏 Lumetta"))} << false;
    QTest::newRow("free key") << false << "Ctrl+Shift+F11"
                              << "" << QStringList{} << true;
    QTest::newRow("none") << false << ""
                          << "" << QStringList{} << true;

    QTest::newRow("letter, back") << false << "b"
                                  << "n" << QStringList{BARE_QUESTION} << false;
    QTest::newRow("letter, kept") << false << "B"
                                  << "y" << QStringList{BARE_QUESTION} << true;
    QTest::newRow("digit") << false << "7"
                           << "n" << QStringList{BARE_QUESTION} << false;
    QTest::newRow("space") << false << "Space"
                           << "n" << QStringList{BARE_QUESTION} << false;
    // Shift alone does not take a key out of typing, so the question still comes. Ctrl, Alt or Win
    // does, as the rows further down show.
    QTest::newRow("shift still types") << false << "Shift+B"
                                       << "n" << QStringList{BARE_QUESTION} << false;
    QTest::newRow("arrow") << false << "Left"
                           << "n" << QStringList{BARE_QUESTION} << false;
    QTest::newRow("enter") << false << "Enter"
                           << "n" << QStringList{BARE_QUESTION} << false;
    // Function keys type nothing, so they pass without a question, alone or with Shift.
    QTest::newRow("F1 alone") << false << "F1"
                              << "" << QStringList{} << true;
    QTest::newRow("F24 alone") << false << "F24"
                               << "" << QStringList{} << true;
    QTest::newRow("Shift+F13") << false << "Shift+F13"
                               << "" << QStringList{} << true;
    QTest::newRow("Ctrl+letter") << false << "Ctrl+B"
                                 << "" << QStringList{} << true;
    QTest::newRow("Alt+Space") << false << "Alt+Space"
                               << "" << QStringList{} << true;
    QTest::newRow("Win+digit") << false << "Win+7"
                               << "" << QStringList{} << true;

    // Both questions apply. The clash comes first, and its "yes" leads on to the bare-key
    // question, whose "no" still stops the save.
    QTest::newRow("clash kept, bare refused") << false << "q"
                                              << "yn" << QStringList{clash("字母"), BARE_QUESTION} << false;
    QTest::newRow("clash and bare, both kept") << false << "Q"
                                               << "yy" << QStringList{clash("字母"), BARE_QUESTION} << true;
    // Q is also a bare key, but a "no" to the clash ends the checks, so the second question must
    // not appear.
    QTest::newRow("clash refused asks nothing more") << false << "Q"
                                                     << "n" << QStringList{clash("字母")} << false;
}

void TestCueDialog::hotkey_questions() {
    QFETCH(bool, new_cue);
    QFETCH(QString, hotkey);
    QFETCH(QString, answers);
    QFETCH(QStringList, questions);
    QFETCH(bool, saved);

    AppFixture fx;
    LumettaApp& app = *fx.app;
    EngineAccess::show(app).settings["toggle_window_hotkey"] = "Ctrl+Alt+Shift+F10";
    EngineAccess::show(app).settings["toggle_detection_hotkey"] = "Ctrl+Alt+Shift+F12";
    EngineAccess::show(app).scenes.push_back(LumettaScene{"s2", "第二場", DEFAULT_COLOR, "ctrl+9"});
    EngineAccess::show(app).active_scene_id = "default";
    // The cue under edit. It is also stored in the show below, so the editor has to recognise it
    // there and skip its own key.
    Cue self = AppFixture::cue("self", "自己");
    self.hotkey = "Ctrl+F3";
    Cue other = AppFixture::cue("other", "別的 <b>%1</b> & 卡");
    other.hotkey = "F2";
    Cue letter = AppFixture::cue("letter", "字母");
    letter.hotkey = "q";
    Cue far = AppFixture::cue("far", "遠方", "s2");
    far.hotkey = "F5";
    EngineAccess::show(app).cues = {self, other, letter, far};
    EngineAccess::show(app).sequences = {LumettaSequence{"seq", "開場流程", "Ctrl+8", {}}};
    // Detection off binds only the system hotkeys, yet the cues' keys still count.
    app.set_detection_enabled(false);

    // The app supplies the bindings to compare with. Passing no cue makes the editor treat its
    // content as new, although the stored cue with Ctrl+F3 is still in the show.
    CueDialog dialog(nullptr, new_cue ? std::nullopt : std::optional<Cue>(self), &app);
    dialog.open();
    Boxes boxes;
    boxes.attach(&dialog);
    // A question beyond the listed answers gets "no", so an unexpected one cannot let a save
    // through.
    boxes.answer = false;
    for (const QChar answer : answers) boxes.answers << (answer == QLatin1Char('y'));
    dialog.hotkey_var.set(hotkey);
    dialog._save();
    // Only questions, each over the editor.
    QCOMPARE(boxes.seen, questions);
    QCOMPARE(boxes.over, QList<QWidget*>(questions.size(), &dialog));
    QCOMPARE(bool(dialog.result()), saved);
    QCOMPARE(dialog.isVisible(), !saved);
    // The field keeps the text exactly as typed, whether the save went through or not; only the
    // stored hotkey is trimmed. For " ctrl + F3 " the cue gets "ctrl + F3", with the inner blanks
    // left in.
    QCOMPARE(dialog.hotkey_var.get(), hotkey);
    if (saved) QCOMPARE(dialog.result()->hotkey, hotkey.trimmed().toStdString());
}

// The real question box: Enter answers "no", so the editor stays open.
void TestCueDialog::bare_key_question_defaults_to_no() {
    // No Boxes are attached, so the editor's real question box comes up.
    CueDialog dialog(nullptr);
    dialog.open();
    dialog.hotkey_var.set(QStringLiteral("A"));
    QString seen;
    ModalScript script;
    // Queued before _save(), which cannot go on until the box is answered. The script's timer
    // keeps running in the event loop of the box and presses the key from there.
    script.then<QMessageBox>([&seen](QMessageBox* box) {
        seen = box->text();
        // Return triggers the default button, so the editor staying open proves that the default
        // is "no".
        QTest::keyClick(box, Qt::Key_Return);
    });
    dialog._save();
    QVERIFY(script.finished());
    QCOMPARE(seen, QStringLiteral("單一按鍵會攔截其他程式中的這個按鍵。Lumetta "
                                  "自己的視窗在前景時，這類快捷鍵會暫時放開，不會擋住打字。\n\n確定使用嗎？"));
    QVERIFY(!dialog.result());
    QVERIFY(dialog.isVisible());
}

// Widgets need a full QApplication, which this macro creates; the variant without a GUI would not
// do here.
QTEST_MAIN(TestCueDialog)
#include "test_cue_dialog.moc"
