/*
 * Edits single timed events and manages the list of them. The editor works on its own copies of
 * the event, cues and sequences, binds its fields to observable texts, and leaves a complete
 * record in _result only once its checks pass. The manager hands that record to the app and then
 * refills its list from the app's show, so the show stays the one source of what is displayed. One
 * text field serves both the time of day and the seconds, and the chosen type decides how it is
 * labelled, seeded and checked.
 */
#include "dialogs/event_dialog.h"

#include "app/lumetta_app.h"
#include "common/ids.h"
#include "common/palette.h"
#include "common/qtext.h"
#include "show/int_reading.h"
#include "widgets/fonts.h"
#include "widgets/message_boxes.h"
#include "widgets/widget_helpers.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QRegularExpression>
#include <QShortcut>
#include <QVBoxLayout>

#include <algorithm>

namespace lumetta {

namespace pal = palette;

namespace {

std::string s(const QString& text) { return text.toStdString(); }

// Label of the entry that stands for RANDOM_TARGET; _build_targets puts it first, so index 0 is
// also the fallback choice.
const QString RANDOM_LABEL = QStringLiteral("隨機選擇按鈕");
const char* const DISABLED_ENTRY = "#171B24";

// The places are filled by drop_down: %1 the background, %2 the text, %3 the selected row.
const QString LIST_STYLE = QStringLiteral(
    "QComboBox { background: %1; color: %2; border: none; padding: 7px 10px; }"
    "QComboBox QAbstractItemView { background: %1; color: %2; selection-background-color: %3; "
    "selection-color: white; border: none; }");

QComboBox* drop_down(QWidget* parent) {
    auto* combo = new QComboBox(parent);
    combo->setFont(ui_font(10));
    combo->setStyleSheet(LIST_STYLE.arg(pal::PANEL_2, pal::TEXT, pal::ACCENT));
    combo->setMaxVisibleItems(14);
    // Long names must not widen the window; the list shows them in full.
    combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    // Under the policy above, this count sets the width hint in place of the longest item.
    combo->setMinimumContentsLength(10);
    return combo;
}

// Tells targets of the same name apart: the hotkey if there is one, otherwise the first six
// characters of the id. Without a hotkey, "a1b2c3d4" gives "a1b2c3"; a shorter id is used whole.
QString target_suffix(const std::string& hotkey, const std::string& id) {
    return hotkey.empty() ? shown(id.substr(0, 6)) : shown(hotkey);
}

// The value already reads as a time of day, so switching to a daily event keeps it. What
// the editor itself accepts (8:5) counts too, or reopening a saved event would lose it.
bool reads_as_time(const QString& value) {
    // Checks the shape and not the range: "99:99" matches and stays in the field, and
    // parse_daily_time in _save then decides. The option lets \d match digits of other scripts
    // too.
    static const QRegularExpression pattern(QStringLiteral("^\\d{1,2}:\\d{2}$"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    return pattern.match(value).hasMatch() || parse_daily_time(s(value)).has_value();
}

// An empty text counts as no number, so _type_changed replaces it with a default. "-5" and "1.5"
// fail as well, while "0" passes and is left for the range check in _save.
bool all_digits(const QString& value) {
    return !value.isEmpty() && std::all_of(value.begin(), value.end(), [](QChar c) { return c.isDigit(); });
}

void default_information(QWidget* parent, const QString& title, const QString& text) {
    show_message_box(QMessageBox::Information, parent, title, text);
}

}  // namespace

// The words serve as both the drop-down's items and the value of type_var, which _type_changed
// turns back into an EventType with event_type_of_word.
const QStringList EventDialog::TYPES = [] {
    QStringList words;
    for (EventType type : EVENT_TYPES) words << QString::fromUtf8(event_type_word(type));
    return words;
}();

// The lists are taken by value and moved in, so the target indexes stay valid even if the show
// changes while the editor is open.
EventDialog::EventDialog(QWidget* parent, std::vector<Cue> cue_list, std::vector<LumettaSequence> sequence_list,
                         std::optional<LumettaEvent> edited)
    : DialogWindow(parent, Qt::ApplicationModal),
      event(std::move(edited)),
      cues(std::move(cue_list)),
      sequences(std::move(sequence_list)) {
    LumettaEvent initial;
    if (event) {
        initial = *event;
    } else {
        initial.id = new_id();
        initial.name = "新事件";
    }
    name_var.set(q(initial.name));
    type_var.set(q(initial.type_word()));
    // One field holds either value: a daily event loads its time, every other type its seconds.
    // The value not loaded here is not carried over when saving.
    value_var.set(initial.event_type == EventType::daily ? q(initial.daily_time)
                                                         : QString::number(initial.delay_seconds));

    // Must run before _build, which fills the drop-down from target_labels, and before the search
    // below, whose index counts through target_map.
    _build_targets();
    // Index 0 is the random target. An event whose cue_id matches no entry therefore opens on
    // random, and saving it stores that choice.
    int chosen = 0;
    for (std::size_t i = 0; i < target_map.size(); ++i)
        if (target_map[i].second == initial.cue_id) {
            chosen = static_cast<int>(i);
            break;
        }

    setWindowTitle(event ? QStringLiteral("編輯事件") : QStringLiteral("新增事件"));
    resize(580, 570);
    setMinimumSize(450, 390);
    set_background(this, QColor(pal::PANEL));
    _build(chosen, initial.enabled);
    // Connected after _build because _type_changed writes to widgets created there. The direct
    // call that follows fits the labels and the value to the initial type without waiting for a
    // change.
    connect(&type_var, &ObservableText::changed, this, [this] { _type_changed(); });
    _type_changed();

    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &QDialog::reject);
}

// Builds the pairs of label and id in the order random, cues, sequences. target_labels repeats the
// labels in the same order, so a drop-down index is also an index into target_map; inserting or
// sorting in only one of them would save the wrong target. Labels are never read back, so equal
// ones do no harm.
void EventDialog::_build_targets() {
    target_map.clear();
    target_map.emplace_back(RANDOM_LABEL, RANDOM_TARGET);
    for (const Cue& cue : cues)
        target_map.emplace_back(
            shown(cue.name) + QStringLiteral("  [") + target_suffix(cue.hotkey, cue.id) + QLatin1Char(']'), cue.id);
    for (const LumettaSequence& sequence : sequences)
        target_map.emplace_back(QStringLiteral("流程：") + shown(sequence.name) + QStringLiteral("  [") +
                                    target_suffix(sequence.hotkey, sequence.id) + QLatin1Char(']'),
                                sequence.id);
    target_labels.clear();
    for (const auto& [label, id] : target_map) target_labels << label;
}

// Puts the label into the grid of _body, so _build has to assign _body before the first call.
QLabel* EventDialog::_label(const QString& text, int row) {
    auto* label = make_label(text, QColor(pal::TEXT), ui_font(10, true), _body);
    label->setContentsMargins(0, 14, 0, 5);
    body_grid(_body)->addWidget(label, row, 0);
    return label;
}

void EventDialog::_build(int chosen_target, bool enabled) {
    _confirm_footer(
        this, QStringLiteral("儲存事件"), [this] { _save(); }, [this] { reject(); })
        .confirm->setObjectName(QStringLiteral("save"));

    QWidget* body = _body = _scrollable_dialog_body(this, 28, 22);
    QGridLayout* grid = body_grid(body);

    grid->addWidget(make_label(QStringLiteral("自動觸發事件"), QColor(pal::TEXT), ui_font(18, true), body), 0, 0);
    grid->addWidget(make_label(QStringLiteral("依照時間條件自動執行指定按鈕"), QColor(pal::MUTED), ui_font(9), body), 1,
                    0);

    _label(QStringLiteral("事件名稱"), 2);
    name_entry = dialog_entry(&name_var, ui_font(11), 9, body);
    name_entry->setObjectName(QStringLiteral("name"));
    grid->addWidget(name_entry, 3, 0);

    _label(QStringLiteral("事件類型"), 4);
    type_list = drop_down(body);
    type_list->setObjectName(QStringLiteral("type"));
    type_list->addItems(TYPES);
    bind_choice(type_list, &type_var);
    grid->addWidget(type_list, 5, 0);

    _label(QStringLiteral("觸發目標"), 6);
    target_list = drop_down(body);
    target_list->setObjectName(QStringLiteral("target"));
    target_list->addItems(target_labels);
    // Valid because the items were added in target_map order, the same order the constructor
    // searched.
    target_list->setCurrentIndex(chosen_target);
    own_list_wheel(target_list);
    grid->addWidget(target_list, 7, 0);

    value_label = _label(QStringLiteral("等待秒數"), 8);
    value_label->setObjectName(QStringLiteral("value_label"));
    value_entry = dialog_entry(&value_var, ui_font(11), 9, body);
    value_entry->setObjectName(QStringLiteral("value"));
    // setStyleSheet replaces the whole sheet, so the rule is appended to the one the entry already
    // has. It shows when _type_changed disables the field for an at-start event.
    value_entry->setStyleSheet(
        value_entry->styleSheet() +
        QStringLiteral("QLineEdit:disabled { background: %1; color: %2; }").arg(DISABLED_ENTRY, pal::MUTED));
    grid->addWidget(value_entry, 9, 0);

    // Left empty here; _type_changed supplies the text for the type at the end of construction.
    help_label = make_label(QString(), QColor(pal::MUTED), ui_font(8), body);
    help_label->setObjectName(QStringLiteral("help"));
    help_label->setContentsMargins(0, 5, 0, 0);
    grid->addWidget(help_label, 10, 0);

    enabled_check = new QCheckBox(QStringLiteral("啟用此事件"), body);
    enabled_check->setObjectName(QStringLiteral("enabled"));
    enabled_check->setFont(ui_font(10));
    set_text_color(enabled_check, QColor(pal::TEXT));
    enabled_check->setChecked(enabled);
    grid->addWidget(padded(enabled_check, body, 0, 16, 0, 0), 11, 0);
    grid->addItem(new QSpacerItem(0, 8, QSizePolicy::Minimum, QSizePolicy::Fixed), 12, 0);
}

// Relabels the shared value field and replaces its text only where it does not suit the new type.
// "90" survives a switch from countdown to interval, becomes "20:00" on a switch to daily, and
// going back from there gives "60", not the earlier 90.
void EventDialog::_type_changed() {
    // A type this list does not know runs as an interval.
    const EventType type = event_type_of_word(s(type_var.get())).value_or(EventType::interval);
    const QString value = value_var.get();
    if (type == EventType::at_start) {
        value_label->setText(QStringLiteral("啟動延遲"));
        help_label->setText(QStringLiteral("App 啟動後約 2 秒執行一次"));
        // Overwrites whatever was typed, and the field is locked to match the fixed delay _save
        // uses for this type. A later switch to countdown keeps the "2", since it is all digits.
        value_var.set(QStringLiteral("2"));
        value_entry->setEnabled(false);
        return;
    }
    // Undoes the lock an at-start choice leaves behind.
    value_entry->setEnabled(true);
    if (type == EventType::daily) {
        value_label->setText(QStringLiteral("每日時間"));
        help_label->setText(QStringLiteral("使用 24 小時制，例如 20:30"));
        if (!reads_as_time(value)) value_var.set(QStringLiteral("20:00"));
        return;
    }
    // Whatever is not a countdown by now is an interval, unknown type words included.
    value_label->setText(type == EventType::countdown ? QStringLiteral("等待秒數") : QStringLiteral("間隔秒數"));
    help_label->setText(QStringLiteral("範圍 1–86400 秒"));
    if (!all_digits(value)) value_var.set(QStringLiteral("60"));
}

// Maps the drop-down position back to an id. With no list or no selection the index is -1, and the
// random target is returned instead of reading outside target_map.
std::string EventDialog::_chosen_target() const {
    const int index = target_list ? target_list->currentIndex() : -1;
    if (index < 0 || index >= static_cast<int>(target_map.size())) return RANDOM_TARGET;
    return target_map[static_cast<std::size_t>(index)].second;
}

// Checks the name first, then the value for the chosen type. Each fault warns and returns before
// _result is touched, so the dialog stays open with the typed text intact.
void EventDialog::_save() {
    const QString name = name_var.get().trimmed();
    if (name.isEmpty()) {
        warn(this, QStringLiteral("缺少名稱"), QStringLiteral("請輸入事件名稱。"));
        return;
    }
    // Defaults for whichever value the type does not use: a daily event is saved with a delay of
    // 2, a countdown with "20:00", and an at-start event with both.
    long long delay = 2;
    std::string daily = "20:00";
    LumettaEvent made;
    // Set before the checks, since the branches below read made.event_type.
    made.set_type_word(s(type_var.get()));
    const std::string value = s(value_var.get());
    if (made.event_type == EventType::daily) {
        if (!parse_daily_time(value)) {
            warn(this, QStringLiteral("時間格式錯誤"), QStringLiteral("請使用 24 小時格式，例如 20:30。"));
            return;
        }
        // Only the surrounding space goes; the time is otherwise stored as typed, so 8:5 stays 8:5
        // and is not padded.
        daily = std::string(strip_space(value));
    } else if (made.event_type != EventType::at_start) {
        const std::optional<long long> seconds = read_int_text(value);
        // Both ends are allowed: 1 and 86400 (24 × 60 × 60, one day) pass, 0 and 86401 are
        // refused, as is text that does not read as a whole number.
        if (!seconds || *seconds < 1 || *seconds > 86400) {
            warn(this, QStringLiteral("秒數錯誤"), QStringLiteral("秒數必須介於 1 到 86400。"));
            return;
        }
        delay = *seconds;
    }

    // An edited event keeps its id, by which the manager selects the row again; a new one gets its
    // own here.
    made.id = event ? event->id : new_id();
    made.name = s(name);
    made.cue_id = _chosen_target();
    made.enabled = enabled_check->isChecked();
    made.delay_seconds = delay;
    made.daily_time = daily;
    // Stored before accept(), because handlers of the accepted signal run inside that call and
    // need the record in place.
    _result = std::move(made);
    accept();
}

// Holds the app by reference, so the app must outlive this dialog. _build comes before _refresh
// because the list has to exist before it can be filled.
EventManagerDialog::EventManagerDialog(QWidget* parent, LumettaApp& app)
    : RecordManager(parent), info(default_information), ask_yes_no(ask_yes_no_box), _app(app) {
    setWindowTitle(QStringLiteral("自動事件"));
    resize(790, 560);
    setMinimumSize(680, 470);
    set_background(this, QColor(pal::PANEL));
    _build();
    _refresh();
}

void EventManagerDialog::_build() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* top = new QWidget(this);
    auto* column = new QVBoxLayout(top);
    column->setContentsMargins(24, 22, 24, 18);
    column->setSpacing(3);
    column->addWidget(make_label(QStringLiteral("自動事件"), QColor(pal::TEXT), ui_font(20, true), top));
    column->addWidget(
        make_label(QStringLiteral("排程、倒數或隨機觸發你的創作按鈕"), QColor(pal::MUTED), ui_font(9), top));
    column->addSpacing(14);

