/*
 * Plays the named stage effects by putting temporary items on the scene, moving the view, or
 * redrawing the source image with a changed scale, angle or alpha. play_effect starts each effect
 * in turn; most of them queue their steps at once through effect_after, so effects named together
 * overlap in time, while confetti queues one tick after another. Steps find scene items by id
 * rather than by pointer, because an item may be gone when its timer fires. Shake, zoom and rotate
 * choose another form when the window is fullscreen or there is no source image.
 */
#include <QGraphicsEllipseItem>
#include <QGraphicsPolygonItem>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QPen>
#include <QRandomGenerator>
#include <algorithm>
#include <cmath>

#include "common/clock.h"
#include "show/stage_vocabulary.h"
#include "stage/stage_logic.h"
#include "stage/stage_view.h"
#include "platform/stage_window_attrs.h"
#include "stage/stage_window.h"

namespace lumetta {

using namespace stage;

namespace {

const QString EFFECT = QStringLiteral("effect");

// bounded() leaves out its upper end, hence the + 1: random_int(0, 3) can give 3. Widening to 64
// bits first keeps the sum from overflowing when high is the largest int.
int random_int(int low, int high) {  // both ends included
    return int(QRandomGenerator::global()->bounded(qint64(low), qint64(high) + 1));
}

double random_real(double low, double high) {
    return low + QRandomGenerator::global()->generateDouble() * (high - low);
}

QPen outline(const QString& color, int width) {
    QPen pen(stage_colour(color));
    pen.setWidth(width);
    pen.setJoinStyle(Qt::MiterJoin);
    return pen;
}

}  // namespace

// State of one shower, shared by its successive ticks. fall and drift are distances per tick, not
// per second, and x and y keep the fractions that whole pixels would lose. end_at is in seconds on
// the monotonic clock.
struct StageWindow::Confetti {
    struct Particle {
        ItemId id;
        double x, y, fall, drift;
    };
    std::vector<Particle> particles;
    int spread = 0;
    double end_at = 0.0;
};

// Wraps fn so that its lateness is counted before it runs. A step counts as late only beyond two
// step lengths: with 40 ms steps, 80 ms is tolerated and 81 ms counts. worst_late_ms takes in the
// tolerated delays too. step_ms serves only this measure; ms sets the delay.
TimerHandle StageWindow::effect_after(int ms, int step_ms, std::function<void()> fn) {
    return _effect_timers.after(ms, [this, step_ms, fn = std::move(fn)] {
        const long long late = _effect_timers.firing_late_ms();
        ++_step_timing.steps;
        if (late > 2LL * step_ms) ++_step_timing.late;
        _step_timing.worst_late_ms = std::max(_step_timing.worst_late_ms, double(late));
        fn();
    });
}

void StageWindow::play_effect(const EffectText& effect, long long duration_ms, const QString& color) {
    const EffectCombination combination = effect.combination();
    // Leaves before show_quietly(), so a text that names no effect does not bring up the window.
    if (!combination.names_anything()) return;
    show_quietly();
    for (const Effect e : combination.effects) {
        switch (e) {
            case Effect::flash:
                _flash(color);
                break;
            case Effect::shake:
                _shake();
                break;
            case Effect::confetti:
                _confetti(duration_ms, color);
                break;
            case Effect::pulse:
                _pulse(color);
                break;
            case Effect::zoom_in:
                _zoom(true, color);
                break;
            case Effect::zoom_out:
                _zoom(false, color);
                break;
            case Effect::rotate:
                _rotate(color);
                break;
            case Effect::fade:
                _fade();
                break;
            case Effect::color_border:
                _color_border(color);
                break;
        }
    }
    // The effects have added their items by now, so one raise puts the overlay text above them.
    // Later steps change those items in place, and image redraws raise the text again themselves.
    raise_tagged(QStringLiteral("overlay_text"));
}

void StageWindow::_flash(const QString& color) {
    const QSize canvas = canvas_size();
    auto* rect = new QGraphicsRectItem(0, 0, canvas.width(), canvas.height());
    rect->setBrush(stage_colour(color));
    rect->setPen(Qt::NoPen);
    const ItemId id = add_item(rect, {EFFECT});
    // Visibility is worked out per step from its nominal time, not toggled, so a late step still
    // sets the state meant for it.
    for (int i = 0; i < FLASH_STEPS; ++i) {
        const bool visible = flash_visible_at(i * FLASH_STEP_MS);
        effect_after(i * FLASH_STEP_MS, FLASH_STEP_MS, [this, id, visible] {
            if (QGraphicsItem* it = item(id)) it->setVisible(visible);
        });
    }
    effect_after(FLASH_END_MS, FLASH_STEP_MS, [this, id] { delete_item(id); });
}

void StageWindow::_shake() {
    if (_fullscreen) {
        _flash(QStringLiteral("#FFFFFF"));
        return;
    }
    const QString text = format_geometry(_view->geometry());
    const auto start = parse_geometry(text);
    if (!start) return;
    // Each offset is taken from the starting place, not from the previous step, so the view cannot
    // wander: from x = 100, offsets of -3 and then 5 give 97 and then 105. The size stays as it
    // was.
    for (int i = 0; i < SHAKE_STEPS; ++i) {
        const int dx = random_int(-SHAKE_DX, SHAKE_DX);
        const int dy = random_int(-SHAKE_DY, SHAKE_DY);
        const QRect moved(start->x() + dx, start->y() + dy, start->width(), start->height());
        effect_after(i * SHAKE_STEP_MS, SHAKE_STEP_MS, [this, moved] { _view->setGeometry(moved); });
    }
    effect_after(SHAKE_END_MS, SHAKE_STEP_MS, [this, text] {
        if (const auto back = parse_geometry(text)) _view->setGeometry(*back);
    });
}

void StageWindow::_confetti(long long duration_ms, const QString& base_color) {
    auto confetti = std::make_shared<Confetti>();
    confetti->spread = confetti_spread(canvas_size().width());
    const QStringList colours = confetti_palette(base_color);
    for (int i = 0; i < CONFETTI_COUNT; ++i) {
        const double x = random_int(0, confetti->spread);
        const double y = random_int(CONFETTI_START_Y_MIN, CONFETTI_START_Y_MAX);
        const int s = random_int(CONFETTI_SIZE_MIN, CONFETTI_SIZE_MAX);
        auto* rect = new QGraphicsRectItem(0, 0, s, CONFETTI_HEIGHT_RATIO * s);
        rect->setPos(x, y);
        // Both ends of random_int count, so the last index is size - 1; the palette must hold at
        // least one colour.
        rect->setBrush(stage_colour(colours[random_int(0, int(colours.size()) - 1)]));
        rect->setPen(Qt::NoPen);
        confetti->particles.push_back({add_item(rect, {EFFECT}), x, y,
                                       random_real(CONFETTI_FALL_MIN, CONFETTI_FALL_MAX),
                                       random_real(-CONFETTI_DRIFT, CONFETTI_DRIFT)});
    }
    // Set before the first tick, which compares against it at once. Dividing by 1000.0 keeps
    // fractions: 1500 ms becomes 1.5 s.
    confetti->end_at = clock().monotonic_seconds() + confetti_run_ms(duration_ms) / 1000.0;
    confetti_tick(confetti);
}

// Moves each piece one step, then queues the next tick. The end is judged by the clock, not by a
// count of ticks, so late timers make the pieces fall less far but do not stretch the shower by
// the sum of their delays.
void StageWindow::confetti_tick(const std::shared_ptr<Confetti>& confetti) {
    if (clock().monotonic_seconds() >= confetti->end_at) {
        for (const auto& particle : confetti->particles) delete_item(particle.id);
        return;
    }
    const int height = canvas_size().height();
    for (auto& particle : confetti->particles) {
        QGraphicsItem* rect = item(particle.id);
        if (!rect) continue;
        particle.x += particle.drift;
        particle.y += particle.fall;
        if (particle.y > height + CONFETTI_RECYCLE_BELOW) {
            // Recycled: back above the top at a new place, so the shower stays even.
            particle.x = random_int(0, confetti->spread);
            // Subtracting rather than setting a fixed y keeps the overshoot, and with it the
            // vertical spacing between pieces. With a height of 600 and constants of 20 below and
            // 40 up, a piece at 623 goes to -17.
            particle.y -= height + CONFETTI_RECYCLE_UP;
        }
        rect->setPos(particle.x, particle.y);
    }
    // The captured pointer keeps the shower's state alive until the next tick. The final tick
    // queues nothing, so the state is then released.
    effect_after(CONFETTI_STEP_MS, CONFETTI_STEP_MS, [this, confetti] { confetti_tick(confetti); });
}

void StageWindow::_pulse(const QString& color) {
    const QSize canvas = canvas_size();
    const int w = canvas.width(), h = canvas.height();
    const int max_radius = pulse_max_radius(w, h);
    auto* ring = new QGraphicsEllipseItem(w / 2, h / 2, 0, 0);
    ring->setPen(outline(color, PULSE_LINE));
    ring->setBrush(Qt::NoBrush);
    const ItemId id = add_item(ring, {EFFECT});
    for (int i = 0; i < PULSE_STEPS; ++i) {
        const int r = pulse_radius(max_radius, i);
        effect_after(i * PULSE_STEP_MS, PULSE_STEP_MS, [this, id, w, h, r] {
            // The cast of a null item stays null, so this test also covers a ring already deleted.
            // The rectangle is rebuilt around the centre: for w = 800, h = 600 and r = 50 it
            // starts at 350, 250 and is 100 on each side.
            if (auto* it = static_cast<QGraphicsEllipseItem*>(item(id)))
                it->setRect(w / 2 - r, h / 2 - r, 2 * r, 2 * r);
        });
    }
    effect_after(PULSE_END_MS, PULSE_STEP_MS, [this, id] { delete_item(id); });
}

// Changes only the parts that are given; an empty optional leaves its part alone, whereas 0.0 is a
// real value. Zoom, rotate and fade can therefore run together without resetting one another. The
// values are stored even when there is no image to redraw.
void StageWindow::_set_media_transform(std::optional<double> scale, std::optional<double> angle,
                                       std::optional<double> alpha) {
    if (scale) _media_scale = *scale;
    if (angle) _media_angle = *angle;
    if (alpha) _media_alpha = *alpha;
    if (_source_image.isNull()) return;
    _render_source();
    raise_tagged(QStringLiteral("overlay_text"));
}

void StageWindow::_zoom(bool zoom_in, const QString& color) {
    if (_source_image.isNull()) {
        _pulse(color);
        return;
    }
    const auto& series = zoom_series(zoom_in);
    // Announces the largest scale of the whole series before any step runs: 1.0, 1.3, 1.0 would
    // pass 1.3. The series must not be empty, since the maximum is dereferenced.
    _transform_effect_started(*std::max_element(series.begin(), series.end()));
    const int last = int(series.size()) - 1;
    for (int i = 0; i <= last; ++i) {
        const double scale = series[i];
        effect_after(i * ZOOM_STEP_MS, ZOOM_STEP_MS, [this, scale, end = i == last] {
            // The last step draws the resting picture from the full frame again.
            if (end) _transform_effect_ended();
            _set_media_transform(scale, {}, {});
        });
    }
}

void StageWindow::_rotate(const QString& color) {
    if (!_source_image.isNull()) {
        // Turning leaves the scale alone, so the current one is the largest this effect needs.
        _transform_effect_started(_media_scale);
        for (int i = 0; i < ROTATE_STEPS; ++i) {
            const double angle = rotate_angle(i);
            effect_after(i * ROTATE_STEP_MS, ROTATE_STEP_MS, [this, angle] { _set_media_transform({}, angle, {}); });
        }
        // Ends the effect before the last redraw, as zoom does, and sets the angle to exactly 0
        // whatever the last step left.
        effect_after(ROTATE_END_MS, ROTATE_STEP_MS, [this] {
            _transform_effect_ended();
            _set_media_transform({}, 0.0, {});
        });
        return;
    }
    const QSize canvas = canvas_size();
    const int w = canvas.width(), h = canvas.height();
    QPolygonF polygon;
    for (const QPointF& p : star_points(w, h)) polygon << p;
    auto* star = new QGraphicsPolygonItem(polygon);
    star->setPen(outline(color, STAR_LINE));
    star->setBrush(Qt::NoBrush);
    const ItemId id = add_item(star, {EFFECT});
    const QPointF centre(w / 2, h / 2);
    for (int s = 0; s < STAR_STEPS; ++s) {
        // Unlike the image's absolute angles, these turns add up: each step turns the polygon's
        // current points by ROTATE_DEGREES, so after three steps the star stands at three times
        // that angle. The first step already turns it.
        effect_after(s * ROTATE_STEP_MS, ROTATE_STEP_MS, [this, id, centre] {
            auto* it = static_cast<QGraphicsPolygonItem*>(item(id));
            if (!it) return;
            const QPolygonF now = it->polygon();
            const auto turned = turn_points(std::vector<QPointF>(now.begin(), now.end()), centre, ROTATE_DEGREES);
            it->setPolygon(QPolygonF(QList<QPointF>(turned.begin(), turned.end())));
        });
    }
    effect_after(STAR_END_MS, ROTATE_STEP_MS, [this, id] { delete_item(id); });
}

void StageWindow::_fade() {
    const auto& series = fade_series();
    for (int i = 0; i < int(series.size()); ++i) {
        const double value = series[i];
        // Window opacity is tried anew at each step; where it is refused, the same value becomes
        // the image's alpha, so without an image nothing visible fades.
        effect_after(i * FADE_STEP_MS, FADE_STEP_MS, [this, value] {
            if (!platform::set_window_opacity(_view.get(), value))
                _set_media_transform({}, {}, value);  // only the image can fade here
        });
    }
}

void StageWindow::_color_border(const QString& color) {
    const QSize canvas = canvas_size();
    const int w = canvas.width(), h = canvas.height();
    const QStringList colours = border_colours(color);
    std::vector<ItemId> frames;
    // Frames nest inwards, the inset being taken off both sides: at a width of 800, an inset of 10
    // gives 780, ending at 790. The colour list must have an entry for each frame.
    for (int k = 0; k < BORDER_FRAMES; ++k) {
        const int inset = border_inset(k);
        auto* rect = new QGraphicsRectItem(inset, inset, w - 2 * inset, h - 2 * inset);
        rect->setPen(outline(colours[k], BORDER_LINE));
        rect->setBrush(Qt::NoBrush);
        frames.push_back(add_item(rect, {EFFECT}));
    }
    for (int s = 0; s < BORDER_STEPS; ++s) {
        // Each step holds its own copy of the ids, as the local list is gone when timers fire.
        // Their order must stay that of creation, because k also selects the frame in
        // border_frame_visible.
        effect_after(s * BORDER_STEP_MS, BORDER_STEP_MS, [this, frames, s] {
            for (int k = 0; k < int(frames.size()); ++k)
                if (QGraphicsItem* it = item(frames[k])) it->setVisible(border_frame_visible(s, k));
        });
    }
    effect_after(BORDER_END_MS, BORDER_STEP_MS, [this, frames] {
        for (ItemId id : frames) delete_item(id);
    });
}

}  // namespace lumetta
