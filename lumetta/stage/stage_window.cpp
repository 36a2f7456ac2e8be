#include "stage/stage_window.h"

#include <QFileInfo>
#include <QFont>
#include <QGraphicsScene>
#include <QGraphicsTextItem>
#include <QImageReader>
#include <QTextDocument>
#include <QTextOption>
#include <QTimer>
#include <QWindow>
#include <algorithm>

#include "common/clock.h"
#include "common/palette.h"
#include "platform/stage_window_attrs.h"
#include "stage/animation_frames.h"
#include "stage/image_render.h"
#include "stage/stage_logic.h"
#include "stage/stage_view.h"

namespace lumetta {

using namespace stage;

namespace {

constexpr int ANIMATION_WAIT_MS = 10;  // a frame the decoder has not reached yet
// Frames are held as 32-bit pixels; a file that decodes small (1 bit a pixel) may not grow
// past this when converted.
constexpr qint64 MAX_FRAME_BYTES = 256LL * 1024 * 1024;

QFont caption_font(int points) {
    QFont font;
    // The TC family by name: without it the CJK fallback may pick Japanese glyph forms.
    font.setFamilies({QStringLiteral("Microsoft JhengHei UI"), QStringLiteral("Noto Sans CJK TC")});
    font.setBold(true);
    font.setPointSize(points);
    return font;
}

}  // namespace

QColor stage::stage_colour(const QString& text) {
    const QColor colour(text);
    return colour.isValid() ? colour : QColor(palette::ACCENT);
}

namespace {
constexpr int IMAGE_LIBRARY_WARMUP_MS = 200;
}  // namespace

StageWindow::StageWindow(QWidget* root) : QObject(root), root_(root) {
    scene_ = new QGraphicsScene(this);
    view_ = std::make_unique<StageView>(scene_);
    view_->setWindowFlags(Qt::Window | Qt::WindowStaysOnTopHint);
    view_->setWindowTitle(TITLE);
    view_->setMinimumSize(480, 270);
    view_->setGeometry(850, 160, 960, 540);
    _normal_geometry = format_geometry(view_->geometry());
    view_->on_resize = [this] { _on_resize(); };
    view_->on_double_click = [this] { toggle_fullscreen(); };
    view_->on_escape = [this] { set_fullscreen(false); };
    view_->on_f11 = [this] { toggle_fullscreen(); };
    set_mode(mode_);
    // Started just after start-up (it takes some 40 ms), so that neither the first picture of
    // the main window nor the first image waits for it; an image before then starts it itself.
    QTimer::singleShot(IMAGE_LIBRARY_WARMUP_MS, this, [] { image_library_ready(); });
}

StageWindow::~StageWindow() {
    timers_.cancel_all();
    effect_timers_.cancel_all();
    // All decoders stop together and share one second; any still inside a frame then ends
    // on its own (it holds its own state).
    if (decoder_) retiring_decoders_.push_back(std::move(decoder_));
    for (auto& d : retiring_decoders_) d->stop();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (auto& d : retiring_decoders_) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        d->join_for(std::max(left, std::chrono::milliseconds(0)));
    }
    retiring_decoders_.clear();
    delete_all_items();
    view_->closing_for_good = true;
    view_.reset();
}

QWidget* StageWindow::window() const { return view_.get(); }

bool StageWindow::topmost() const { return topmost_; }

void StageWindow::show() {
    if (view_->windowState() & Qt::WindowMinimized)
        view_->setWindowState(view_->windowState() & ~Qt::WindowMinimized);
    view_->show();
    view_->raise();
}

void StageWindow::hide() { view_->hide(); }

void StageWindow::set_mode(const QString& mode) {
    mode_ = mode;
    const QColor background(mode_background(mode, platform::has_window_color_key()));
    if (platform::has_window_color_key()) {
        platform::set_window_color_key(
            view_.get(), mode_uses_color_key(mode) ? std::optional<QColor>(QColor(KEY_COLOUR))
                                                   : std::nullopt);
    }
    QPalette pal = view_->palette();
    pal.setColor(QPalette::Window, background);
    pal.setColor(QPalette::Base, background);
    view_->setPalette(pal);
    view_->setBackgroundBrush(background);
    scene_->setBackgroundBrush(background);
}