    auto* middle = new QHBoxLayout;
    middle->setSpacing(14);
    // The stretch of 1 gives the list all the extra width, while the button column keeps its own.
    middle->addWidget(_make_list(QStringLiteral("events"), ui_font(10),
                                 QStringLiteral("QListView { background: %1; color: %2; border: none; outline: 0; }"
                                                "QListView::item { padding: 3px 0; }"
                                                "QListView::item:selected { background: %3; color: white; }")
                                     .arg(pal::PANEL_2, pal::TEXT, pal::ACCENT),
                                 false, top),
                      1);
    _on_double_click([this] { _edit(); });

    auto* buttons = new QVBoxLayout;
    buttons->setSpacing(8);
    const FlatLook plain = flat_look(QColor(pal::PANEL_2), QColor(pal::TEXT), QColor(pal::BORDER), QColor(pal::TEXT));
    // One row per button: object name, text, whether it takes the accent look, and the method it
    // runs. A new command needs only a new row.
    const struct {
        const char* name;
        QString text;
        bool accent;
        void (EventManagerDialog::*command)();
    } choices[] = {
        {"add", QStringLiteral("＋ 新增事件"), true, &EventManagerDialog::_add},
        {"edit", QStringLiteral("編輯"), false, &EventManagerDialog::_edit},
        {"toggle", QStringLiteral("啟用／停用"), false, &EventManagerDialog::_toggle},
        {"run", QStringLiteral("立即執行"), false, &EventManagerDialog::_run_now},
        {"delete", QStringLiteral("刪除"), false, &EventManagerDialog::_delete},
    };
    // Fourteen characters of the plain font wide, all alike.
    const int width = 14 * QFontMetrics(ui_font(10)).horizontalAdvance(QLatin1Char('0')) + 20;
    for (const auto& choice : choices) {
        auto* button =
            dialog_button(choice.text, choice.accent ? accent_look() : plain, ui_font(10, choice.accent), 10, 9, top);
        button->setObjectName(QLatin1String(choice.name));
        button->setFixedWidth(width);
        buttons->addWidget(button);
        // The method pointer is copied into the lambda because choices is a local table, gone when
        // _build returns, long before a click.
        connect(button, &QAbstractButton::clicked, this, [this, command = choice.command] { (this->*command)(); });
    }
    // Takes up the spare height so that the buttons stay together at the top.
    buttons->addStretch(1);
    middle->addLayout(buttons);
    column->addLayout(middle, 1);
    layout->addWidget(top, 1);

