/*
 * Lays out and paints one card, and turns a left press into on_fire and a click on the menu button
 * into on_menu. The rectangles form a chain: the card comes from the outline, the top row from the
 * card, and the name, summary and play bar each hang below the part before. Painting, press
 * testing and the placing of the menu button read that same chain, so what is drawn and what
 * reacts stay in step. sizeHint adds up the same heights separately, so a part added to the chain
 * must be added there too.
 */
#include "ui/cue_card.h"

#include "common/palette.h"
#include "widgets/flat_button.h"
#include "widgets/fonts.h"

#include <QMouseEvent>
#include <QPainter>

namespace lumetta {

namespace pal = palette;

namespace {
constexpr int STRIP = 6, SIDE = 17, TOP = 14, BOTTOM = 14;
constexpr int BADGE_PAD_X = 8, BADGE_PAD_Y = 4;
constexpr int NAME_ABOVE = 16, NAME_BELOW = 5, PLAY_ABOVE = 12, PLAY_PAD_Y = 8;

// Fonts are made once: building hundreds of cards should not build hundreds of fonts.
const QFont& badge_font() {
    // Built at the first call, when a card already needs it, and not at program load: a QFont
    // needs the application object to exist.
    static const QFont f = latin_font(8, true);
    return f;
}
const QFont& name_font() {
    static const QFont f = ui_font(14, true);
    return f;
}
const QFont& summary_font() {
    static const QFont f = ui_font(9);
    return f;
}
const QFont& play_font() {
    static const QFont f = ui_font(9, true);
    return f;
}
const QFont& scene_font() {
    static const QFont f = ui_font(8);
    return f;
}
const QFont& menu_font() {
    static const QFont f = latin_font(10);
    return f;
}
}  // namespace

CueCard::CueCard(const Content& content, QWidget* parent) : QWidget(parent), _content(content) {
    setObjectName(QStringLiteral("card"));
    setCursor(Qt::PointingHandCursor);
    // The gap to the right and below is left unpainted so that the parent shows through; a widget
    // marked opaque would have to fill it as well.
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    _menu = new FlatButton(QStringLiteral("•••"),
                           FlatLook{QColor(pal::PANEL), QColor(pal::MUTED), QColor(pal::PANEL_2), QColor(pal::TEXT),
                                    QColor(pal::PANEL_2), QColor(pal::TEXT)},
                           this);
    _menu->setObjectName(QStringLiteral("menu_button"));
    _menu->setFont(menu_font());
    _menu->set_padding(6, 0);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Run from a copy: what it runs may give the card another cue, replacing the original.
    connect(_menu, &QAbstractButton::clicked, this, [this] {
        if (const auto run = on_menu) run();
    });
}

// Only the drawing changes. The menu button's place does not depend on the content, and on_fire
// and on_menu are left as they were, so a card reused for another cue needs those set separately.
void CueCard::set_content(const Content& content) {
    _content = content;
    update();
}

// The taller of the badge and the menu button, so that both can be centred in the row without
// being cut.
int CueCard::top_row_height() const {
    return std::max(QFontMetrics(badge_font()).height() + 2 * BADGE_PAD_Y, _menu->sizeHint().height());
}

// The gap is part of the widget, so neighbouring cards need no spacing between them. At width 200
// the outline is 185 wide and the card inside it 183.
QRect CueCard::outline_rect() const { return QRect(0, 0, width() - GAP, height() - GAP); }
QRect CueCard::card_rect() const { return outline_rect().adjusted(1, 1, -1, -1); }

QRect CueCard::top_row_rect() const {
    const QRect c = card_rect();
    // At width 200 the row starts at x 18 (1 + 17) and y 21 (1 + 6 + 14), and is 149 wide (183 -
    // 34).
    return QRect(c.left() + SIDE, c.top() + STRIP + TOP, c.width() - 2 * SIDE, top_row_height());
}

QRect CueCard::badge_rect() const {
    const QRect row = top_row_rect();
    const QFontMetrics fm(badge_font());
    const int h = fm.height() + 2 * BADGE_PAD_Y;
    return QRect(row.left(), row.top() + (row.height() - h) / 2, fm.horizontalAdvance(_content.badge) + 2 * BADGE_PAD_X,
                 h);
}

QRect CueCard::scene_rect() const {
    const QRect row = top_row_rect();
    const int left = badge_rect().right() + 1 + BADGE_PAD_X;
    // QRect::right() is the last pixel inside, so + 1 gives the edge just past it; the other
    // rectangles use right() and bottom() the same way.
    const int right = row.right() + 1 - _menu->sizeHint().width() - BADGE_PAD_X;
    // A long badge on a narrow card can leave no room between badge and button; the width then
    // stops at 0 and does not go negative.
    return QRect(left, row.top(), std::max(0, right - left), row.height());
}

QRect CueCard::name_rect() const {
    const QRect row = top_row_rect();
    return QRect(row.left(), row.bottom() + 1 + NAME_ABOVE, row.width(), QFontMetrics(name_font()).height());
}

QRect CueCard::summary_rect() const {
    const QRect name = name_rect();
    return QRect(name.left(), name.bottom() + 1 + NAME_BELOW, name.width(), QFontMetrics(summary_font()).height());
}

QRect CueCard::play_rect() const {
    const QRect summary = summary_rect();
    return QRect(summary.left(), summary.bottom() + 1 + PLAY_ABOVE, summary.width(),
                 QFontMetrics(play_font()).height() + 2 * PLAY_PAD_Y);
}

QSize CueCard::sizeHint() const {
    const int body = top_row_height() + NAME_ABOVE + QFontMetrics(name_font()).height() + NAME_BELOW +
                     QFontMetrics(summary_font()).height() + PLAY_ABOVE + QFontMetrics(play_font()).height() +
                     2 * PLAY_PAD_Y;
    // The 2 is the outline's top and bottom line. Apart from the body the height is 2 + 6 + 14 +
    // 14 + 15 = 51.
    return QSize(200, 2 + STRIP + TOP + body + BOTTOM + GAP);
}

QSize CueCard::minimumSizeHint() const { return QSize(2 * SIDE + 2 + GAP + 40, sizeHint().height()); }

void CueCard::resizeEvent(QResizeEvent*) {
    // No layout manages the button, so it is put at the right end of the top row by hand whenever
    // the card's size changes.
    const QRect row = top_row_rect();
    const QSize hint = _menu->sizeHint();
    _menu->setGeometry(row.right() + 1 - hint.width(), row.top() + (row.height() - hint.height()) / 2, hint.width(),
                       hint.height());
}

void CueCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The whole outline is filled first and the panel one pixel inside it, which leaves a
    // one-pixel border without drawing lines.
    p.fillRect(outline_rect(), QColor(pal::BORDER));
    const QRect card = card_rect();
    p.fillRect(card, QColor(pal::PANEL));
    p.fillRect(QRect(card.left(), card.top(), card.width(), STRIP), _content.color);

