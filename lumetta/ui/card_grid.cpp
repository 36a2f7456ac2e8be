// The card grid: cards of the active scene (or those a search finds), laid out in columns
// by width and card size, firing on a press, with their menu; files dropped on it become
// cues. Card widgets exist only for the rows in view.
#include "ui/card_grid.h"

#include "app/lumetta_app.h"
#include "common/palette.h"
#include "platform/native_text.h"
#include "show/media_files.h"
#include "common/qtext.h"
#include "dialogs/cue_dialog.h"
#include "ui/board_labels.h"
#include "ui/cue_card.h"
#include "widgets/dialog_frame.h"
#include "widgets/flat_button.h"
#include "widgets/fonts.h"
#include "widgets/message_boxes.h"
#include "widgets/widget_helpers.h"

#include <QEvent>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QScrollBar>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace lumetta {

namespace pal = palette;

namespace {

const QString MENU_STYLE = QStringLiteral(
    "QMenu { background: %1; color: %2; border: none; }"
    "QMenu::item { padding: 6px 18px; }"
    "QMenu::item:selected { background: %3; color: white; }"
    "QMenu::separator { height: 1px; background: %4; margin: 4px 0; }");

// Skipped paths the box names; the rest are counted.
constexpr qsizetype LISTED_IN_BOX = 20;

// One local file among the urls is enough, so a mixed drop is taken and dropEvent sorts out the
// rest.
bool has_local_files(const QMimeData* data) {
    if (!data || !data->hasUrls()) return false;
    const QList<QUrl> urls = data->urls();
    return std::any_of(urls.begin(), urls.end(), [](const QUrl& url) { return url.isLocalFile(); });
}

// other_type gets no note, because the box's first line already says the items are not readable
// pictures or sounds.
QString skip_note(SkipReason why) {
    switch (why) {
        case SkipReason::other_type:
            return QString();
        case SkipReason::unreadable:
            return QStringLiteral("（無法讀取）");
        case SkipReason::too_deep:
            return QStringLiteral("（資料夾層數過多）");
    }
    return QString();
}

}  // namespace

// The scroll area has no widget of its own: its scroll bar covers the whole grid while the
// frame `cards` only spans the viewport, so a scene of any size needs no giant widget.
CardGrid::CardGrid(LumettaApp& app, QWidget* parent) : QScrollArea(parent), timers(this), _app(app) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // With the bar always there, the viewport's width, and so the number of columns, does not
    // change when cards come or go.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    set_background(this, QColor(pal::BG));
    set_background(viewport(), QColor(pal::BG));
    setViewportMargins(0, 0, GUTTER, 0);  // a gutter between the cards and the scroll bar
    cards = new QWidget(viewport());
    set_background(cards, QColor(pal::BG));
    // cards is a plain child of the viewport, not handed over with setWidget, so the scroll area
    // neither sizes nor moves it. Its geometry is set by hand here and at each resize of the
    // viewport.
    cards->setGeometry(viewport()->rect());
    viewport()->installEventFilter(this);
    setAcceptDrops(true);
    // Held in a member so that another function can take the box's place; drop_paths shows nothing
    // when it is empty.
    skipped_box = [](QWidget* parent, const QString& title, const QString& text) {
        show_message_box(QMessageBox::Warning, parent, title, text);
    };

    connect(&_app, &LumettaApp::cards_changed, this, [this] {
        // A renamed cue leaves the number of cues as it was, and _search_texts could not notice
        // that by itself. The mark has to be set before the render that reads the texts.
        _search_stale = true;
        _render_cards();
    });
}

// The viewport outlives this part of the object while the scroll area is taken down.
CardGrid::~CardGrid() { viewport()->removeEventFilter(this); }

// The steps build on each other: cell_rect reads the width of cards, and _place_cards reads the
// bar's value, which a new range may pull back. A change in the number of columns comes later, by
// timer; until then the cards stretch in the old columns.
bool CardGrid::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize && watched == viewport()) {
        // The frame follows the viewport at once: the cards stretch, more rows may show.
        cards->setGeometry(viewport()->rect());
        _update_card_scrollregion();
        _place_cards();
        _on_canvas_configure(viewport()->width());
    }
    return QScrollArea::eventFilter(watched, event);
}