void StageWindow::apply_window_flags() {
    Qt::WindowFlags flags = view_->windowFlags();
    flags.setFlag(Qt::WindowStaysOnTopHint, topmost_);
    // Changed on the live native window: recreating it (what setWindowFlags does) loses the
    // window manager's state and, on Windows, the colour key.
    view_->overrideWindowFlags(flags);
    if (QWindow* handle = view_->windowHandle()) handle->setFlags(flags);
}

void StageWindow::set_topmost(bool topmost) {
    if (topmost == topmost_) return;
    topmost_ = topmost;
    apply_window_flags();
}

void StageWindow::toggle_fullscreen() { set_fullscreen(!fullscreen_); }

void StageWindow::set_fullscreen(bool enabled) {
    if (enabled == fullscreen_) return;
    if (enabled) {
        _normal_geometry = format_geometry(view_->geometry());
        fullscreen_ = true;
        view_->setWindowState(view_->windowState() | Qt::WindowFullScreen);
        return;
    }
    fullscreen_ = false;
    view_->setWindowState(view_->windowState() & ~Qt::WindowFullScreen);
    if (const auto geometry = parse_geometry(_normal_geometry)) view_->setGeometry(*geometry);
}

void StageWindow::set_opacity(double opacity) { platform::set_window_opacity(view_.get(), opacity); }

void StageWindow::clear() {
    timers_.cancel(_hide_after);
    timers_.cancel(_animation_after);
    timers_.cancel(_text_after);
    timers_.cancel(_resize_after);
    _hide_after = _animation_after = _text_after = _resize_after = NO_TIMER;
    effect_timers_.cancel_all();
    delete_all_items();
    _reset_media_state();
    _text_spec.reset();
    set_opacity(1.0);
}

// Forgets the shown image and its animation; its items are removed by the caller.
void StageWindow::_reset_media_state() {
    stop_animation();
    _source_image = QImage();
    fitted_ = {};
    _gif_frames.reset();
    _gif_index = 0;
    shown_frame_ = -1;
    _media_scale = 1.0;
    _media_angle = 0.0;
    _media_alpha = 1.0;
}

// ---- canvas items ----

StageWindow::ItemId StageWindow::add_item(QGraphicsItem* graphics_item, QStringList tags) {
    const ItemId id = next_id_++;
    graphics_item->setZValue(next_z_++);
    scene_->addItem(graphics_item);
    items_.emplace(id, graphics_item);
    tags_.emplace(id, std::move(tags));
    return id;
}

QGraphicsItem* StageWindow::item(ItemId id) const {
    const auto it = items_.find(id);
    return it == items_.end() ? nullptr : it->second;
}

void StageWindow::delete_item(ItemId id) {
    const auto it = items_.find(id);
    if (it == items_.end()) return;
    if (it->second == photo_item_) {
        photo_item_ = nullptr;
        _image_item = 0;
    }
    delete it->second;
    items_.erase(it);
    tags_.erase(id);
}

void StageWindow::delete_tagged(const QString& tag) {
    std::vector<ItemId> doomed;
    for (const auto& [id, tags] : tags_)
        if (tags.contains(tag)) doomed.push_back(id);
    for (ItemId id : doomed) delete_item(id);
}

void StageWindow::delete_all_items() {
    for (auto& [id, graphics_item] : items_) delete graphics_item;
    items_.clear();
    tags_.clear();
    photo_item_ = nullptr;
    _image_item = 0;
}

void StageWindow::raise_item(ItemId id) {
    if (QGraphicsItem* graphics_item = item(id)) graphics_item->setZValue(next_z_++);
}

void StageWindow::raise_tagged(const QString& tag) {
    std::vector<QGraphicsItem*> tagged = items_with_tag(tag);
    std::sort(tagged.begin(), tagged.end(),
              [](QGraphicsItem* a, QGraphicsItem* b) { return a->zValue() < b->zValue(); });
    for (QGraphicsItem* graphics_item : tagged) graphics_item->setZValue(next_z_++);
}

