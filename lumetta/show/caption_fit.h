#pragma once
// How a caption fits the stage: the size, the room it has and where its lines break. The stage
// window draws by this rule and the overlay page follows the same steps in its script, with
// the figures of caption_layout_json, so both set a caption alike.
//
// The rule: a caption is drawn at the largest size, up to the cue's own, at which all of its
// lines fit the wrap width and, stacked, the room between its place and the nearer edge (top
// or bottom). Lines break between CJK characters and at spaces between other words; a word is
// broken between characters only when it alone is wider than a line. A line never starts with
// closing punctuation (。，」…) nor ends with opening punctuation (「（…). A paragraph that
// would end in one character alone on its last line takes one more piece of the line above
// down. Where even the smallest size does not fit, the lines that fit are drawn, the last
// ending in "…". Newlines in the text start new lines; spaces at the end of a line are not
// drawn.
#include <QSize>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <functional>
#include <string>

#include "show/stage_vocabulary.h"

namespace lumetta::stage {

// A cue's size is held to MIN..MAX points; to fit, its caption may shrink down to FIT_MIN.
inline constexpr int CAPTION_MIN_POINTS = 16, CAPTION_MAX_POINTS = 160, CAPTION_DEFAULT_POINTS = 52;
inline constexpr int CAPTION_FIT_MIN_POINTS = 12;
// Lines are at most the canvas width less SIDE_MARGIN on either side, and never narrower
// than MIN_WRAP.
inline constexpr int CAPTION_SIDE_MARGIN = 50, CAPTION_MIN_WRAP = 200;
// Left free between the caption's lines and the top or bottom edge; more than the shadow's
// offset, so the shadow stays on the stage too.
inline constexpr int CAPTION_EDGE_MARGIN = 10;
inline constexpr int CAPTION_SHADOW_OFFSET = 4;
// Vertical centre of the caption, as a share of the canvas height.
inline constexpr double CAPTION_TOP_Y = 0.18, CAPTION_MIDDLE_Y = 0.5, CAPTION_BOTTOM_Y = 0.82;
// Bounds for hostile text: at most MAX_CHARACTERS UTF-16 units are laid out (more is cut and
// ends in "…") and at most MAX_LINES lines drawn.
inline constexpr int CAPTION_MAX_CHARACTERS = 4000, CAPTION_MAX_LINES = 100;
inline constexpr const char16_t* CAPTION_ELLIPSIS = u"…";

// A cue's size as a caption's largest size, in points.
int caption_point_size(long long size);
int caption_wrap_width(int canvas_width);
double caption_centre_y(CaptionPosition position, int canvas_height);
// The room for a caption's lines at that place: the wrap width across, and down twice the
// distance from its centre to the nearer edge, less the edge margin (never below 0).
QSizeF caption_space(CaptionPosition position, QSize canvas);

// How the drawing sets text: the width in pixels of a piece of one line, and the height of
// one line, each at a size in points.
struct CaptionMeasurer {
    std::function<double(const QString& text, int points)> width;
    std::function<double(int points)> line_height;
};

struct CaptionFit {
    int points = CAPTION_DEFAULT_POINTS;
    QStringList lines;
    bool cut = false;  // some of the text is not drawn: the last line ends in "…"
};

// The caption's size and lines for a cue size of `points` in `space`.
CaptionFit fit_caption(const QString& text, long long points, QSizeF space, const CaptionMeasurer& measure);

// The figures of this rule as one JSON object, for the overlay page.
std::string caption_layout_json();

}  // namespace lumetta::stage