    const QRect badge = badge_rect();
    p.fillRect(badge, QColor(pal::PANEL_2));
    p.setFont(badge_font());
    p.setPen(_content.color);
    p.drawText(badge, Qt::AlignCenter, _content.badge);

    if (!_content.scene.isEmpty()) {
        // "● 場景名" at the right of the top row: the dot in the scene's colour.
        const QRect tag = scene_rect();
        const QFontMetrics fm(scene_font());
        const QString dot = QStringLiteral("● ");
        const QString name =
            fm.elidedText(_content.scene, Qt::ElideRight, std::max(0, tag.width() - fm.horizontalAdvance(dot)));
        const int text_width = fm.horizontalAdvance(name);
        const int dot_width = fm.horizontalAdvance(dot);
        // Dot and name are drawn separately for their two colours, so the start is counted back
        // from the right edge by both widths to keep the pair right-aligned.
        const int start = tag.right() + 1 - text_width - dot_width;
        p.setFont(scene_font());
        p.setPen(_content.scene_color.isValid() ? _content.scene_color : QColor(pal::MUTED));
        p.drawText(QRect(start, tag.top(), dot_width, tag.height()), Qt::AlignLeft | Qt::AlignVCenter, dot);
        p.setPen(QColor(pal::MUTED));
        p.drawText(QRect(start + dot_width, tag.top(), text_width, tag.height()), Qt::AlignLeft | Qt::AlignVCenter,
                   name);
    }

    // Long names and summaries are cut with an ellipsis; they never wrap.
    const QRect name = name_rect();
    p.setFont(name_font());
    p.setPen(QColor(pal::TEXT));
    p.drawText(name, Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetrics(name_font()).elidedText(_content.name, Qt::ElideRight, name.width()));
    const QRect summary = summary_rect();
    p.setFont(summary_font());
    p.setPen(QColor(pal::MUTED));
    p.drawText(summary, Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetrics(summary_font()).elidedText(_content.summary, Qt::ElideRight, summary.width()));

    const QRect play = play_rect();
    p.fillRect(play, _content.color);
    p.setFont(play_font());
    p.setPen(Qt::white);
    p.drawText(play, Qt::AlignCenter, QStringLiteral("播放"));
}

void CueCard::mousePressEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    // Accepted even when nothing fires, so the press does not travel on to the parent widget.
    event->accept();
    if (event->button() != Qt::LeftButton) return;
    // The outline, the gap and the top row's own background do not fire.
    if (!card_rect().contains(at)) return;
    // The badge lies inside the top row but still fires; the rest of the row does not, so a press
    // that just misses the menu button plays nothing.
    if (top_row_rect().contains(at) && !badge_rect().contains(at)) return;
    // Called through a copy for the same reason as the menu: firing may set on_fire anew while it
    // is still running.
    if (const auto fire = on_fire) fire();
}

}  // namespace lumetta
