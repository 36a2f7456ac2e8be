/*
 * Lets the user choose a hotkey by pressing it or by ticking modifiers and picking a key from a
 * list, and writes it as text such as "Ctrl+F5" into a shared variable. The ticks and key_var hold
 * the choice; _value() joins them, and both the preview and the confirm step read it from there.
 * Key presses reach the picker through an application-wide event filter, ahead of the focused
 * widget. The engine's hotkeys are paused from construction until the dialog finishes or is
 * destroyed. The selector at the end is the form row that opens the picker on its variable.
 */
#include "dialogs/hotkey_picker.h"

#include "platform/key_symbols.h"

#include "app/lumetta_app.h"
#include "common/palette.h"
#include "show/hotkey_grammar.h"
#include "widgets/fonts.h"
#include "widgets/widget_helpers.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

namespace lumetta {

namespace pal = palette;

// The order here is the order in the list. Words are upper case because _read_target() compares
// upper-cased pieces, and each word key_word_for() can return must be present, or _set_key() would
// leave the list with nothing selected.
const QStringList KEY_OPTIONS = [] {
    QStringList keys;
    for (int n = 1; n <= 24; ++n) keys << QStringLiteral("F%1").arg(n);
    for (char c = 'A'; c <= 'Z'; ++c) keys << QString(QLatin1Char(c));
    for (char c = '0'; c <= '9'; ++c) keys << QString(QLatin1Char(c));
    keys << QStringLiteral("SPACE") << QStringLiteral("ENTER") << QStringLiteral("TAB") << QStringLiteral("ESC")
         << QStringLiteral("BACKSPACE") << QStringLiteral("DELETE") << QStringLiteral("INSERT")
         << QStringLiteral("HOME") << QStringLiteral("END") << QStringLiteral("PAGEUP") << QStringLiteral("PAGEDOWN")
         << QStringLiteral("UP") << QStringLiteral("DOWN") << QStringLiteral("LEFT") << QStringLiteral("RIGHT");
    return keys;
}();

// Only keys whose word cannot be computed from the key code; function keys, letters and digits are
// handled in key_word_for().
const std::map<int, QString> KEYSYM_MAP = {
    {Qt::Key_Return, QStringLiteral("ENTER")},
    {Qt::Key_Escape, QStringLiteral("ESC")},
    {Qt::Key_PageUp, QStringLiteral("PAGEUP")},
    {Qt::Key_PageDown, QStringLiteral("PAGEDOWN")},
    {Qt::Key_Backspace, QStringLiteral("BACKSPACE")},
    {Qt::Key_Delete, QStringLiteral("DELETE")},
    {Qt::Key_Insert, QStringLiteral("INSERT")},
    {Qt::Key_Home, QStringLiteral("HOME")},
    {Qt::Key_End, QStringLiteral("END")},
    {Qt::Key_Up, QStringLiteral("UP")},
    {Qt::Key_Down, QStringLiteral("DOWN")},
    {Qt::Key_Left, QStringLiteral("LEFT")},
    {Qt::Key_Right, QStringLiteral("RIGHT")},
    {Qt::Key_Space, QStringLiteral("SPACE")},
    {Qt::Key_Tab, QStringLiteral("TAB")},
    // Shift+Tab arrives as its own key code; the Shift tick comes from the modifiers.
    {Qt::Key_Backtab, QStringLiteral("TAB")},
};

// Gives the list's word for a key press, or nothing for a key that is not offered, such as a
// modifier pressed alone.
std::optional<QString> key_word_for(int key, Qt::KeyboardModifiers modifiers) {
    // Keypad keys are not offered: Enter, digits and arrows there carry this flag.
    if (modifiers & Qt::KeypadModifier) return std::nullopt;
    // Qt numbers the function keys in sequence: for F13 the difference from F1 is 12, and adding 1
    // gives "F13".
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24) return QStringLiteral("F%1").arg(key - Qt::Key_F1 + 1);
    // Qt's codes for these keys equal their upper-case Latin characters, so the code turns
    // straight into the word.
    if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9)) return QString(QChar(key));
    const auto it = KEYSYM_MAP.find(key);
    if (it != KEYSYM_MAP.end()) return it->second;
    return std::nullopt;
}

