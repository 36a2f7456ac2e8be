/*
 * Edits one scene in SceneDialog and manages the whole list of them in SceneManagerDialog. The
 * editor works on observable texts and builds a new record in _save, so cancelling leaves the show
 * as it was. The manager takes a copy of the chosen scene, passes it or its id to an engine
 * operation, and then calls _refresh to rebuild the rows and select the one concerned. Editors
 * report back through a callback and the delete question may wait a long time, so the code checks
 * again that the application is open before it changes anything.
 */
#include "dialogs/scene_dialog.h"

#include "dialogs/hotkey_clash.h"

#include "app/lumetta_app.h"
#include "common/ids.h"
#include "common/palette.h"
#include "common/qtext.h"
#include "dialogs/hotkey_picker.h"
#include "show/hotkey_grammar.h"
#include "widgets/fonts.h"
#include "widgets/message_boxes.h"
#include "widgets/widget_helpers.h"

#include <QColorDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>
#include <unordered_map>

namespace lumetta {

namespace pal = palette;

namespace {

// Qt text to UTF-8, the form in which the records hold their strings.
std::string s(const QString& text) { return text.toStdString(); }

// %1 is the list's background, %2 its text colour and %3 the background of the selected row;
// _build fills them in that order.
const QString MANAGER_LIST_STYLE = QStringLiteral(
    "QListView { background: %1; color: %2; border: none; outline: none; }"
    "QListView::item:selected { background: %3; color: white; }");

// The width counts the digit "0" in the button's own font, plus the 10 pixels of side padding
// given to dialog_button, once for each side. With 8 pixel digits that is 14 * 8 + 20 = 132,
// whatever the length of the text.
FlatButton* column_button(const QString& text, const FlatLook& look, QWidget* parent) {
    FlatButton* button = dialog_button(text, look, ui_font(10), 10, 9, parent);
    // 14 characters wide, as every button of the column.
    button->setFixedWidth(14 * button->fontMetrics().horizontalAdvance(QLatin1Char('0')) + 2 * 10);
    return button;
}

}  // namespace

// A given scene means editing, none means a new one with default values. The argument has been
// moved into the member by the time the body runs, so everything below reads scene and not edited.
// The texts must be set before _build, which draws the swatch from color_var.
SceneDialog::SceneDialog(QWidget* parent, std::optional<LumettaScene> edited, LumettaApp* app)
    : DialogWindow(parent, Qt::ApplicationModal), scene(std::move(edited)), _app(app) {
    name_var.set(scene ? q(scene->name) : QStringLiteral("新場景"));
    color_var.set(scene ? q(scene->color) : QString::fromLatin1(pal::ACCENT));
    hotkey_var.set(scene ? q(scene->hotkey) : QString());
    ask_yes_no = ask_yes_no_box;
    // The default picker returns an invalid colour when the user cancels; a replacement has to do
    // the same, as _choose_color relies on it.
    pick_color = [](QWidget* owner, const QColor& initial, const QString& title) {
        return QColorDialog::getColor(initial, owner, title);
    };

    setWindowTitle(scene ? QStringLiteral("編輯場景") : QStringLiteral("新增場景"));
    resize(500, 450);
    setMinimumSize(400, 320);
    set_background(this, QColor(pal::PANEL));
    _build();
}

// The name and hotkey widgets are bound to name_var and hotkey_var, so _save needs no access to
// the widgets themselves.
void SceneDialog::_build() {
    _confirm_footer(
        this, QStringLiteral("儲存場景"), [this] { _save(); }, [this] { reject(); }, {22, 18, 8, 8})
        .confirm->setObjectName(QStringLiteral("save"));

    QWidget* body = _scrollable_dialog_body(this, 28, 22);
    QGridLayout* grid = body_grid(body);
    // Captures by reference, which is fine as it is called only inside _build. above is the gap
    // over the caption, in pixels.
    const auto caption = [&](const QString& text, int row, int above) {
        auto* label = make_label(text, QColor(pal::TEXT), ui_font(9, true), body);
        label->setContentsMargins(0, above, 0, 5);
        grid->addWidget(label, row, 0, 1, 2, Qt::AlignLeft);
    };

    grid->addWidget(make_label(QStringLiteral("場景設定"), QColor(pal::TEXT), ui_font(18, true), body), 0, 0, 1, 2,
                    Qt::AlignLeft);
    caption(QStringLiteral("場景名稱"), 1, 18);
    name_entry = dialog_entry(&name_var, ui_font(10), 9, body);
    name_entry->setObjectName(QStringLiteral("name"));
    grid->addWidget(name_entry, 2, 0, 1, 2);
    caption(QStringLiteral("場景觸發按鍵"), 3, 14);
    _hotkey_selector(body, &hotkey_var, 4, 0, 2, {0, 0}, _app);
    caption(QStringLiteral("識別色彩"), 5, 14);

    color_swatch = new QLabel(body);
    color_swatch->setObjectName(QStringLiteral("color_swatch"));
    color_swatch->setFont(ui_font(10));
    // The label has no text to give it a size, so it is fixed at six digits wide and one line high
    // plus 4 pixels above and below: 8 pixel digits and a 16 pixel line give 48 by 24.
    color_swatch->setFixedSize(6 * color_swatch->fontMetrics().horizontalAdvance(QLatin1Char('0')),
                               color_swatch->fontMetrics().height() + 2 * 4);
    grid->addWidget(color_swatch, 6, 0, Qt::AlignLeft);
    auto* choose =
        dialog_button(QStringLiteral("選擇色彩"),
                      flat_look(QColor(pal::PANEL_2), QColor(pal::TEXT), QColor(pal::BORDER), QColor(pal::TEXT)),
                      ui_font(10), 15, 7, body);
    choose->setObjectName(QStringLiteral("choose_color"));
    grid->addWidget(choose, 6, 1, Qt::AlignLeft);
    grid->addItem(new QSpacerItem(0, 12, QSizePolicy::Minimum, QSizePolicy::Fixed), 7, 0);

    connect(choose, &QAbstractButton::clicked, this, [this] { _choose_color(); });
    connect(&color_var, &ObservableText::changed, this, [this] { _show_color(); });
    // The colour was set before the connection existed, so the first drawing has to be asked for.
    _show_color();
}

// Only the swatch falls back to the panel colour. The text in color_var is kept, and _save writes
// it back unchanged unless the user picks another colour.
void SceneDialog::_show_color() {
    const QColor colour(color_var.get());
    // A hand-edited colour the toolkit cannot read leaves the swatch empty.
    color_swatch->setStyleSheet(QStringLiteral("background: %1;").arg(colour.isValid() ? colour.name() : pal::PANEL_2));
}

// An unreadable colour would give the picker no sensible start, so it opens on the accent colour
// instead. The choice is stored as #rrggbb without alpha, and the change of color_var redraws the
// swatch.
void SceneDialog::_choose_color() {
    QColor initial(color_var.get());
    if (!initial.isValid()) initial = QColor(pal::ACCENT);
    const QColor chosen = pick_color(this, initial, QStringLiteral("選擇場景色彩"));
    if (chosen.isValid()) color_var.set(chosen.name(QColor::HexRgb));
}

// The checks run from name to hotkey, and each refusal returns with the editor still open. A name
// of spaces alone counts as missing, while an empty hotkey is valid and means none. A hotkey
// already in use is not refused but asked about, and that check needs the engine, so it is skipped
// without one.
void SceneDialog::_save() {
    const QString name = name_var.get().trimmed();
    if (name.isEmpty()) {
        warn(this, QStringLiteral("缺少名稱"), QStringLiteral("請輸入場景名稱。"));
        return;
    }
    const QString hotkey = hotkey_var.get().trimmed();
    if (!hotkey.isEmpty() && !hotkey_grammar::parse(hotkey)) {
        warn(this, QStringLiteral("快捷鍵格式錯誤"), QStringLiteral("請輸入例如 F5 或 Ctrl+Alt+3。"));
        return;
    }
    // A scene's hotkey is bound whichever scene is active.
    if (_app && !hotkey.isEmpty())
        if (const auto holder = hotkey_clash(*_app, hotkey, ClashScope::every_scene, {}, scene ? scene->id : ""))
            if (!ask_yes_no(this, hotkey_clash_title(), hotkey_clash_question(*holder))) return;
    LumettaScene made;
    // An edited scene keeps its id, because cues refer to their scene by it and the manager
    // updates by it. Only a new scene gets a fresh one.
    made.id = scene ? scene->id : new_id();
    made.name = s(name);
    made.color = s(color_var.get());
    made.hotkey = s(hotkey);
    // Must come before accept(), which emits its signals at once: whoever reads result() on them
    // has to find the record there.
    _result = std::move(made);
    accept();
}

// The message handlers are set first, and _refresh runs last because it fills the list that _build
// creates.
SceneManagerDialog::SceneManagerDialog(QWidget* parent, LumettaApp& app) : RecordManager(parent), _app(app) {
    info = [](QWidget* owner, const QString& title, const QString& text) {
        show_message_box(QMessageBox::Information, owner, title, text);
    };
    ask_yes_no = ask_yes_no_box;

    setWindowTitle(QStringLiteral("場景管理"));
    resize(700, 500);
    setMinimumSize(620, 430);
    set_background(this, QColor(pal::PANEL));
    _build();
    _refresh(_app.show().active_scene_id);
}

// A title, then the list beside a column of commands, then the footer. The list takes the spare
// width and height through its stretch of 1.
void SceneManagerDialog::_build() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* title = make_label(QStringLiteral("場景管理"), QColor(pal::TEXT), ui_font(20, true), this);
    title->setContentsMargins(26, 24, 26, 3);
    layout->addWidget(title);
    auto* subtitle =
        make_label(QStringLiteral("用不同面板整理直播、錄影與表演按鈕"), QColor(pal::MUTED), ui_font(9), this);
    subtitle->setContentsMargins(26, 0, 26, 14);
    layout->addWidget(subtitle);

