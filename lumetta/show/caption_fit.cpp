/*
 * Finds the line breaks and the point size at which a caption fits its part of the canvas.
 * prepare() splits the text once into graphemes, unbreakable pieces and paragraphs; Setter then
 * fills lines with those pieces for each size that fit_caption() tries, measuring with the
 * caller's CaptionMeasurer. The asked size is tried first, then smaller ones down to a minimum,
 * and if even that fails the text ends in an ellipsis. The constants behind the layout are also
 * given out as JSON.
 */
#include "show/caption_fit.h"

#include <QTextBoundaryFinder>
#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <vector>

#include "common/font_families.h"

namespace lumetta::stage {

int caption_point_size(long long size) {
    // Clamped while still a long long, so a huge value cannot wrap when it becomes an int.
    return int(std::clamp<long long>(size, CAPTION_MIN_POINTS, CAPTION_MAX_POINTS));
}

int caption_wrap_width(int canvas_width) {
    return std::max(CAPTION_MIN_WRAP, std::max(2, canvas_width) - 2 * CAPTION_SIDE_MARGIN);
}

double caption_centre_y(CaptionPosition position, int canvas_height) {
    // At least 2, so that an empty canvas still gives a usable height.
    const int h = std::max(2, canvas_height);
    switch (position) {
        case CaptionPosition::top:
            return CAPTION_TOP_Y * h;
        case CaptionPosition::middle:
            return CAPTION_MIDDLE_Y * h;
        case CaptionPosition::bottom:
            break;
    }
    return CAPTION_BOTTOM_Y * h;
}

QSizeF caption_space(CaptionPosition position, QSize canvas) {
    const int h = std::max(2, canvas.height());
    const double y = caption_centre_y(position, h);
    // The text is centred on y, so the nearer edge limits both halves. With y at 900 of 1000 and a
    // margin of 20, half is 80 and the room is 160 high.
    const double half = std::min(y, h - y) - CAPTION_EDGE_MARGIN;
    return {double(caption_wrap_width(canvas.width())), std::max(0.0, 2.0 * half)};
}

namespace {

// What a character means for line breaking.
enum class Kind : std::uint8_t { space, cjk, open, close, other };

bool paragraph_break(char32_t c) {
    return c == U'\n' || c == U'\r' || c == U'\v' || c == U'\f' || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// The script is asked before the category. CJK marks such as 「 and 。 belong to the common script,
// so they get past the first switch and are classed as opening or closing punctuation.
Kind kind_of(char32_t c) {
    const QChar::Category category = QChar::category(c);
    // No-break spaces hold words together.
    if (c == U'\t' || (category == QChar::Separator_Space && c != 0xA0 && c != 0x2007 && c != 0x202F))
        return Kind::space;
    switch (QChar::script(c)) {
        case QChar::Script_Han:
        case QChar::Script_Hiragana:
        case QChar::Script_Katakana:
        case QChar::Script_Hangul:
        case QChar::Script_Bopomofo:
            return Kind::cjk;
        default:
            break;
    }
    switch (category) {
        case QChar::Punctuation_Open:
        case QChar::Punctuation_InitialQuote:
            return Kind::open;
        case QChar::Punctuation_Close:
        case QChar::Punctuation_FinalQuote:
        case QChar::Punctuation_Other:
            return Kind::close;
        default:
            return Kind::other;
    }
}

// Between two characters that are not spaces: next to a CJK character, unless that would
// start a line with closing punctuation or end one with opening punctuation.
bool may_break(Kind before, Kind after) {
    // "中a" and "中「" may break in the middle; "中。", "「中" and "ab" may not.
    return (before == Kind::cjk || after == Kind::cjk) && after != Kind::close && before != Kind::open;
}

// What a grapheme is classed by: its first character.
char32_t first_code_point(const QString& text, qsizetype begin, qsizetype end) {
    const char16_t high = text.at(begin).unicode();
    if (QChar::isHighSurrogate(high) && begin + 1 < end && text.at(begin + 1).isLowSurrogate())
        return QChar::surrogateToUcs4(high, text.at(begin + 1).unicode());
    return high;
}

struct Grapheme {
    qsizetype begin = 0, end = 0;  // in the prepared text
    Kind kind = Kind::other;
};

// What no line breaks inside while it fits a line: graphemes [first, last), after the spaces
// [spaces, first) that separate it from the piece before (dropped where a line breaks).
struct Piece {
    int spaces = 0, first = 0, last = 0;
};

// Graphemes are indexed across the whole text, and pieces refer to them by index. Paragraph breaks
// have no grapheme of their own.
struct Prepared {
    QString text;
    std::vector<Grapheme> graphemes;
    std::vector<std::vector<Piece>> paragraphs;
    bool cut = false;
};

// "ab 中文。" gives the pieces "ab", "中" with one space before it, and "文。", as the full stop may not
// start a line.
Prepared prepare(const QString& text) {
    Prepared p;
    p.text = text;
    if (p.text.size() > CAPTION_MAX_CHARACTERS) {
        qsizetype keep = CAPTION_MAX_CHARACTERS;
        // Cutting here would split a surrogate pair, so its first half goes too.
        if (p.text.at(keep - 1).isHighSurrogate()) --keep;
        p.text.truncate(keep);
        p.text += QString::fromUtf16(CAPTION_ELLIPSIS);
        p.cut = true;
    }
    // A tab is set as a space: tab stops would differ between the stage and the page.
    p.text.replace(QLatin1Char('\t'), QLatin1Char(' '));

    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, p.text);
    p.paragraphs.emplace_back();
    std::vector<Piece>* pieces = &p.paragraphs.back();
    int spaces_from = -1;  // start of the spaces since the last piece
    bool open = false;     // the last piece may still grow
    for (qsizetype begin = 0; begin < p.text.size();) {
        qsizetype end = finder.toNextBoundary();
        // The finder gives -1 when it has no further boundary; taking the rest keeps the loop
        // moving.
        if (end <= begin) end = p.text.size();
        const char32_t c = first_code_point(p.text, begin, end);
        const qsizetype at = begin;
        begin = end;
        // A CR LF pair is one grapheme and so one break. Two breaks in a row leave an empty
        // paragraph, which becomes an empty line. Spaces before a break belong to no piece and are
        // dropped.
        if (paragraph_break(c)) {
            p.paragraphs.emplace_back();
            pieces = &p.paragraphs.back();
            spaces_from = -1;
            open = false;
            continue;
        }
        const int index = int(p.graphemes.size());
        const Kind kind = kind_of(c);
        p.graphemes.push_back({at, end, kind});
        if (kind == Kind::space) {
            open = false;
            if (spaces_from < 0) spaces_from = index;
            continue;
        }
        // open is true only when the grapheme just before this one ended the last piece, so index
        // - 1 exists and is not a space.
        if (open && !may_break(p.graphemes[index - 1].kind, kind)) {
            pieces->back().last = index + 1;
            continue;
        }
        // spaces equal to first means that no spaces come before the piece.
        Piece piece{index, index, index + 1};
        if (spaces_from >= 0) {
            piece.spaces = spaces_from;
            // Spaces that begin a paragraph are part of its first piece: they are drawn.
            if (pieces->empty()) piece.first = spaces_from;
        }
        pieces->push_back(piece);
        spaces_from = -1;
        open = true;
    }
    return p;
}

// A piece as placed on a line, or a single character of a piece that had to be broken.
struct Unit {
    int first = 0, last = 0;   // graphemes
    double width = 0.0;        // of those
    double space_width = 0.0;  // of the spaces before them, counted where they do not start a line
};

struct Line {
    std::vector<Unit> units;
    double width = 0.0;
};

struct Layout {
    std::vector<Line> lines;
    bool overflow = false;  // more lines than allowed
    bool too_wide = false;  // a character alone wider than a line
};

class Setter {
public:
    // Keeps references only: the prepared text and the measurer must outlive the Setter.
    Setter(const Prepared& p, const CaptionMeasurer& m, double max_width) : _p(p), _m(m), _max(max_width) {}

