// The dialog window and how it is opened and answered, the scrolling dialog body, the
// hotkey picker and the hotkey field.
#include "boxes.h"
#include "modal_script.h"

#include "widgets/dialog_frame.h"
#include "dialogs/hotkey_picker.h"
#include "show/hotkey_grammar.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QPointer>

#include <optional>
#include <QtTest>

using namespace lumetta;
using lumetta::test::Boxes;
using lumetta::test::ModalScript;

namespace {

// A dialog with a footer and a body taller than any window it gets here.
struct TallDialog {
    // The widgets below are raw pointers into this window's tree. The window owns them and deletes
    // them when the struct goes out of scope, so nothing here may delete them.
    QWidget owner{nullptr, Qt::Dialog};
    QWidget* body = nullptr;
    QWidget* footer = nullptr;
    FlatButton* save = nullptr;
    QComboBox* combo = nullptr;
    QLineEdit* entry = nullptr;

    TallDialog() {
        QHBoxLayout* row = _dialog_footer(&owner);
        save = dialog_button(QStringLiteral("儲存"), accent_look(), QFont(), 24, 10, &owner);
        row->addWidget(save);
        // The footer helper returns only the button row, so the widget around it is looked up by
        // object name. If that name changes, this pointer is null and the geometry checks fail on
        // it.
        footer = owner.findChild<QWidget*>(QStringLiteral("dialog_footer"));
        body = _scrollable_dialog_body(&owner);
        QGridLayout* grid = body_grid(body);
        // Thirty labels of 30 pixels make 900 pixels before any spacing, so even the 900 pixel
        // window, which also holds the footer, cannot show the whole body. They take rows 0 to 29,
        // which leaves 30 and 31 for the list and the entry.
        for (int i = 0; i < 30; ++i) {
            auto* label = new QLabel(QStringLiteral("欄位 %1").arg(i), body);
            label->setFixedHeight(30);
            grid->addWidget(label, i, 0);
        }
        combo = new QComboBox(body);
        combo->addItems({QStringLiteral("一"), QStringLiteral("二"), QStringLiteral("三")});
        grid->addWidget(combo, 30, 0);
        entry = new QLineEdit(body);
        grid->addWidget(entry, 31, 0);
        owner.resize(500, 300);
        owner.show();
    }
    ScrollingBody* area() const { return owner.findChild<ScrollingBody*>(); }
    QScrollBar* bar() const { return area()->verticalScrollBar(); }
};

// Sends one vertical turn straight to the target, with no hit test, so the target may be scrolled
// out of view. A negative delta scrolls down. Delivery is synchronous, so callers can read the bar
// on the next line.
void send_wheel(QWidget* target, int delta) {
    const QPointF local(5, 5);
    QWheelEvent event(local, target->mapToGlobal(local), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &event);
}

// An editor as the program's are: it hands back a record when its save succeeds.
class NumberEditor : public DialogWindow {
public:
    explicit NumberEditor(QWidget* parent) : DialogWindow(parent, Qt::ApplicationModal) {
        entry = new QLineEdit(this);
        resize(300, 200);
    }
    // Empty until save() has run, which keeps a cancelled editor apart from one that saved 0.
    const std::optional<int>& result() const { return _result; }
    // The value is stored before accept() because the answer goes out within that call:
    // editor_opens_modal_and_answers_once finds the 7 in its list directly after save(7).
    void save(int value) {
        _result = value;
        accept();
    }
    QLineEdit* entry;

private:
    std::optional<int> _result;
};

}  // namespace

// Qt Test runs each private slot as a test, except that a slot named like another plus _data only
// supplies the rows for it. Here that pairs picker_reads_the_field and capture with their tables.
class TestDialogFrame : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void body_scrolls_and_footer_stays_in_view();
    void body_fits_the_width();
    void wheel_scrolls_three_units_and_is_consumed();
    void page_keys_scroll_a_page();

    void key_options();
    void picker_reads_the_field_data();
    void picker_reads_the_field();
    void capture_data();
    void capture();
    void confirm_clear_cancel();
    void selector_field();
    void editor_opens_modal_and_answers_once();
    void escape_is_left_to_each_dialog();
};

