/*
 * Turns plain sizes, rectangles, angles and delays into the values the stage draws and places
 * itself by, keeping no state between calls. Canvas sizes pass through usable_canvas before a fit
 * or a centre is taken, so a collapsed window still gives a usable result. The JPEG divisor rests
 * on fit_size and jpeg_read_size together, and both delay functions share one set of limits.
 * Out-of-range input is mostly clamped, while geometry text that cannot be read gives no value.
 */
#include "stage/stage_logic.h"

#include <QRegularExpression>
#include <algorithm>
#include <cmath>

namespace lumetta::stage {

QString mode_background(StageMode mode, bool color_key_available) {
    switch (mode) {
        case StageMode::transparent:
            return color_key_available ? KEY_COLOUR : GREEN_SCREEN;
        case StageMode::black:
            return BLACK_SCREEN;
        case StageMode::green:
            break;
    }
    return GREEN_SCREEN;
}

bool mode_uses_color_key(StageMode mode) { return mode == StageMode::transparent; }

QSize usable_canvas(QSize canvas) { return {std::max(2, canvas.width()), std::max(2, canvas.height())}; }

QSize fit_size(QSize image, QSize canvas, double scale) {
    const QSize c = usable_canvas(canvas);
    if (image.width() <= 0 || image.height() <= 0) return {1, 1};
    // The smaller ratio lets both sides fit: 1000x2000 in 960x500 has ratios 0.96 and 0.25, so it
    // becomes 250x500.
    const double ratio = std::min(double(c.width()) / image.width(), double(c.height()) / image.height()) * scale;
    const auto side = [ratio](int n) {
        const double v = std::trunc(n * ratio);
        // Written as a negation so that NaN gives 1 too; with the cap below, the cast to int stays
        // in range.
        if (!(v >= 1.0)) return 1;
        return v > 1e6 ? 1000000 : int(v);
    };
    return {side(image.width()), side(image.height())};
}

QPoint canvas_centre(QSize canvas) {
    const QSize c = usable_canvas(canvas);
    return {c.width() / 2, c.height() / 2};
}

QSize rotated_extent(QSize size, double degrees) {
    // Bounding box of the turned corners, widened to whole pixels on both sides.
    const double rad = degrees * M_PI / 180.0;
    const double c = std::cos(rad), s = std::sin(rad);
    const double w = size.width(), h = size.height();
    double min_x = 1e300, max_x = -1e300, min_y = 1e300, max_y = -1e300;
    for (auto [x, y] : {std::pair{-w / 2, -h / 2}, {w / 2, -h / 2}, {w / 2, h / 2}, {-w / 2, h / 2}}) {
        // Corners turn about (w/2, h/2), not the origin. 100x50 at 90° spans x 25 to 75 and y -25
        // to 75, giving 50x100.
        const double rx = w / 2 + x * c - y * s, ry = h / 2 + x * s + y * c;
        min_x = std::min(min_x, rx);
        max_x = std::max(max_x, rx);
        min_y = std::min(min_y, ry);
        max_y = std::max(max_y, ry);
    }
    // Rounding noise (cos 90° is 6e-17, not 0) must not add a pixel.
    const auto snap = [](double v) { return std::round(v * 1e6) / 1e6; };
    // Each edge goes outward by itself, so half pixels can add one: 101x50 at 90° spans x 25.5 to
    // 75.5, which gives 76 - 25 = 51, not 50.
    const int nw = int(std::ceil(snap(max_x)) - std::floor(snap(min_x)));
    const int nh = int(std::ceil(snap(max_y)) - std::floor(snap(min_y)));
    return {std::max(1, nw), std::max(1, nh)};
}

QSize jpeg_read_size(QSize stored, int divisor) {
    if (divisor < 1) divisor = 1;
    // Adding divisor - 1 makes the whole-number division round up: 1001 at 8 is 1008 / 8 = 126.
    return {(stored.width() + divisor - 1) / divisor, (stored.height() + divisor - 1) / divisor};
}

int jpeg_read_divisor(QSize stored, QSize need) {
    if (stored.isEmpty() || need.isEmpty()) return 1;
    const QSize fitted = fit_size(stored, need, 1.0);
    // Largest divisor first, so the smallest sufficient read wins. For 4000x2000 needed in
    // 1000x1000 the fit is 1000x500: 8 reads 500x250, too small, and 4 reads exactly 1000x500.
    for (int divisor : {8, 4, 2}) {
        const QSize read = jpeg_read_size(stored, divisor);
        if (read.width() >= fitted.width() && read.height() >= fitted.height()) return divisor;
    }
    return 1;
}

int frame_delay_ms(std::optional<double> stated_ms) {
    // Only an absent delay becomes 80; a stated 0 is raised to 20.
    const double ms = stated_ms.value_or(80.0);
    if (!(ms >= 20.0)) return 20;  // also NaN
    return ms > 1e9 ? 1000000000 : int(std::trunc(ms));
}

int toolkit_frame_delay_ms(int reported_ms) {
    return frame_delay_ms(reported_ms > 0 ? std::optional<double>(reported_ms) : std::nullopt);
}

QString format_geometry(const QRect& r) {
    return QStringLiteral("%1x%2+%3+%4").arg(r.width()).arg(r.height()).arg(r.x()).arg(r.y());
}

std::optional<QRect> parse_geometry(const QString& text) {
    static const QRegularExpression re(QStringLiteral("^(\\d+)x(\\d+)\\+(-?\\d+)\\+(-?\\d+)$"));
    const auto m = re.match(text);
    if (!m.hasMatch()) return std::nullopt;
    bool ok[4];
    const int w = m.captured(1).toInt(&ok[0]), h = m.captured(2).toInt(&ok[1]);
    const int x = m.captured(3).toInt(&ok[2]), y = m.captured(4).toInt(&ok[3]);
    // Digits too many for an int match the pattern but fail in toInt. A zero size does pass, so
    // callers check the size themselves.
    if (!(ok[0] && ok[1] && ok[2] && ok[3])) return std::nullopt;
    return QRect(x, y, w, h);
}

QRect first_stage_place(const std::vector<QRect>& screens, const QRect& main, QSize stage, QMargins frame) {
    const QRect fallback(DEFAULT_STAGE_RECT.topLeft(), stage);
    if (screens.empty() || !main.isValid()) return fallback;
    const QSize outer = stage.grownBy(frame);
    // Placement is worked out with the frame included, then the frame is taken off again. With
    // margins 8, 32, 8, 8 a 960x540 stage counts as 976x580, and its inside starts 8 right of and
    // 32 below the outer corner.
    const auto inside = [&](QPoint outer_top_left) { return QRect(outer_top_left, outer).marginsRemoved(frame); };

    // The main window's screen: the one that holds most of it.
    std::size_t home = screens.size();
    long long best = 0;
    for (std::size_t i = 0; i < screens.size(); ++i) {
        const QRect shared = screens[i].intersected(main);
        const long long area = shared.isValid() ? static_cast<long long>(shared.width()) * shared.height() : 0;
        // Strictly greater, so a tie keeps the earlier screen. When main touches no screen, home
        // stays at screens.size(), which skips the placing beside it and leaves every screen open
        // to the loop below.
        if (area > best) {
            best = area;
            home = i;
        }
    }

    if (home < screens.size()) {
        const QRect& screen = screens[home];
        // Also guards the clamp, whose lower bound would pass its upper one for a stage taller
        // than the screen.
        if (outer.height() <= screen.height()) {
            // Level with the main window's top, moved up or down as far as the screen needs.
            const int top = std::clamp(main.top(), screen.top(), screen.bottom() + 1 - outer.height());
            // QRect::right() is the last pixel inside, hence the + 1: a main window ending at 899
            // puts the stage's frame at 916 with a gap of 16.
            const int right = main.right() + 1 + STAGE_GAP;
            if (right + outer.width() - 1 <= screen.right()) return inside({right, top});
            const int left = main.left() - STAGE_GAP - outer.width();
            if (left >= screen.left()) return inside({left, top});
        }
    }

    for (std::size_t i = 0; i < screens.size(); ++i) {
        // The home screen had no room beside the main window, and centring there could cover it.
        if (i == home) continue;
        const QRect& screen = screens[i];
        // Centred; a screen smaller than the stage shows its top left corner.
        const QPoint centred(screen.left() + std::max(0, (screen.width() - outer.width()) / 2),
                             screen.top() + std::max(0, (screen.height() - outer.height()) / 2));
        return inside(centred);
    }
    return fallback;
}

std::vector<QPointF> star_points(int w, int h) {
    const int r = star_radius(w, h);
    std::vector<QPointF> points;
    points.reserve(10);
    for (int k = 0; k < 10; ++k) {
        // Starts at -90°, straight up since y grows downward, and steps by 36°; even points lie on
        // the outer radius, odd ones on the inner.
        const double a = 2.0 * M_PI * k / 10.0 - M_PI / 2.0;
        const double d = k % 2 == 0 ? r : STAR_INNER * r;
        points.emplace_back(w / 2 + std::cos(a) * d, h / 2 + std::sin(a) * d);
    }
    return points;
}

std::vector<QPointF> turn_points(const std::vector<QPointF>& points, QPointF centre, double degrees) {
    const double t = degrees * M_PI / 180.0;
    const double c = std::cos(t), s = std::sin(t);
    std::vector<QPointF> out;
    out.reserve(points.size());
    for (const QPointF& p : points) {
        const double x = p.x() - centre.x(), y = p.y() - centre.y();
        // With y growing downward, positive degrees turn clockwise: (10, 0) from the centre goes
        // to (0, 10) at 90°.
        out.emplace_back(centre.x() + x * c - y * s, centre.y() + x * s + y * c);
    }
    return out;
}

}  // namespace lumetta::stage