    double width(int first, int last, int points) const {
        if (first >= last) return 0.0;
        const qsizetype from = _p.graphemes[first].begin;
        // The span is measured as one string, not summed by character, so kerning and shaping
        // count if the measurer knows them. A width that is not finite or not positive counts as
        // 0.
        const double w = _m.width(_p.text.mid(from, _p.graphemes[last - 1].end - from), points);
        return std::isfinite(w) && w > 0.0 ? w : 0.0;
    }

    // At most `limit` lines.
    Layout lay_out(int points, int limit) const {
        Layout out;
        for (const std::vector<Piece>& paragraph : _p.paragraphs) {
            std::vector<Line> lines;
            Line line;
            const auto push = [&]() {
                // Counts the lines of earlier paragraphs as well as this one's. The line that no
                // longer fits is dropped, and overflow tells the caller that text is missing.
                if (int(out.lines.size() + lines.size()) >= limit) {
                    out.overflow = true;
                    return false;
                }
                lines.push_back(std::move(line));
                line = {};
                return true;
            };
            const auto give_up = [&]() {
                for (Line& l : lines) out.lines.push_back(std::move(l));
                return out;
            };
            for (const Piece& piece : paragraph) {
                const double w = width(piece.first, piece.last, points);
                const double sw = width(piece.spaces, piece.first, points);
                // With a limit of 100, a line of 60, a space of 5 and a piece of 35 still fit
                // together; a piece of 36 starts a new line.
                if (!line.units.empty() && line.width + sw + w <= _max) {
                    line.units.push_back({piece.first, piece.last, w, sw});
                    line.width += sw + w;
                    continue;
                }
                if (!line.units.empty() && !push()) return give_up();
                if (w <= _max) {
                    // The space width is kept but not added, because the unit starts the line.
                    // keep_last_company() needs it if another unit is later put in front.
                    line.units.push_back({piece.first, piece.last, w, sw});
                    line.width = w;
                    continue;
                }
                // Wider than a line alone: broken between its characters.
                for (int g = piece.first; g < piece.last; ++g) {
                    const double gw = width(g, g + 1, points);
                    // A line takes at least one character even if that is too wide, so the loop
                    // always advances; too_wide reports it below.
                    if (!line.units.empty() && line.width + gw > _max && !push()) return give_up();
                    line.units.push_back({g, g + 1, gw, g == piece.first ? sw : 0.0});
                    line.width += gw;
                }
            }
            // Also runs for a paragraph without pieces, which gives an empty line.
            if (!push()) return give_up();
            keep_last_company(lines);
            for (Line& l : lines) {
                if (l.width > _max) out.too_wide = true;
                out.lines.push_back(std::move(l));
            }
        }
        return out;
    }