// Tries a middling, a very low and a tall window. Sizes are polled with QTRY because the window
// system may apply a resize later than the call.
void TestDialogFrame::body_scrolls_and_footer_stays_in_view() {
    TallDialog d;
    QVERIFY(QTest::qWaitForWindowExposed(&d.owner));
    for (const QSize size : {QSize(500, 300), QSize(500, 120), QSize(500, 900)}) {
        d.owner.resize(size);
        QTRY_COMPARE(d.owner.height(), size.height());
        // QRect::bottom() is top + height - 1, so a footer flush with the edge of a 300 pixel
        // window reports 299.
        QTRY_COMPARE(d.footer->geometry().bottom(), d.owner.height() - 1);
        // A widget's own geometry is relative to its parent, so the button's corner is mapped to
        // the window before the two rectangles are compared.
        const QRect save = QRect(d.save->mapTo(&d.owner, QPoint(0, 0)), d.save->size());
        QVERIFY(d.owner.rect().contains(save));
        QVERIFY(d.save->isVisible());
    }
    d.owner.resize(500, 300);
    // The space under the last field equals the space above the first.
    QTRY_COMPARE(d.area()->widget()->height(), d.body->height() + 2 * 22);
    // The body starts 28 in and 22 down. The line above allows 2 * 22 = 44 pixels of extra height,
    // so with 22 used at the top, 22 remain at the bottom.
    QCOMPARE(d.body->pos(), QPoint(28, 22));
    QVERIFY(d.bar()->maximum() > 0);
    QVERIFY(d.owner.property("lumetta_own_wheel").toBool());
}

void TestDialogFrame::body_fits_the_width() {
    TallDialog d;
    QVERIFY(QTest::qWaitForWindowExposed(&d.owner));
    // Wider than the body's own width, and narrower than its fields would like.
    d.entry->setMinimumWidth(700);
    for (int width : {500, 900, 300}) {
        d.owner.resize(width, 300);
        QTRY_COMPARE(d.owner.width(), width);
        // The body follows the viewport and not its contents. With a viewport 480 wide it must be
        // 480 - 56 = 424, although the entry asks for 700. The lower bound of 1 keeps the expected
        // width positive if the viewport is no wider than the two margins.
        QTRY_COMPARE(d.body->width(), std::max(1, d.area()->viewport()->width() - 2 * 28));
        QCOMPARE(d.area()->widget()->width(), d.area()->viewport()->width());
        // Content that does not fit the width is no reason for sideways scrolling, even at 300,
        // where the entry's minimum is more than twice the window.
        QVERIFY(!d.area()->horizontalScrollBar()->isVisible());
    }
}

void TestDialogFrame::wheel_scrolls_three_units_and_is_consumed() {
    TallDialog d;
    QVERIFY(QTest::qWaitForWindowExposed(&d.owner));
    // A scroll bar clamps its value to its maximum, and this test goes up to 6 units. The range
    // has to exist before the first turn, so the layout is given time to settle.
    QTRY_VERIFY(d.bar()->maximum() > 200);
    const int unit = d.area()->scroll_unit();
    QVERIFY(unit > 0);
    QCOMPARE(d.bar()->value(), 0);
    // The turn starts on a child of the body, so it also covers a pointer that rests on a field
    // instead of on empty space.
    auto* label = d.body->findChild<QLabel*>();
    send_wheel(label, -120);
    QCOMPARE(d.bar()->value(), 3 * unit);
    // Whatever the size of the turn.
    send_wheel(d.body, -1);
    QCOMPARE(d.bar()->value(), 6 * unit);
    // The save button is in the footer, outside the scrolling area, yet the turn still moves the
    // body. An angle of 480 is four ordinary notches but counts as one turn: 6 - 3 = 3 units.
    send_wheel(d.save, 480);
    QCOMPARE(d.bar()->value(), 3 * unit);
    // Over a list the turn scrolls the body and leaves the choice alone.
    d.combo->setCurrentIndex(0);
    // A turn down on a list normally selects the next entry. Starting from index 0 leaves room for
    // that, so a turn that reached the list would show up as index 1.
    send_wheel(d.combo, -120);
    QCOMPARE(d.combo->currentIndex(), 0);
    QCOMPARE(d.bar()->value(), 6 * unit);
}

