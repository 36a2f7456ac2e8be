/*
 * Shows the form for adding or editing one cue, and a second form for its advanced settings. Every
 * field lives in an ObservableText that the widgets are bound to; the constructor fills these from
 * the cue, and _save() reads them back, checks them and builds a new Cue as the result. The
 * advanced form works on pointers to nine of the same variables, so its edits reach them at once
 * and are put back unless it is confirmed. Limits are therefore checked in one place,
 * CueDialog::_save().
 */
#include "dialogs/cue_dialog.h"
#include "show/play_mode.h"

#include "dialogs/hotkey_clash.h"

#include "app/lumetta_app.h"
#include "common/qtext.h"
#include "common/ids.h"
#include "common/palette.h"
#include "dialogs/hotkey_picker.h"
#include "dialogs/number_text.h"
#include "show/stage_vocabulary.h"
#include "show/hotkey_grammar.h"
#include "show/media_files.h"
#include "widgets/fonts.h"
#include "widgets/message_boxes.h"
#include "widgets/widget_helpers.h"

#include <QColorDialog>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QShortcut>
#include <QSlider>

#include <algorithm>

namespace lumetta {

namespace pal = palette;

namespace {

std::string s(const QString& q) { return q.toStdString(); }

// %1 is the background, %2 the text and %3 the selected row. The drop-down list is a view of its
// own, so it needs its own rule besides the box's.
const QString LIST_STYLE = QStringLiteral(
    "QComboBox { background: %1; color: %2; border: none; padding: 7px 10px; }"
    "QComboBox QAbstractItemView { background: %1; color: %2; selection-background-color: %3; "
    "selection-color: white; border: none; }");

// The items go in before the variable is bound, so the binding meets the complete list.
QComboBox* choice_list(ObservableText* variable, const QStringList& items, QWidget* parent) {
    auto* combo = new QComboBox(parent);
    combo->setFont(ui_font(10));
    combo->setStyleSheet(LIST_STYLE.arg(pal::PANEL_2, pal::TEXT, pal::ACCENT));
    combo->setMaxVisibleItems(14);
    combo->addItems(items);
    bind_choice(combo, variable);
    return combo;
}

// Where the platform's file chooser takes every file.
QString all_files_pattern() {
#ifdef Q_OS_WIN
    return QStringLiteral("*.*");
#else
    // "*.*" would hide files without an extension here.
    return QStringLiteral("*");
#endif
}

}  // namespace

// Filled once, during static initialisation. The list holds the effects' words themselves, so
// _save() can turn the chosen text straight back with EffectText::from_word.
const QStringList CueDialog::EFFECTS = [] {
    QStringList texts;
    for (const EffectText& text : offered_effect_texts()) texts << q(text.word());
    return texts;
}();

// An empty edited means a new cue. It is moved into cue first, so everything after reads cue and
// not the parameter. The variables are filled before _build() binds widgets to them, so the fields
// open on the right values.
CueDialog::CueDialog(QWidget* parent, std::optional<Cue> edited, LumettaApp* app)
    : DialogWindow(parent, Qt::ApplicationModal), cue(std::move(edited)), _app(app) {
    Cue initial;
    if (cue) {
        initial = *cue;
    } else {
        initial.id = new_id();
        initial.name = "新按鈕";
    }
    name_var.set(q(initial.name));
    color_var.set(q(initial.color));
    hotkey_var.set(q(initial.hotkey));
    sound_var.set(q(initial.sound));
    image_var.set(q(initial.image));
    effect_var.set(q(initial.effect.word()));
    // Stored in milliseconds but edited in seconds, as is the cooldown; _save() converts both
    // back.
    duration_var.set(seconds_text(initial.duration_ms));
    text_var.set(q(initial.text));
    text_size_var.set(QString::number(initial.text_size));
    text_position_var.set(q(initial.text_position.word()));
    volume_var.set(QString::number(initial.volume));
    cooldown_var.set(seconds_text(initial.cooldown_ms));
    external_code_var.set(q(initial.external_code));
    // The field holds the label shown to the user, not the stored word, so _save() has to map it
    // back.
    play_mode_var.set(play_mode_label(play_mode_of(initial.play_mode)));
    fade_in_var.set(QString::number(initial.fade_in_ms));
    fade_out_var.set(QString::number(initial.fade_out_ms));

    // Questions and choosers are called through these members, so an answer can be supplied
    // without a box opening.
    ask_yes_no = ask_yes_no_box;
    open_file = [](QWidget* owner, const QString& title, const QString& filter) {
        return QFileDialog::getOpenFileName(owner, title, QString(), filter);
    };
    pick_color = [](QWidget* owner, const QColor& initial_color, const QString& title) {
        return QColorDialog::getColor(initial_color, owner, title);
    };

    setWindowTitle(cue ? QStringLiteral("編輯觸發按鈕") : QStringLiteral("新增觸發按鈕"));
    resize(650, 720);
    setMinimumSize(500, 450);
    set_background(this, QColor(pal::PANEL));
    _build();

    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &QDialog::reject);
    // Qt tells the main Return key from the keypad's Enter; this takes only the first, with Ctrl.
    auto* save = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return), this);
    connect(save, &QShortcut::activated, this, [this] { _save(); });
}

