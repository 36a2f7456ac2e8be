/*
 * Edits sequences, which are ordered lists of steps, each naming a cue and the wait before it.
 * Three dialogs are stacked: the manager opens a SequenceDialog on a copy of a sequence, and that
 * opens a SequenceStepDialog for a single step. Results travel back through callbacks, so a step
 * reaches only the editor's own steps vector, and a sequence reaches the engine only once its
 * editor is accepted. The lists are rebuilt from the data after each change, and the rebuild is
 * told which row or id to select. Both editors hold their own copy of the cues.
 */
#include "dialogs/sequence_dialog.h"

#include "dialogs/hotkey_clash.h"

#include "app/lumetta_app.h"
#include "common/ids.h"
#include "common/palette.h"
#include "common/qtext.h"
#include "dialogs/hotkey_picker.h"
#include "dialogs/number_text.h"
#include "show/hotkey_grammar.h"
#include "widgets/fonts.h"
#include "widgets/message_boxes.h"
#include "widgets/widget_helpers.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <tuple>

namespace lumetta {

namespace pal = palette;

namespace {

// Qt text to UTF-8, as the records store it.
std::string s(const QString& text) { return text.toStdString(); }

// For the step list and the manager's list alike.
const QString LIST_STYLE = QStringLiteral(
    "QListView { background: %1; color: %2; border: none; outline: none; }"
    "QListView::item:selected { background: %3; color: white; }");

// The colours go in as list background, text and background of the selected row.
QString list_style() { return LIST_STYLE.arg(pal::PANEL_2, pal::TEXT, pal::ACCENT); }

// Uniform sizes let the view measure one row and use that height for the rest, which holds as the
// rows are single lines in one font. Single selection is what lets _selected_index look at the
// first selected row alone.
QListWidget* make_list(const char* name, QWidget* parent) {
    auto* list = new QListWidget(parent);
    list->setObjectName(QString::fromLatin1(name));
    list->setFont(ui_font(10));
    list->setFrameShape(QFrame::NoFrame);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setUniformItemSizes(true);
    list->setStyleSheet(list_style());
    return list;
}

// item() is null for a row outside the list, so a stale or negative index does nothing. The row is
// made current and also selected outright, since _selected_index asks for the selection and not
// for the current row.
void select_row(QListWidget* list, int row) {
    QListWidgetItem* item = list->item(row);
    if (!item) return;
    list->setCurrentItem(item);
    item->setSelected(true);
    list->scrollToItem(item);
}

// A column of buttons chars characters wide, gap px apart, each running its command.
QVBoxLayout* button_column(
    QWidget* parent, int chars, int gap, int pad_y,
    const std::vector<std::tuple<const char*, QString, FlatLook, std::function<void()>>>& commands) {
    // Each tuple holds the object name, text, look and command of a button, from top to bottom.
    auto* column = new QVBoxLayout;
    column->setSpacing(gap);
    for (const auto& [name, text, look, command] : commands) {
        FlatButton* button = dialog_button(text, look, ui_font(10), 10, pad_y, parent);
        button->setObjectName(QString::fromLatin1(name));
        // The digit "0" is the unit and 2 * 10 the side padding: with 8 pixel digits, 12
        // characters give 12 * 8 + 20 = 116 pixels and 14 give 132.
        button->setFixedWidth(chars * button->fontMetrics().horizontalAdvance(QLatin1Char('0')) + 2 * 10);
        // The connection keeps its own copy of the command, so the vector may be a temporary. With
        // parent as the context, it ends when parent is destroyed.
        QObject::connect(button, &QAbstractButton::clicked, parent, command);
        column->addWidget(button);
    }
    // Takes up the space left below, which keeps the buttons together at the top.
    column->addStretch(1);
    return column;
}

// A step can outlive the cue it names. Its row then shows the "not found" text, and the step
// itself stays in the sequence.
QString cue_name_of(const std::vector<Cue>& cues, const std::string& cue_id) {
    const Cue* cue = find_by_id(cues, cue_id);
    return cue ? shown(cue->name) : QStringLiteral("找不到按鈕");
}

}  // namespace

// Six significant digits without trailing zeros: 1500 ms gives "1.5", 250 gives "0.25" and 2000
// gives "2". Longer values are rounded, so 1234567 gives "1234.57", and from a million seconds the
// form changes to "1e+06". It suits display only, not a field that is read back.
QString list_seconds_text(double ms) { return QString::number(ms / 1000.0, 'g', 6); }

// ---- step editor

SequenceStepDialog::SequenceStepDialog(QWidget* parent, std::vector<Cue> cues, std::optional<SequenceStep> edited)
    : DialogWindow(parent, Qt::ApplicationModal), step(std::move(edited)), _cues(std::move(cues)) {
    // Reads the member step, as edited has already been moved from. A new step starts with no
    // wait. The text has to be set before _build binds the entry to it.
    delay_var.set(seconds_text(step ? step->delay_ms : 0));
    setWindowTitle(QStringLiteral("設定流程步驟"));
    resize(500, 370);
    setMinimumSize(400, 300);
    set_background(this, QColor(pal::PANEL));
    _build();
}

// The key in brackets helps to tell cues of the same name apart. Without a hotkey it is the first
// six characters of the id: "a1b2c3d4" gives "[a1b2c3]".
QString SequenceStepDialog::cue_label(const Cue& cue) {
    const QString key = cue.hotkey.empty() ? q(cue.id).left(6) : shown(cue.hotkey);
    return QStringLiteral("%1  [%2]").arg(shown(cue.name), key);
}

// The rows of the combo box are added in the order of _cues and nothing else is added, so a row
// number is also an index into _cues. _save depends on that; sorting the box or putting in a
// placeholder row would break it.
void SequenceStepDialog::_build() {
    _confirm_footer(
        this, QStringLiteral("確認步驟"), [this] { _save(); }, [this] { reject(); }, {20, 18, 8, 8})
        .confirm->setObjectName(QStringLiteral("save"));

    QWidget* body = _scrollable_dialog_body(this, 28, 22);
    QGridLayout* grid = body_grid(body);
    grid->addWidget(make_label(QStringLiteral("流程步驟"), QColor(pal::TEXT), ui_font(17, true), body), 0, 0,
                    Qt::AlignLeft);
    auto* cue_caption = make_label(QStringLiteral("要執行的按鈕"), QColor(pal::TEXT), ui_font(9, true), body);
    cue_caption->setContentsMargins(0, 18, 0, 5);
    grid->addWidget(cue_caption, 1, 0, Qt::AlignLeft);

    cue_list = new QComboBox(body);
    cue_list->setObjectName(QStringLiteral("cue"));
    cue_list->setFont(ui_font(10));
    cue_list->setStyleSheet(
        QStringLiteral("QComboBox { background: %1; color: %2; border: none; padding: 7px 10px; }"
                       "QComboBox QAbstractItemView { background: %1; color: %2; selection-background-color: %3; "
                       "selection-color: white; border: none; }")
            .arg(pal::PANEL_2, pal::TEXT, pal::ACCENT));
    cue_list->setMaxVisibleItems(14);
    // Cues by position, so two cues whose labels read the same can both be chosen.
    for (const Cue& cue : _cues) cue_list->addItem(cue_label(cue));
    own_list_wheel(cue_list);
    // A new step starts on the first cue, and so does one whose cue is no longer among _cues. With
    // no cues the index is -1, which leaves the box without a choice.
    int initial = _cues.empty() ? -1 : 0;
    if (step)
        for (std::size_t i = 0; i < _cues.size(); ++i)
            if (_cues[i].id == step->cue_id) {
                initial = static_cast<int>(i);
                // Stops at the first match, so a repeated id resolves to its first cue.
                break;
            }
    cue_list->setCurrentIndex(initial);
    grid->addWidget(cue_list, 2, 0);

    auto* delay_caption = make_label(QStringLiteral("執行前等待（秒）"), QColor(pal::TEXT), ui_font(9, true), body);
    delay_caption->setContentsMargins(0, 14, 0, 5);
    grid->addWidget(delay_caption, 3, 0, Qt::AlignLeft);
    delay_entry = dialog_entry(&delay_var, ui_font(10), 9, body);
    delay_entry->setObjectName(QStringLiteral("delay"));
    grid->addWidget(delay_entry, 4, 0);
    grid->addItem(new QSpacerItem(0, 12, QSizePolicy::Minimum, QSizePolicy::Fixed), 5, 0);
}

// Turns the two fields into a step, or warns and leaves the editor open. The cue is stored by id
// and not by position, so later changes to the order of the cues do not affect the step.
void SequenceStepDialog::_save() {
    // currentIndex() is -1 when nothing is chosen. The test also keeps the subscript below within
    // _cues.
    const int chosen = cue_list->currentIndex();
    if (chosen < 0 || chosen >= static_cast<int>(_cues.size())) {
        warn(this, QStringLiteral("缺少按鈕"), QStringLiteral("請選擇要執行的按鈕。"));
        return;
    }
    const QString text = delay_var.get().trimmed();
    // An empty field means no wait, whereas text that cannot be read gives no value and is refused
    // below.
    const std::optional<double> seconds = text.isEmpty() ? std::optional<double>(0.0) : read_float_text(text);
    // Written as a negated range so that a NaN is refused too: its comparisons are false, which a
    // plain "below 0 or above 3600" would let through. Both ends are allowed, so 0 and 3600 pass
    // and 3600.5 does not.
    if (!seconds || !(*seconds >= 0 && *seconds <= 3600)) {
        warn(this, QStringLiteral("等待時間錯誤"), QStringLiteral("等待時間必須介於 0 到 3600 秒。"));
        return;
    }
    // -0 reads as 0.
    _result = SequenceStep{_cues[static_cast<std::size_t>(chosen)].id, std::max(0LL, seconds_to_ms(*seconds))};
    // The result is in place by now, as the signals of accept() are emitted at once.
    accept();
}

// ---- sequence editor

SequenceDialog::SequenceDialog(QWidget* parent, std::vector<Cue> cues, std::optional<LumettaSequence> edited,
                               LumettaApp* app)
    : DialogWindow(parent, Qt::ApplicationModal), sequence(std::move(edited)), _cues(std::move(cues)), _app(app) {
    // As in the step editor, the body reads the member, because the argument has been moved into
    // it.
    name_var.set(sequence ? q(sequence->name) : QStringLiteral("新流程"));
    hotkey_var.set(sequence ? q(sequence->hotkey) : QString());
    ask_yes_no = ask_yes_no_box;
    // A working copy. The step commands change steps and leave sequence alone, so cancelling drops
    // their changes.
    if (sequence) steps = sequence->steps;

    setWindowTitle(sequence ? QStringLiteral("編輯組合流程") : QStringLiteral("新增組合流程"));
    resize(720, 640);
    setMinimumSize(560, 450);
    set_background(this, QColor(pal::PANEL));
    _build();
    // After _build, which creates step_list.
    _refresh_steps();
}

// Unlike the step editor, the body does not scroll as a whole: the step list takes the spare
// height and scrolls by itself.
void SequenceDialog::_build() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    _confirm_footer(
        this, QStringLiteral("儲存流程"), [this] { _save(); }, [this] { reject(); }, {24, 22, 9, 9})
        .confirm->setObjectName(QStringLiteral("save"));

