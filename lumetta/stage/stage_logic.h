#pragma once
// The stage's geometry and timelines as plain functions, so they can be checked by tables.
#include "show/caption_fit.h"
#include "show/effect_timing.h"
#include "show/stage_vocabulary.h"

#include <QColor>
#include <QMargins>
#include <QPointF>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <array>
#include <optional>
#include <vector>

namespace lumetta::stage {

// A colour text as the stage draws it; a text that names no colour gives the accent colour.
QColor stage_colour(const QString& text);

// Stage modes and their window/canvas colours.
inline constexpr const char* GREEN_SCREEN = "#00FF00";
inline constexpr const char* KEY_COLOUR = "#010101";
inline constexpr const char* BLACK_SCREEN = "#000000";
// Without a colour key, the transparent mode shows the green screen instead.
QString mode_background(StageMode mode, bool color_key_available);
bool mode_uses_color_key(StageMode mode);

// Size of an image of `image` fitted into `canvas` (each side at least 2) times scale;
// each side cut to a whole number and at least 1.
QSize fit_size(QSize image, QSize canvas, double scale);
// Canvas extent as the stage uses it: each side at least 2.
QSize usable_canvas(QSize canvas);
// Centre point of the canvas, both halves cut to whole pixels.
QPoint canvas_centre(QSize canvas);
// Size of a w×h image turned by degrees with nothing cut off.
QSize rotated_extent(QSize size, double degrees);

// A JPEG is read at 1/2, 1/4 or 1/8 of its stored size when that still covers what the stage
// can show of it (fitted into need): the divisor, 1 when no reduction covers it.
int jpeg_read_divisor(QSize stored, QSize need);
// The size a JPEG of stored size reads at with that divisor (each side rounded up).
QSize jpeg_read_size(QSize stored, int divisor);

// Delay of one animation frame: the file's own duration (none → 80), cut and at least 20.
int frame_delay_ms(std::optional<double> stated_ms);
// The same from the toolkit's figure for formats other than GIF, where a frame that gives no
// delay reads as 0: 0 (or less) is taken as none.
int toolkit_frame_delay_ms(int reported_ms);
inline constexpr int MAX_FRAMES = 180;
inline constexpr int RESIZE_SETTLE_MS = 80;

// Window geometry text "{w}x{h}+{x}+{y}" (x and y may be written "+-5").
QString format_geometry(const QRect& rect);
std::optional<QRect> parse_geometry(const QString& text);

// The stage's place (its inside, as setGeometry takes it) when none was kept.
inline constexpr QRect DEFAULT_STAGE_RECT{850, 160, 960, 540};
// Between the main window's frame and the stage's.
inline constexpr int STAGE_GAP = 16;
// The frame a window manager draws around a window before it has drawn one to measure.
inline constexpr QMargins FRAME_ALLOWANCE{8, 32, 8, 8};
// The first place of a stage of inside size stage, so it does not cover the main window:
// beside it (right, else left) on the screen that holds most of it, when the whole stage
// fits there; else centred on another screen; else DEFAULT_STAGE_RECT's place. screens are
// the screens' usable areas, the primary first; main is the main window with its frame,
// empty when unknown; frame is the stage's own.
QRect first_stage_place(const std::vector<QRect>& screens, const QRect& main, QSize stage, QMargins frame);

// The star outline's points (without an image, rotate turns it) and a turn of points.
std::vector<QPointF> star_points(int w, int h);
std::vector<QPointF> turn_points(const std::vector<QPointF>& points, QPointF centre, double degrees);

}  // namespace lumetta::stage