// Runs after the base class has placed the focus, so the name field ends up with it. Its text is
// selected, so typing replaces the default name of a new cue at once.
void CueDialog::_take_focus() {
    DialogWindow::_take_focus();
    name_entry->setFocus(Qt::OtherFocusReason);
    name_entry->selectAll();
}

// Places its label through _body, so _build() must have set that first; the same holds for
// _entry() and _path_row(). All three span the grid's three columns.
QLabel* CueDialog::_label(const QString& text, int row) {
    QWidget* body = _body;
    auto* label = make_label(text, QColor(pal::TEXT), ui_font(10, true), body);
    label->setContentsMargins(0, 13, 0, 5);
    body_grid(body)->addWidget(label, row, 0, 1, 3, Qt::AlignLeft);
    return label;
}

QLineEdit* CueDialog::_entry(ObservableText* variable, int row) {
    QWidget* body = _body;
    QLineEdit* entry = dialog_entry(variable, ui_font(11), 10, body);
    body_grid(body)->addWidget(entry, row, 0, 1, 3);
    return entry;
}

// Gives the holder back so that the caller can name it. The entry and buttons have the same object
// names in every such row, so they are told apart by the holder's name.
QWidget* CueDialog::_path_row(ObservableText* variable, int row, std::function<void()> choose) {
    QWidget* body = _body;
    auto* holder = new QWidget(body);
    auto* line = new QHBoxLayout(holder);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(0);
    QLineEdit* entry = dialog_entry(variable, ui_font(10), 10, holder);
    entry->setObjectName(QStringLiteral("path"));
    auto* browse =
        dialog_button(QStringLiteral("瀏覽"),
                      flat_look(QColor(pal::SMALL_BUTTON), QColor(pal::TEXT), QColor(pal::BORDER), QColor(pal::TEXT)),
                      ui_font(9), 16, 8, holder);
    browse->setObjectName(QStringLiteral("browse"));
    auto* clear =
        dialog_button(QStringLiteral("清除"),
                      flat_look(QColor(pal::PANEL), QColor(pal::MUTED), QColor(pal::PANEL), QColor(pal::TEXT)),
                      ui_font(9), 8, 8, holder);
    clear->setObjectName(QStringLiteral("clear"));
    line->addWidget(entry, 1);
    line->addSpacing(8);
    line->addWidget(browse);
    line->addWidget(clear);
    // clicked carries a bool that choose does not take, hence the lambda around it.
    connect(browse, &QAbstractButton::clicked, this, [choose = std::move(choose)] { choose(); });
    // Clears the variable rather than the entry, so whatever follows the variable sees the change.
    connect(clear, &QAbstractButton::clicked, variable, [variable] { variable->set(QString()); });
    body_grid(body)->addWidget(holder, row, 0, 1, 3);
    return holder;
}

