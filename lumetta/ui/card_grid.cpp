// The card grid: the active scene's cues as cards that fire on a press, with their menu.
#include "app/lumetta_app.h"
#include "app/root_window.h"
#include "common/ids.h"
#include "common/palette.h"
#include "dialogs/cue_dialog.h"
#include "ui/cue_card.h"
#include "ui/flat_button.h"
#include "ui/fonts.h"
#include "ui/widgets.h"

#include <QGridLayout>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QScrollArea>
#include <QVBoxLayout>

namespace lumetta {

namespace pal = palette;

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

const QString MENU_STYLE = QStringLiteral(
    "QMenu { background: %1; color: %2; border: none; }"
    "QMenu::item { padding: 6px 18px; }"
    "QMenu::item:selected { background: %3; color: white; }"
    "QMenu::separator { height: 1px; background: %4; margin: 4px 0; }");

}  // namespace

QString card_summary(const Cue& cue) {
    QStringList items;
    if (!cue.sound.empty()) items << QStringLiteral("音效");
    if (!cue.image.empty()) items << QStringLiteral("圖片");
    if (!cue.text.empty()) items << QStringLiteral("文字");
    if (!cue.external_code.empty()) {
        QString code = q(cue.external_code);
        if (code.size() > 12) code = code.left(11) + QStringLiteral("…");
        items << QStringLiteral("外接:") + code;
    }
    if (cue.effect != "無") items << q(cue.effect);
    return items.isEmpty() ? QStringLiteral("尚未指定素材") : items.join(QStringLiteral("  ·  "));
}

int LumettaApp::_columns_for_width(int width) {
    if (width < 520) return 1;
    if (width < 860) return 2;
    return 3;
}

void LumettaApp::_on_canvas_configure(int width) {
    // The frame follows the canvas's width by itself (the scroll area resizes it).
    const int columns = _columns_for_width(width);
    if (_last_card_columns && *_last_card_columns == columns) return;
    timers.cancel(_card_reflow_after);
    _card_reflow_after = timers.after(80, [this] { _render_cards(); });
}

void LumettaApp::_update_card_scrollregion() {
    if (!cards || !cards_layout) return;
    // The bounding box of the cards and 56 px more below them.
    cards->setMinimumHeight(cards_layout->count() ? cards_layout->sizeHint().height() + 56 : 0);
}

