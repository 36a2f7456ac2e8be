#pragma once
// The stage: the separate window that the broadcasting software captures. One canvas shows
// the media layer (a still or animated image), the caption and the effects' items.
#include <QColor>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "common/one_shot_timers.h"
#include "stage/image_render.h"
#include "stage/stage_output.h"
#include "stage/image_preparer.h"
#include "stage/still_cache.h"

class QGraphicsItem;
class QGraphicsScene;
class QWidget;

namespace lumetta {

namespace platform {
class WindowAlpha;
}  // namespace platform

namespace stage {
class AnimationFrames;
class CaptionMetrics;
class FrameDecoder;
class StageView;
class PhotoItem;
}  // namespace stage

class StageWindow : public QObject, public StageOutput {
    Q_OBJECT
public:
    inline static const QString TITLE = QStringLiteral("Lumetta｜舞台輸出");

    // root owns the stage (it is destroyed with root) but the stage is a window of its own.
    explicit StageWindow(QWidget* root);
    ~StageWindow() override;

    void show() override;
    void show_quietly() override;
    void hide() override;
    bool visible() const override;
    void set_mode(StageMode mode) override;
    bool see_through() const override;
    void set_topmost(bool topmost) override;
    void toggle_fullscreen() override;
    void set_fullscreen(bool enabled);
    void clear() override;

    // Nothing on success or for an empty path, else the message for the user.
    std::optional<QString> display_image(const QString& path, long long duration_ms) override;
    void hide_media();
    void display_text(const QString& text, long long duration_ms, const QString& color, long long size = 52,
                      CaptionPosition position = CaptionPosition::bottom) override;
    void hide_text();
    // Tells the content listener of a change of what is on stage, once per change.
    void _tell_content(StageSlot slot, bool shown);
    void play_effect(const EffectText& effect, long long duration_ms, const QString& color) override;
    void set_failure_listener(FailureListener listener) override { _failure_listener = std::move(listener); }
    void set_content_listener(ContentListener listener) override { _content_listener = std::move(listener); }
    bool restore_geometry(const QString& geometry) override;
    void set_geometry_listener(GeometryListener listener) override { _geometry_listener = std::move(listener); }
    void set_main_window_place(MainWindowPlace place) override { _main_window_place = std::move(place); }

    // State, for the main window and for checks.
    QWidget* window() const;
    QGraphicsScene* canvas() const { return _scene; }
    StageMode mode() const { return _mode; }
    bool fullscreen() const { return _fullscreen; }
    bool topmost() const;
    QString normal_geometry() const { return _normal_geometry; }
    const QImage& source_image() const { return _source_image; }
    QImage photo() const;
    int gif_index() const { return _gif_index; }
    int frame_count() const;              // frames decoded so far
    int frame_delay_ms(int index) const;  // 0 when the frame is not there
    double media_scale() const { return _media_scale; }
    double media_angle() const { return _media_angle; }
    double media_alpha() const { return _media_alpha; }
    bool has_caption() const { return _text_spec.has_value(); }
    std::size_t pending_effect_timers() const { return _effect_timers.pending_count(); }
    StepTiming step_timing() const override { return _step_timing; }
    void prepare_images(const QStringList& paths) override;
    // Stills read ahead and kept (for checks).
    std::size_t kept_stills() const { return _stills.count(); }
    bool preparing_images() const { return _preparer != nullptr; }
    // For checks that step the effects themselves: effects started from now on wait for
    // run_effects_until(ms since hold_effects()) instead of running in real time.
    void hold_effects() { _effect_timers.hold(); }
    std::size_t run_effects_until(long long ms) { return _effect_timers.run_until(ms); }
    bool media_timers_pending() const;
    std::vector<QGraphicsItem*> items_with_tag(const QString& tag) const;
    std::size_t item_count() const { return _items.size(); }
    // Frames held for the current animation, compressed, in bytes.
    std::size_t animation_bytes() const;
    // The worker's reduced copy of the still on show, for effects, is done (for checks).
    bool effect_copy_ready() const;
    // Called with every rendition drawn (for checks and figures).
    void set_render_observer(std::function<void(const QImage&)> observer) { _render_observer = std::move(observer); }

private:
    using ItemId = quint64;
    struct TextSpec {
        ItemId shadow = 0, foreground = 0;
        CaptionPosition position = CaptionPosition::bottom;
        QString text;                                    // as drawn: at most the shown prefix
        int points = 0;                                  // the cue's size, the largest the caption is drawn at
        std::shared_ptr<stage::CaptionMetrics> metrics;  // kept while it shows, to fit it again
    };

    // Canvas items with tags; effect steps hold ids, so a deleted item is just not found.
    ItemId add_item(QGraphicsItem* item, QStringList tags);
    QGraphicsItem* item(ItemId id) const;
    void delete_item(ItemId id);
    void delete_tagged(const QString& tag);
    void delete_all_items();
    void raise_tagged(const QString& tag);
    QSize canvas_size() const;