// Rows are numbered by hand: mostly a label on one row and its field on the next, such as 2 and 3
// for the name. A field put in the middle means renumbering every row below it, down to the spacer
// on 18.
void CueDialog::_build() {
    _confirm_footer(
        this, QStringLiteral("儲存按鈕"), [this] { _save(); }, [this] { reject(); })
        .confirm->setObjectName(QStringLiteral("save"));

    // Set before the first _label() or _entry(), which add to this body.
    QWidget* body = _body = _scrollable_dialog_body(this, 28, 22);
    QGridLayout* grid = body_grid(body);

    grid->addWidget(make_label(QStringLiteral("設定按鈕動作"), QColor(pal::TEXT), ui_font(18, true), body), 0, 0, 1, 3,
                    Qt::AlignLeft);
    grid->addWidget(make_label(QStringLiteral("音效、圖片和效果可同時觸發"), QColor(pal::MUTED), ui_font(10), body), 1,
                    0, 1, 3, Qt::AlignLeft);

    _label(QStringLiteral("按鈕名稱"), 2);
    name_entry = _entry(&name_var, 3);
    name_entry->setObjectName(QStringLiteral("name"));

    _label(QStringLiteral("觸發按鍵"), 4);
    _hotkey_selector(body, &hotkey_var, 5, 0, 3, {0, 0}, _app);
    auto* hint =
        make_label(QStringLiteral("按「選擇按鍵」後，可直接按鍵盤或外接按鈕"), QColor(pal::MUTED), ui_font(9), body);
    hint->setContentsMargins(0, 5, 0, 0);
    grid->addWidget(hint, 6, 0, 1, 3, Qt::AlignLeft);

    _label(QStringLiteral("音效檔案"), 7);
    _path_row(&sound_var, 8, [this] { _choose_sound(); })->setObjectName(QStringLiteral("sound_row"));
    _label(QStringLiteral("圖片／GIF"), 9);
    _path_row(&image_var, 10, [this] { _choose_image(); })->setObjectName(QStringLiteral("image_row"));

    _label(QStringLiteral("畫面效果"), 11);
    QComboBox* effects = choice_list(&effect_var, EFFECTS, body);
    effects->setObjectName(QStringLiteral("effect"));
    grid->addWidget(effects, 12, 0, 1, 3);

    _label(QStringLiteral("顯示時間（秒）"), 13);
    _entry(&duration_var, 14)->setObjectName(QStringLiteral("duration"));

    auto* colour_row = new QWidget(body);
    auto* line = new QHBoxLayout(colour_row);
    line->setContentsMargins(0, 16, 0, 0);
    line->setSpacing(10);
    line->addWidget(make_label(QStringLiteral("按鈕色彩"), QColor(pal::TEXT), ui_font(10, true), colour_row));
    color_preview = new QLabel(colour_row);
    color_preview->setObjectName(QStringLiteral("color_preview"));
    color_preview->setFont(ui_font(10));
    // The swatch has no text to give it a size, so it is fixed at about four characters wide and
    // one line high, with a small margin.
    color_preview->setFixedSize(4 * color_preview->fontMetrics().averageCharWidth() + 8,
                                color_preview->fontMetrics().height() + 4);
    line->addWidget(color_preview);
    auto* choose_color =
        dialog_button(QStringLiteral("選擇色彩"),
                      flat_look(QColor(pal::PANEL_2), QColor(pal::TEXT), QColor(pal::BORDER), QColor(pal::TEXT)),
                      ui_font(9), 12, 5, colour_row);
    choose_color->setObjectName(QStringLiteral("choose_color"));
    line->addWidget(choose_color);
    line->addStretch(1);
    auto* advanced =
        dialog_button(QStringLiteral("進階設定…"),
                      flat_look(QColor(pal::SMALL_BUTTON), QColor(pal::TEXT), QColor(pal::BORDER), QColor(pal::TEXT)),
                      ui_font(9), 14, 5, colour_row);
    advanced->setObjectName(QStringLiteral("advanced"));
    line->addWidget(advanced);
    grid->addWidget(colour_row, 15, 0, 1, 3);

    // What a deck or script names this cue by; a new cue gets its id when it is saved.
    _label(QStringLiteral("按鈕 ID"), 16);
    id_entry = new QLineEdit(cue ? q(cue->id) : QString(), body);
    id_entry->setObjectName(QStringLiteral("cue_id"));
    // Read-only rather than disabled, so the ID can still be selected and copied.
    id_entry->setReadOnly(true);
    id_entry->setPlaceholderText(QStringLiteral("儲存後產生"));
    id_entry->setFont(latin_font(10));
    id_entry->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; border: none; padding: 6px; }")
                                .arg(pal::INSET, pal::MUTED));
    grid->addWidget(id_entry, 17, 0, 1, 3);
    grid->addItem(new QSpacerItem(0, 12, QSizePolicy::Minimum, QSizePolicy::Fixed), 18, 0);
    connect(choose_color, &QAbstractButton::clicked, this, [this] { _choose_color(); });
    connect(advanced, &QAbstractButton::clicked, this, [this] { _open_advanced(); });
    connect(&color_var, &ObservableText::changed, this, [this] { _show_color(); });
    // The starting colour was set before the connection above existed, so the swatch has to be
    // drawn once by hand.
    _show_color();
}