namespace {

// The indicator is the dark look's, drawn by the style.
const QString TICK_STYLE = QStringLiteral("QCheckBox { color: %1; background: %2; spacing: 6px; }");

// %3 is the vertical padding in pixels, and %4 the colour of the selected row.
const QString LIST_STYLE = QStringLiteral(
    "QComboBox { background: %1; color: %2; border: none; padding: %3px 10px; }"
    "QComboBox QAbstractItemView { background: %1; color: %2; selection-background-color: %4; "
    "selection-color: white; border: none; }");

}  // namespace

HotkeyPickerDialog::HotkeyPickerDialog(QWidget* parent, ObservableText* target, LumettaApp* app)
    : DialogWindow(parent, Qt::ApplicationModal), target_var(target) {
    // Before the window shows: a bound key pressed at once must reach the picker.
    if (app) {
        // Remembering the engine is what lets _resume_hotkeys() undo this pause; without an engine
        // nothing is paused.
        _paused_app = app;
        app->pause_hotkeys();
    }
    setWindowTitle(QStringLiteral("選擇觸發按鍵"));
    resize(540, 470);
    setMinimumSize(440, 400);
    set_background(this, QColor(pal::PANEL));
    // Nothing here scrolls; the wheel must not reach the main window behind the picker.
    setProperty("lumetta_own_wheel", true);
    _build();
    // Needs the widgets from _build(). It changes the ticks with their signals blocked, so the
    // preview has to be refreshed separately afterwards.
    _read_target();
    _update_preview();
    // Installed on the application so that presses are seen before a focused child, such as the
    // key list, acts on them. It comes last because the filter uses widgets made above.
    qApp->installEventFilter(this);
}

// The base runs first, so the capture area ends up with the focus whatever the base chose.
void HotkeyPickerDialog::_take_focus() {
    DialogWindow::_take_focus();
    capture_area->setFocus(Qt::OtherFocusReason);
}

// Covers a picker destroyed without finishing, for example along with its parent. After done()
// this does nothing.
HotkeyPickerDialog::~HotkeyPickerDialog() { _resume_hotkeys(); }

// Accepting and rejecting both pass through here. The hotkeys come back before the base finishes
// the dialog, so code reacting to the finish finds them active.
void HotkeyPickerDialog::done(int code) {
    _resume_hotkeys();
    DialogWindow::done(code);
}

void HotkeyPickerDialog::_resume_hotkeys() {
    // Once only, and not into an engine that is gone.
    if (LumettaApp* app = _paused_app.data()) {
        // Cleared before the call, so a second call, from the destructor or from within the
        // resume, finds nothing to do.
        _paused_app.clear();
        app->resume_hotkeys();
    }
}