void TestDialogFrame::page_keys_scroll_a_page() {
    TallDialog d;
    QVERIFY(QTest::qWaitForWindowExposed(&d.owner));
    // Two full pages must fit below the top, or the first two key presses could not both move by a
    // whole page.
    QTRY_VERIFY(d.bar()->maximum() > 2 * d.area()->viewport()->height());
    // A widget reports focus only while its window is active, so the window is activated first.
    d.owner.activateWindow();
    // The entry is in the last row, out of view while the bar is at 0. The first comparison
    // expects exactly one page, so giving the entry the focus must not scroll the body to it.
    d.entry->setFocus();
    QTRY_VERIFY(d.entry->hasFocus());
    const int page = d.area()->viewport()->height();
    QTest::keyClick(d.entry, Qt::Key_PageDown);
    QCOMPARE(d.bar()->value(), page);
    // On a list the key scrolls without changing the choice.
    d.combo->setFocus();
    QTRY_VERIFY(d.combo->hasFocus());
    d.combo->setCurrentIndex(0);
    QTest::keyClick(d.combo, Qt::Key_PageDown);
    QCOMPARE(d.combo->currentIndex(), 0);
    // This is the second page down, counted from where the entry's key left the bar. With a page
    // of 250 and a maximum of 800 the values run 250, 500 and back to 250. With a maximum of 450
    // they would be 250, 450 and 200.
    QCOMPARE(d.bar()->value(), std::min(2 * page, d.bar()->maximum()));
    QTest::keyClick(d.combo, Qt::Key_PageUp);
    QCOMPARE(d.bar()->value(), std::min(2 * page, d.bar()->maximum()) - page);
}

// Pins the order as well as the content of the list: F1 to F24 take places 0 to 23, and A at 24
// with 0 at 50 leaves 26 places for the letters.
void TestDialogFrame::key_options() {
    QCOMPARE(KEY_OPTIONS.size(), 75);
    QCOMPARE(KEY_OPTIONS.first(), QStringLiteral("F1"));
    QCOMPARE(KEY_OPTIONS.at(23), QStringLiteral("F24"));
    QCOMPARE(KEY_OPTIONS.at(24), QStringLiteral("A"));
    QCOMPARE(KEY_OPTIONS.at(50), QStringLiteral("0"));
    QCOMPARE(KEY_OPTIONS.last(), QStringLiteral("RIGHT"));
    // The picker builds its value from these words, so the hotkey parser must accept each of them
    // by itself.
    for (const QString& key : KEY_OPTIONS) QVERIFY2(hotkey_grammar::parse(key), qPrintable(key));
    // The list has no spelling with a blank. Capturing that key gives PAGEUP instead.
    QVERIFY(!KEY_OPTIONS.contains(QStringLiteral("PAGE UP")));
}