    auto* content = new QWidget(this);
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(26, 0, 26, 18);
    row->setSpacing(14);
    row->addWidget(_make_list(QStringLiteral("scenes"), ui_font(11),
                              MANAGER_LIST_STYLE.arg(pal::PANEL_2, pal::TEXT, pal::ACCENT), true, content),
                   1);

    auto* buttons = new QVBoxLayout;
    buttons->setSpacing(8);
    const FlatLook plain = flat_look(QColor(pal::PANEL_2), QColor(pal::TEXT), QColor(pal::BORDER), Qt::white);
    // One entry per button, from top to bottom. A new command needs an entry here and a member
    // function without arguments.
    const struct {
        const char* name;
        QString text;
        FlatLook look;
        void (SceneManagerDialog::*action)();
    } commands[] = {
        {"add", QStringLiteral("＋ 新增場景"), accent_look(), &SceneManagerDialog::_add},
        {"use", QStringLiteral("選用場景"), plain, &SceneManagerDialog::_use},
        {"edit", QStringLiteral("重新命名"), plain, &SceneManagerDialog::_edit},
        {"duplicate", QStringLiteral("複製場景"), plain, &SceneManagerDialog::_duplicate},
        {"delete", QStringLiteral("刪除場景"), plain, &SceneManagerDialog::_delete},
    };
    for (const auto& command : commands) {
        FlatButton* button = column_button(command.text, command.look, content);
        button->setObjectName(QString::fromLatin1(command.name));
        // The member pointer is copied into the handler: commands is local to _build and is gone
        // by the time a button is clicked.
        connect(button, &QAbstractButton::clicked, this, [this, action = command.action] { (this->*action)(); });
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    row->addLayout(buttons);
    layout->addWidget(content, 1);
    // A double click switches to the scene; renaming has its own button.
    _on_double_click([this] { _use(); });

    QHBoxLayout* footer = _dialog_footer(this, 26, 14);
    auto* done = dialog_button(QStringLiteral("完成"), accent_look(), ui_font(10, true), 26, 9, this);
    done->setObjectName(QStringLiteral("done"));
    footer->addWidget(done);
    // Nothing is left to save here, as each command has already gone through the engine.
    connect(done, &QAbstractButton::clicked, this, [this] { close(); });
}

// A scene "Intro" with 3 cues, hotkey F5 and active reads "  ●  Intro    3 個按鈕    F5    目前使用". For
// a scene that is not active the last part is empty.
QString SceneManagerDialog::row_text(const LumettaScene& scene, long long cue_count) const {
    // One pass over the pattern: a name holding "%2" stays as written.
    return QStringLiteral("  ●  %1    %2 個按鈕    %3    %4")
        .arg(shown(scene.name), QString::number(cue_count),
             scene.hotkey.empty() ? QStringLiteral("無快捷鍵") : shown(scene.hotkey),
             scene.id == _app.show().active_scene_id ? QStringLiteral("目前使用") : QString());
}

// Counts the cues of all scenes in one pass instead of searching them again for each row. With
// cues in scenes a, a and b the map holds a = 2 and b = 1; a scene c has no entry, so its row
// shows 0.
void SceneManagerDialog::_refresh(const std::optional<std::string>& selected_id) {
    std::unordered_map<std::string, long long> counts;
    for (const Cue& cue : _app.show().cues) ++counts[cue.scene_id];
    const auto text = [&](const LumettaScene& scene) {
        const auto count = counts.find(scene.id);
        return row_text(scene, count == counts.end() ? 0 : count->second);
    };
    _fill(_app.show().scenes, text, QString(), selected_id);
}

std::optional<LumettaScene> SceneManagerDialog::_selected() const { return _selected_record(_app.show().scenes); }

// The handler owns then, so it does not depend on this call still being on the stack. The
// callbacks passed in capture only the manager.
void SceneManagerDialog::_run_editor(const std::optional<LumettaScene>& scene,
                                     std::function<void(const LumettaScene&)> then) {
    open_editor(new SceneDialog(this, scene, &_app), this, [this, then = std::move(then)](const LumettaScene& made) {
        if (!_app.closed()) then(made);
    });
}

void SceneManagerDialog::_add() {
    _run_editor(std::nullopt, [this](const LumettaScene& made) {
        _app.add_scene(made);
        _refresh(made.id);
    });
}

// scene is a copy, so its id can still be read after the engine has changed the show. The rows are
// rebuilt because the mark for the active scene moves from one to another.
void SceneManagerDialog::_use() {
    const std::optional<LumettaScene> scene = _target_record(_app.show().scenes);
    if (!scene) return;
    _app.set_active_scene(scene->id);
    _refresh(scene->id);
}

void SceneManagerDialog::_edit() {
    const std::optional<LumettaScene> scene = _target_record(_app.show().scenes);
    if (!scene) return;
    _run_editor(scene, [this](const LumettaScene& made) {
        // Deleted elsewhere while it was edited: its cues went to another scene then, so the
        // edit is dropped rather than bringing back an empty scene.
        if (!_app.update_scene(made)) {
            // No id is passed, since the edited scene no longer has a row to select.
            _refresh();
            return;
        }
        _refresh(made.id);
    });
}

// What duplicate_scene returns goes to _refresh as the id to select, so the copy becomes the
// selected row.
void SceneManagerDialog::_duplicate() {
    const std::optional<LumettaScene> scene = _target_record(_app.show().scenes);
    if (!scene) return;
    _refresh(_app.duplicate_scene(*scene));
}

// Deleting needs another scene to take over the cues, so the fallback is looked up before the
// question. Both scenes are held as copies and passed on by id, which lets the engine notice if
// one has gone in the meantime.
void SceneManagerDialog::_delete() {
    const std::optional<LumettaScene> scene = _target_record(_app.show().scenes);
    if (!scene) return;
    const std::optional<LumettaScene> fallback = _app.fallback_scene(scene->id);
    if (!fallback) {
        info(this, QStringLiteral("無法刪除"), QStringLiteral("至少需要保留一個場景。"));
        return;
    }
    // Serves only the wording of the question: 0 gives the short form, 3 gives the one that says 3
    // cues move to the fallback.
    const auto count = std::count_if(_app.show().cues.begin(), _app.show().cues.end(),
                                     [&](const Cue& c) { return c.scene_id == scene->id; });
    // The question runs while other events are handled, and the manager can be destroyed
    // meanwhile; the pointer then turns null.
    QPointer<SceneManagerDialog> self(this);
    // An empty scene takes nothing with it: the question names only the scene.
    const QString question = count == 0 ? QStringLiteral("確定要刪除場景「%1」嗎？").arg(shown(scene->name))
                                        : QStringLiteral("場景內的 %1 個按鈕會移到「%2」。確定刪除嗎？")
                                              .arg(QString::number(count), shown(fallback->name));
    const bool yes = ask_yes_no(this, QStringLiteral("刪除場景"), question);
    // self has to be tested first: _app is a member, and reading it through a destroyed manager
    // would be undefined.
    if (!self || !yes || _app.closed()) return;
    // The question waited: a scene named in it may have gone meanwhile. Then the answer is
    // about a board that no longer exists, and nothing is done.
    if (!_app.delete_scene(scene->id, fallback->id)) {
        _refresh();
        return;
    }
    // Selects the scene that took over the cues.
    _refresh(fallback->id);
}

}  // namespace lumetta