// The base class would shift the scroll area's own widget, and there is none, so the cards are
// placed anew from the bar's value.
void CardGrid::scrollContentsBy(int, int) { _place_cards(); }

int CardGrid::_visible_width() const {
    if (isVisible()) return viewport()->width();
    // Before the first show the viewport keeps a default size: take the place the layout
    // gave the grid, less the scroll bar and the gutter.
    return contentsRect().width() - verticalScrollBar()->sizeHint().width() - GUTTER;
}

// The larger height is taken before the first show, so that a viewport still at its default size
// does not leave rows without cards.
int CardGrid::_view_height() const {
    if (isVisible()) return viewport()->height();
    // Not laid out yet: as many rows as the window could show.
    return std::max(viewport()->height(), window()->height());
}

int CardGrid::_columns_for_width(int width, CardSize size) {
    // Two columns from `first` px, one more every `step` px: at a 1920 px window (a grid
    // about 1620 px wide) 大, 中 and 小 give 3, 5 and 7 columns.
    struct Rule {
        int first, step;
    };
    const Rule rule = size == CardSize::large   ? Rule{860, 560}
                      : size == CardSize::small ? Rule{360, 230}
                                                : Rule{520, 340};
    if (width < rule.first) return 1;
    // Whole division drops a part step: 中 at 1620 px gives 2 + 1100 / 340 = 5 columns, while 519
    // px stays at one.
    return 2 + (width - rule.first) / rule.step;
}

void CardGrid::_on_canvas_configure(int width) {
    const int columns = _columns_for_width(width, _app.card_size());
    // With the same number of columns the cards have only to stretch, which eventFilter has
    // already done.
    if (_last_card_columns && *_last_card_columns == columns) return;
    // Each further resize that wants another number of columns starts the 80 ms again, so dragging
    // a window edge does not render at every step.
    timers.cancel(_card_reflow_after);
    _card_reflow_after = timers.after(80, [this] { _render_cards(); });
}

// Never below 1, because _place_cards divides by it and may run before a render has measured a
// card.
int CardGrid::row_height() const { return std::max(1, _row_height); }

// Gives the place in the whole content, before scrolling; callers shift it up by the bar's value.
// Each right edge is computed like the next cell's left edge, so no gap or overlap arises. A width
// of 100 in 3 columns gives edges 0, 33, 67 and 100, so the middle cell gets the odd pixel.
QRect CardGrid::cell_rect(int row, int col) const {
    const int columns = _last_card_columns.value_or(1);
    const int width = cards->width();
    // Equal shares, the odd pixels spread as a grid layout spreads them.
    const int left = (2 * col * width + columns) / (2 * columns);
    const int right = (2 * (col + 1) * width + columns) / (2 * columns);
    const int h = row_height();
    return QRect(left, row * h, right - left, h);
}

void CardGrid::_update_card_scrollregion() {
    // The frame (the cards and the spacer row below them, or the empty panel) and 56 px
    // more below it.
    int frame = 0;
    if (!_shown.empty()) {
        const int columns = _last_card_columns.value_or(1);
        // Rounded up so a part row counts: 7 cards in 3 columns make (7 + 2) / 3 = 3 rows.
        const auto rows = static_cast<long long>((_shown.size() + columns - 1) / columns);
        // Worked out in long long and held to half of INT_MAX, so neither the product nor the
        // spacer added below can overflow an int.
        frame = static_cast<int>(std::min<long long>(rows * row_height() + SPACER, INT_MAX / 2));
    } else if (_empty_state && !_empty_state->isHidden()) {
        frame = _empty_state->sizeHint().height();
    }
    _content_height = frame + SPACER;
    QScrollBar* bar = verticalScrollBar();
    const int view = viewport()->height();
    bar->setPageStep(view);
    // A smaller range may pull the bar's value back, which runs scrollContentsBy and with it
    // _place_cards before this returns. _shown and _last_card_columns must therefore already
    // describe the new view. Content that fits gives a range of 0 to 0.
    bar->setRange(0, std::max(0, _content_height - view));
}