    auto* body = new QWidget(this);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(28, 22, 28, 22);
    column->setSpacing(0);
    // Index 0 puts the body above whatever the layout already holds, and the stretch of 1 gives it
    // the height left over.
    layout->insertWidget(0, body, 1);

    column->addWidget(make_label(QStringLiteral("組合流程"), QColor(pal::TEXT), ui_font(19, true), body));
    auto* subtitle =
        make_label(QStringLiteral("依序執行多顆按鈕，建立轉場或表演腳本"), QColor(pal::MUTED), ui_font(9), body);
    subtitle->setContentsMargins(0, 3, 0, 12);
    column->addWidget(subtitle);

    auto* fields = new QWidget(body);
    auto* grid = new QGridLayout(fields);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(5);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    grid->addWidget(make_label(QStringLiteral("流程名稱"), QColor(pal::TEXT), ui_font(9, true), fields), 0, 0,
                    Qt::AlignLeft);
    grid->addWidget(make_label(QStringLiteral("流程觸發按鍵"), QColor(pal::TEXT), ui_font(9, true), fields), 0, 1,
                    Qt::AlignLeft);
    name_entry = dialog_entry(&name_var, ui_font(10), 9, fields);
    name_entry->setObjectName(QStringLiteral("name"));
    grid->addWidget(name_entry, 1, 0);
    // Placed in row 1, column 1, under its caption and beside the name. The selector writes to
    // hotkey_var, which _save reads.
    _hotkey_selector(fields, &hotkey_var, 1, 1, 1, {0, 0}, _app);
    column->addWidget(fields);