void HotkeyPickerDialog::_build() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* body = new QWidget(this);
    set_background(body, QColor(pal::PANEL));
    auto* grid = new QGridLayout(body);
    grid->setContentsMargins(28, 22, 28, 22);
    grid->setSpacing(0);
    grid->setColumnStretch(0, 1);
    layout->addWidget(body, 1);

    auto* heading = make_label(QStringLiteral("選擇觸發按鍵"), QColor(pal::TEXT), ui_font(18, true), body);
    grid->addWidget(heading, 0, 0, Qt::AlignLeft);
    auto* hint = make_label(QStringLiteral("直接按下鍵盤或外接按鈕，也可以從下方清單選擇。"), QColor(pal::MUTED),
                            ui_font(9), body);
    hint->setContentsMargins(0, 3, 0, 16);
    grid->addWidget(hint, 1, 0, Qt::AlignLeft);

    capture_area = make_label(QString(), QColor(pal::GREEN), latin_font(18, true), body, QColor(pal::INSET));
    capture_area->setObjectName(QStringLiteral("capture_area"));
    capture_area->setAlignment(Qt::AlignCenter);
    capture_area->setCursor(Qt::PointingHandCursor);
    capture_area->setFocusPolicy(Qt::StrongFocus);
    // Three text lines high, so the area keeps its size whatever the preview says.
    capture_area->setMinimumHeight(3 * capture_area->fontMetrics().lineSpacing());
    connect(&preview_var, &ObservableText::changed, capture_area, &QLabel::setText);
    grid->addWidget(capture_area, 2, 0);

    auto* click_hint =
        make_label(QStringLiteral("點一下上方區域，再按下想使用的按鍵組合"), QColor(pal::MUTED), ui_font(8), body);
    click_hint->setAlignment(Qt::AlignCenter);
    click_hint->setContentsMargins(0, 6, 0, 15);
    grid->addWidget(click_hint, 3, 0);

    auto* ticks = new QWidget(body);
    auto* tick_row = new QHBoxLayout(ticks);
    tick_row->setContentsMargins(0, 0, 0, 0);
    tick_row->setSpacing(16);
    const QString tick_style = TICK_STYLE.arg(pal::TEXT, pal::PANEL);
    // The two arrays pair up by position, and each new box is stored in the member at the same
    // index. Another modifier needs an entry in both, a higher loop count, and handling in
    // _read_target() and _value().
    QCheckBox** boxes[] = {&ctrl_var, &alt_var, &shift_var, &win_var};
    const char* names[] = {"Ctrl", "Alt", "Shift", "Win"};
    for (int i = 0; i < 4; ++i) {
        auto* box = new QCheckBox(QString::fromLatin1(names[i]), ticks);
        box->setFont(ui_font(10));
        box->setStyleSheet(tick_style);
        connect(box, &QCheckBox::toggled, this, [this] { _update_preview(); });
        tick_row->addWidget(box);
        *boxes[i] = box;
    }
    tick_row->addStretch(1);
    grid->addWidget(ticks, 4, 0);

    auto* key_label = make_label(QStringLiteral("主要按鍵"), QColor(pal::TEXT), ui_font(9, true), body);
    key_label->setContentsMargins(0, 15, 0, 5);
    grid->addWidget(key_label, 5, 0, Qt::AlignLeft);

    key_list = new QComboBox(body);
    key_list->setObjectName(QStringLiteral("key_list"));
    key_list->setFont(latin_font(10));
    key_list->setStyleSheet(LIST_STYLE.arg(pal::PANEL_2, pal::TEXT, QString::number(7), pal::ACCENT));
    key_list->addItems(KEY_OPTIONS);
    // Adding items selected the first one; this undoes it so that F1 does not look chosen. The
    // handler is connected afterwards, so key_var stays empty too.
    key_list->setCurrentIndex(-1);
    key_list->setMaxVisibleItems(12);
    own_list_wheel(key_list);
    connect(key_list, &QComboBox::currentIndexChanged, this, [this](int index) {
        // Passes over a cleared selection, and changes made by _set_key(), which has already
        // stored the same word in key_var.
        if (index < 0 || key_list->itemText(index) == key_var) return;
        key_var = key_list->itemText(index);
        _update_preview();
    });
    grid->addWidget(key_list, 6, 0);
    grid->setRowStretch(7, 1);

    const ConfirmFooter footer = _confirm_footer(
        this, QStringLiteral("確認選擇"), [this] { _confirm(); }, [this] { reject(); }, {24, 20, 9, 8});
    auto* clear =
        dialog_button(QStringLiteral("清除綁定"),
                      flat_look(QColor(pal::PANEL), QColor(pal::MUTED), QColor(pal::PANEL_2), QColor(pal::TEXT)),
                      ui_font(10), 16, 9, this);
    clear->setObjectName(QStringLiteral("clear"));
    // Position 0 puts the button ahead of those the footer already holds.
    footer.row->insertWidget(0, clear);
    connect(clear, &QAbstractButton::clicked, this, [this] { _clear(); });
}

