#pragma once
// Every effect's steps, durations and drawings as numbers: the stage window plays them, and
// the overlay page is given the same figures (effect_timing_json) so both show one effect.
#include <QString>
#include <QStringList>
#include <array>
#include <string>

namespace lumetta::stage {

// Flash: visible from step i×70 for even i, hidden for odd i, deleted at 600 ms.
inline constexpr int FLASH_STEP_MS = 70, FLASH_STEPS = 8, FLASH_END_MS = 600;
bool flash_visible_at(int ms);  // state the flash shows at ms since its start

// Shake: the window moved by up to ±DX, ±DY at each step, put back at the end.
inline constexpr int SHAKE_STEP_MS = 35, SHAKE_STEPS = 12, SHAKE_END_MS = 450;
inline constexpr int SHAKE_DX = 16, SHAKE_DY = 12;

// Confetti: pieces of SIZE_MIN..SIZE_MAX by 0.55 of that, starting between START_Y_MIN and
// START_Y_MAX above the top; each step moves a piece by its drift and fall, and one fallen
// RECYCLE_BELOW past the bottom goes back up by the height plus RECYCLE_UP.
inline constexpr int CONFETTI_COUNT = 70, CONFETTI_STEP_MS = 20, CONFETTI_MAX_MS = 5000;
inline constexpr int CONFETTI_SIZE_MIN = 5, CONFETTI_SIZE_MAX = 13;
inline constexpr double CONFETTI_HEIGHT_RATIO = 0.55;
inline constexpr int CONFETTI_START_Y_MIN = -240, CONFETTI_START_Y_MAX = -10;
inline constexpr double CONFETTI_FALL_MIN = 3.0, CONFETTI_FALL_MAX = 9.0;
inline constexpr double CONFETTI_DRIFT = 2.5;
inline constexpr int CONFETTI_RECYCLE_BELOW = 20, CONFETTI_RECYCLE_UP = 250, CONFETTI_MIN_SPREAD = 480;
int confetti_spread(int canvas_width);
long long confetti_run_ms(long long duration_ms);
QStringList confetti_palette(const QString& base);

// Pulse: ring radius at step i (of 18, 25 ms apart), deleted at 520 ms.
inline constexpr int PULSE_STEPS = 18, PULSE_STEP_MS = 25, PULSE_END_MS = 520, PULSE_LINE = 12;
int pulse_max_radius(int w, int h);
int pulse_radius(int max_radius, int step);

// Zoom.
inline constexpr int ZOOM_STEP_MS = 48;
const std::array<double, 10>& zoom_series(bool zoom_in);

// Rotate: the image turned 20° more at each step; without an image, a star outline turned
// by 20° at each of its steps.
inline constexpr int ROTATE_STEP_MS = 35, ROTATE_STEPS = 19, ROTATE_END_MS = 680;
inline constexpr double ROTATE_DEGREES = 20.0;
inline constexpr int STAR_STEPS = 18, STAR_END_MS = 700, STAR_LINE = 8, STAR_MIN_RADIUS = 35;
inline constexpr double STAR_INNER = 0.45;
double rotate_angle(int step);  // 20 × step degrees
int star_radius(int w, int h);

// Fade.
inline constexpr int FADE_STEP_MS = 55;
const std::array<double, 12>& fade_series();

// Coloured border.
inline constexpr int BORDER_FRAMES = 5, BORDER_STEPS = 12, BORDER_STEP_MS = 65, BORDER_END_MS = 820, BORDER_LINE = 5;
inline constexpr int BORDER_INSET_FIRST = 7, BORDER_INSET_STEP = 8;
int border_inset(int frame);
bool border_frame_visible(int step, int frame);
QStringList border_colours(const QString& base);

// All of the above as one JSON object, keyed by effect.
std::string effect_timing_json();

}  // namespace lumetta::stage