    auto* steps_caption = make_label(QStringLiteral("流程步驟"), QColor(pal::TEXT), ui_font(10, true), body);
    steps_caption->setContentsMargins(0, 18, 0, 7);
    column->addWidget(steps_caption);

    auto* area = new QHBoxLayout;
    area->setSpacing(12);
    step_list = make_list("steps", body);
    area->addWidget(step_list, 1);
    const FlatLook look = flat_look(QColor(pal::PANEL_2), QColor(pal::TEXT), QColor(pal::BORDER), QColor(pal::TEXT));
    // The handlers act on the selected row at the time of the click. Editing, moving and removing
    // do nothing without one; adding needs none.
    area->addLayout(button_column(body, 12, 7, 8,
                                  {{"add_step", QStringLiteral("＋ 加入步驟"), look, [this] { _add_step(); }},
                                   {"edit_step", QStringLiteral("編輯"), look, [this] { _edit_step(); }},
                                   {"up", QStringLiteral("向上"), look, [this] { _move_step(-1); }},
                                   {"down", QStringLiteral("向下"), look, [this] { _move_step(1); }},
                                   {"remove_step", QStringLiteral("移除"), look, [this] { _remove_step(); }}}));
    column->addLayout(area, 1);
}

// Rows and steps share their order, so a row number is an index into steps. Clearing the list
// loses the selection, which is why a caller that wants a row selected afterwards has to pass it.
void SequenceDialog::_refresh_steps(std::optional<int> selected) {
    step_list->clear();
    if (steps.empty()) {
        // A real row in the widget that stands for no step; _selected_index filters it out.
        step_list->addItem(QStringLiteral(" 尚無步驟"));
        return;
    }
    // Shown numbers start at 1 while indexes start at 0: the step at index 2 with a 500 ms wait
    // reads " 3.  等待 0.5 秒  →  " and the cue's name.
    int n = 1;
    for (const SequenceStep& each : steps)
        step_list->addItem(QStringLiteral(" %1.  等待 %2 秒  →  %3")
                               .arg(QString::number(n++), list_seconds_text(static_cast<double>(each.delay_ms)),
                                    cue_name_of(_cues, each.cue_id)));
    if (selected) select_row(step_list, *selected);
}

