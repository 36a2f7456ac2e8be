#include "stage/stage_window.h"

#include <QFileInfo>
#include <QFont>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QHash>
#include <QGraphicsScene>
#include <QGraphicsTextItem>
#include <QImageReader>
#include <QTextDocument>
#include <QTextOption>
#include <QTimer>
#include <QWindow>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <cmath>
#include <map>

#include "common/clock.h"
#include "common/font_families.h"
#include "common/palette.h"
#include "common/qtext.h"
#include "platform/stage_window_attrs.h"
#include "stage/animation_frames.h"
#include "platform/media_module.h"
#include "stage/image_render.h"
#include "stage/stage_logic.h"
#include "stage/stage_view.h"

namespace lumetta {

using namespace stage;

namespace {

constexpr int ANIMATION_WAIT_MS = 10;  // a frame the decoder has not reached yet
constexpr int PREPARED_POLL_MS = 100;  // how often pictures read ahead are taken in

// The largest scale a zoom or turn draws the image at.
double largest_effect_scale() {
    double largest = 1.0;
    for (bool zoom_in : {true, false})
        for (double scale : zoom_series(zoom_in)) largest = std::max(largest, scale);
    return largest;
}

QFont caption_font(int points) {
    QFont font;
    font.setFamilies(text_families());
    font.setBold(true);
    font.setPointSize(points);
    return font;
}

}  // namespace

// How the caption's items set its text, for fitting it. A line is the font's ascent and
// descent rounded up. A text's width is measured once, at a reference size, and scaled by
// the pixel size: advances grow with the pixel size (to well under a pixel a line), and
// measuring anew at every size tried, and again at every step of a resize, costs too much
// where emoji are (the toolkit decodes a colour emoji's bitmap for each measure).
class stage::CaptionMetrics {
public:
    CaptionMeasurer measurer() {
        return {[this](const QString& text, int points) { return width(text, points); },
                [this](int points) { return at(points).line_height; }};
    }

private:
    static constexpr int REFERENCE_PIXELS = 128;
    struct Size {
        double pixels = 0.0, line_height = 0.0;
    };

    double width(const QString& text, int points) {
        auto found = _widths.constFind(text);
        if (found == _widths.cend()) found = _widths.insert(text, _reference.horizontalAdvance(text));
        return *found * at(points).pixels / REFERENCE_PIXELS;
    }

    const Size& at(int points) {
        auto found = _sizes.find(points);
        if (found == _sizes.end()) {
            const QFont font = caption_font(points);
            const QFontMetricsF metrics(font);
            found = _sizes
                        .emplace(points, Size{double(QFontInfo(font).pixelSize()),
                                              std::ceil(metrics.ascent() + metrics.descent())})
                        .first;
        }
        return found->second;
    }

    static QFont reference_font() {
        QFont font = caption_font(CAPTION_DEFAULT_POINTS);
        font.setPixelSize(REFERENCE_PIXELS);
        return font;
    }

