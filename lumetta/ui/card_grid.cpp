// The card grid: cards of the active scene, laid out in columns by width, firing on a
// press, with their menu.
#include "ui/card_grid.h"

#include "app/lumetta_app.h"
#include "common/palette.h"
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
#include <QGridLayout>
#include <QMenu>
#include <QScrollBar>
#include <QVBoxLayout>

namespace lumetta {

namespace pal = palette;

namespace {

const QString MENU_STYLE = QStringLiteral(
    "QMenu { background: %1; color: %2; border: none; }"
    "QMenu::item { padding: 6px 18px; }"
    "QMenu::item:selected { background: %3; color: white; }"
    "QMenu::separator { height: 1px; background: %4; margin: 4px 0; }");

}  // namespace

CardGrid::CardGrid(LumettaApp& app, QWidget* parent) : QScrollArea(parent), timers(this), _app(app) {
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    set_background(this, QColor(pal::BG));
    set_background(viewport(), QColor(pal::BG));
    setViewportMargins(0, 0, GUTTER, 0);  // a gutter between the cards and the scroll bar
    cards = new QWidget();
    set_background(cards, QColor(pal::BG));
    cards_layout = new QGridLayout(cards);
    cards_layout->setContentsMargins(0, 0, 0, 0);
    cards_layout->setHorizontalSpacing(0);
    cards_layout->setVerticalSpacing(0);
    cards_layout->setAlignment(Qt::AlignTop);
    setWidget(cards);
    viewport()->installEventFilter(this);

    connect(&_app, &LumettaApp::cards_changed, this, &CardGrid::_render_cards);
    connect(&_app, &LumettaApp::scene_switched, this, [this] { verticalScrollBar()->setValue(0); });
}

// The viewport outlives this part of the object while the scroll area is taken down.
CardGrid::~CardGrid() { viewport()->removeEventFilter(this); }

bool CardGrid::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize && watched == viewport()) _on_canvas_configure(viewport()->width());
    return QScrollArea::eventFilter(watched, event);
}

int CardGrid::_visible_width() const {
    if (isVisible()) return viewport()->width();
    // Before the first show the viewport keeps a default size: take the place the layout
    // gave the grid, less the scroll bar and the gutter.
    return contentsRect().width() - verticalScrollBar()->sizeHint().width() - GUTTER;
}

int CardGrid::_columns_for_width(int width) {
    if (width < 520) return 1;
    if (width < 860) return 2;
    return 3;
}

void CardGrid::_on_canvas_configure(int width) {
    // The frame follows the canvas's width by itself (the scroll area resizes it).
    const int columns = _columns_for_width(width);
    if (_last_card_columns && *_last_card_columns == columns) return;
    timers.cancel(_card_reflow_after);
    _card_reflow_after = timers.after(80, [this] { _render_cards(); });
}

void CardGrid::_update_card_scrollregion() {
    // The bounding box of the cards and 56 px more below them.
    cards->setMinimumHeight(cards_layout->count() ? cards_layout->sizeHint().height() + 56 : 0);
}

void CardGrid::_render_cards() {
    timers.cancel(_card_reflow_after);
    _card_reflow_after = NO_TIMER;
    int width = _visible_width();
    if (width <= 1) width = std::max(400, window()->width() - 270);
    const int columns = _columns_for_width(width);
    _last_card_columns = columns;

    cards->setUpdatesEnabled(false);
    // Old cards may be the sender of what called us (a menu entry): they go later.
    for (QWidget* child : cards->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        child->hide();
        child->deleteLater();
    }
    while (QLayoutItem* item = cards_layout->takeAt(0)) delete item;
    for (int r = 0; r < cards_layout->rowCount(); ++r) {
        cards_layout->setRowMinimumHeight(r, 0);
        cards_layout->setRowStretch(r, 0);
    }
    for (int c = 0; c < 3; ++c) {
        cards_layout->setColumnStretch(c, 0);
        cards_layout->setColumnMinimumWidth(c, 0);
    }

    std::vector<const Cue*> visible;
    for (const Cue& cue : _app.show.cues)
        if (cue.scene_id == _app.show.active_scene_id) visible.push_back(&cue);

    if (visible.empty()) {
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
        auto* plus = make_label(QStringLiteral("＋"), QColor(pal::ACCENT), latin_font(34), panel);
        auto* title = make_label(QStringLiteral("這個場景還沒有觸發按鈕"), QColor(pal::TEXT), ui_font(14, true), panel);
        auto* hint = make_label(QStringLiteral("新增第一個按鈕，綁定你的音效、圖片與效果"), QColor(pal::MUTED),
                                ui_font(9), panel);
        hint->setContentsMargins(0, 6, 0, 6);
        for (QLabel* label : {plus, title, hint}) {
            label->setAlignment(Qt::AlignCenter);
            l->addWidget(label);
        }
        l->addStretch(1);
        holder_layout->addWidget(panel);
        cards_layout->addWidget(holder, 0, 0, 1, 3);
        for (int c = 0; c < 3; ++c) cards_layout->setColumnStretch(c, 1);
        holder->show();
    } else {
        for (int c = 0; c < columns; ++c) cards_layout->setColumnStretch(c, 1);
        // Equal shares: every column starts from the same minimum.
        for (int c = 0; c < columns; ++c) cards_layout->setColumnMinimumWidth(c, 1);
        for (std::size_t i = 0; i < visible.size(); ++i)
            _make_card(*visible[i], static_cast<int>(i) / columns, static_cast<int>(i) % columns);
        const int rows = static_cast<int>((visible.size() + columns - 1) / columns);
        cards_layout->setRowMinimumHeight(rows, 56);
    }
    cards->setUpdatesEnabled(true);
    _update_card_scrollregion();
}

