/*
 * Gives the application its dark colours in two parts: a palette that Fusion paints from, and a
 * proxy style that takes over the indicators. drawPrimitive sends tick boxes, in forms and in item
 * views, to one painter and radio buttons to another. Both take their colours from fill and edge,
 * so hovered, checked and disabled states look alike in the two. Other primitives go on to Fusion.
 */
#include "widgets/dark_look.h"

#include "common/palette.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>

namespace lumetta {

namespace pal = palette;

namespace {

constexpr const char* DISABLED_TEXT = "#5C6372";
constexpr const char* INDICATOR_EDGE = "#3A4254";  // an empty box must still show its edge

// Fusion underneath, which follows the palette everywhere; only the indicators are drawn here.
class DarkStyle : public QProxyStyle {
public:
    // QProxyStyle takes ownership of the Fusion style made here.
    DarkStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        if (element == PE_IndicatorCheckBox || element == PE_IndicatorItemViewItemCheck)
            return draw_tick_box(option, painter);
        if (element == PE_IndicatorRadioButton) return draw_radio(option, painter);
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }

private:
    // On gives the accent, off the panel colour. darker(160) divides the brightness by 1.6, so a
    // value of 160 becomes 100 on a disabled indicator.
    static QColor fill(const QStyleOption* option, bool on) {
        QColor c = on ? QColor(pal::ACCENT) : QColor(pal::PANEL_2);
        if (!(option->state & State_Enabled)) c = c.darker(160);
        return c;
    }
    // An indicator that is on has an edge in its own fill, dimming included, so no rim shows. The
    // hover accent needs the enabled state too, so a disabled box does not react to the pointer.
    static QColor edge(const QStyleOption* option, bool on) {
        if (on) return fill(option, true);
        return (option->state & State_MouseOver) && (option->state & State_Enabled) ? QColor(pal::ACCENT)
                                                                                    : QColor(INDICATOR_EDGE);
    }

    static void draw_tick_box(const QStyleOption* option, QPainter* painter) {
        const bool on = option->state & State_On;
        const bool partly = option->state & State_NoChange;
        // Half a pixel in on each side puts the 1 px outline on whole pixels: a 16 px square
        // becomes 15 wide, from 0.5 to 15.5.
        const QRectF box = QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(edge(option, on || partly), 1));
        painter->setBrush(fill(option, on || partly));
        painter->drawRoundedRect(box, 3, 3);
        const QColor mark = option->state & State_Enabled ? QColor(Qt::white) : QColor(pal::MUTED);
        const qreal w = box.width(), h = box.height();
        if (on) {
            // The stroke grows with the box but stays at least 2 px: a box 21 wide gives 3, one 12
            // wide gives 2.
            painter->setPen(QPen(mark, std::max<qreal>(2.0, w / 7), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            painter->setBrush(Qt::NoBrush);
            // Fractions of the box, so the tick scales with it: at 15 × 15 it runs from (3.6, 7.8)
            // down to (6.45, 10.65) and up to (11.55, 4.5), measured from the top left corner.
            const QPointF tick[] = {box.topLeft() + QPointF(w * 0.24, h * 0.52),
                                    box.topLeft() + QPointF(w * 0.43, h * 0.71),
                                    box.topLeft() + QPointF(w * 0.77, h * 0.30)};
            painter->drawPolyline(tick, 3);
        } else if (partly) {
            painter->setPen(QPen(mark, std::max<qreal>(2.0, w / 7), Qt::SolidLine, Qt::RoundCap));
            painter->drawLine(box.topLeft() + QPointF(w * 0.27, h * 0.5), box.topLeft() + QPointF(w * 0.73, h * 0.5));
        }
        painter->restore();
    }

    static void draw_radio(const QStyleOption* option, QPainter* painter) {
        const bool on = option->state & State_On;
        const QRectF ring = QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(edge(option, on), 1));
        painter->setBrush(fill(option, on));
        painter->drawEllipse(ring);
        if (on) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(option->state & State_Enabled ? QColor(Qt::white) : QColor(pal::MUTED));
            // The radius is a fifth of the ring's width: 15 gives 3, a dot 6 px across.
            const qreal r = ring.width() * 0.2;
            painter->drawEllipse(ring.center(), r, r);
        }
        painter->restore();
    }
};

}  // namespace

QPalette dark_palette() {
    QPalette p;
    // QPalette::All writes the disabled group as well, so the disabled colour has to come second
    // or it would be overwritten. A role given no disabled colour looks the same in both states.
    const auto set = [&p](QPalette::ColorRole role, const char* colour, const char* disabled = nullptr) {
        p.setColor(QPalette::All, role, QColor(colour));
        if (disabled) p.setColor(QPalette::Disabled, role, QColor(disabled));
    };
    set(QPalette::Window, pal::PANEL);
    set(QPalette::WindowText, pal::TEXT, DISABLED_TEXT);
    set(QPalette::Base, pal::PANEL_2);
    set(QPalette::AlternateBase, pal::INSET);
    set(QPalette::Text, pal::TEXT, DISABLED_TEXT);
    set(QPalette::PlaceholderText, pal::MUTED);
    set(QPalette::Button, pal::SMALL_BUTTON);
    set(QPalette::ButtonText, pal::TEXT, DISABLED_TEXT);
    set(QPalette::BrightText, pal::RED);
    set(QPalette::Highlight, pal::ACCENT, pal::BORDER);
    set(QPalette::HighlightedText, "#FFFFFF", pal::MUTED);
    set(QPalette::ToolTipBase, pal::PANEL_2);
    set(QPalette::ToolTipText, pal::TEXT);
    set(QPalette::Link, pal::ACCENT_PRESSED);
    set(QPalette::LinkVisited, pal::ACCENT);
    // Fusion's bevels and frames are worked out from these.
    set(QPalette::Light, "#3A4254");
    set(QPalette::Midlight, "#2C3242");
    set(QPalette::Mid, pal::BORDER);
    set(QPalette::Dark, "#0F121A");
    set(QPalette::Shadow, "#05070A");
    return p;
}

void apply_dark_look(QApplication& app) {
    app.setStyle(new DarkStyle);  // the application owns it
    app.setPalette(dark_palette());
}

}  // namespace lumetta