std::vector<QGraphicsItem*> StageWindow::items_with_tag(const QString& tag) const {
    std::vector<QGraphicsItem*> found;
    for (const auto& [id, tags] : tags_)
        if (tags.contains(tag)) found.push_back(items_.at(id));
    return found;
}

QSize StageWindow::canvas_size() const { return usable_canvas(view_->viewport()->size()); }

QImage StageWindow::photo() const { return photo_item_ ? photo_item_->image() : QImage(); }

int StageWindow::frame_count() const {
    if (_gif_frames) return _gif_frames->count();
    return _source_image.isNull() ? 0 : 1;
}

std::size_t StageWindow::animation_bytes() const {
    return _gif_frames ? _gif_frames->packed_bytes() : 0;
}

bool StageWindow::media_timers_pending() const {
    return timers_.pending(_hide_after) || timers_.pending(_animation_after);
}

// ---- media ----

void StageWindow::reap_decoders() {
    std::erase_if(retiring_decoders_, [](const std::unique_ptr<FrameDecoder>& d) {
        return d->join_for(std::chrono::milliseconds(0));
    });
}

void StageWindow::stop_animation() {
    timers_.cancel(_animation_after);
    _animation_after = NO_TIMER;
    if (decoder_) {
        // Never wait for the decoder here: it ends at its next frame and is reaped later.
        decoder_->stop();
        retiring_decoders_.push_back(std::move(decoder_));
    }
    reap_decoders();
}

std::optional<QString> StageWindow::display_image(const QString& path, long long duration_ms) {
    if (path.isEmpty()) return std::nullopt;
    if (!QFileInfo::exists(path)) return QStringLiteral("找不到圖片檔案");
    if (!image_library_ready())
        return QStringLiteral("缺少 %1 圖片套件").arg(image_library_name());

    show();
    timers_.cancel(_hide_after);
    _hide_after = NO_TIMER;
    stop_animation();

    const auto failed = [this](const QString& error) -> std::optional<QString> {
        // A frozen earlier image would never leave the stage: it goes now.
        hide_media();
        return QStringLiteral("圖片載入失敗：%1").arg(error);
    };

    try {
        QImageReader reader(path);
        const QByteArray format = reader.format();
        bool maybe_animated = false;
        if (format == "gif") {
            // Counting a GIF's frames means reading all of it: the decoder finds out.
            maybe_animated = true;
        } else if (reader.supportsAnimation()) {
            maybe_animated = reader.imageCount() != 1;
        }
        QImage first;
        if (!reader.read(&first)) return failed(reader.errorString());
        std::optional<double> first_delay;
        if (format == "gif") {
            const auto delays = read_gif_delays(path, 1);
            if (delays && !delays->empty()) first_delay = delays->front();
        } else {
            first_delay = double(reader.nextImageDelay());
        }
        if (qint64(first.width()) * first.height() * 4 > MAX_FRAME_BYTES)
            return failed(QStringLiteral("圖片太大（%1 × %2）").arg(first.width()).arg(first.height()));
        // In place where Qt can: a fresh full-size buffer costs a page fault per 4 KB.
        first.convertTo(FRAME_FORMAT);
        if (first.isNull() || first.format() != FRAME_FORMAT) return failed(QStringLiteral("記憶體不足"));

        std::shared_ptr<AnimationFrames> frames;
        if (maybe_animated) {
            frames = std::make_shared<AnimationFrames>();
            frames->append_unpacked(first, frame_delay_ms(first_delay));
            decoder_ = std::make_unique<FrameDecoder>(path, frames, 1, MAX_FRAMES);
        }
        _gif_frames = std::move(frames);
        _gif_index = 0;
        _gif_end_at = clock().monotonic_seconds() + double(duration_ms) / 1000.0;
        _source_image = std::move(first);
        ++source_generation_;
        shown_frame_ = 0;
        _render_source();
        if (_gif_frames) _schedule_gif();
        _hide_after = timers_.after(clamp_timer_ms(duration_ms), [this] {
            _hide_after = NO_TIMER;
            hide_media();
        });
        return std::nullopt;
    } catch (const std::exception& error) {
        return failed(QString::fromLocal8Bit(error.what()));
    }
}