QWidget* CardGrid::_make_card(const Cue& cue, int row, int col) {
    const QColor color(q(cue.color));
    CueCard::Content content;
    content.color = color.isValid() ? color : QColor(pal::ACCENT);
    content.badge = cue.hotkey.empty() ? QStringLiteral("點擊") : shown(cue.hotkey).toUpper();
    content.name = shown(cue.name);
    content.summary = card_summary(cue);
    auto* card = new CueCard(content, cards);
    card->setProperty("cue_id", q(cue.id));
    card->setToolTip(card_tooltip(cue));
    // Fires on the press, not on release.
    card->on_fire = [this, cue] { _app.trigger(cue); };
    FlatButton* menu_button = card->menu_button();

    const Cue menu_cue = cue;
    QObject::connect(menu_button, &QAbstractButton::clicked, this, [this, menu_button, menu_cue] {
        // The chosen entry runs after the menu has closed, and the menu belongs to no card:
        // an entry may open an editor whose wait lets a scene switch rebuild the grid.
        std::vector<std::function<void()>> commands;
        QMenu menu;
        menu.setStyleSheet(MENU_STYLE.arg(pal::PANEL_2, pal::TEXT, pal::ACCENT, pal::BORDER));
        auto entry = [&commands](QMenu* target, const QString& text, std::function<void()> command) {
            target->addAction(text)->setData(static_cast<int>(commands.size()));
            commands.push_back(std::move(command));
        };
        entry(&menu, QStringLiteral("編輯"), [this, menu_cue] { edit_cue(menu_cue); });
        entry(&menu, QStringLiteral("複製"), [this, menu_cue] { _app.duplicate_cue(menu_cue); });
        entry(&menu, QStringLiteral("向前移動"), [this, menu_cue] { _app.move_cue(menu_cue, -1); });
        entry(&menu, QStringLiteral("向後移動"), [this, menu_cue] { _app.move_cue(menu_cue, +1); });
        const auto others = _other_scenes(menu_cue);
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
        QAction* chosen = menu.exec(menu_button->mapToGlobal(QPoint(0, menu_button->height())));
        if (chosen && chosen->data().isValid()) commands[static_cast<std::size_t>(chosen->data().toInt())]();
    });

    cards_layout->addWidget(card, row, col);
    card->show();
    return card;
}

std::vector<std::pair<QString, std::string>> CardGrid::_other_scenes(const Cue& cue) const {
    std::vector<std::pair<QString, std::string>> out;
    for (const LumettaScene& scene : _app.show.scenes)
        if (scene.id != cue.scene_id) out.emplace_back(shown(scene.name), scene.id);
    return out;
}

void CardGrid::add_cue() {
    open_editor(new CueDialog(window(), std::nullopt, &_app), this,
                [this](const Cue& made) { _app.add_new_cue(made); });
}

void CardGrid::edit_cue(const Cue& cue) {
    open_editor(new CueDialog(window(), cue, &_app), this, [this](const Cue& made) { _app.replace_cue(made); });
}

void CardGrid::delete_cue(const Cue& cue) {
    const QString question = QStringLiteral("確定要刪除「%1」嗎？").arg(shown(cue.name));
    const bool yes = ask_yes_no ? ask_yes_no(QStringLiteral("刪除按鈕"), question)
                                : ask_yes_no_box(window(), QStringLiteral("刪除按鈕"), question);
    if (yes) _app.remove_cue(cue.id);
}

}  // namespace lumetta
