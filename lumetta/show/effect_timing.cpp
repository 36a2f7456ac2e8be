/*
 * Computes the figures behind each stage effect (visibility, radii, scales, insets and colours)
 * and packs the same constants and series into one JSON text. The functions hold no state: a
 * caller passes the elapsed time, step, frame or size and gets the value for that moment.
 * effect_timing_json() calls the same series and palette functions, so a change to one of them
 * reaches both users of the figures.
 */
#include "show/effect_timing.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "common/palette.h"

namespace lumetta::stage {

namespace {
constexpr const char* LIGHT_BLUE = "#5CC8FF";
constexpr const char* WHITE = "#FFFFFF";

// The colours an effect adds to the cue's own, as the page reads them.
nlohmann::json extra_colours(const QStringList& with_base) {
    // Starts at 1 because the first entry is the cue's own colour; effect_timing_json() passes an
    // empty one there, which must not reach the page.
    nlohmann::json out = nlohmann::json::array();
    for (qsizetype i = 1; i < with_base.size(); ++i) out.push_back(with_base[i].toStdString());
    return out;
}
}  // namespace

bool flash_visible_at(int ms) {
    if (ms < 0 || ms >= FLASH_END_MS) return false;
    // The steps fill 8 × 70 = 560 ms, but the flash lasts 600. Without the cap, 560 to 599 ms
    // would be step 8, an even one, and the flash would show once more; capped at step 7 it stays
    // hidden.
    const int step = std::min(ms / FLASH_STEP_MS, FLASH_STEPS - 1);
    return step % 2 == 0;
}

int confetti_spread(int canvas_width) { return std::max(CONFETTI_MIN_SPREAD, canvas_width); }

// A negative duration becomes 0, and one of 8000 ms runs for 5000.
long long confetti_run_ms(long long duration_ms) { return std::clamp<long long>(duration_ms, 0, CONFETTI_MAX_MS); }

QStringList confetti_palette(const QString& base) {
    return {base, palette::YELLOW, palette::GREEN, LIGHT_BLUE, palette::RED, WHITE};
}

// Half the diagonal, so a ring around the centre reaches the corners: 800 by 600 gives 500. The
// products are made as doubles, since int could overflow.
int pulse_max_radius(int w, int h) { return int(std::sqrt(double(w) * w + double(h) * h) / 2.0); }

// Dividing by PULSE_STEPS - 1 lets the last step reach the full radius: with a maximum of 500,
// step 0 gives 0, step 8 gives 235 and step 17 gives 500.
int pulse_radius(int max_radius, int step) { return int(double(max_radius) * step / (PULSE_STEPS - 1)); }

// Scale factors, one per step. Both series overshoot (in to 1.1, out down to 0.74) and end at 1.0,
// so the image is left at its own size.
const std::array<double, 10>& zoom_series(bool zoom_in) {
    static const std::array<double, 10> in = {0.3, 0.4, 0.52, 0.65, 0.78, 0.9, 1.02, 1.1, 1.05, 1.0};
    static const std::array<double, 10> out = {1.65, 1.5, 1.35, 1.2, 1.04, 0.88, 0.74, 0.82, 0.92, 1.0};
    return zoom_in ? in : out;
}

double rotate_angle(int step) { return ROTATE_DEGREES * step; }

// An eighth of the shorter side: 135 for 1920 by 1080. Below 280 pixels the minimum of 35 takes
// over.
int star_radius(int w, int h) { return std::max(STAR_MIN_RADIUS, std::min(w, h) / 8); }

// Opacity per step: up to full, a dip to 0.38, then full again, so the image ends opaque.
const std::array<double, 12>& fade_series() {
    static const std::array<double, 12> series = {0.12, 0.25, 0.42, 0.62, 0.82, 1.0, 0.8, 0.58, 0.38, 0.62, 0.82, 1.0};
    return series;
}

// Frames 0 to 4 lie 7, 15, 23, 31 and 39 in from the edge.
int border_inset(int frame) { return BORDER_INSET_FIRST + BORDER_INSET_STEP * frame; }

// Neighbouring frames are in opposite states, and each step swaps them.
bool border_frame_visible(int step, int frame) { return (step + frame) % 2 == 0; }

QStringList border_colours(const QString& base) {
    return {base, palette::YELLOW, palette::GREEN, LIGHT_BLUE, palette::RED};
}

std::string effect_timing_json() {
    using nlohmann::json;
    // The JSON library turns a braced list into an object when each element is a pair starting
    // with a string, and into an array otherwise. That is why the pairs of bounds, such as size,
    // come out as arrays like [5, 13].
    const json out{
        {"flash", {{"step_ms", FLASH_STEP_MS}, {"steps", FLASH_STEPS}, {"end_ms", FLASH_END_MS}}},
        {"shake",
         {{"step_ms", SHAKE_STEP_MS},
          {"steps", SHAKE_STEPS},
          {"end_ms", SHAKE_END_MS},
          {"dx", SHAKE_DX},
          {"dy", SHAKE_DY}}},
        {"confetti",
         {{"count", CONFETTI_COUNT},
          {"step_ms", CONFETTI_STEP_MS},
          {"max_ms", CONFETTI_MAX_MS},
          {"size", {CONFETTI_SIZE_MIN, CONFETTI_SIZE_MAX}},
          {"height_ratio", CONFETTI_HEIGHT_RATIO},
          {"start_y", {CONFETTI_START_Y_MIN, CONFETTI_START_Y_MAX}},
          {"fall", {CONFETTI_FALL_MIN, CONFETTI_FALL_MAX}},
          {"drift", CONFETTI_DRIFT},
          {"recycle_below", CONFETTI_RECYCLE_BELOW},
          {"recycle_up", CONFETTI_RECYCLE_UP},
          {"min_spread", CONFETTI_MIN_SPREAD},
          {"colours", extra_colours(confetti_palette({}))}}},
        {"pulse", {{"steps", PULSE_STEPS}, {"step_ms", PULSE_STEP_MS}, {"end_ms", PULSE_END_MS}, {"line", PULSE_LINE}}},
        {"zoom", {{"step_ms", ZOOM_STEP_MS}, {"in", zoom_series(true)}, {"out", zoom_series(false)}}},
        {"rotate",
         {{"step_ms", ROTATE_STEP_MS},
          {"steps", ROTATE_STEPS},
          {"end_ms", ROTATE_END_MS},
          {"degrees", ROTATE_DEGREES}}},
        {"star",
         {{"steps", STAR_STEPS},
          {"end_ms", STAR_END_MS},
          {"line", STAR_LINE},
          {"min_radius", STAR_MIN_RADIUS},
          {"inner", STAR_INNER}}},
        {"fade", {{"step_ms", FADE_STEP_MS}, {"series", fade_series()}}},
        {"border",
         {{"frames", BORDER_FRAMES},
          {"steps", BORDER_STEPS},
          {"step_ms", BORDER_STEP_MS},
          {"end_ms", BORDER_END_MS},
          {"line", BORDER_LINE},
          {"inset_first", BORDER_INSET_FIRST},
          {"inset_step", BORDER_INSET_STEP},
          {"colours", extra_colours(border_colours({}))}}},
    };
    return out.dump();
}

}  // namespace lumetta::stage