void TestDialogFrame::picker_reads_the_field_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("ticks");  // of C, A, S, W
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("preview");
    // The preview shows this text whenever there is no main key, even if modifiers are ticked.
    const QString waiting = QStringLiteral("等待選擇按鍵…");
    QTest::newRow("lower case") << "ctrl+alt+f10"
                                << "CA"
                                << "F10"
                                << "Ctrl+Alt+F10";
    // The blank inside the word matches no option, so the key stays empty while the Shift tick is
    // still read.
    QTest::newRow("key word with a blank") << "Shift+Page Up"
                                           << "S"
                                           << "" << waiting;
    QTest::newRow("empty") << ""
                           << ""
                           << "" << waiting;
    // Blanks around a piece are dropped, case is ignored and "control" counts as Ctrl. The preview
    // is rebuilt from the ticks and the key, not copied from the field.
    QTest::newRow("control, win, blanks") << " control + win +x "
                                          << "CW"
                                          << "X"
                                          << "Ctrl+Win+X";
    // Splitting at the plus signs gives "Ctrl", an empty piece and "3". The empty piece is skipped
    // and does not take the place of the key.
    QTest::newRow("empty pieces") << "Ctrl++3"
                                  << "C"
                                  << "3"
                                  << "Ctrl+3";
    QTest::newRow("first other word is the key") << "F1+F2"
                                                 << ""
                                                 << "F1"
                                                 << "F1";
    // Comma is the first word that is not a modifier, so it takes the place of the key even though
    // it is not an option. The A after it is not tried instead.
    QTest::newRow("unknown first word") << "Alt+Comma+A"
                                        << "A"
                                        << "" << waiting;
    QTest::newRow("modifiers only") << "Ctrl+Shift"
                                    << "CS"
                                    << "" << waiting;
}

void TestDialogFrame::picker_reads_the_field() {
    QFETCH(QString, text);
    QFETCH(QString, ticks);
    QFETCH(QString, key);
    QFETCH(QString, preview);
    ObservableText field(text);
    // The picker keeps working on the field through a pointer, so the field is declared first and
    // outlives it.
    HotkeyPickerDialog picker(nullptr, &field);
    picker.open();
    QCOMPARE(picker.ctrl_var->isChecked(), ticks.contains('C'));
    QCOMPARE(picker.alt_var->isChecked(), ticks.contains('A'));
    QCOMPARE(picker.shift_var->isChecked(), ticks.contains('S'));
    QCOMPARE(picker.win_var->isChecked(), ticks.contains('W'));
    QCOMPARE(picker.key_var, key);
    QCOMPARE(picker.key_list->currentText(), key);
    QCOMPARE(picker.capture_area->text(), preview);
    QVERIFY(picker.isVisible());
    // Opening must not rewrite the field in normal form: "ctrl+alt+f10" stays as typed until the
    // user confirms.
    QCOMPARE(field.get(), text);
}

void TestDialogFrame::capture_data() {
    QTest::addColumn<QString>("start");
    QTest::addColumn<bool>("win");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("value");
    // Plain ints, because the values streamed into a row must have exactly the type of their
    // column. capture() casts them back to Qt's key and modifier types.
    const int ctrl = Qt::ControlModifier, alt = Qt::AltModifier, shift = Qt::ShiftModifier;
    QTest::newRow("Ctrl+Shift+A") << "" << false << int(Qt::Key_A) << (ctrl | shift) << "Ctrl+Shift+A";
    QTest::newRow("Enter") << "" << false << int(Qt::Key_Return) << 0 << "ENTER";
    QTest::newRow("Page Down") << "" << false << int(Qt::Key_PageDown) << 0 << "PAGEDOWN";
    QTest::newRow("Page Up") << "" << false << int(Qt::Key_PageUp) << 0 << "PAGEUP";
    QTest::newRow("Escape") << "" << false << int(Qt::Key_Escape) << 0 << "ESC";
    QTest::newRow("Tab") << "" << false << int(Qt::Key_Tab) << 0 << "TAB";
    // Qt reports Shift+Tab as a key of its own, Key_Backtab. It has to be written as TAB with the
    // Shift tick.
    QTest::newRow("Shift+Tab") << "" << false << int(Qt::Key_Backtab) << shift << "Shift+TAB";
    QTest::newRow("F13") << "" << false << int(Qt::Key_F13) << 0 << "F13";
    QTest::newRow("F24") << "" << false << int(Qt::Key_F24) << 0 << "F24";
    QTest::newRow("Alt+3") << "" << false << int(Qt::Key_3) << alt << "Alt+3";
    QTest::newRow("Delete") << "" << false << int(Qt::Key_Delete) << 0 << "DELETE";
    QTest::newRow("Space") << "" << false << int(Qt::Key_Space) << 0 << "SPACE";
    // Each capture sets or clears Ctrl, Alt and Shift; Win stays as ticked.
    QTest::newRow("ticks cleared") << "Ctrl+Alt+Shift+Q" << false << int(Qt::Key_W) << 0 << "W";
    // The event carries only Ctrl, so the Win in the result can come only from the box ticked
    // beforehand.
    QTest::newRow("win kept") << "" << true << int(Qt::Key_F5) << ctrl << "Ctrl+Win+F5";
    // Changes nothing.
    QTest::newRow("Shift alone") << "Ctrl+F2" << false << int(Qt::Key_Shift) << shift << "Ctrl+F2";
    QTest::newRow("Control alone") << "" << false << int(Qt::Key_Control) << ctrl << "";
    QTest::newRow("Super alone") << "F3" << false << int(Qt::Key_Super_L) << 0 << "F3";
    QTest::newRow("punctuation") << "F3" << false << int(Qt::Key_Comma) << 0 << "F3";
    // Qt gives the keypad 1 the same key code as the 1 in the main row. Only the keypad modifier
    // tells them apart, so a check of the code alone would wrongly accept it.
    QTest::newRow("keypad digit") << "F3" << false << int(Qt::Key_1) << int(Qt::KeypadModifier) << "F3";
    QTest::newRow("keypad Enter") << "F3" << false << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << "F3";
    QTest::newRow("Caps Lock") << "F3" << false << int(Qt::Key_CapsLock) << 0 << "F3";
    // One past F24, the last function key on the list.
    QTest::newRow("F25") << "F3" << false << int(Qt::Key_F25) << 0 << "F3";
}