// The row is checked against steps and not against the list. With no steps the placeholder sits in
// row 0, and 0 >= 0 turns it into no selection, so the callers can use the result as a subscript
// unchecked.
std::optional<int> SequenceDialog::_selected_index() const {
    const QList<QListWidgetItem*> rows = step_list->selectedItems();
    if (rows.isEmpty()) return std::nullopt;
    const int row = step_list->row(rows.first());
    if (row < 0 || row >= static_cast<int>(steps.size())) return std::nullopt;
    return row;
}

// The editor takes the cues by value, so each one opened works on its own copy.
void SequenceDialog::_run_step_editor(const std::optional<SequenceStep>& step,
                                      std::function<void(const SequenceStep&)> then) {
    open_editor(new SequenceStepDialog(this, _cues, step), this, std::move(then));
}

// A new step goes to the end and is selected, wherever the selection was before. The move buttons
// then put it in place.
void SequenceDialog::_add_step() {
    _run_step_editor(std::nullopt, [this](const SequenceStep& made) {
        steps.push_back(made);
        _refresh_steps(static_cast<int>(steps.size()) - 1);
    });
}

// The editor gets a copy of the step, and its index is captured by value for the write back. A
// cancelled editor never runs the callback, so the step stays as it was.
void SequenceDialog::_edit_step() {
    const std::optional<int> at = _selected_index();
    if (!at) return;
    _run_step_editor(steps[static_cast<std::size_t>(*at)], [this, at = *at](const SequenceStep& made) {
        // The steps cannot change under the modal step editor.
        steps[static_cast<std::size_t>(at)] = made;
        _refresh_steps(at);
    });
}

// direction is -1 for up and 1 for down. Among three steps, up from index 0 gives clamp(-1, 0, 2)
// = 0 and nothing happens, while down from index 1 swaps it with index 2. The selection follows
// the step, so pressing the button again moves it further.
void SequenceDialog::_move_step(int direction) {
    const std::optional<int> at = _selected_index();
    if (!at) return;
    const int target = std::clamp(*at + direction, 0, static_cast<int>(steps.size()) - 1);
    if (target == *at) return;
    std::swap(steps[static_cast<std::size_t>(*at)], steps[static_cast<std::size_t>(target)]);
    _refresh_steps(target);
}