// Rebuilds the view from the app's show: first the columns and the scroll place, then the cue
// positions in _shown, then the widgets. Nothing of the old placing is kept, so it serves changed
// cues, another scene, a new filter and a new number of columns alike. It works at once and ends
// with shown_changed, so a caller finds the grid up to date when it returns.
void CardGrid::_render_cards() {
    // A reflow still waiting would only repeat this render.
    timers.cancel(_card_reflow_after);
    _card_reflow_after = NO_TIMER;
    int width = _visible_width();
    // Without a usable width yet, it is guessed from the window: 1000 px gives 730, and the guess
    // never goes below 400.
    if (width <= 1) width = std::max(400, window()->width() - 270);
    const int columns = _columns_for_width(width, _app.card_size());
    _last_card_columns = columns;
    // Coming back to a scene's own view brings back its place; a search starts at the top.
    const std::string view = _view_key();
    // Stays empty when the same view is rendered again, which leaves the bar where the user has
    // it.
    std::optional<int> scroll_to;
    // The bar still stands where the old view left it, so its value is stored under the old key
    // before anything below moves it. Searches have an empty key and store nothing.
    if (_rendered_view != view || _view_changed) {
        if (_rendered_view && !_rendered_view->empty())
            _scroll_by_scene[*_rendered_view] = verticalScrollBar()->value();
        const auto kept = _scroll_by_scene.find(view);
        // A search, or a scene without a stored place, starts at the top.
        scroll_to = view.empty() || kept == _scroll_by_scene.end() ? 0 : kept->second;
    }
    _rendered_view = view;
    _view_changed = false;
    if (_row_height <= 0) {
        // Every card is as high as any other: its fonts decide, not its content.
        if (_spare.empty() && _placed.empty()) _spare.push_back(new CueCard(CueCard::Content{}, cards));
        _row_height = (_spare.empty() ? _placed.begin()->second : _spare.back())->sizeHint().height();
    }

    // _shown holds positions in the app's list of cues, so it is good only until that list
    // changes. That is why shown_ids and _place_cards check each position against the list's size.
    _shown.clear();
    const std::vector<Cue>& cues = _app.show().cues;
    const std::string& active = _app.show().active_scene_id;
    // Null without a query, so plain scene views do not build the search texts.
    const std::vector<std::string>* texts = _query.empty() ? nullptr : &_search_texts();
    for (std::size_t i = 0; i < cues.size(); ++i) {
        if (!_all_scenes && cues[i].scene_id != active) continue;
        if (texts && !_query.matches((*texts)[i])) continue;
        _shown.push_back(i);
    }

    // Holds painting back, so that the moving, hiding and refilling below appear as one change.
    cards->setUpdatesEnabled(false);
    // Every card shows its cue afresh; a card still busy with its menu is only reused.
    for (const auto& [number, card] : _placed) _spare.push_back(card);
    _placed.clear();
    if (_shown.empty()) {
        _show_empty_state();
    } else if (_empty_state && !_empty_state->isHidden()) {
        _empty_state->hide();
    }
    _update_card_scrollregion();
    // Must follow the new range, as the bar would hold the value to the old view's range.
    if (scroll_to) verticalScrollBar()->setValue(*scroll_to);
    // Setting the bar places cards only if its value really moves, so they are placed here in any
    // case.
    _place_cards();
    cards->setUpdatesEnabled(true);
    Q_EMIT shown_changed(static_cast<int>(_shown.size()), filtering());
}

// The empty key stands for any search and tells _render_cards to keep no place for it.
std::string CardGrid::_view_key() const { return filtering() ? std::string() : _app.show().active_scene_id; }

// Builds the texts once and keeps them while only the query changes. Entry i belongs to cue i, so
// the two lists must be equally long; the size check rebuilds them when they are not, even without
// a stale mark.
const std::vector<std::string>& CardGrid::_search_texts() {
    const std::vector<Cue>& cues = _app.show().cues;
    if (_search_stale || _search_text.size() != cues.size()) {
        _search_text.clear();
        _search_text.reserve(cues.size());
        for (const Cue& cue : cues) _search_text.push_back(cue_search_text(cue));
        _search_stale = false;
    }
    return _search_text;
}

void CardGrid::set_filter(const QString& query, bool all_scenes) {
    CueQuery wanted(query.toStdString());
    // A space typed after a word finds nothing new.
    if (wanted.words() == _query.words() && all_scenes == _all_scenes) return;
    _query = std::move(wanted);
    _all_scenes = all_scenes;
    // Going from one search to another leaves the view key empty both times, so this mark is what
    // sends the bar to the top. _render_cards clears it again.
    _view_changed = true;
    _render_cards();
}