    QHBoxLayout* footer = _dialog_footer(this);
    auto* save = dialog_button(QStringLiteral("儲存並關閉"), accent_look(), ui_font(10, true), 24, 9, this);
    save->setObjectName(QStringLiteral("save"));
    footer->addWidget(save);
    connect(save, &QAbstractButton::clicked, this, [this] { _save_and_close(); });
}

// Builds one line of the list: a filled or hollow dot for enabled, type, name, target, timing and
// the next run. cue_id may name a cue, a sequence or the random target, so they are tried in that
// order; an id that fits none, such as that of a deleted cue, gets the not-found text.
QString EventManagerDialog::_row_text(const LumettaEvent& event) const {
    QString target;
    if (const Cue* cue = find_by_id(_app.show().cues, event.cue_id)) {
        target = shown(cue->name);
    } else if (const LumettaSequence* sequence = find_by_id(_app.show().sequences, event.cue_id)) {
        target = QStringLiteral("流程：") + shown(sequence->name);
    } else if (event.cue_id == RANDOM_TARGET) {
        target = QStringLiteral("隨機按鈕");
    } else {
        target = QStringLiteral("找不到目標");
    }
    // Shows only the value the type uses: the stored time for daily, fixed words for at-start, and
    // the delay in seconds for the rest, so a delay of 60 reads "60 秒".
    QString timing;
    if (event.event_type == EventType::daily)
        timing = shown(event.daily_time);
    else if (event.event_type == EventType::at_start)
        timing = QStringLiteral("啟動後");
    else
        timing = QString::number(event.delay_seconds) + QStringLiteral(" 秒");
    QString next;
    // Needs both a planned time from the app and an enabled event; a disabled one shows no next
    // run even if the app returns a time.
    if (const std::optional<QDateTime> at = _app.next_event_run(event.id); at && event.enabled)
        next = QStringLiteral("  ·  下次 ") + at->toString(QStringLiteral("MM-dd HH:mm:ss"));
    // Joined, never substituted: a name may hold "%1".
    return QStringLiteral(" ") + (event.enabled ? QStringLiteral("●") : QStringLiteral("○")) + QStringLiteral("  [") +
           shown(event.type_word()) + QStringLiteral("]  ") + shown(event.name) + QStringLiteral("  →  ") + target +
           QStringLiteral("  ·  ") + timing + next;
}

// Reads the events afresh from the app, so call it after every change. selected_id names the row
// to select, which callers pass to keep the user's place.
void EventManagerDialog::_refresh(const std::optional<std::string>& selected_id) {
    _fill(
        _app.show().events, [this](const LumettaEvent& event) { return _row_text(event); },
        QStringLiteral(" 尚無事件，按右側按鈕建立第一個自動事件"), selected_id);
}

// The position counts through the app's events as they stand now, so it should be used before they
// change. Nothing is returned without a selection, and the commands below then do nothing.
std::optional<std::size_t> EventManagerDialog::_selected_index() const {
    return _selected_position(_app.show().events);
}

// Shared by adding and editing: no event means a new one. The editor gets copies of the cues and
// sequences, and then receives the record it made.
void EventManagerDialog::_run_editor(const std::optional<LumettaEvent>& edited,
                                     std::function<void(const LumettaEvent&)> then) {
    open_editor(new EventDialog(this, _app.show().cues, _app.show().sequences, edited), this, std::move(then));
}

void EventManagerDialog::_add() {
    // At least one cue is required, even if there are sequences that could serve as targets.
    if (_app.show().cues.empty()) {
        info(this, QStringLiteral("尚無按鈕"), QStringLiteral("請先建立至少一個觸發按鈕。"));
        return;
    }
    _run_editor(std::nullopt, [this](const LumettaEvent& made) {
        _app.add_event(made);
        // Passing the new id selects the event just added.
        _refresh(made.id);
    });
}

void EventManagerDialog::_edit() {
    const std::optional<std::size_t> index = _selected_index();
    if (!index) return;
    const LumettaEvent current = _app.show().events[*index];
    // The position is captured when the editor opens and goes to the app along with the record,
    // whose id is unchanged. If the app returns false, the list is left as it is.
    _run_editor(current, [this, index = *index](const LumettaEvent& made) {
        if (!_app.update_event(made, index)) return;
        _refresh(made.id);
    });
}

void EventManagerDialog::_toggle() {
    const std::optional<std::size_t> index = _selected_index();
    if (!index) return;
    // Copied out, not referenced, because toggle_event works on the list that owns the string and
    // the id is needed again for the refresh.
    const std::string id = _app.show().events[*index].id;
    _app.toggle_event(id, *index);
    _refresh(id);
}

void EventManagerDialog::_run_now() {
    const std::optional<std::size_t> index = _selected_index();
    if (!index) return;
    // A copy, so the record does not depend on the show's list while the event runs.
    const LumettaEvent event = _app.show().events[*index];
    _app._fire_event(event, true);
}

void EventManagerDialog::_delete() {
    const std::optional<std::size_t> index = _selected_index();
    if (!index) return;
    const LumettaEvent event = _app.show().events[*index];
    // The question box runs its own event loop, during which this dialog can be destroyed. The
    // pointer then turns null, and the check after the answer returns before _app or any other
    // member is used.
    QPointer<EventManagerDialog> self(this);
    const bool yes = ask_yes_no(this, QStringLiteral("刪除事件"),
                                QStringLiteral("確定要刪除「") + shown(event.name) + QStringLiteral("」嗎？"));
    if (!self) return;
    // The name was needed for the question; the id and the position tell the app which event to
    // delete. The refresh below follows either answer and names no row to select.
    if (yes) _app.delete_event(event.id, *index);
    _refresh();
}

// Adding, editing, toggling and deleting have already reached the app by now, so all that is left
// is to call save_events and close.
void EventManagerDialog::_save_and_close() {
    _app.save_events();
    close();
}

}  // namespace lumetta