// The selection stays at the same place, where the next step has moved up, or goes to the new last
// one. Removing index 2 of three leaves two steps, and min(2, 1) selects index 1.
void SequenceDialog::_remove_step() {
    const std::optional<int> at = _selected_index();
    if (!at) return;
    steps.erase(steps.begin() + *at);
    if (steps.empty())
        _refresh_steps();
    else
        _refresh_steps(std::min(*at, static_cast<int>(steps.size()) - 1));
}

// Name and steps share one warning, so either one missing shows the same text. The hotkey is
// optional, but one that is given has to parse. If it is already taken the user may keep it
// anyway; answering no returns to the editor with nothing lost.
void SequenceDialog::_save() {
    const QString name = name_var.get().trimmed();
    if (name.isEmpty() || steps.empty()) {
        warn(this, QStringLiteral("流程未完成"), QStringLiteral("請輸入名稱並加入至少一個步驟。"));
        return;
    }
    const QString hotkey = hotkey_var.get().trimmed();
    if (!hotkey.isEmpty() && !hotkey_grammar::parse(hotkey)) {
        warn(this, QStringLiteral("快捷鍵格式錯誤"), QStringLiteral("請輸入例如 F4、Ctrl+Alt+2 或 Shift+W。"));
        return;
    }
    // A sequence's hotkey is bound whichever scene is active.
    if (_app && !hotkey.isEmpty())
        if (const auto holder = hotkey_clash(*_app, hotkey, ClashScope::every_scene, {}, sequence ? sequence->id : ""))
            if (!ask_yes_no(this, hotkey_clash_title(), hotkey_clash_question(*holder))) return;
    // An edited sequence keeps its id, by which the engine and the manager's list find it again.
    // steps is copied as it stands, in the order of the list.
    _result = LumettaSequence{sequence ? sequence->id : new_id(), s(name), s(hotkey), steps};
    accept();
}

// ---- manager

SequenceManagerDialog::SequenceManagerDialog(QWidget* parent, LumettaApp& app) : RecordManager(parent), _app(app) {
    info = [](QWidget* owner, const QString& title, const QString& text) {
        show_message_box(QMessageBox::Information, owner, title, text);
    };
    ask_yes_no = ask_yes_no_box;

    setWindowTitle(QStringLiteral("組合流程"));
    resize(760, 530);
    setMinimumSize(650, 450);
    set_background(this, QColor(pal::PANEL));
    _build();
    _refresh();
}

// The same arrangement as the scene manager: heading, list with a command column, footer. The
// stretch on the content gives the list the height that the heading and footer leave.
void SequenceManagerDialog::_build() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* title = make_label(QStringLiteral("組合流程"), QColor(pal::TEXT), ui_font(20, true), this);
    title->setContentsMargins(26, 24, 26, 0);
    layout->addWidget(title);
    auto* subtitle =
        make_label(QStringLiteral("將多個觸發按鈕編排成可重複使用的腳本"), QColor(pal::MUTED), ui_font(9), this);
    subtitle->setContentsMargins(26, 0, 26, 14);
    layout->addWidget(subtitle);

    auto* content = new QWidget(this);
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(26, 0, 26, 18);
    row->setSpacing(14);
    row->addWidget(_make_list(QStringLiteral("sequences"), ui_font(10), list_style(), true, content), 1);
    const FlatLook plain = flat_look(QColor(pal::PANEL_2), QColor(pal::TEXT), QColor(pal::BORDER), Qt::white);
    row->addLayout(button_column(content, 14, 8, 9,
                                 {{"add", QStringLiteral("＋ 新增流程"), accent_look(), [this] { _add(); }},
                                  {"edit", QStringLiteral("編輯"), plain, [this] { _edit(); }},
                                  {"duplicate", QStringLiteral("複製"), plain, [this] { _duplicate(); }},
                                  {"play", QStringLiteral("立即播放"), plain, [this] { _play(); }},
                                  {"delete", QStringLiteral("刪除"), plain, [this] { _delete(); }}}));
    layout->addWidget(content, 1);
    // A double click opens the editor; playing takes the button, so it is not started by a stray
    // click on a row.
    _on_double_click([this] { _edit(); });

    QHBoxLayout* footer = _dialog_footer(this, 26, 14);
    auto* done = dialog_button(QStringLiteral("完成"), accent_look(), ui_font(10, true), 26, 9, this);
    done->setObjectName(QStringLiteral("done"));
    footer->addWidget(done);
    // Closing discards nothing, because each command has already been handed to the engine.
    connect(done, &QAbstractButton::clicked, this, [this] { close(); });
}