// Positions past the end are left out, in case the list of cues has shrunk since the last render.
std::vector<std::string> CardGrid::shown_ids() const {
    std::vector<std::string> ids;
    const std::vector<Cue>& cues = _app.show().cues;
    for (std::size_t position : _shown)
        if (position < cues.size()) ids.push_back(cues[position].id);
    return ids;
}

// Without a query nothing fires, even if the scene holds a single cue. Otherwise the app gets the
// ids of all shown cues, including those scrolled out of view.
void CardGrid::fire_only_match() {
    if (_query.empty()) return;
    _app.fire_only_match(shown_ids());
}

void CardGrid::_show_empty_state() {
    // Made once and kept: typing in the search may show and hide it at every key.
    if (!_empty_state) {
        auto* holder = new QWidget(cards);
        auto* holder_layout = new QVBoxLayout(holder);
        holder_layout->setContentsMargins(0, 15, 20, 56);
        auto* panel = new QWidget(holder);
        panel->setObjectName(QStringLiteral("empty_state"));
        panel->setFixedHeight(260);
        set_background(panel, QColor(pal::PANEL));
        panel->setAttribute(Qt::WA_TransparentForMouseEvents);
        auto* l = new QVBoxLayout(panel);
        l->setContentsMargins(0, 45, 0, 0);
        l->setSpacing(0);
        _empty_icon = make_label(QString(), QColor(pal::ACCENT), latin_font(34), panel);
        _empty_title = make_label(QString(), QColor(pal::TEXT), ui_font(14, true), panel);
        _empty_title->setObjectName(QStringLiteral("empty_title"));
        _empty_hint = make_label(QString(), QColor(pal::MUTED), ui_font(9), panel);
        _empty_hint->setContentsMargins(0, 6, 0, 6);
        for (QLabel* label : {_empty_icon, _empty_title, _empty_hint}) {
            label->setAlignment(Qt::AlignCenter);
            l->addWidget(label);
        }
        l->addStretch(1);
        holder_layout->addWidget(panel);
        _empty_state = holder;
    }
    // A search that finds nothing says so, in place of the empty scene's invitation.
    QString icon = QStringLiteral("＋");
    QString title = QStringLiteral("這個場景還沒有觸發按鈕");
    QString hint = QStringLiteral("新增第一個按鈕，綁定你的音效、圖片與效果");
    if (filtering()) {
        icon = QStringLiteral("⌕");
        // Filtering with an empty query means only the tick is on, so finding nothing means there
        // is no cue in any scene.
        title = _query.empty() ? QStringLiteral("還沒有任何觸發按鈕") : QStringLiteral("沒有符合搜尋的按鈕");
        hint = _query.empty() ? QString()
               : _all_scenes  ? QStringLiteral("試試其他文字")
                              : QStringLiteral("試試其他文字，或勾選「顯示全部場景」");
    }
    // A label that already has its text is left alone, which spares a new layout at each key
    // typed.
    for (auto [label, text] : {std::pair{_empty_icon, icon}, {_empty_title, title}, {_empty_hint, hint}})
        if (label->text() != text) label->setText(text);
    if (_empty_state->isHidden()) _empty_state->show();
}