    const QFontMetricsF _reference{reference_font()};
    QHash<QString, double> _widths;  // at the reference size; one caption's pieces, so bounded
    std::map<int, Size> _sizes;
};

namespace {}  // namespace

QColor stage::stage_colour(const QString& text) {
    const QColor colour(text);
    return colour.isValid() ? colour : QColor(palette::ACCENT);
}

namespace {
constexpr int IMAGE_LIBRARY_WARMUP_MS = 200;
}  // namespace

StageWindow::StageWindow(QWidget* root) : QObject(root), _root(root) {
    _scene = new QGraphicsScene(this);
    _view = std::make_unique<StageView>(_scene);
    _view->setWindowFlags(Qt::Window | Qt::WindowStaysOnTopHint);
    // Showing the stage never takes the keyboard from the window the user works in (on X11
    // the window manager is told the window has had no user action: _NET_WM_USER_TIME 0).
    _view->setAttribute(Qt::WA_ShowWithoutActivating);
    _view->setWindowTitle(TITLE);
    _view->setMinimumSize(480, 270);
    _view->setGeometry(850, 160, 960, 540);
    _normal_geometry = format_geometry(_view->geometry());
    _told_geometry = _normal_geometry;
    _view->on_resize = [this] {
        _on_resize();
        _geometry_changed();
    };
    _view->on_move = [this] { _geometry_changed(); };
    _view->on_double_click = [this] { toggle_fullscreen(); };
    _view->on_escape = [this] { set_fullscreen(false); };
    _view->on_f11 = [this] { toggle_fullscreen(); };
    // Before the window is first shown: the channel is chosen when the system's window is made.
    _alpha = platform::make_window_alpha(_view.get(), [this](bool) { _apply_background(); });
    set_mode(_mode);
    // Loaded on a worker just after start-up (it takes some 40 ms), so that neither the first
    // picture of the main window nor the first image waits for it; an image before then
    // loads it itself.
    QTimer::singleShot(IMAGE_LIBRARY_WARMUP_MS, this,
                       [] { platform::preload_media_module([] { image_library_ready(); }); });
}

StageWindow::~StageWindow() {
    _timers.cancel_all();
    _effect_timers.cancel_all();
    // Asked to stop all at once, the decoders take one STOP_WAIT together; any still inside
    // a frame then ends on its own (it holds its own state).
    if (_decoder) _retiring_decoders.push_back(std::move(_decoder));
    if (_effect_copy.fit) _retiring_fits.push_back(std::move(_effect_copy.fit));
    if (_preparer) _retiring_preparers.push_back(std::move(_preparer));
    for (auto& d : _retiring_decoders) d->stop();
    for (auto& f : _retiring_fits) f->stop();
    for (auto& p : _retiring_preparers) p->stop();
    _retiring_decoders.clear();
    _retiring_fits.clear();
    _retiring_preparers.clear();
    delete_all_items();
    _alpha.reset();
    _view->closing_for_good = true;
    _view.reset();
}

QWidget* StageWindow::window() const { return _view.get(); }

bool StageWindow::topmost() const { return _topmost; }

void StageWindow::show() { _show(true); }

// Window capture needs the stage shown, not in front: a firing leaves the user's windows
// in front, unless the stage is to stay on top.
void StageWindow::show_quietly() {
    const bool hidden = !_view->isVisible() || (_view->windowState() & Qt::WindowMinimized);
    if (hidden || _topmost) _show(_topmost);
}

void StageWindow::_show(bool in_front) {
    const bool first = !_view->internalWinId();
    if (!_placed && !_view->isVisible()) _take_first_place();
    _placed = true;
    platform::show_without_focus(_view.get(), in_front);
    // Until now the window's depth was foreseen; now it can be read.
    if (first) _apply_background();
}

// Beside the main window rather than over it, when no place was kept.
void StageWindow::_take_first_place() {
    const QRect main = _main_window_place ? _main_window_place() : QRect();
    if (!main.isValid() || _fullscreen) return;
    std::vector<QRect> screens;
    if (QScreen* primary = QGuiApplication::primaryScreen()) screens.push_back(primary->availableGeometry());
    for (QScreen* screen : QGuiApplication::screens())
        if (screen != QGuiApplication::primaryScreen()) screens.push_back(screen->availableGeometry());
    const QRect place = first_stage_place(screens, main, _view->size(), FRAME_ALLOWANCE);
    _view->setGeometry(place);
    _normal_geometry = _told_geometry = format_geometry(place);
}

void StageWindow::hide() { _view->hide(); }

bool StageWindow::visible() const { return _view->isVisible(); }

void StageWindow::set_mode(StageMode mode) {
    _mode = mode;
    if (platform::has_window_color_key()) {
        platform::set_window_color_key(
            _view.get(), mode_uses_color_key(mode) ? std::optional<QColor>(QColor(KEY_COLOUR)) : std::nullopt);
    }
    _apply_background();
}

bool StageWindow::see_through() const { return platform::has_window_color_key() || (_alpha && _alpha->shown()); }

// Where a compositing manager blends the window's alpha, the transparent mode leaves all but
// what is drawn at alpha 0; without one it falls back to the mode's colour.
void StageWindow::_apply_background() {
    const bool alpha_zero = _mode == StageMode::transparent && _alpha && _alpha->shown();
    const QColor background =
        alpha_zero ? QColor(0, 0, 0, 0) : QColor(mode_background(_mode, platform::has_window_color_key()));
    QPalette pal = _view->palette();
    pal.setColor(QPalette::Window, background);
    pal.setColor(QPalette::Base, background);
    _view->setPalette(pal);
    _view->setBackgroundBrush(background);
    _scene->setBackgroundBrush(background);
}

void StageWindow::apply_window_flags() {
    Qt::WindowFlags flags = _view->windowFlags();
    flags.setFlag(Qt::WindowStaysOnTopHint, _topmost);
    // Changed on the live native window: recreating it (what setWindowFlags does) loses the
    // window manager's state and, on Windows, the colour key.
    _view->overrideWindowFlags(flags);
    if (QWindow* handle = _view->windowHandle()) handle->setFlags(flags);
}

void StageWindow::set_topmost(bool topmost) {
    if (topmost == _topmost) return;
    _topmost = topmost;
    apply_window_flags();
}

void StageWindow::toggle_fullscreen() { set_fullscreen(!_fullscreen); }

void StageWindow::set_fullscreen(bool enabled) {
    if (enabled == _fullscreen) return;
    if (enabled) {
        _normal_geometry = format_geometry(_view->geometry());
        _fullscreen = true;
        _view->setWindowState(_view->windowState() | Qt::WindowFullScreen);
        return;
    }
    _fullscreen = false;
    _view->setWindowState(_view->windowState() & ~Qt::WindowFullScreen);
    if (const auto geometry = parse_geometry(_normal_geometry)) _view->setGeometry(*geometry);
}

void StageWindow::set_opacity(double opacity) { platform::set_window_opacity(_view.get(), opacity); }

void StageWindow::clear() {
    _timers.cancel(_hide_after);
    _timers.cancel(_animation_after);
    _timers.cancel(_text_after);
    _timers.cancel(_resize_after);
    _hide_after = _animation_after = _text_after = _resize_after = NO_TIMER;
    _effect_timers.cancel_all();
    _transform_effects = 0;
    _effect_cap = 0.0;
    delete_all_items();
    _reset_media_state();
    _text_spec.reset();
    set_opacity(1.0);
    _tell_content(StageSlot::image, false);
    _tell_content(StageSlot::caption, false);
}

void StageWindow::_tell_content(StageSlot slot, bool shown) {
    bool& on = slot == StageSlot::image ? _image_on : _caption_on;
    if (on == shown) return;
    on = shown;
    if (const ContentListener listener = _content_listener) listener(slot, shown);
}

// Forgets the shown image and its animation; its items are removed by the caller.
void StageWindow::_reset_media_state() {
    stop_animation();
    _source_image = QImage();
    _fitted = {};
    _effect_source = {};
    _drop_effect_copy();
    _gif_frames.reset();
    _gif_index = 0;
    _shown_frame = -1;
    _media_scale = 1.0;
    _media_angle = 0.0;
    _media_alpha = 1.0;
}

// ---- canvas items ----

StageWindow::ItemId StageWindow::add_item(QGraphicsItem* graphics_item, QStringList tags) {
    const ItemId id = _next_id++;
    graphics_item->setZValue(_next_z++);
    _scene->addItem(graphics_item);
    _items.emplace(id, graphics_item);
    _tags.emplace(id, std::move(tags));
    return id;
}

QGraphicsItem* StageWindow::item(ItemId id) const {
    const auto it = _items.find(id);
    return it == _items.end() ? nullptr : it->second;
}

void StageWindow::delete_item(ItemId id) {
    const auto it = _items.find(id);
    if (it == _items.end()) return;
    if (it->second == _photo_item) {
        _photo_item = nullptr;
        _image_item = 0;
    }
    delete it->second;
    _items.erase(it);
    _tags.erase(id);
}

void StageWindow::delete_tagged(const QString& tag) {
    std::vector<ItemId> doomed;
    for (const auto& [id, tags] : _tags)
        if (tags.contains(tag)) doomed.push_back(id);
    for (ItemId id : doomed) delete_item(id);
}

void StageWindow::delete_all_items() {
    for (auto& [id, graphics_item] : _items) delete graphics_item;
    _items.clear();
    _tags.clear();
    _photo_item = nullptr;
    _image_item = 0;
}

void StageWindow::raise_tagged(const QString& tag) {
    std::vector<QGraphicsItem*> tagged = items_with_tag(tag);
    std::sort(tagged.begin(), tagged.end(),
              [](QGraphicsItem* a, QGraphicsItem* b) { return a->zValue() < b->zValue(); });
    for (QGraphicsItem* graphics_item : tagged) graphics_item->setZValue(_next_z++);
}

std::vector<QGraphicsItem*> StageWindow::items_with_tag(const QString& tag) const {
    std::vector<QGraphicsItem*> found;
    for (const auto& [id, tags] : _tags)
        if (tags.contains(tag)) found.push_back(_items.at(id));
    return found;
}

QSize StageWindow::canvas_size() const { return usable_canvas(_view->viewport()->size()); }

QImage StageWindow::photo() const { return _photo_item ? _photo_item->image() : QImage(); }

int StageWindow::frame_count() const {
    if (_gif_frames) return _gif_frames->count();
    return _source_image.isNull() ? 0 : 1;
}

int StageWindow::frame_delay_ms(int index) const { return _gif_frames ? _gif_frames->delay_ms(index) : 0; }

std::size_t StageWindow::animation_bytes() const { return _gif_frames ? _gif_frames->packed_bytes() : 0; }

bool StageWindow::effect_copy_ready() const { return _effect_copy.fit && _effect_copy.fit->result().has_value(); }

bool StageWindow::media_timers_pending() const {
    return _timers.pending(_hide_after) || _timers.pending(_animation_after);
}

// ---- media ----

// Decoders and fits that were asked to stop and have ended since.
void StageWindow::reap_decoders() {
    std::erase_if(_retiring_decoders,
                  [](const std::unique_ptr<FrameDecoder>& d) { return d->join_for(std::chrono::milliseconds(0)); });
    std::erase_if(_retiring_fits,
                  [](const std::unique_ptr<BackgroundFit>& f) { return f->join_for(std::chrono::milliseconds(0)); });
    std::erase_if(_retiring_preparers,
                  [](const std::unique_ptr<ImagePreparer>& p) { return p->join_for(std::chrono::milliseconds(0)); });
}

void StageWindow::stop_animation() {
    _timers.cancel(_animation_after);
    _animation_after = NO_TIMER;
    if (_decoder) {
        // Never wait for the decoder here: it ends at its next frame and is reaped later.
        _decoder->stop();
        _retiring_decoders.push_back(std::move(_decoder));
    }
    reap_decoders();
}

std::optional<QString> StageWindow::display_image(const QString& path, long long duration_ms) {
    if (path.isEmpty()) return std::nullopt;
    if (!QFileInfo::exists(path)) return QStringLiteral("找不到圖片檔案");
    if (!image_library_ready()) return QStringLiteral("缺少 %1 圖片套件").arg(image_library_name());

    show_quietly();
    _timers.cancel(_hide_after);
    _hide_after = NO_TIMER;
    stop_animation();
    // The image before goes, whether this one takes its place or fails.
    _tell_content(StageSlot::image, false);

    const auto failed = [this](const QString& error) -> std::optional<QString> {
        // A frozen earlier image would never leave the stage: it goes now.
        hide_media();
        return QStringLiteral("圖片載入失敗：%1").arg(error);
    };

    try {
        const QFileInfo info(path);
        const StillKey key{path, info.size(), info.lastModified().toMSecsSinceEpoch()};
        const QSize need = _largest_canvas();
        if (std::optional<Still> still = _stills.find(key, need)) {
            _begin_source(std::move(still->frame), nullptr, duration_ms);
            // The fitted drawing kept with it serves while the stage has that size and the
            // picture no transform.
            if (still->fitted_for == canvas_size() && !still->fitted.isNull() && _media_scale == 1.0 &&
                _media_angle == 0.0 && _media_alpha >= 1.0)
                _fitted = {_source_generation, still->fitted.size(), QRect(), still->fitted};
            _render_source();
            _start_effect_copy(canvas_size());
            _finish_display(duration_ms);
            return std::nullopt;
        }
        auto opened = std::make_unique<OpenedImage>(path);
        if (!opened->reader) return failed(opened->file->errorString());
        QImageReader& reader = *opened->reader;
        const QByteArray format = reader.format();
        bool maybe_animated = false;
        if (format == "gif") {
            // Counting a GIF's frames means reading all of it: the decoder finds out.
            maybe_animated = true;
        } else if (reader.supportsAnimation()) {
            maybe_animated = reader.imageCount() != 1;
        }
        // A large photo is read no larger than the stage can show it: the decoder skips most
        // of the work.
        const QSize stored = reader.size();
        int divisor = 1;
        if (format == "jpeg" && !maybe_animated &&
            (!reader.autoTransform() || reader.transformation() == QImageIOHandler::TransformationNone)) {
            divisor = jpeg_read_divisor(stored, need);
            if (divisor > 1) reader.setScaledSize(jpeg_read_size(stored, divisor));
        }
        // One frame only; the decoder takes the reader over for the rest. A plain GIF frame is
        // read by giflib, without the toolkit's fill of a fresh full-screen buffer first.
        QImage first = format == "gif" ? plain_first_gif_frame(path) : QImage();
        if (first.isNull()) {
            if (!reader.read(&first)) return failed(reader.errorString());
            opened->frames_read = 1;
        }
        int first_delay = 0;
        if (format == "gif") {
            const GifScan scan = scan_gif(path, 1);
            first_delay = stage::frame_delay_ms(scan.delays.empty() ? std::nullopt : scan.delays.front());
        } else {
            first_delay = toolkit_frame_delay_ms(reader.nextImageDelay());
        }
        if (qint64(first.width()) * first.height() * 4 > MAX_FRAME_BYTES)
            return failed(QStringLiteral("圖片太大（%1 × %2）").arg(first.width()).arg(first.height()));
        // Opaque pixels need no conversion: relabelled in place when the frame is ours alone,
        // else (a GIF reader keeps a share) copied plainly into memory that faults in few pages.
        if (!make_frame_format(first)) return failed(QStringLiteral("記憶體不足"));

        std::shared_ptr<AnimationFrames> frames;
        if (maybe_animated) {
            frames = std::make_shared<AnimationFrames>();
            frames->append_unpacked(first, first_delay);
        }
        _begin_source(std::move(first), std::move(frames), duration_ms);
        _render_source();
        if (!_gif_frames) {
            _stills.put(key, {_source_image, stored, divisor, {}, {}});
            if (_fitted.generation == _source_generation && _fitted.clip.isNull() && !_fitted.image.isNull() &&
                _media_scale == 1.0 && _media_angle == 0.0 && _media_alpha >= 1.0)
                _stills.put_fitted(key, canvas_size(), _fitted.image);
        }
        // Started once the first frame is drawn, so it does not compete with that drawing.
        if (_gif_frames)
            _decoder = std::make_unique<FrameDecoder>(std::move(opened), _gif_frames, 1, MAX_FRAMES);
        else
            _start_effect_copy(canvas_size());  // ready before most effects reach it
        // A failure found already is told from the timer, after this call has returned.
        if (_gif_frames) _schedule_gif(false);
        _finish_display(duration_ms);
        return std::nullopt;
    } catch (const std::exception& error) {
        return failed(QString::fromLocal8Bit(error.what()));
    }
}

void StageWindow::prepare_images(const QStringList& paths) {
    _timers.cancel(_prepared_after);
    _prepared_after = NO_TIMER;
    if (_preparer) {
        _preparer->stop();  // never waited for: reaped once ended
        _retiring_preparers.push_back(std::move(_preparer));
    }
    reap_decoders();
    const QSize need = _largest_canvas();
    QStringList wanted;
    for (const QString& path : paths) {
        if (path.isEmpty() || wanted.contains(path)) continue;
        const QFileInfo info(path);
        if (!info.isFile()) continue;
        if (_stills.find({path, info.size(), info.lastModified().toMSecsSinceEpoch()}, need)) continue;
        wanted << path;
        if (wanted.size() >= ImagePreparer::MAX_FILES) break;
    }
    if (wanted.isEmpty()) return;
    // Half the memory for what is read ahead; the rest for what the firings bring.
    _preparer = std::make_unique<ImagePreparer>(wanted, need, canvas_size(), StillCache::BUDGET_BYTES / 2);
    _prepared_after = _timers.after(PREPARED_POLL_MS, [this] { _take_prepared(); });
}

void StageWindow::_take_prepared() {
    _prepared_after = NO_TIMER;
    if (!_preparer) return;
    const bool ended = _preparer->ended();  // read first: what it made before is in take()
    for (PreparedStill& p : _preparer->take()) {
        const QSize need = _largest_canvas();
        if (_stills.find(p.key, need)) continue;  // shown meanwhile
        if (p.still.fitted_for != canvas_size()) p.still.fitted_for = QSize(), p.still.fitted = QImage();
        _stills.put(p.key, std::move(p.still));
    }
    if (ended) {
        _retiring_preparers.push_back(std::move(_preparer));
        reap_decoders();
        return;
    }
    _prepared_after = _timers.after(PREPARED_POLL_MS, [this] { _take_prepared(); });
}

// The first frame of a new picture becomes the source (not drawn yet).
void StageWindow::_begin_source(QImage first, std::shared_ptr<AnimationFrames> frames, long long duration_ms) {
    _gif_frames = std::move(frames);
    _gif_index = 0;
    _failure_told = false;
    _gif_end_at = clock().monotonic_seconds() + double(duration_ms) / 1000.0;
    _source_image = std::move(first);
    ++_source_generation;
    _shown_frame = 0;
}

void StageWindow::_finish_display(long long duration_ms) {
    _hide_after = _timers.after(clamp_timer_ms(duration_ms), [this] {
        _hide_after = NO_TIMER;
        hide_media();
    });
    _tell_content(StageSlot::image, true);
}

// The largest canvas the stage may get without a new picture: its screen's, or its own.
QSize StageWindow::_largest_canvas() const {
    QSize largest = canvas_size();
    if (const QScreen* screen = _view->screen()) largest = largest.expandedTo(screen->size());
    return largest;
}

void StageWindow::_schedule_gif(bool may_tell) {
    _animation_after = NO_TIMER;
    if (!_gif_frames) return;
    if (clock().monotonic_seconds() >= _gif_end_at) return;
    // Read first: once finished, the frames and any failure are complete.
    const bool finished = _gif_frames->finished();
    _advance_gif();
    if (finished && may_tell) _tell_failure();
}

// Shows the next frame that is there (from the start after the last) and times the one
// after it.
void StageWindow::_advance_gif() {
    const auto again_after = [this](int ms) { _animation_after = _timers.after(ms, [this] { _schedule_gif(); }); };
    switch (_gif_frames->status(_gif_index)) {
        case AnimationFrames::Status::pending:
            // The decoder has not reached this frame yet: wait by timer, never block.
            again_after(ANIMATION_WAIT_MS);
            return;
        case AnimationFrames::Status::beyond:
            if (_gif_frames->count() <= 1) return;  // a still image after all
            _gif_index = 0;
            break;
        case AnimationFrames::Status::ready:
            break;
    }
    const int index = _gif_index;
    if (index != _shown_frame) {
        if (!_gif_frames->unpack(index, _source_image)) return;
        ++_source_generation;
        _shown_frame = index;
        _render_source();
    }
    _gif_index = index + 1;
    if (_gif_frames->finished() && _gif_index >= _gif_frames->count()) _gif_index = 0;
    again_after(_gif_frames->delay_ms(index));
}

// A later frame the decoder could not read: the frames before it go on playing, and the user
// hears of it once.
void StageWindow::_tell_failure() {
    if (_failure_told || !_gif_frames) return;
    const std::optional<QString> failure = _gif_frames->failure();
    if (!failure) return;
    _failure_told = true;
    // Last: the listener may change the stage.
    if (const FailureListener listener = _failure_listener) listener(QStringLiteral("圖片載入失敗：%1").arg(*failure));
}

// The reduced copy for the effects running now, made once for this frame and canvas.
const QImage& StageWindow::_effect_frame(QSize canvas) {
    const double cap = std::max(_effect_cap, _media_scale);
    EffectSource& e = _effect_source;
    const bool fits = e.generation == _source_generation && e.canvas == canvas && e.cap >= cap && !e.image.isNull();
    if (fits && !e.stand_in) return e.image;
    const auto use = [&](QImage image, double made_for, bool stand_in) -> const QImage& {
        e = {};
        e.generation = _source_generation;
        e.canvas = canvas;
        e.cap = made_for;
        e.image = std::move(image);
        e.stand_in = stand_in;
        return e.image;
    };
    const QSize reduced = fit_size(_source_image.size(), canvas, cap);
    // No larger than the canvas shows it: nothing to gain.
    if (reduced.width() >= _source_image.width() || reduced.height() >= _source_image.height())
        return use(_source_image, cap, false);
    // The picture on show is that copy already.
    if (_fitted.generation == _source_generation && _fitted.size == reduced && _fitted.clip.isNull() &&
        !_fitted.image.isNull())
        return use(_fitted.image, cap, false);
    if (!_gif_frames) {
        if (!_effect_copy.fit || _effect_copy.generation != _source_generation || _effect_copy.canvas != canvas ||
            _effect_copy.cap < cap)
            _start_effect_copy(canvas);
        if (_effect_copy.fit) {
            const std::optional<QImage> made = _effect_copy.fit->result();
            if (made && !made->isNull()) return use(*made, _effect_copy.cap, false);
            // Until the worker is done, the toolkit's box-filtered copy (about a third of the
            // time) stands in: the steps keep their pace, a little softer for a step or two.
            if (!made) {
                if (fits) return e.image;
                return use(_source_image.scaled(reduced, Qt::IgnoreAspectRatio, Qt::SmoothTransformation), cap, true);
            }
            // The worker failed (out of memory, say): made here, as before.
        }
    }
    QImage image = fit_frame(_source_image, reduced);
    return use(image.isNull() ? _source_image : std::move(image), cap, false);
}

// Starts the worker's copy of the still frame on show, for canvas, when a reduction pays.
void StageWindow::_start_effect_copy(QSize canvas) {
    _drop_effect_copy();
    if (_source_image.isNull() || _gif_frames || canvas.isEmpty()) return;
    const double cap = largest_effect_scale();
    const QSize reduced = fit_size(_source_image.size(), usable_canvas(canvas), cap);
    if (reduced.width() >= _source_image.width() || reduced.height() >= _source_image.height()) return;
    _effect_copy.generation = _source_generation;
    _effect_copy.canvas = canvas;
    _effect_copy.cap = cap;
    _effect_copy.fit = std::make_unique<BackgroundFit>(_source_image, reduced);
}

// Never waits: a fit still running ends on its own and is reaped later.
void StageWindow::_drop_effect_copy() {
    if (_effect_copy.fit) {
        _effect_copy.fit->stop();
        _retiring_fits.push_back(std::move(_effect_copy.fit));
    }
    _effect_copy = {};
    reap_decoders();
}

void StageWindow::_transform_effect_started(double largest_scale) {
    ++_transform_effects;
    _effect_cap = std::max(_effect_cap, largest_scale);
}

void StageWindow::_transform_effect_ended() {
    if (_transform_effects > 0 && --_transform_effects > 0) return;
    _effect_cap = 0.0;
    _effect_source = {};
}

void StageWindow::_render_source() {
    if (_source_image.isNull()) return;
    const QSize canvas = canvas_size();
    const bool effect = _transform_effects > 0;
    const QImage& src = effect ? _effect_frame(canvas) : _source_image;
    // The effects' copy is drawn at the size the full frame would be.
    QImage rendition = draw_on_canvas(src, _source_generation, canvas, _media_scale, _media_angle, _media_alpha,
                                      effect ? &_effect_source.fitted : &_fitted, _source_image.size());
    if (rendition.isNull()) return;
    const QPoint centre = canvas_centre(canvas);
    if (_render_observer) _render_observer(rendition);
    if (_photo_item) {
        _photo_item->set_image(std::move(rendition));
        _photo_item->setPos(centre);
        return;
    }
    auto* photo = new PhotoItem;
    photo->set_image(std::move(rendition));
    photo->setPos(centre);
    _image_item = add_item(photo, {QStringLiteral("media")});
    _photo_item = photo;
    raise_tagged(QStringLiteral("overlay_text"));
}

bool StageWindow::restore_geometry(const QString& geometry) {
    const auto rect = parse_geometry(geometry);
    if (!rect || rect->width() < _view->minimumWidth() || rect->height() < _view->minimumHeight()) return false;
    // Only where it can be seen and captured: whole on one connected screen.
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (std::none_of(screens.begin(), screens.end(), [&](QScreen* s) { return s->geometry().contains(*rect); }))
        return false;
    _view->setGeometry(*rect);
    _normal_geometry = _told_geometry = format_geometry(*rect);
    _placed = true;
    return true;
}

// Told once the moves and resizes have settled, so a drag saves once.
void StageWindow::_geometry_changed() {
    if (!_geometry_listener || _fullscreen) return;
    _timers.cancel(_geometry_after);
    _geometry_after = _timers.after(GEOMETRY_SETTLE_MS, [this] {
        _geometry_after = NO_TIMER;
        if (_fullscreen || !_view->isVisible() || (_view->windowState() & Qt::WindowFullScreen)) return;
        const QString now = format_geometry(_view->geometry());
        if (now == _told_geometry) return;
        _told_geometry = now;
        if (_geometry_listener) _geometry_listener(now);
    });
}

void StageWindow::_on_resize() {
    if (!_source_image.isNull()) {
        _timers.cancel(_resize_after);
        _resize_after = _timers.after(RESIZE_SETTLE_MS, [this] {
            _resize_after = NO_TIMER;
            _render_source();
        });
    }
    if (_text_spec) _position_text();
}

void StageWindow::hide_media() {
    delete_tagged(QStringLiteral("media"));
    _reset_media_state();
    _timers.cancel(_hide_after);
    _hide_after = NO_TIMER;
    _tell_content(StageSlot::image, false);
}

// ---- captions ----

void StageWindow::display_text(const QString& text, long long duration_ms, const QString& color, long long size,
                               CaptionPosition position) {
    // Blank text shows nothing; the check ends at the first other character.
    if (std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.isSpace(); })) return;
    // A caption of megabytes would stall the stage in layout: it is drawn from a prefix.
    const QString drawn = shown(text);
    show_quietly();
    _timers.cancel(_text_after);
    _text_after = NO_TIMER;
    delete_tagged(QStringLiteral("overlay_text"));
    _text_spec.reset();
    _tell_content(StageSlot::caption, false);

    // Font and lines are set by _position_text, which fits them to the canvas.
    const auto make = [&](const QColor& colour) {
        auto* item = new QGraphicsTextItem;
        item->document()->setDocumentMargin(0);
        QTextOption option(Qt::AlignHCenter);
        option.setWrapMode(QTextOption::NoWrap);
        item->document()->setDefaultTextOption(option);
        item->setDefaultTextColor(colour);
        item->setTextInteractionFlags(Qt::NoTextInteraction);
        return item;
    };
    TextSpec caption;
    caption.shadow = add_item(make(QColor(0, 0, 0)), {QStringLiteral("overlay_text"), QStringLiteral("text_shadow")});
    caption.foreground =
        add_item(make(stage_colour(color)), {QStringLiteral("overlay_text"), QStringLiteral("text_foreground")});
    caption.position = position;
    caption.text = drawn;
    caption.points = caption_point_size(size);
    caption.metrics = std::make_shared<CaptionMetrics>();
    _text_spec = caption;
    _position_text();
    raise_tagged(QStringLiteral("overlay_text"));
    _text_after = _timers.after(clamp_timer_ms(duration_ms), [this] {
        _text_after = NO_TIMER;
        hide_text();
    });
    _tell_content(StageSlot::caption, true);
}