// Turns the variable's text back into ticks and a key: " ctrl + f5" gives the pieces CTRL and F5,
// so Ctrl is ticked and F5 selected. Empty pieces are dropped, and the order of the modifiers does
// not matter.
void HotkeyPickerDialog::_read_target() {
    QStringList pieces;
    for (const QString& piece : target_var->get().split(QLatin1Char('+'))) {
        const QString word = piece.trimmed().toUpper();
        if (!word.isEmpty()) pieces << word;
    }
    const QStringList modifier_words = {QStringLiteral("CTRL"), QStringLiteral("CONTROL"), QStringLiteral("ALT"),
                                        QStringLiteral("SHIFT"), QStringLiteral("WIN")};
    // Keeps the ticks from refreshing the preview while the text is only half read.
    const QSignalBlocker b1(ctrl_var), b2(alt_var), b3(shift_var), b4(win_var);
    ctrl_var->setChecked(pieces.contains(QStringLiteral("CTRL")) || pieces.contains(QStringLiteral("CONTROL")));
    alt_var->setChecked(pieces.contains(QStringLiteral("ALT")));
    shift_var->setChecked(pieces.contains(QStringLiteral("SHIFT")));
    win_var->setChecked(pieces.contains(QStringLiteral("WIN")));
    // The first other word is the key, taken only when the list offers it.
    for (const QString& word : pieces) {
        if (modifier_words.contains(word)) continue;
        if (KEY_OPTIONS.contains(word)) _set_key(word);
        // Stops at the first word that is not a modifier, offered or not: "Ctrl+FOO+A" ticks Ctrl
        // and leaves the key unset.
        break;
    }
}

void HotkeyPickerDialog::_set_key(const QString& key) {
    // Stored before the list moves, so the list's handler sees an equal word and returns.
    // Refreshing the preview is left to the caller.
    key_var = key;
    key_list->setCurrentIndex(key_list->findText(key, Qt::MatchFixedString | Qt::MatchCaseSensitive));
}

// Builds the hotkey text in a fixed order, however the choice was made: Win, Ctrl and K give
// "Ctrl+Win+K". Without a main key the result is empty, even with modifiers ticked.
QString HotkeyPickerDialog::_value() const {
    const QString key = key_var.trimmed().toUpper();
    if (key.isEmpty()) return {};
    QStringList parts;
    if (ctrl_var->isChecked()) parts << QStringLiteral("Ctrl");
    if (alt_var->isChecked()) parts << QStringLiteral("Alt");
    if (shift_var->isChecked()) parts << QStringLiteral("Shift");
    if (win_var->isChecked()) parts << QStringLiteral("Win");
    parts << key;
    return parts.join(QLatin1Char('+'));
}

void HotkeyPickerDialog::_update_preview() {
    const QString value = _value();
    preview_var.set(value.isEmpty() ? QStringLiteral("等待選擇按鍵…") : value);
}

// Takes over a key press as the new choice. It returns false, leaving ticks and key as they were,
// when the press has no word, as with Ctrl held down alone.
bool HotkeyPickerDialog::_capture_key(const QKeyEvent* event) {
    int key = event->key();
    // With Shift the toolkit reports the shifted symbol ("!" for 1); the key is named by
    // what it gives without Shift.
    if ((event->modifiers() & Qt::ShiftModifier) && !key_word_for(key, event->modifiers())) {
        // For Shift+1 the event may say "!", which has no word; the unshifted symbol "1" then
        // names the key, and Shift is ticked below. Letters are raised to upper case because
        // key_word_for() expects Qt's codes. Keypad keys stay refused, since the second lookup
        // sees the same keypad flag.
        const auto plain = platform::unshifted_key_symbol(event->nativeScanCode(), event->nativeVirtualKey());
        if (plain && ((*plain >= '0' && *plain <= '9') || (*plain >= 'a' && *plain <= 'z')))
            key = QChar::fromLatin1(*plain).toUpper().unicode();
    }
    const std::optional<QString> word = key_word_for(key, event->modifiers());
    if (!word) return false;
    // The modifiers as the event reports them, never from its text; Win stays as ticked.
    const Qt::KeyboardModifiers held = event->modifiers();
    // Three ticks may change at once; blocking their signals leaves a single preview refresh,
    // after the key is set. Win is not touched, so it needs no blocker.
    const QSignalBlocker b1(ctrl_var), b2(alt_var), b3(shift_var);
    ctrl_var->setChecked(held & Qt::ControlModifier);
    alt_var->setChecked(held & Qt::AltModifier);
    shift_var->setChecked(held & Qt::ShiftModifier);
    _set_key(*word);
    _update_preview();
    return true;
}