void TestDialogFrame::capture() {
    QFETCH(QString, start);
    QFETCH(bool, win);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, value);
    ObservableText field(start);
    HotkeyPickerDialog picker(nullptr, &field);
    picker.open();
    if (win) picker.win_var->setChecked(true);
    QVERIFY(QTest::qWaitForWindowExposed(&picker));
    // The focus has to arrive before the key is sent, since the check at the end is that it did
    // not leave. The Tab and Escape rows depend on this most: those keys normally move the focus
    // or close a dialog.
    QTRY_VERIFY(picker.capture_area->hasFocus());
    QTest::keyClick(picker.capture_area, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(picker._value(), value);
    QCOMPARE(picker.capture_area->text(), value.isEmpty() ? QStringLiteral("等待選擇按鍵…") : value);
    // No key moves the focus or closes the dialog, and the field waits for confirmation.
    QVERIFY(picker.isVisible());
    QVERIFY(picker.capture_area->hasFocus());
    QCOMPARE(field.get(), start);
}

void TestDialogFrame::confirm_clear_cancel() {
    Boxes warnings;
    {
        // Ticks without a key: refused, and the dialog stays.
        ObservableText field(QStringLiteral("F1"));
        HotkeyPickerDialog picker(nullptr, &field);
        picker.open();
        warnings.attach(&picker);
        // Both the list choice and the stored key are emptied, so no trace of the F1 read from the
        // field is left when confirm is pressed.
        picker.key_list->setCurrentIndex(-1);
        picker.key_var.clear();
        picker.ctrl_var->setChecked(true);
        QCOMPARE(picker.capture_area->text(), QStringLiteral("等待選擇按鍵…"));
        picker.findChild<FlatButton*>(QStringLiteral("confirm"))->click();
        // Each recorded box is one string, with the title and the message joined by a bar.
        QCOMPARE(warnings.seen, QStringList{QStringLiteral("尚未選擇|請選擇或按下一個主要按鍵。")});
        QVERIFY(picker.isVisible());
        QCOMPARE(field.get(), QStringLiteral("F1"));
        // A choice from the list, then confirm.
        picker.key_list->setCurrentIndex(KEY_OPTIONS.indexOf(QStringLiteral("HOME")));
        QCOMPARE(picker.capture_area->text(), QStringLiteral("Ctrl+HOME"));
        picker.findChild<FlatButton*>(QStringLiteral("confirm"))->click();
        QCOMPARE(field.get(), QStringLiteral("Ctrl+HOME"));
        QVERIFY(!picker.isVisible());
    }
    {
        ObservableText field(QStringLiteral("Ctrl+F9"));
        HotkeyPickerDialog picker(nullptr, &field);
        picker.open();
        QTest::keyClick(picker.capture_area, Qt::Key_B);
        // Clear acts at once: it empties the field and closes without a confirm, and the B
        // captured just before is dropped.
        picker.findChild<FlatButton*>(QStringLiteral("clear"))->click();
        QCOMPARE(field.get(), QString());
        QVERIFY(!picker.isVisible());
    }
    for (const bool close_box : {false, true}) {
        ObservableText field(QStringLiteral("Ctrl+F9"));
        HotkeyPickerDialog picker(nullptr, &field);
        picker.open();
        // The capture replaces Ctrl+F9 by Alt+B inside the picker only. Both ways out must then
        // leave the field at its old text.
        QTest::keyClick(picker.capture_area, Qt::Key_B, Qt::AltModifier);
        QCOMPARE(picker._value(), QStringLiteral("Alt+B"));
        if (close_box)
            picker.close();
        else
            picker.findChild<FlatButton*>(QStringLiteral("cancel"))->click();
        QVERIFY(!picker.isVisible());
        QCOMPARE(field.get(), QStringLiteral("Ctrl+F9"));
    }
    // Still the single refusal from the first picker; its second confirm, with HOME chosen, added
    // none.
    QCOMPARE(warnings.seen.size(), 1);
}