// The style sheet gets colour.name(), not the field's own text: "red" goes in as "#ff0000", and
// text that is no colour never reaches it.
void CueDialog::_show_color() {
    const QColor colour(color_var.get());
    // A hand-edited colour the toolkit cannot read leaves the swatch empty.
    color_preview->setStyleSheet(colour.isValid() ? QStringLiteral("background: %1;").arg(colour.name())
                                                  : QStringLiteral("background: %1;").arg(pal::PANEL_2));
}

void CueDialog::_choose_sound() {
    const QString path = open_file(
        this, QStringLiteral("選擇音效"),
        QStringLiteral("音效檔案 (%1);;所有檔案 (%2)").arg(chooser_patterns(MediaKind::sound), all_files_pattern()));
    // Cancelling the chooser gives an empty path, which leaves the field as it was; emptying it is
    // the clear button's job.
    if (!path.isEmpty()) sound_var.set(path);
}

void CueDialog::_choose_image() {
    const QString path = open_file(
        this, QStringLiteral("選擇圖片"),
        QStringLiteral("圖片 (%1);;所有檔案 (%2)").arg(chooser_patterns(MediaKind::image), all_files_pattern()));
    if (!path.isEmpty()) image_var.set(path);
}

void CueDialog::_choose_color() {
    QColor initial(color_var.get());
    // The picker needs a valid colour to open on, so an unreadable one is replaced by the accent,
    // but only for the picker: color_var stays untouched on cancel.
    if (!initial.isValid()) initial = QColor(pal::ACCENT);
    const QColor chosen = pick_color(this, initial, QStringLiteral("選擇按鈕色彩"));
    // An invalid colour is how the picker reports cancelling. HexRgb writes "#rrggbb" without an
    // alpha part.
    if (chosen.isValid()) color_var.set(chosen.name(QColor::HexRgb));
}

void CueDialog::_open_advanced() {
    // AdvancedCueDialog::_build() takes these by position, text at 0, volume at 3, fade-out at 8,
    // so the order here and the indices there must change together.
    open_dialog(new AdvancedCueDialog(this, {&text_var, &text_size_var, &text_position_var, &volume_var, &cooldown_var,
                                             &external_code_var, &play_mode_var, &fade_in_var, &fade_out_var}));
}