void HotkeyPickerDialog::_confirm() {
    const QString value = _value();
    // The grammar has the last word: a value it cannot parse gets the same warning as a missing
    // key, and the picker stays open.
    if (value.isEmpty() || !hotkey_grammar::parse(value)) {
        warn(this, QStringLiteral("尚未選擇"), QStringLiteral("請選擇或按下一個主要按鍵。"));
        return;
    }
    // The variable is written here and in _clear() only, so cancelling leaves the old hotkey. It
    // is set before accept(), so code run on acceptance reads the new value.
    target_var->set(value);
    accept();
}

// Closes at once with an empty hotkey, whatever is ticked or selected.
void HotkeyPickerDialog::_clear() {
    target_var->set(QString());
    accept();
}

bool HotkeyPickerDialog::eventFilter(QObject* watched, QEvent* event) {
    // The filter sees events of the whole application, so it narrows them to widgets in this
    // window. The opened key list is a popup with its own window, so its keys still work as usual.
    // The widget check must come before the cast.
    if (event->type() == QEvent::KeyPress && watched->isWidgetType() && isVisible() &&
        static_cast<QWidget*>(watched)->window() == this) {
        // Every key press here is the user's choice, Tab and Escape too: none moves the
        // focus or closes the dialog.
        _capture_key(static_cast<QKeyEvent*>(event));
        // Swallowed even when the key had no word; the result of _capture_key() is not needed
        // here.
        return true;
    }
    if (watched == capture_area && event->type() == QEvent::MouseButtonPress)
        capture_area->setFocus(Qt::MouseFocusReason);
    return DialogWindow::eventFilter(watched, event);
}

// Builds one form row with the hotkey's text, a button that opens the picker and a button that
// clears. All three work on variable, so a change from any side shows in the field.
QWidget* _hotkey_selector(QWidget* parent, ObservableText* variable, int row, int column, int columnspan,
                          std::pair<int, int> padx, LumettaApp* app) {
    auto* holder = new QWidget(parent);
    holder->setObjectName(QStringLiteral("hotkey_selector"));
    set_background(holder, QColor(pal::PANEL));
    auto* grid = new QGridLayout(holder);
    grid->setContentsMargins(padx.first, 0, padx.second, 0);
    grid->setSpacing(0);
    grid->setColumnStretch(0, 1);

    QLineEdit* field = dialog_entry(variable, ui_font(10), 10, holder);
    field->setObjectName(QStringLiteral("hotkey_field"));
    // The text can change through the picker or the clear button but not by typing.
    field->setReadOnly(true);
    grid->addWidget(field, 0, 0);

    auto* choose =
        dialog_button(QStringLiteral("選擇按鍵"),
                      flat_look(QColor(pal::SMALL_BUTTON), QColor(pal::TEXT), QColor(pal::BORDER), QColor(pal::TEXT)),
                      ui_font(9), 13, 8, holder);
    choose->setObjectName(QStringLiteral("choose_key"));
    grid->addItem(new QSpacerItem(8, 0, QSizePolicy::Fixed, QSizePolicy::Minimum), 0, 1);
    grid->addWidget(choose, 0, 2);
    auto* clear =
        dialog_button(QStringLiteral("清除"),
                      flat_look(QColor(pal::PANEL), QColor(pal::MUTED), QColor(pal::PANEL), QColor(pal::TEXT)),
                      ui_font(9), 8, 8, holder);
    clear->setObjectName(QStringLiteral("clear_key"));
    grid->addWidget(clear, 0, 3);

    // The engine may be gone by the time of a click; the picker then gets null and pauses nothing.
    QPointer<LumettaApp> engine(app);
    // With variable as context, the connection ends when the variable does, even if the button is
    // still there. The parent window is looked up at the click, so it is the one holding the row
    // at that moment.
    QObject::connect(choose, &QAbstractButton::clicked, variable, [holder, variable, engine] {
        open_dialog(new HotkeyPickerDialog(holder->window(), variable, engine.data()));
    });
    QObject::connect(clear, &QAbstractButton::clicked, variable, [variable] { variable->set(QString()); });

    // The row is placed only if the parent has a grid layout; otherwise the caller gets the holder
    // back without a place in any layout.
    if (auto* layout = qobject_cast<QGridLayout*>(parent->layout()))
        layout->addWidget(holder, row, column, 1, columnspan);
    return holder;
}

}  // namespace lumetta