void TestDialogFrame::selector_field() {
    QWidget form(nullptr, Qt::Dialog);
    auto* grid = new QGridLayout(&form);
    ObservableText variable(QStringLiteral("F2"));
    // Places the holder in row 3 from column 1 across 2 columns, with 5 pixels of margin on the
    // left and 7 on the right. The same widget is therefore found in columns 1 and 2.
    QWidget* holder = _hotkey_selector(&form, &variable, 3, 1, 2, {5, 7});
    QCOMPARE(grid->itemAtPosition(3, 1)->widget(), holder);
    QCOMPARE(grid->itemAtPosition(3, 2)->widget(), holder);
    QCOMPARE(holder->layout()->contentsMargins().left(), 5);
    QCOMPARE(holder->layout()->contentsMargins().right(), 7);
    auto* field = holder->findChild<QLineEdit*>(QStringLiteral("hotkey_field"));
    QVERIFY(field->isReadOnly());
    QCOMPARE(field->text(), QStringLiteral("F2"));
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    // The picker opens over the form; its confirmed value lands in the field.
    QPointer<HotkeyPickerDialog> opened;
    ModalScript script;
    // The step is registered before the click that opens the picker, and it must have run by the
    // time click() returns, because finished() is checked straight after.
    script.then<HotkeyPickerDialog>([&opened, &form](HotkeyPickerDialog* picker) {
        opened = picker;
        QCOMPARE(picker->parentWidget(), &form);
        QCOMPARE(picker->windowModality(), Qt::ApplicationModal);
        QCOMPARE(picker->_value(), QStringLiteral("F2"));
        QTest::keyClick(picker->capture_area, Qt::Key_F13, Qt::ShiftModifier);
        picker->findChild<FlatButton*>(QStringLiteral("confirm"))->click();
    });
    holder->findChild<FlatButton*>(QStringLiteral("choose_key"))->click();
    QVERIFY(script.finished());
    QTRY_VERIFY(!opened);  // deleted once closed
    QCOMPARE(variable.get(), QStringLiteral("Shift+F13"));
    QCOMPARE(field->text(), QStringLiteral("Shift+F13"));

    // Clearing needs no picker: the variable is emptied directly and the read-only field follows
    // it.
    holder->findChild<FlatButton*>(QStringLiteral("clear_key"))->click();
    QCOMPARE(variable.get(), QString());
    QCOMPARE(field->text(), QString());
}