    void _schedule_gif(bool may_tell = true);
    void _begin_source(QImage first, std::shared_ptr<stage::AnimationFrames> frames, long long duration_ms);
    void _finish_display(long long duration_ms);
    QSize _largest_canvas() const;
    void _advance_gif();
    void _tell_failure();
    void _render_source();
    void _on_resize();
    void _position_text();
    void stop_animation();
    void _reset_media_state();
    void reap_decoders();
    void set_opacity(double opacity);
    void apply_window_flags();
    // Shown (at its first place when it has none yet), in front or behind, never focused.
    void _show(bool in_front);
    void _take_first_place();
    void _apply_background();

    // Effects.
    void _flash(const QString& color);
    void _shake();
    void _confetti(long long duration_ms, const QString& base_color);
    void _pulse(const QString& color);
    void _set_media_transform(std::optional<double> scale, std::optional<double> angle, std::optional<double> alpha);
    void _zoom(bool zoom_in, const QString& color);
    void _rotate(const QString& color);
    void _fade();
    void _color_border(const QString& color);
    // A step of an effect whose steps come every step_ms: its lateness is recorded.
    TimerHandle effect_after(int ms, int step_ms, std::function<void()> fn);
    struct Confetti;
    void confetti_tick(const std::shared_ptr<Confetti>& confetti);

    QPointer<QWidget> _root;
    std::unique_ptr<stage::StageView> _view;
    std::unique_ptr<platform::WindowAlpha> _alpha;  // goes before the view
    QGraphicsScene* _scene = nullptr;
    StageMode _mode = StageMode::green;
    bool _fullscreen = false;
    bool _topmost = true;
    QString _normal_geometry;

    QImage _source_image;
    stage::PhotoItem* _photo_item = nullptr;
    ItemId _image_item = 0;
    std::shared_ptr<stage::AnimationFrames> _gif_frames;
    std::unique_ptr<stage::FrameDecoder> _decoder;
    std::vector<std::unique_ptr<stage::FrameDecoder>> _retiring_decoders;
    int _gif_index = 0;
    bool _failure_told = false;  // for the animation on stage
    int _shown_frame = -1;
    quint64 _source_generation = 0;
    double _gif_end_at = 0.0;
    double _media_scale = 1.0;
    double _media_angle = 0.0;
    double _media_alpha = 1.0;
    // Last Lanczos fit, reused while only angle or alpha change.
    stage::FitCache _fitted;
    stage::StillCache _stills;  // still pictures shown before
    // While zooms or turns run on the image, their steps start from one reduced copy of the
    // frame, as large as the canvas shows it at the largest scale they reach, not from the
    // full frame (a phone photo takes a step's whole interval to scale).
    struct EffectSource {
        quint64 generation = 0;
        QSize canvas;
        double cap = 0.0;
        QImage image;
        bool stand_in = false;  // a quick copy, used until the worker's is done
        stage::FitCache fitted;
    };
    int _transform_effects = 0;  // zooms and turns of the image still running
    double _effect_cap = 0.0;    // the largest scale those reach
    EffectSource _effect_source;
    // A still photo's reduced copy, made on a worker when it is shown (a reduction of a phone
    // photo takes longer than a zoom step's interval), for the largest scale any effect reaches.
    struct EffectCopy {
        quint64 generation = 0;
        QSize canvas;
        double cap = 0.0;
        std::unique_ptr<stage::BackgroundFit> fit;
    };
    EffectCopy _effect_copy;
    std::vector<std::unique_ptr<stage::BackgroundFit>> _retiring_fits;
    std::unique_ptr<stage::ImagePreparer> _preparer;
    std::vector<std::unique_ptr<stage::ImagePreparer>> _retiring_preparers;
    TimerHandle _prepared_after = NO_TIMER;
    void _take_prepared();
    void _transform_effect_started(double largest_scale);
    void _transform_effect_ended();
    const QImage& _effect_frame(QSize canvas);
    void _start_effect_copy(QSize canvas);
    void _drop_effect_copy();

    OneShotTimers _timers;         // media, caption, resize, animation
    OneShotTimers _effect_timers;  // every effect step, all cancelled by clear
    StepTiming _step_timing;
    TimerHandle _hide_after = NO_TIMER;
    TimerHandle _animation_after = NO_TIMER;
    TimerHandle _text_after = NO_TIMER;
    TimerHandle _resize_after = NO_TIMER;
    std::optional<TextSpec> _text_spec;

    std::unordered_map<ItemId, QGraphicsItem*> _items;
    std::unordered_map<ItemId, QStringList> _tags;
    ItemId _next_id = 1;
    double _next_z = 1.0;
    std::function<void(const QImage&)> _render_observer;
    FailureListener _failure_listener;
    ContentListener _content_listener;
    bool _image_on = false;    // as last told to the content listener
    bool _caption_on = false;  // likewise
    GeometryListener _geometry_listener;
    MainWindowPlace _main_window_place;
    bool _placed = false;  // at a kept place, or shown once
    TimerHandle _geometry_after = NO_TIMER;
    QString _told_geometry;
    static constexpr int GEOMETRY_SETTLE_MS = 500;
    void _geometry_changed();
};

}  // namespace lumetta