void StageWindow::_schedule_gif() {
    _animation_after = NO_TIMER;
    if (!_gif_frames) return;
    if (clock().monotonic_seconds() >= _gif_end_at) return;
    const auto again_after = [this](int ms) {
        _animation_after = timers_.after(ms, [this] { _schedule_gif(); });
    };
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
    if (index != shown_frame_) {
        if (!_gif_frames->unpack(index, _source_image)) return;
        ++source_generation_;
        shown_frame_ = index;
        _render_source();
    }
    _gif_index = index + 1;
    if (_gif_frames->finished() && _gif_index >= _gif_frames->count()) _gif_index = 0;
    again_after(_gif_frames->delay_ms(index));
}

void StageWindow::_render_source() {
    if (_source_image.isNull()) return;
    const QSize canvas = canvas_size();
    QImage rendition = draw_on_canvas(_source_image, source_generation_, canvas, _media_scale,
                                      _media_angle, _media_alpha, &fitted_);
    if (rendition.isNull()) return;
    const QPoint centre = canvas_centre(canvas);
    if (render_observer_) render_observer_(rendition);
    if (photo_item_) {
        photo_item_->set_image(std::move(rendition));
        photo_item_->setPos(centre);
        return;
    }
    auto* photo = new PhotoItem;
    photo->set_image(std::move(rendition));
    photo->setPos(centre);
    _image_item = add_item(photo, {QStringLiteral("media")});
    photo_item_ = photo;
    raise_tagged(QStringLiteral("overlay_text"));
}

void StageWindow::_on_resize() {
    if (!_source_image.isNull()) {
        timers_.cancel(_resize_after);
        _resize_after = timers_.after(RESIZE_SETTLE_MS, [this] {
            _resize_after = NO_TIMER;
            _render_source();
        });
    }
    if (_text_spec) _position_text();
}

void StageWindow::hide_media() {
    delete_tagged(QStringLiteral("media"));
    _reset_media_state();
    timers_.cancel(_hide_after);
    _hide_after = NO_TIMER;
}

// ---- captions ----

void StageWindow::display_text(const QString& text, long long duration_ms, const QString& color,
                               long long size, const QString& position) {
    if (text.trimmed().isEmpty()) return;
    show();
    timers_.cancel(_text_after);
    _text_after = NO_TIMER;
    delete_tagged(QStringLiteral("overlay_text"));
    _text_spec.reset();

    const QFont font = caption_font(caption_point_size(size));
    const auto make = [&](const QColor& colour) {
        auto* item = new QGraphicsTextItem;
        item->document()->setDocumentMargin(0);
        QTextOption option(Qt::AlignHCenter);
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        item->document()->setDefaultTextOption(option);
        item->setFont(font);
        item->setDefaultTextColor(colour);
        item->setPlainText(text);
        item->setTextInteractionFlags(Qt::NoTextInteraction);
        return item;
    };
    TextSpec caption;
    caption.shadow = add_item(make(QColor(0, 0, 0)),
                           {QStringLiteral("overlay_text"), QStringLiteral("text_shadow")});
    caption.foreground = add_item(make(stage_colour(color)),
                               {QStringLiteral("overlay_text"), QStringLiteral("text_foreground")});
    caption.position = position;
    _text_spec = caption;
    _position_text();
    raise_tagged(QStringLiteral("overlay_text"));
    _text_after = timers_.after(clamp_timer_ms(duration_ms), [this] {
        _text_after = NO_TIMER;
        hide_text();
    });
}

void StageWindow::_position_text() {
    if (!_text_spec) return;
    const QSize canvas = canvas_size();
    const double y = caption_centre_y(_text_spec->position, canvas.height());
    const int wrap = caption_wrap_width(canvas.width());
    const double x = canvas.width() / 2;
    const auto place = [&](ItemId id, double cx, double cy) {
        auto* text = static_cast<QGraphicsTextItem*>(item(id));
        if (!text) return;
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
    timers_.cancel(_text_after);
    _text_after = NO_TIMER;
}

}  // namespace lumetta