// An editor opened without waiting stays application-modal, takes the focus, answers its
// caller once when saved and never when cancelled or when its caller went, and is gone
// once closed.
void TestDialogFrame::editor_opens_modal_and_answers_once() {
    // On the heap, because the last part deletes this window while an editor is still open on it.
    auto* owner = new QWidget(nullptr, Qt::Dialog);
    owner->show();
    QList<int> answers;
    // The editor's parent is the owner in each run, while the context is the object that wants the
    // answer. Keeping them apart lets the caller go without taking the editor with it.
    const auto run = [&](QObject* context) {
        auto* editor = open_editor(new NumberEditor(owner), context, [&answers](int made) { answers << made; });
        // A failing QVERIFY or QCOMPARE does a bare return, which does not compile in a lambda
        // that returns a pointer. The checks therefore sit in an inner lambda that returns
        // nothing.
        [&] {
            QVERIFY(editor->isVisible());
            QCOMPARE(editor->windowModality(), Qt::ApplicationModal);
            QCOMPARE(QApplication::activeModalWidget(), editor);
        }();
        return QPointer<NumberEditor>(editor);
    };

    QPointer<NumberEditor> saved = run(owner);
    QVERIFY(QTest::qWaitForWindowActive(saved));
    QVERIFY(saved->hasFocus());
    saved->save(7);
    QCOMPARE(answers, QList<int>{7});
    // The answer is there at once, but the deletion may follow later from the event loop, so it is
    // polled.
    QTRY_VERIFY(!saved);

    for (int way = 0; way < 2; ++way) {
        QPointer<NumberEditor> cancelled = run(owner);
        if (way == 0)
            cancelled->reject();
        else
            cancelled->close();  // the close box
        QTRY_VERIFY(!cancelled);
    }
    QCOMPARE(answers, QList<int>{7});

    // The caller goes first: a later save is not answered.
    auto* caller = new QObject;
    QPointer<NumberEditor> orphan = run(caller);
    delete caller;
    // The editor still saves and closes as usual; only the callback is skipped, so 8 never reaches
    // the list.
    orphan->save(8);
    QCOMPARE(answers, QList<int>{7});
    QTRY_VERIFY(!orphan);

    // The owner goes while its editor is open: the editor goes with it, unanswered.
    QPointer<NumberEditor> last = run(owner);
    // A parent deletes its children within its own destructor, so the pointer is null right away
    // and no polling is needed.
    delete owner;
    QVERIFY(!last);
    QCOMPARE(answers, QList<int>{7});
}

// Escape closes only the dialogs that bind it; a manager and a plain editor stay open.
void TestDialogFrame::escape_is_left_to_each_dialog() {
    DialogWindow manager(nullptr, Qt::NonModal);
    manager.resize(300, 200);
    // QDialog::open() by itself makes a dialog window-modal. Here the modality given to the
    // constructor must survive the call.
    manager.open();
    QVERIFY(QTest::qWaitForWindowActive(&manager));
    QCOMPARE(manager.windowModality(), Qt::NonModal);
    QTest::keyClick(&manager, Qt::Key_Escape);
    QTest::keyClick(&manager, Qt::Key_Return);
    QVERIFY(manager.isVisible());

    // Declared after its parent, so it is destroyed first and removes itself from the manager's
    // children. In the opposite order the manager would delete an object on the stack.
    NumberEditor editor(&manager);
    editor.open();
    QVERIFY(QTest::qWaitForWindowActive(&editor));
    // Sent to the entry, where the user would be typing. A line edit does not use Escape itself,
    // so the key can travel on to the dialog.
    QTest::keyClick(editor.entry, Qt::Key_Escape);
    QVERIFY(editor.isVisible());
    QVERIFY(!editor.result());
}

// Supplies main() with the application object that widgets need. The include after it brings in
// the meta-object code, which a Q_OBJECT class defined in a source file requires.
QTEST_MAIN(TestDialogFrame)
#include "test_dialog_frame.moc"
