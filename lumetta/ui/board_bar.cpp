/*
 * Builds the row above the cards and joins it to the grid and the app in both directions. Typing
 * or ticking goes through _apply_filter to the grid, which answers with shown_changed, and from
 * that _show_found writes the count. A size button only tells the app; the buttons take their look
 * when the app signals a change, so they show the size the app holds rather than the one last
 * clicked. The constructor has to fill size_buttons before it calls _update_size_buttons, which
 * uses every entry.
 */
#include "ui/board_bar.h"

#include "app/lumetta_app.h"
#include "common/palette.h"
#include "ui/card_grid.h"
#include "widgets/flat_button.h"
#include "widgets/fonts.h"
#include "widgets/message_boxes.h"
#include "widgets/widget_helpers.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QShortcut>

namespace lumetta {

namespace pal = palette;

namespace {

// Long enough for any name one would type; a paste of a book is cut.
constexpr int QUERY_MAX_CHARS = 200;

FlatLook size_look(bool chosen) {
    if (chosen) return FlatLook{QColor(pal::ACCENT), Qt::white, QColor(pal::ACCENT_PRESSED), Qt::white, {}, {}};
    return FlatLook{QColor(pal::PANEL_2), QColor(pal::MUTED), QColor(pal::BORDER), QColor(pal::TEXT), {}, {}};
}

}  // namespace

BoardBar::BoardBar(LumettaApp& app, CardGrid& grid, QWidget* parent) : QWidget(parent), _app(app), _grid(grid) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);

    search_field = new QLineEdit(this);
    search_field->setObjectName(QStringLiteral("board_search"));
    search_field->setPlaceholderText(QStringLiteral("搜尋按鈕：名稱、文字、按鍵或代碼（Ctrl+F）"));
    search_field->setMaxLength(QUERY_MAX_CHARS);
    search_field->setClearButtonEnabled(true);
    search_field->setFont(ui_font(9));
    search_field->setMinimumWidth(150);
    search_field->setMaximumWidth(380);
    search_field->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    search_field->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; border: 1px solid %3; "
                                               "padding: 5px 8px; selection-background-color: %4; }"
                                               "QLineEdit:focus { border: 1px solid %4; }")
                                    .arg(QLatin1String(pal::PANEL_2), QLatin1String(pal::TEXT),
                                         QLatin1String(pal::BORDER), QLatin1String(pal::ACCENT)));
    // The style sheet above has no rule for the placeholder, so its colour goes in through the
    // palette.
    QPalette hint_palette = search_field->palette();
    hint_palette.setColor(QPalette::PlaceholderText, QColor(pal::MUTED));
    search_field->setPalette(hint_palette);
    // Lets eventFilter see the field's keys before the field does, which Esc depends on.
    search_field->installEventFilter(this);
    // textChanged also comes when the clear button or Esc empties the field, so neither needs a
    // filter call of its own.
    connect(search_field, &QLineEdit::textChanged, this, [this] { _apply_filter(); });
    // The filter already ran at the last change of text, so the cards the grid shows match what is
    // typed when Enter arrives.
    connect(search_field, &QLineEdit::returnPressed, this, [this] { _grid.fire_only_match(); });
    row->addWidget(search_field, 1);

    all_scenes_check = new QCheckBox(menu_text(QStringLiteral("顯示全部場景")), this);
    all_scenes_check->setFont(ui_font(9));
    all_scenes_check->setStyleSheet(toggle_style("QCheckBox", pal::BG));
    all_scenes_check->setCursor(Qt::PointingHandCursor);
    all_scenes_check->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(all_scenes_check, &QCheckBox::toggled, this, [this] { _apply_filter(); });
    row->addWidget(all_scenes_check);

    // The count sits in a holder without a layout that gives way first when the window is
    // narrow: a new count at every key then lays nothing out again.
    auto* found_holder = new QWidget(this);
    found_holder->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    found_holder->setMinimumWidth(0);
    found_label = make_label(QString(), QColor(pal::MUTED), ui_font(8), found_holder);
    found_label->setObjectName(QStringLiteral("found_label"));
    // No layout sizes the label, so it gets room for the longer of its two texts with a five-digit
    // count. A holder narrower than that cuts it off at the right.
    const QSize found_size(found_label->fontMetrics().horizontalAdvance(QStringLiteral("全部場景共 00000 個按鈕")),
                           found_label->sizeHint().height());
    found_label->setGeometry(QRect(QPoint(0, 0), found_size));
    // A widget without a layout offers no height of its own, so the label's height is fixed on it.
    found_holder->setFixedHeight(found_size.height());
    row->addWidget(found_holder, 1);

    auto* size_caption = make_label(QStringLiteral("卡片大小"), QColor(pal::MUTED), ui_font(9, true), this);
    size_caption->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    row->addWidget(size_caption);
    auto* sizes = new QHBoxLayout();
    sizes->setSpacing(2);
    for (std::size_t i = 0; i < CARD_SIZES.size(); ++i) {
        const CardSize size = CARD_SIZES[i];
        auto* button = new FlatButton(card_size_label(size), size_look(false), this);
        button->setFont(ui_font(9, true));
        button->set_padding(12, 5);
        button->setCursor(Qt::PointingHandCursor);
        button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        button->setToolTip(QStringLiteral("卡片大小：%1").arg(card_size_label(size)));
        // size is captured by value, as the loop's variable is gone by the time of a click.
        connect(button, &QAbstractButton::clicked, this, [this, size] { _app.set_card_size(size); });
        size_buttons[i] = button;
        sizes->addWidget(button);
    }
    row->addLayout(sizes);
    _update_size_buttons();

    // Ctrl+F anywhere in the main window reaches the search.
    auto* find = new QShortcut(QKeySequence::Find, this);
    find->setContext(Qt::WindowShortcut);
    connect(find, &QShortcut::activated, this, [this] {
        // With the old text selected, the next key typed replaces it.
        search_field->setFocus(Qt::ShortcutFocusReason);
        search_field->selectAll();
    });

    // The label stays empty until the grid's next render sends this signal.
    connect(&_grid, &CardGrid::shown_changed, this, &BoardBar::_show_found);
    connect(&_app, &LumettaApp::cards_changed, this, &BoardBar::_update_size_buttons);
    connect(&_app, &LumettaApp::settings_replaced, this, &BoardBar::_update_size_buttons);
}

void BoardBar::_update_size_buttons() {
    const CardSize current = _app.card_size();
    for (std::size_t i = 0; i < CARD_SIZES.size(); ++i) size_buttons[i]->set_look(size_look(CARD_SIZES[i] == current));
}

// Both inputs are passed together each time; the grid ignores a call that changes neither the
// words nor the tick.
void BoardBar::_apply_filter() { _grid.set_filter(search_field->text(), all_scenes_check->isChecked()); }

// Filtering without search text, or with spaces alone, words the count as the total over all
// scenes rather than as matches found.
void BoardBar::_show_found(int count, bool filtering) {
    if (!filtering) {
        found_label->clear();
        return;
    }
    if (search_field->text().trimmed().isEmpty())
        found_label->setText(QStringLiteral("全部場景共 %1 個按鈕").arg(count));
    else
        found_label->setText(QStringLiteral("找到 %1 個按鈕").arg(count));
}

bool BoardBar::eventFilter(QObject* watched, QEvent* event) {
    // Esc empties the search; on an empty one it hands the keys back to the window.
    if (watched == search_field && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        if (search_field->text().isEmpty())
            search_field->clearFocus();
        else
            search_field->clear();
        // Returning true ends the key here: the field does not handle it and it does not travel on
        // to the parent widgets.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace lumetta