// A sequence "Intro" with waits of 500 and 1500 ms and the hotkey F4 reads "  Intro  ·  2 步  ·  2
// 秒  ·  F4". The seconds are the waits alone and say nothing of how long the cues themselves run.
QString SequenceManagerDialog::row_text(const LumettaSequence& sequence) {
    // Summed as a double: hand-edited delays may be too large to add up as integers.
    double total = 0;
    for (const SequenceStep& step : sequence.steps) total += static_cast<double>(step.delay_ms);
    // One pass over the pattern: a name holding "%1" stays as written.
    return QStringLiteral("  %1  ·  %2 步  ·  %3 秒  ·  %4")
        .arg(shown(sequence.name), QString::number(sequence.steps.size()), list_seconds_text(total),
             sequence.hotkey.empty() ? QStringLiteral("無快捷鍵") : shown(sequence.hotkey));
}

// Reads the sequences from the engine each time, so changes made outside this dialog show up at
// the next call. The third argument is the text for an empty list.
void SequenceManagerDialog::_refresh(const std::optional<std::string>& selected_id) {
    _fill(_app.show().sequences, &SequenceManagerDialog::row_text, QStringLiteral(" 尚無流程"), selected_id);
}

std::optional<LumettaSequence> SequenceManagerDialog::_selected() const {
    return _selected_record(_app.show().sequences);
}

// The cues are copied when the editor opens, so a cue created later is not offered until the next
// one. The callback may come much later, hence the test that the application is still open before
// then touches the engine.
void SequenceManagerDialog::_run_editor(const std::optional<LumettaSequence>& sequence,
                                        std::function<void(const LumettaSequence&)> then) {
    open_editor(new SequenceDialog(this, _app.show().cues, sequence, &_app), this,
                [this, then = std::move(then)](const LumettaSequence& made) {
                    if (!_app.closed()) then(made);
                });
}

// A sequence cannot be saved without a step, nor a step without a cue. With no cues the editor
// would be a dead end, so the user is told beforehand.
void SequenceManagerDialog::_add() {
    if (_app.show().cues.empty()) {
        info(this, QStringLiteral("尚無按鈕"), QStringLiteral("請先建立至少一個觸發按鈕。"));
        return;
    }
    _run_editor(std::nullopt, [this](const LumettaSequence& made) {
        _app.add_sequence(made);
        _refresh(made.id);
    });
}

// The editor works on a copy, so the engine's sequence stays as it is until the callback runs.
void SequenceManagerDialog::_edit() {
    const std::optional<LumettaSequence> sequence = _target_record(_app.show().sequences);
    if (!sequence) return;
    _run_editor(sequence, [this](const LumettaSequence& made) {
        // Deleted in another manager while it was edited: the edit is the newer word, so the
        // sequence comes back at the end, under its id (events that still name it find it).
        _app.update_sequence(made);
        _refresh(made.id);
    });
}

// The id that comes back is selected, so a following edit applies to the copy and not to the
// source.
void SequenceManagerDialog::_duplicate() {
    const std::optional<LumettaSequence> sequence = _target_record(_app.show().sequences);
    if (!sequence) return;
    _refresh(_app.duplicate_sequence(*sequence));
}

// Plays a copy of the sequence as the engine holds it at the click. The rows show nothing about
// playing, so they need no refresh.
void SequenceManagerDialog::_play() {
    const std::optional<LumettaSequence> sequence = _target_record(_app.show().sequences);
    if (!sequence) return;
    _app.play_sequence(*sequence);
}

// The name in the question and the id used afterwards come from the same copy, so a selection that
// changes meanwhile cannot redirect the deletion.
void SequenceManagerDialog::_delete() {
    const std::optional<LumettaSequence> sequence = _target_record(_app.show().sequences);
    if (!sequence) return;
    // Becomes null if the manager is destroyed while the question is open.
    QPointer<SequenceManagerDialog> self(this);
    const bool yes =
        ask_yes_no(this, QStringLiteral("刪除流程"), QStringLiteral("確定要刪除「%1」嗎？").arg(shown(sequence->name)));
    // The order matters: _app is reached through this, so self has to be known to exist first.
    if (!self || !yes || _app.closed()) return;
    // Found again by id: the list may have changed while the question waited.
    _app.delete_sequence(sequence->id);
    // The deleted row was the selected one, so no id is passed to select.
    _refresh();
}

}  // namespace lumetta