// Brings the widgets in line with the rows in view: cards that left it go to _spare, those still
// in it are only moved, and _make_card fills the gaps, from _spare first. The number of widgets so
// follows the height of the view, not the size of the scene. The keys of _placed are positions in
// _shown, counted row by row.
void CardGrid::_place_cards() {
    const int top = verticalScrollBar()->value();
    if (_empty_state && !_empty_state->isHidden())
        _empty_state->setGeometry(0, -top, cards->width(), _empty_state->sizeHint().height());

    const std::size_t count = _shown.size();
    const int columns = _last_card_columns.value_or(1);
    const int h = row_height();
    const int view = std::max(1, _view_height());
    // With rows of 100 px, a bar at 250 and a view of 400, the rows run from 2 to 649 / 100 = 6;
    // in 4 columns these are cards 8 to 27. The 1 taken off keeps out a row that would start
    // exactly at the lower edge.
    const std::size_t first_row = static_cast<std::size_t>(std::max(0, top) / h);
    const std::size_t last_row = static_cast<std::size_t>((std::max(0, top) + view - 1) / h);
    const std::size_t begin = std::min(count, first_row * columns);
    const std::size_t end = std::min(count, (last_row + 1) * columns);

    // Runs before cards are made, so that those scrolled out can be used again at the other end.
    for (auto it = _placed.begin(); it != _placed.end();) {
        if (it->first < begin || it->first >= end) {
            _spare.push_back(it->second);
            it = _placed.erase(it);
        } else {
            ++it;
        }
    }
    const std::vector<Cue>& cues = _app.show().cues;
    for (std::size_t number = begin; number < end; ++number) {
        const int row = static_cast<int>(number / columns), col = static_cast<int>(number % columns);
        if (auto it = _placed.find(number); it != _placed.end()) {
            // A card still in view keeps its content while scrolling. Changed cues reach it
            // because _render_cards empties _placed first, which sends every card through
            // _make_card.
            it->second->setGeometry(cell_rect(row, col).translated(0, -top));
        } else if (_shown[number] < cues.size()) {
            _make_card(cues[_shown[number]], row, col);
        }
    }
    // Left until after the reuse above, so a card taken again at once is not hidden and shown in
    // between.
    for (CueCard* card : _spare)
        if (!card->isHidden()) card->hide();
}

// Fills a spare or new card with one cue and enters it in _placed under its number: row 2, column
// 1 of 4 columns is 2 * 4 + 1 = 9. A card already standing at that number goes to the end of
// _spare and is thus the first to be taken again.
CueCard* CardGrid::_make_card(const Cue& cue, int row, int col) {
    const std::size_t number =
        static_cast<std::size_t>(row) * static_cast<std::size_t>(_last_card_columns.value_or(1)) + col;
    if (auto it = _placed.find(number); it != _placed.end()) {
        _spare.push_back(it->second);
        _placed.erase(it);
    }
    CueCard* card = nullptr;
    if (_spare.empty()) {
        // The parent, cards, owns the widget and deletes it; _placed and _spare only point to it.
        card = new CueCard(CueCard::Content{}, cards);
    } else {
        card = _spare.back();
        _spare.pop_back();
    }

    const QColor color(q(cue.color));
    CueCard::Content content;
    // A colour text that QColor cannot read gives an invalid colour, and the accent colour takes
    // its place.
    content.color = color.isValid() ? color : QColor(pal::ACCENT);
    content.badge = cue.hotkey.empty() ? QStringLiteral("點擊") : shown(cue.hotkey).toUpper();
    content.name = shown(cue.name);
    content.summary = card_summary(cue);
    // Only a view of all scenes names the scene, and only for cues outside the active one. A scene
    // id that is not found gets a label of its own instead of an empty one.
    if (_all_scenes && cue.scene_id != _app.show().active_scene_id) {
        const LumettaScene* scene = find_by_id(_app.show().scenes, cue.scene_id);
        content.scene = scene ? shown(scene->name, 200) : QStringLiteral("未知場景");
        if (scene) content.scene_color = QColor(q(scene->color));
    }
    card->set_content(content);
    card->setProperty("cue_id", q(cue.id));
    card->setToolTip(card_tooltip(cue));
    // The card's actions keep the record it was made from.
    auto held = std::make_shared<const Cue>(cue);
    // Fires on the press, not on release.
    card->on_fire = [this, held] { _app.trigger(*held); };
    // Both handlers are set at each reuse, as one left over would act on the cue this card showed
    // before.
    card->on_menu = [this, card, held] { _open_menu(card, *held); };

    _placed[number] = card;
    card->setGeometry(cell_rect(row, col).translated(0, -verticalScrollBar()->value()));
    if (card->isHidden()) card->show();
    return card;
}