// Fits the caption to the canvas as it is now (size and line breaks) and centres it on its
// place, the shadow offset down and right.
void StageWindow::_position_text() {
    if (!_text_spec) return;
    const QSize canvas = canvas_size();
    const CaptionFit fit = fit_caption(_text_spec->text, _text_spec->points,
                                       caption_space(_text_spec->position, canvas), _text_spec->metrics->measurer());
    const QFont font = caption_font(fit.points);
    const QString lines = fit.lines.join(QLatin1Char('\n'));
    const double y = caption_centre_y(_text_spec->position, canvas.height());
    const int wrap = caption_wrap_width(canvas.width());
    const double x = canvas.width() / 2;
    const auto place = [&](ItemId id, double cx, double cy) {
        auto* text = static_cast<QGraphicsTextItem*>(item(id));
        if (!text) return;
        if (text->font() != font) text->setFont(font);
        if (text->toPlainText() != lines) text->setPlainText(lines);
        text->setTextWidth(wrap);
        const QRectF box = text->boundingRect();
        text->setPos(cx - box.width() / 2.0, cy - box.height() / 2.0);
    };
    place(_text_spec->shadow, x + CAPTION_SHADOW_OFFSET, y + CAPTION_SHADOW_OFFSET);
    place(_text_spec->foreground, x, y);
}

void StageWindow::hide_text() {
    delete_tagged(QStringLiteral("overlay_text"));
    _text_spec.reset();
    _timers.cancel(_text_after);
    _text_after = NO_TIMER;
    _tell_content(StageSlot::caption, false);
}

std::unique_ptr<StageOutput> make_stage_window() { return std::make_unique<StageWindow>(nullptr); }

}  // namespace lumetta