// Checks run in turn and the first that fails ends the save, leaving the dialog open with
// everything as typed. The Cue is built only after all have passed, so _result never holds a
// half-checked one.
void CueDialog::_save() {
    const QString name = name_var.get().trimmed();
    if (name.isEmpty()) {
        warn(this, QStringLiteral("缺少名稱"), QStringLiteral("請輸入按鈕名稱。"));
        return;
    }
    const std::optional<double> duration = read_float_text(duration_var.get());
    if (!duration || *duration < 0.1 || *duration > 3600) {
        warn(this, QStringLiteral("時間格式錯誤"), QStringLiteral("顯示時間請輸入 0.1 到 3600 秒。"));
        return;
    }
    const std::optional<long long> text_size = read_whole_number(text_size_var.get());
    const std::optional<long long> volume = read_whole_number(volume_var.get());
    const QString cooldown_text = cooldown_var.get().trimmed();
    // A blank cooldown means none and counts as 0; text that is no number gives an empty value and
    // is refused below.
    const std::optional<double> cooldown = cooldown_text.isEmpty() ? 0.0 : read_float_text(cooldown_text);
    // These settings are checked even if the advanced form was never opened. The limits must be
    // tested here because that form lets any text through: a size of "500" typed there arrives as
    // it is.
    if (!text_size || *text_size < 16 || *text_size > 160 || !volume || *volume < 0 || *volume > 100 || !cooldown ||
        *cooldown < 0 || *cooldown > 3600) {
        warn(this, QStringLiteral("進階設定錯誤"), QStringLiteral("文字大小、音量或冷卻時間超出允許範圍。"));
        return;
    }
    const std::optional<long long> fade_in = read_whole_number(fade_in_var.get());
    const std::optional<long long> fade_out = read_whole_number(fade_out_var.get());
    // The message spells the limit out, so it has to follow any change to FADE_MAX_MS.
    if (!fade_in || *fade_in < 0 || *fade_in > FADE_MAX_MS || !fade_out || *fade_out < 0 || *fade_out > FADE_MAX_MS) {
        warn(this, QStringLiteral("進階設定錯誤"), QStringLiteral("淡入與淡出請輸入 0 到 10000 毫秒。"));
        return;
    }
    const QString hotkey = hotkey_var.get().trimmed();
    // No hotkey at all is allowed and skips the two questions further down as well.
    if (!hotkey.isEmpty() && !hotkey_grammar::parse(hotkey)) {
        warn(this, QStringLiteral("快捷鍵格式錯誤"), QStringLiteral("請輸入例如 F1、Ctrl+Alt+1 或 Shift+Q。"));
        return;
    }
    if (!hotkey.isEmpty()) {
        // The first of two equal bindings wins, so a clash silently leaves one cue deaf.
        if (const std::optional<QString> holder = _clash_with(hotkey)) {
            // A clash is only a question: agreeing saves the cue with the shared key, declining
            // returns to the form.
            if (!ask_yes_no(this, hotkey_clash_title(), hotkey_clash_question(*holder))) return;
        }
        // Grabbed system-wide, a bare key no longer types in other programs while Lumetta runs.
        if (hotkey_grammar::takes_typing(*hotkey_grammar::parse(hotkey)) &&
            !ask_yes_no(this, bare_key_title(), bare_key_question()))
            return;
    }

    // Starts from a default Cue, not a copy of the edited one. A member not assigned below falls
    // back to its default on every edit, so a new member of Cue needs its line here, carried over
    // from cue if the form does not show it.
    Cue made;
    // An edited cue keeps its id, so whatever names it by that id still finds it.
    made.id = cue ? cue->id : new_id();
    made.name = s(name);
    made.color = s(color_var.get());
    made.hotkey = s(hotkey);
    made.sound = s(sound_var.get().trimmed());
    made.image = s(image_var.get().trimmed());
    made.effect = EffectText::from_word(s(effect_var.get()));
    // The range check above bounds this: 0.1 to 3600 seconds is 100 to 3600000 milliseconds.
    made.duration_ms = seconds_to_ms(*duration);
    made.text = s(text_var.get().trimmed());
    made.text_size = *text_size;
    made.text_position = PositionText::from_word(s(text_position_var.get()));
    made.volume = *volume;
    made.cooldown_ms = seconds_to_ms(*cooldown);
    made.scene_id = cue ? cue->scene_id : DEFAULT_SCENE_ID;
    made.external_code = s(external_code_var.get().trimmed());
    // A word of no known mode (from a newer version) stays while its label is left alone.
    const std::string stored_mode = cue ? cue->play_mode : std::string(play_mode_word(PlayMode::overlap));
    made.play_mode = stored_mode;
    // Compares with the label the stored word was shown under. If they are equal, the stored word
    // stays, known or not; if not, the loop finds the word of the chosen label. A text that
    // matches no label also leaves the stored word in place.
    if (play_mode_var.get() != play_mode_label(play_mode_of(stored_mode)))
        for (const PlayModeWord& m : PLAY_MODES)
            if (play_mode_var.get() == QString::fromUtf8(m.label)) made.play_mode = std::string(m.word);
    made.fade_in_ms = *fade_in;
    made.fade_out_ms = *fade_out;
    // Set before accept(), so whoever reacts to the dialog's acceptance finds the result ready.
    _result = std::move(made);
    accept();
}

