#pragma once
// What the engine drives on the stage. The stage window is the real one; tests hand the
// engine a stand-in that records the calls.
#include "show/stage_vocabulary.h"

#include <QRect>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace lumetta {

// What a firing leaves on the stage until its duration is over.
enum class StageSlot { image, caption };

class StageOutput {
public:
    virtual ~StageOutput() = default;
    // Shown and raised above the other windows, as the user asks for it; never focused.
    virtual void show() = 0;
    // Shown when it is not, as a firing shows it: raised only while it stays on top, never
    // focused, so the window the user works in stays in front with the keyboard.
    virtual void show_quietly() { show(); }
    virtual void hide() = 0;
    // Visible now (minimised counts as shown).
    virtual bool visible() const { return false; }
    virtual void set_mode(StageMode mode) = 0;
    // Whether the transparent mode lets what lies behind the stage show through, here and now
    // (an alpha channel that a compositing manager blends); false while it shows green.
    virtual bool see_through() const { return false; }
    virtual void set_topmost(bool topmost) = 0;
    virtual void toggle_fullscreen() = 0;
    virtual void clear() = 0;
    // Nothing on success or for an empty path, else the message for the user.
    virtual std::optional<QString> display_image(const QString& path, long long duration_ms) = 0;
    virtual void display_text(const QString& text, long long duration_ms, const QString& color, long long size = 52,
                              CaptionPosition position = CaptionPosition::bottom) = 0;
    virtual void play_effect(const EffectText& effect, long long duration_ms, const QString& color) = 0;
    // Reads the still pictures of these files ahead (the most wanted first), in place of an
    // earlier request, so their first showing finds them ready.
    virtual void prepare_images(const QStringList& paths) { (void)paths; }
    // Told on the event-loop thread when media already on stage fails later (a damaged
    // frame of an animation): the message for the user.
    using FailureListener = std::function<void(const QString& message)>;
    virtual void set_failure_listener(FailureListener listener) { (void)listener; }
    // Told on the event-loop thread, as it happens, when an image or caption comes onto the
    // stage (shown) or leaves it (its duration over, cleared, replaced, failed).
    using ContentListener = std::function<void(StageSlot slot, bool shown)>;
    virtual void set_content_listener(ContentListener listener) { (void)listener; }
    // Puts the window at a place kept from an earlier run, "{w}x{h}+{x}+{y}", when that still
    // lies on a connected screen; false (and the window stays where it is) otherwise.
    virtual bool restore_geometry(const QString& geometry) {
        (void)geometry;
        return false;
    }
    // Where the main window is (with its frame; empty while unknown), for a first place
    // beside it when no place was kept.
    using MainWindowPlace = std::function<QRect()>;
    virtual void set_main_window_place(MainWindowPlace place) { (void)place; }
    // How the effects' steps kept time since the stage was made: steps run, how many came more
    // than two of their intervals late, and the latest one's delay.
    struct StepTiming {
        long long steps = 0, late = 0;
        double worst_late_ms = 0;
    };
    virtual StepTiming step_timing() const { return {}; }
    // Told the window's place once the user has moved or resized it (not full screen).
    using GeometryListener = std::function<void(const QString& geometry)>;
    virtual void set_geometry_listener(GeometryListener listener) { (void)listener; }
};

// The stage window, a top-level window of its own.
std::unique_ptr<StageOutput> make_stage_window();

}  // namespace lumetta