void LumettaApp::_render_cards() {
    timers.cancel(_card_reflow_after);
    _card_reflow_after = NO_TIMER;
    if (!cards || !cards_layout) return;
    int width = canvas->viewport()->width();
    if (width <= 1) width = std::max(400, root->width() - 270);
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
    for (const Cue& cue : cues)
        if (cue.scene_id == active_scene_id) visible.push_back(&cue);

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
        auto* hint = make_label(QStringLiteral("新增第一個按鈕，綁定你的音效、圖片與效果"), QColor(pal::MUTED), ui_font(9), panel);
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

QWidget* LumettaApp::_make_card(const Cue& cue, int row, int col) {
    const QColor color(q(cue.color));
    CueCard::Content content;
    content.color = color.isValid() ? color : QColor(pal::ACCENT);
    content.badge = cue.hotkey.empty() ? QStringLiteral("點擊") : q(cue.hotkey).toUpper();
    content.name = q(cue.name);
    content.summary = card_summary(cue);
    auto* card = new CueCard(content, cards);
    card->setProperty("cue_id", q(cue.id));
    // Fires on the press, not on release.
    card->on_fire = [this, cue] { trigger(cue); };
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
        entry(&menu, QStringLiteral("複製"), [this, menu_cue] { duplicate_cue(menu_cue); });
        entry(&menu, QStringLiteral("向前移動"), [this, menu_cue] { move_cue(menu_cue, -1); });
        entry(&menu, QStringLiteral("向後移動"), [this, menu_cue] { move_cue(menu_cue, +1); });
        const auto others = _other_scenes(menu_cue);
        if (!others.empty()) {
            QMenu* sub = menu.addMenu(QStringLiteral("移到場景"));
            sub->setStyleSheet(menu.styleSheet());
            for (const auto& [label, scene_id] : others) {
                const std::string target = scene_id;
                entry(sub, label, [this, menu_cue, target] { move_cue_to_scene(menu_cue, target); });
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

std::vector<std::pair<QString, std::string>> LumettaApp::_other_scenes(const Cue& cue) const {
    std::vector<std::pair<QString, std::string>> out;
    for (const LumettaScene& scene : scenes)
        if (scene.id != cue.scene_id) out.emplace_back(q(scene.name), scene.id);
    return out;
}

void LumettaApp::add_cue() {
    QPointer<CueDialog> dialog = new CueDialog(root);
    wait_window(dialog);
    if (!dialog) return;
    std::optional<Cue> made = dialog->result;
    delete dialog.data();
    if (!made) return;
    // Read now: a hotkey or a remote command may have switched scenes meanwhile.
    made->scene_id = active_scene_id;
    cues.push_back(std::move(*made));
    _changed(QStringLiteral("已新增按鈕"));
}

void LumettaApp::edit_cue(const Cue& cue) {
    QPointer<CueDialog> dialog = new CueDialog(root, cue);
    wait_window(dialog);
    if (!dialog) return;
    std::optional<Cue> made = dialog->result;
    delete dialog.data();
    if (!made) return;
    for (Cue& existing : cues) {
        if (existing.id != made->id) continue;
        existing = std::move(*made);
        _changed(QStringLiteral("已更新按鈕"));
        return;
    }
}

void LumettaApp::duplicate_cue(const Cue& cue) {
    Cue copy = cue;
    copy.id = new_id();
    copy.name = cue.name + " 複製";
    copy.hotkey.clear();
    cues.push_back(std::move(copy));
    _changed(QStringLiteral("已複製按鈕"));
}

void LumettaApp::delete_cue(const Cue& cue) {
    const QString question = QStringLiteral("確定要刪除「%1」嗎？").arg(q(cue.name));
    const bool yes = ask_yes_no ? ask_yes_no(QStringLiteral("刪除按鈕"), question)
                                : QMessageBox::question(root, QStringLiteral("刪除按鈕"), question,
                                                        QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    if (!yes) return;
    const std::string id = cue.id;
    std::erase_if(cues, [&](const Cue& c) { return c.id == id; });
    _changed(QStringLiteral("已刪除按鈕"));
}

void LumettaApp::move_cue(const Cue& cue, int direction) {
    std::vector<std::size_t> positions;
    for (std::size_t i = 0; i < cues.size(); ++i)
        if (cues[i].scene_id == cue.scene_id) positions.push_back(i);
    auto it = std::find_if(positions.begin(), positions.end(), [&](std::size_t p) { return cues[p].id == cue.id; });
    if (it == positions.end()) return;
    const int rank = static_cast<int>(it - positions.begin());
    const int target = std::clamp(rank + direction, 0, static_cast<int>(positions.size()) - 1);
    if (target == rank) return;
    std::swap(cues[positions[rank]], cues[positions[target]]);
    _changed(QStringLiteral("已調整按鈕順序"));
}

void LumettaApp::move_cue_to_scene(const Cue& cue, const std::string& scene_id) {
    auto scene = std::find_if(scenes.begin(), scenes.end(), [&](const LumettaScene& s) { return s.id == scene_id; });
    if (scene == scenes.end()) return;
    const QString scene_name = q(scene->name);
    // The card's record may be an older copy: change the one in the list.
    auto target = std::find_if(cues.begin(), cues.end(), [&](const Cue& c) { return c.id == cue.id; });
    if (target == cues.end()) return;
    target->scene_id = scene_id;
    _changed(QStringLiteral("已將「%1」移到場景：%2").arg(q(cue.name), scene_name));
}

}  // namespace lumetta