// Gives what the clash question needs to name the present holder of the key, or nothing when it is
// free. Without an app there is no show to search, so no clash is reported.
std::optional<QString> CueDialog::_clash_with(const QString& hotkey) const {
    if (!_app) return std::nullopt;
    // A new cue joins the active scene; an edited one stays where it is.
    const std::string scene = cue ? cue->scene_id : _app->show().active_scene_id;
    return hotkey_clash(*_app, hotkey, ClashScope::one_scene, scene, cue ? cue->id : std::string());
}

// The bounds govern stepping only; typed text may lie outside them.
TextSpinBox::TextSpinBox(int minimum, int maximum, QWidget* parent)
    : QAbstractSpinBox(parent), _minimum(minimum), _maximum(maximum) {}

// Steps from the number in the field, or from the minimum when the text is no number. With bounds
// 16 and 160, one step up from "abc" gives 17, and one step down from "500" gives 160, because the
// result is clamped after the step.
void TextSpinBox::stepBy(int steps) {
    const std::optional<long long> current = read_whole_number(text());
    const long long from = current ? *current : _minimum;
    const long long next = std::clamp<long long>(from + steps, _minimum, _maximum);
    lineEdit()->setText(QString::number(next));
}

// Accepts everything, so odd text is neither blocked nor corrected while typing;
// CueDialog::_save() judges it.
QValidator::State TextSpinBox::validate(QString&, int&) const { return QValidator::Acceptable; }

// Both arrows stay enabled at the ends of the range, where the clamp in stepBy() holds the value.
QAbstractSpinBox::StepEnabled TextSpinBox::stepEnabled() const { return StepUpEnabled | StepDownEnabled; }

AdvancedCueDialog::AdvancedCueDialog(QWidget* parent, const Variables& variables)
    : DialogWindow(parent, Qt::ApplicationModal), _variables(variables) {
    // As the fields stand, so text that is no number comes back too.
    for (ObservableText* variable : _variables) _original_values << variable->get();

    setWindowTitle(QStringLiteral("進階設定"));
    resize(560, 720);
    setMinimumSize(460, 400);
    set_background(this, QColor(pal::PANEL));
    _build();

    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // Goes through reject() to done(), which puts the old values back.
    connect(escape, &QShortcut::activated, this, [this] { _cancel(); });
    auto* confirm = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return), this);
    connect(confirm, &QShortcut::activated, this, [this] { _confirm(); });
}

// This form's grid has a single column, so nothing spans here as it does in CueDialog.
QLabel* AdvancedCueDialog::_label(const QString& text, int row) {
    QWidget* body = _body;
    auto* label = make_label(text, QColor(pal::TEXT), ui_font(9, true), body);
    label->setContentsMargins(0, 10, 0, 5);
    body_grid(body)->addWidget(label, row, 0, Qt::AlignLeft);
    return label;
}

QLineEdit* AdvancedCueDialog::_entry(ObservableText* variable, int row) {
    QWidget* body = _body;
    QLineEdit* entry = dialog_entry(variable, ui_font(10), 9, body);
    body_grid(body)->addWidget(entry, row, 0);
    return entry;
}