    // One character alone on a paragraph's last line takes the last piece above with it.
    void keep_last_company(std::vector<Line>& lines) const {
        if (lines.size() < 2) return;
        Line& last = lines.back();
        Line& above = lines[lines.size() - 2];
        // The line above needs two units, or the move would leave it empty. The number of lines
        // stays the same, so the limit still holds.
        if (last.units.size() != 1 || last.units.front().last - last.units.front().first != 1 || above.units.size() < 2)
            return;
        const Unit moved = above.units.back();
        // The moved unit now starts the line, so its own space is not counted, while the space
        // before the lone character is. With units of 40 and 30 and a space of 5 above a character
        // of 10, lines of 75 and 10 become 40 and 40.
        const double width = moved.width + last.units.front().space_width + last.width;
        if (width > _max) return;
        above.units.pop_back();
        above.width -= moved.width + moved.space_width;
        last.units.insert(last.units.begin(), moved);
        last.width = width;
    }

    QString text(const Line& line) const {
        if (line.units.empty()) return {};
        // Taken from the text itself, so spaces between units come along and those dropped at the
        // break do not.
        const qsizetype from = _p.graphemes[line.units.front().first].begin;
        return _p.text.mid(from, _p.graphemes[line.units.back().last - 1].end - from);
    }

    // The line with "…" at its end, characters taken off until both fit.
    QString cut(const Line& line, int points) const {
        const QString ellipsis = QString::fromUtf16(CAPTION_ELLIPSIS);
        if (line.units.empty()) return ellipsis;
        const int first = line.units.front().first;
        int last = line.units.back().last;
        double w = line.width;
        const double mark = _m.width(ellipsis, points);
        // With a limit of 100, a line of 95 and a mark of 12, taking off a character of 10 leaves
        // 97, which fits.
        while (last > first && w + (std::isfinite(mark) ? mark : 0.0) > _max) {
            w -= width(last - 1, last, points);
            --last;
        }
        while (last > first && _p.graphemes[last - 1].kind == Kind::space) --last;
        if (last == first) return ellipsis;
        const qsizetype from = _p.graphemes[first].begin;
        return _p.text.mid(from, _p.graphemes[last - 1].end - from) + ellipsis;
    }

private:
    const Prepared& _p;
    const CaptionMeasurer& _m;
    double _max;
};

}  // namespace

CaptionFit fit_caption(const QString& text, long long points, QSizeF space, const CaptionMeasurer& measure) {
    const Prepared prepared = prepare(text);
    const Setter setter(prepared, measure, space.width());
    // Lines that fit the room at a size, at least 0 and at most MAX_LINES.
    const auto line_limit = [&](int size) {
        const double h = measure.line_height(size);
        // Without a usable line height only the fixed maximum limits the lines.
        if (!(h > 0.0) || !std::isfinite(h)) return CAPTION_MAX_LINES;
        const double n = std::floor(space.height() / h);
        // Written this way round so that NaN gives 0 as well.
        if (!(n >= 0.0)) return 0;
        return n >= CAPTION_MAX_LINES ? CAPTION_MAX_LINES : int(n);
    };
    const auto fits = [&](int size, Layout& layout) {
        const int limit = line_limit(size);
        if (limit < 1) return false;
        Layout tried = setter.lay_out(size, limit);
        if (tried.overflow || tried.too_wide) return false;
        // Written only on success, so after the search layout belongs to the last size that
        // fitted, which is low.
        layout = std::move(tried);
        return true;
    };

    CaptionFit fit;
    fit.cut = prepared.cut;
    Layout layout;
    int top = caption_point_size(points);
    if (fits(top, layout)) {
        fit.points = top;
    } else if (fits(CAPTION_FIT_MIN_POINTS, layout)) {
        // The largest size that fits: lines get fewer and narrower as the size goes down.
        int low = CAPTION_FIT_MIN_POINTS;
        // low always fits and top never does. From 10 and 40, with 22 the largest that fits, it
        // tries 25, 17, 21, 23 and 22, then stops with low at 22.
        while (top - low > 1) {
            const int mid = low + (top - low) / 2;
            if (fits(mid, layout))
                low = mid;
            else
                top = mid;
        }
        fit.points = low;
    } else {
        // Not even the smallest size fits: what does, ending in "…".
        fit.points = CAPTION_FIT_MIN_POINTS;
        // At least one line is asked for, so some text shows even where there is no room for a
        // line.
        layout = setter.lay_out(fit.points, std::max(1, line_limit(fit.points)));
    }
    for (const Line& line : layout.lines) fit.lines << setter.text(line);
    // Only missing lines call for the ellipsis; a layout that is merely too wide keeps its lines
    // whole.
    if (layout.overflow && !layout.lines.empty()) {
        fit.lines.last() = setter.cut(layout.lines.back(), fit.points);
        fit.cut = true;
    }
    if (fit.lines.isEmpty()) fit.lines << QString();
    return fit;
}

// Built from the same constants as the layout above, so a changed value reaches readers of the
// JSON by itself. The key names are what they depend on.
std::string caption_layout_json() {
    using nlohmann::json;
    json families = json::array();
    for (const char* family : TEXT_FAMILIES) families.push_back(family);
    const json out{
        {"min_points", CAPTION_MIN_POINTS},
        {"max_points", CAPTION_MAX_POINTS},
        {"default_points", CAPTION_DEFAULT_POINTS},
        {"fit_min_points", CAPTION_FIT_MIN_POINTS},
        {"side_margin", CAPTION_SIDE_MARGIN},
        {"min_wrap", CAPTION_MIN_WRAP},
        {"edge_margin", CAPTION_EDGE_MARGIN},
        {"shadow", CAPTION_SHADOW_OFFSET},
        {"y", {{"top", CAPTION_TOP_Y}, {"middle", CAPTION_MIDDLE_Y}, {"bottom", CAPTION_BOTTOM_Y}}},
        {"max_characters", CAPTION_MAX_CHARACTERS},
        {"max_lines", CAPTION_MAX_LINES},
        {"ellipsis", QString::fromUtf16(CAPTION_ELLIPSIS).toStdString()},
        {"families", std::move(families)},
    };
    return out.dump();
}

}  // namespace lumetta::stage