void CardGrid::_open_menu(CueCard* card, const Cue& menu_cue) {
    // The chosen entry runs after the menu has closed: an entry may open an editor whose
    // wait lets a scene switch give this card to another cue.
    std::vector<std::function<void()>> commands;
    QMenu menu;
    menu.setStyleSheet(MENU_STYLE.arg(pal::PANEL_2, pal::TEXT, pal::ACCENT, pal::BORDER));
    auto entry = [&commands](QMenu* target, const QString& text, std::function<void()> command) {
        // The number is read before the command is added, so it is the index the command is about
        // to get.
        target->addAction(text)->setData(static_cast<int>(commands.size()));
        commands.push_back(std::move(command));
    };
    // Every entry holds its own copy of the cue. The menu runs an event loop in which a render may
    // give the card new handlers, and the record behind menu_cue can go with the old ones.
    entry(&menu, QStringLiteral("編輯"), [this, menu_cue] { edit_cue(menu_cue); });
    entry(&menu, QStringLiteral("複製"), [this, menu_cue] { _app.duplicate_cue(menu_cue); });
    entry(&menu, QStringLiteral("停止此音效"), [this, menu_cue] { _app.stop_cue_sound(menu_cue.id); });
    entry(&menu, QStringLiteral("複製按鈕 ID"),
          [this, menu_cue] { QGuiApplication::clipboard()->setText(_app.copied_cue_id(menu_cue.id)); });
    entry(&menu, QStringLiteral("複製遠端觸發網址"),
          [this, menu_cue] { QGuiApplication::clipboard()->setText(_app.copied_trigger_url(menu_cue.id)); });
    entry(&menu, QStringLiteral("向前移動"), [this, menu_cue] { _app.move_cue(menu_cue, -1); });
    entry(&menu, QStringLiteral("向後移動"), [this, menu_cue] { _app.move_cue(menu_cue, +1); });
    const auto others = _other_scenes(menu_cue);
    // With no other scene to move to, the submenu is left out.
    if (!others.empty()) {
        QMenu* sub = menu.addMenu(QStringLiteral("移到場景"));
        sub->setStyleSheet(menu.styleSheet());
        for (const auto& [label, scene_id] : others) {
            const std::string target = scene_id;
            entry(sub, menu_text(label), [this, menu_cue, target] { _app.move_cue_to_scene(menu_cue, target); });
        }
    }
    menu.addSeparator();
    entry(&menu, QStringLiteral("刪除"), [this, menu_cue] { delete_cue(menu_cue); });
    FlatButton* button = card->menu_button();
    QAction* chosen = menu.exec(button->mapToGlobal(QPoint(0, button->height())));
    // exec gives null when the menu is closed without a choice. An action made outside entry
    // carries no index, so it runs nothing.
    if (chosen && chosen->data().isValid()) commands[static_cast<std::size_t>(chosen->data().toInt())]();
}

// Compares with the cue's own scene, not the active one, because a search may show cues from
// elsewhere.
std::vector<std::pair<QString, std::string>> CardGrid::_other_scenes(const Cue& cue) const {
    std::vector<std::pair<QString, std::string>> out;
    for (const LumettaScene& scene : _app.show().scenes)
        if (scene.id != cue.scene_id) out.emplace_back(shown(scene.name), scene.id);
    return out;
}

// The dialog gets no cue to start from and its result is added as a new one; edit_cue passes the
// cue and replaces it.
void CardGrid::add_cue() {
    open_editor(new CueDialog(window(), std::nullopt, &_app), this,
                [this](const Cue& made) { _app.add_new_cue(made); });
}

void CardGrid::edit_cue(const Cue& cue) {
    open_editor(new CueDialog(window(), cue, &_app), this, [this](const Cue& made) { _app.replace_cue(made); });
}

// ask_yes_no answers in place of the box when it is set. The cue is removed by id, so the copy
// held by the menu need not match its present state.
void CardGrid::delete_cue(const Cue& cue) {
    const QString question = QStringLiteral("確定要刪除「%1」嗎？").arg(shown(cue.name));
    const bool yes = ask_yes_no ? ask_yes_no(QStringLiteral("刪除按鈕"), question)
                                : ask_yes_no_box(window(), QStringLiteral("刪除按鈕"), question);
    if (yes) _app.remove_cue(cue.id);
}

}  // namespace lumetta