void AdvancedCueDialog::_build() {
    _confirm_footer(
        this, QStringLiteral("確認設定"), [this] { _confirm(); }, [this] { _cancel(); }, {28, 24, 10, 10});

    QWidget* body = _body = _scrollable_dialog_body(this, 28, 22);
    QGridLayout* grid = body_grid(body);
    // The positions are those of the list in CueDialog::_open_advanced(). All nine have the same
    // type, so a swapped pair would compile and bind fields to the wrong settings.
    ObservableText* const text_var = _variables[0];
    ObservableText* const text_size_var = _variables[1];
    ObservableText* const text_position_var = _variables[2];
    ObservableText* const volume_var = _variables[3];
    ObservableText* const cooldown_var = _variables[4];
    ObservableText* const external_code_var = _variables[5];
    ObservableText* const play_mode_var = _variables[6];
    ObservableText* const fade_in_var = _variables[7];
    ObservableText* const fade_out_var = _variables[8];

    grid->addWidget(make_label(QStringLiteral("進階播放設定"), QColor(pal::TEXT), ui_font(18, true), body), 0, 0,
                    Qt::AlignLeft);
    auto* subtitle = make_label(QStringLiteral("為這個按鈕加入字幕、音量、防誤觸保護和播放方式"), QColor(pal::MUTED),
                                ui_font(9), body);
    subtitle->setContentsMargins(0, 0, 0, 14);
    grid->addWidget(subtitle, 1, 0, Qt::AlignLeft);

    _label(QStringLiteral("舞台文字"), 2);
    _entry(text_var, 3)->setObjectName(QStringLiteral("text"));
    _label(QStringLiteral("文字位置"), 4);
    QComboBox* position = choice_list(text_position_var, caption_position_words(), body);
    position->setObjectName(QStringLiteral("text_position"));
    grid->addWidget(position, 5, 0);

    // Text size and volume side by side in two equal columns.
    auto* pair = new QWidget(body);
    auto* columns = new QGridLayout(pair);
    columns->setContentsMargins(0, 14, 0, 0);
    columns->setHorizontalSpacing(15);
    columns->setVerticalSpacing(5);
    columns->setColumnStretch(0, 1);
    columns->setColumnStretch(1, 1);
    columns->addWidget(make_label(QStringLiteral("文字大小"), QColor(pal::TEXT), ui_font(9, true), pair), 0, 0);
    columns->addWidget(make_label(QStringLiteral("音效音量"), QColor(pal::TEXT), ui_font(9, true), pair), 0, 1);
    // Steps within the same 16 to 160 that CueDialog::_save() allows.
    auto* size_box = new TextSpinBox(16, 160, pair);
    size_box->setObjectName(QStringLiteral("text_size"));
    size_box->setFont(latin_font(10));
    size_box->setStyleSheet(
        QStringLiteral("QAbstractSpinBox { background: %1; color: %2; border: none; padding: 6px; }")
            .arg(pal::PANEL_2, pal::TEXT));
    bind_text(size_box->edit(), text_size_var);
    columns->addWidget(size_box, 1, 0);

    auto* volume_holder = new QWidget(pair);
    auto* volume_line = new QHBoxLayout(volume_holder);
    volume_line->setContentsMargins(0, 0, 0, 0);
    volume_line->setSpacing(8);
    auto* slider = new QSlider(Qt::Horizontal, volume_holder);
    slider->setObjectName(QStringLiteral("volume"));
    slider->setRange(0, 100);
    slider->setStyleSheet(QStringLiteral("QSlider::groove:horizontal { background: %1; height: 8px; }"
                                         "QSlider::sub-page:horizontal { background: %2; }"
                                         "QSlider::handle:horizontal { background: %3; width: 14px; margin: -4px 0; }")
                              .arg(pal::PANEL_2, pal::ACCENT, pal::TEXT));
    auto* shown = make_label(QString(), QColor(pal::TEXT), latin_font(10), volume_holder);
    shown->setObjectName(QStringLiteral("volume_value"));
    // Wide enough for "100" from the start, so the slider does not change length as the number
    // gains or loses digits.
    shown->setMinimumWidth(shown->fontMetrics().horizontalAdvance(QStringLiteral("100")) + 4);
    volume_line->addWidget(slider, 1);
    volume_line->addWidget(shown);
    columns->addWidget(volume_holder, 1, 1);
    // The slider shows the field's value held to its range; only a move writes back.
    const auto show_volume = [slider, shown](const QString& text) {
        const long long value = std::clamp<long long>(read_whole_number(text).value_or(0), 0, 100);
        // Without this, setValue() would emit valueChanged, and the handler below would overwrite
        // the field's text with the clamped number.
        const QSignalBlocker block(slider);
        slider->setValue(static_cast<int>(value));
        shown->setText(QString::number(value));
    };
    show_volume(volume_var->get());
    // The slider is the context object, so the connection ends with it. The variable belongs to
    // the other dialog, and a later change would otherwise reach a deleted slider and label.
    connect(volume_var, &ObservableText::changed, slider, show_volume);
    connect(slider, &QSlider::valueChanged, volume_var, [volume_var, shown](int value) {
        shown->setText(QString::number(value));
        // This set() calls show_volume again, but the slider's signals are blocked there, so the
        // round ends after one pass.
        volume_var->set(QString::number(value));
    });
    grid->addWidget(pair, 6, 0);

    _label(QStringLiteral("防誤觸冷卻（秒）"), 7);
    _entry(cooldown_var, 8)->setObjectName(QStringLiteral("cooldown"));
    grid->addWidget(
        make_label(QStringLiteral("冷卻期間再次點擊或按快捷鍵將不會重複播放"), QColor(pal::MUTED), ui_font(8), body), 9,
        0, Qt::AlignLeft);
    _label(QStringLiteral("擴充按鈕代碼"), 10);
    _entry(external_code_var, 11)->setObjectName(QStringLiteral("external_code"));
    grid->addWidget(
        make_label(QStringLiteral("序列裝置每次傳送一行代碼，例如 BTN1"), QColor(pal::MUTED), ui_font(8), body), 12, 0,
        Qt::AlignLeft);

    _label(QStringLiteral("播放方式"), 13);
    QStringList modes;
    // Labels only, in the order of PLAY_MODES; CueDialog::_save() searches the same table to get
    // from label to word.
    for (const PlayModeWord& m : PLAY_MODES) modes << QString::fromUtf8(m.label);
    QComboBox* mode = choice_list(play_mode_var, modes, body);
    mode->setObjectName(QStringLiteral("play_mode"));
    grid->addWidget(mode, 14, 0);
    auto* fades = new QWidget(body);
    auto* fade_columns = new QGridLayout(fades);
    fade_columns->setContentsMargins(0, 14, 0, 0);
    fade_columns->setHorizontalSpacing(15);
    fade_columns->setVerticalSpacing(5);
    fade_columns->setColumnStretch(0, 1);
    fade_columns->setColumnStretch(1, 1);
    fade_columns->addWidget(make_label(QStringLiteral("淡入（毫秒）"), QColor(pal::TEXT), ui_font(9, true), fades), 0,
                            0);
    fade_columns->addWidget(make_label(QStringLiteral("淡出（毫秒）"), QColor(pal::TEXT), ui_font(9, true), fades), 0,
                            1);
    // Plain text entries without limits of their own; the range of both fades is checked on saving
    // the cue.
    QLineEdit* fade_in = dialog_entry(fade_in_var, ui_font(10), 9, fades);
    fade_in->setObjectName(QStringLiteral("fade_in"));
    fade_columns->addWidget(fade_in, 1, 0);
    QLineEdit* fade_out = dialog_entry(fade_out_var, ui_font(10), 9, fades);
    fade_out->setObjectName(QStringLiteral("fade_out"));
    fade_columns->addWidget(fade_out, 1, 1);
    grid->addWidget(fades, 15, 0);
    grid->addWidget(
        make_label(QStringLiteral("再按停止與循環播放：再按一次按鈕即淡出停止"), QColor(pal::MUTED), ui_font(8), body),
        16, 0, Qt::AlignLeft);
    grid->addItem(new QSpacerItem(0, 8, QSizePolicy::Minimum, QSizePolicy::Fixed), 17, 0);
}

// Nothing needs copying: the edits are already in the shared variables. Nor is anything checked
// here, so a bad number is reported only when the cue itself is saved.
void AdvancedCueDialog::_confirm() { accept(); }

void AdvancedCueDialog::_cancel() { reject(); }

void AdvancedCueDialog::_restore() {
    // Goes through set(), so the widgets of both forms that are bound to these variables follow
    // the values back.
    for (std::size_t i = 0; i < _variables.size(); ++i) _variables[i]->set(_original_values[int(i)]);
}

// QDialog leads both accept() and reject() here, and closing the window counts as a reject, so
// this one test covers every way out. The values are put back before the base class announces the
// end, so whoever listens for that sees the restored ones.
void AdvancedCueDialog::done(int code) {
    if (code != Accepted) _restore();
    DialogWindow::done(code);
}

}  // namespace lumetta