namespace lumetta {

void CardGrid::_set_drop_hint(bool shown) {
    if (!shown) {
        if (_drop_hint) _drop_hint->hide();
        return;
    }
    if (!_drop_hint) {
        auto* hint = new QLabel(QStringLiteral("放開以新增按鈕（圖片或音效）"), viewport());
        hint->setObjectName(QStringLiteral("drop_hint"));
        hint->setAlignment(Qt::AlignCenter);
        hint->setFont(ui_font(12, true));
        hint->setAttribute(Qt::WA_TransparentForMouseEvents);
        hint->setStyleSheet(QStringLiteral("QLabel { color: %1; background: rgba(124, 92, 252, 40); "
                                           "border: 2px dashed %2; }")
                                .arg(QLatin1String(pal::TEXT), QLatin1String(pal::ACCENT)));
        _drop_hint = hint;
    }
    _drop_hint->setGeometry(viewport()->rect().adjusted(0, 0, -CueCard::GAP, -CueCard::GAP));
    // The label and cards are siblings in the viewport, so it has to be raised to lie above the
    // cards.
    _drop_hint->raise();
    _drop_hint->show();
}

void CardGrid::dragEnterEvent(QDragEnterEvent* event) {
    if (!has_local_files(event->mimeData())) {
        event->ignore();
        return;
    }
    // Qt sends the later moves and the drop only to a widget that accepted the drag here.
    event->acceptProposedAction();
    _set_drop_hint(true);
}

void CardGrid::dragMoveEvent(QDragMoveEvent* event) {
    if (has_local_files(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void CardGrid::dragLeaveEvent(QDragLeaveEvent* event) {
    _set_drop_hint(false);
    event->accept();
}

void CardGrid::dropEvent(QDropEvent* event) {
    // No leave event follows a drop, so the hint is taken away here, ahead of the early return.
    _set_drop_hint(false);
    if (!has_local_files(event->mimeData())) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    std::vector<std::filesystem::path> paths;
    QStringList not_files;
    const QList<QUrl> urls = event->mimeData()->urls();
    for (const QUrl& url : urls) {
        // However long the list, no more than the search would look at.
        if (paths.size() + static_cast<std::size_t>(not_files.size()) >= DROP_LIMITS.max_entries) break;
        if (url.isLocalFile())
            paths.push_back(platform::path_from_text(url.toLocalFile().toStdString()));
        else
            not_files << url.toDisplayString();
    }
    drop_paths(paths, not_files);
}

// Adds the usable files at once and gathers all the others into a single message. It needs no drop
// event, only the paths and the texts of what was not a file.
void CardGrid::drop_paths(const std::vector<std::filesystem::path>& paths, const QStringList& not_files) {
    const DroppedFiles found = classify_dropped_paths(paths);
    _app.add_media_cues(found.media);

    QStringList lines;
    // Both lists share the limit of 20 and the non-files come first: 15 of them and 10 skipped
    // paths name 15 and 5, and the remaining 5 are counted.
    for (const QString& other : not_files)
        if (lines.size() < LISTED_IN_BOX) lines << shown(other, 300);
    for (const SkippedPath& skipped : found.skipped)
        if (lines.size() < LISTED_IN_BOX)
            lines << shown(platform::path_text(skipped.path), 300) + skip_note(skipped.why);
    const std::size_t total = found.skipped_count + static_cast<std::size_t>(not_files.size());
    // A drop that was cut short is reported even when nothing in it was skipped.
    if (total == 0 && !found.truncated) return;
    QString text;
    if (total > 0) {
        text = QStringLiteral("以下項目不是可讀取的圖片或音效，沒有加入：\n") + lines.join(QLatin1Char('\n'));
        if (total > static_cast<std::size_t>(lines.size()))
            text += QStringLiteral("\n…另有 %1 個").arg(total - static_cast<std::size_t>(lines.size()));
    }
    if (found.truncated) {
        if (!text.isEmpty()) text += QStringLiteral("\n\n");
        text += QStringLiteral("項目太多，只處理了前面的部分：一次最多加入 %1 個檔案，查看 %2 個項目。")
                    .arg(QString::number(DROP_LIMITS.max_files), QString::number(DROP_LIMITS.max_entries));
    }
    // After the drop has ended: the file manager is not kept waiting on the box.
    QTimer::singleShot(0, this, [this, text] {
        // The grid is the timer's context, so the call is dropped if the grid is destroyed first.
        // text is a copy, since drop_paths has returned by now.
        if (skipped_box) skipped_box(window(), QStringLiteral("部分項目未加入"), text);
    });
}

}  // namespace lumetta
