// Firing cues, sequences and targets by id; stopping everything; the trigger history.
#include "app/lumetta_app.h"

#include "audio/audio_player.h"
#include "common/clock.h"
#include "common/palette.h"
#include "show/int_reading.h"
#include "show/play_mode.h"
#include "common/qtext.h"
#include "stage/stage_output.h"

#include <utility>

#include <algorithm>
#include <limits>

namespace lumetta {

namespace {
constexpr std::size_t HISTORY_LIMIT = 100;
// About 24.8 days. The running sum in play_sequence adds at most two values of this size, which
// long long holds with ease.
constexpr long long MAX_STEP_OFFSET_MS = std::numeric_limits<int>::max();
}  // namespace

void LumettaApp::_insert_history(const std::string& name) {
    const std::string time = _clock->now().toString(QStringLiteral("HH:mm:ss")).toStdString();
    // Kept as drawn: a hundred copies of a huge name would hold gigabytes.
    _trigger_history.insert(_trigger_history.begin(), HistoryEntry{time, shown(name).toStdString()});
    // New entries go in at the front, so the resize drops the oldest.
    if (_trigger_history.size() > HISTORY_LIMIT) _trigger_history.resize(HISTORY_LIMIT);
    Q_EMIT history_changed();
}

void LumettaApp::clear_history() {
    _trigger_history.clear();
    Q_EMIT history_changed();
}

// Checks the cooldown, starts the sound, then the stage content, and records the firing only when
// no step reported an error. Owners, history and events are therefore written last, from what
// really came up.
void LumettaApp::trigger(const Cue& given) {
    // The card or timer may hold the record that a later step replaces: work on a copy.
    const Cue cue = given;
    const double now = _clock->monotonic_seconds();
    // A cue never fired has no cooldown to wait for, however long its cooldown is.
    if (auto last = _last_triggered.find(cue.id); last != _last_triggered.end() && cue.cooldown_ms != 0) {
        // With a cooldown of 5000 ms and a firing 3.2 s ago, 1.8 s remain and the press is
        // refused. A negative cooldown never refuses.
        const double elapsed = now - last->second;
        const double cooldown_s = static_cast<double>(cue.cooldown_ms) / 1000.0;
        if (elapsed < cooldown_s) {
            _set_status(QStringLiteral("「%1」冷卻中，還剩 %2 秒")
                            .arg(shown(cue.name), QString::number(cooldown_s - elapsed, 'f', 1)),
                        palette::YELLOW);
            return;
        }
    }

    QStringList errors;
    SoundHandle sound = 0;
    const PlayMode mode = play_mode_of(cue.play_mode);
    if (!cue.sound.empty() && _audio) {
        // Pressed while its sound plays: a toggle or a loop stops it and does nothing else.
        if ((mode == PlayMode::toggle || mode == PlayMode::loop) && _cue_sounding(cue.id)) {
            stop_cue_sound(cue.id);
            // The stopping press restarts the cooldown too: with 2000 ms, another press one second
            // later is refused instead of starting the sound again. It leaves no history entry and
            // publishes no cue_fired.
            _last_triggered[cue.id] = now;
            _put_status(QStringLiteral("已停止：%1").arg(shown(cue.name)), q(cue.color));
            return;
        }
        // The old handle keeps its entry in _sound_owner until its end is reported, so one cue can
        // own a fading sound and a new one at once.
        if (mode == PlayMode::restart) stop_cue_sound(cue.id);
        // Back to the saved devices after a test tone elsewhere; nothing when unchanged.
        _apply_sound_route();
        const long long volume = cue.volume;
        PlayOptions options;
        options.fade_in_ms = fade_ms(cue.fade_in_ms);
        options.fade_out_ms = fade_ms(cue.fade_out_ms);
        options.loop = mode == PlayMode::loop;
        // The clamp comes before the cast, so a volume of 5000000000 becomes 1000 instead of being
        // cut down to an unrelated int. An error here doesn't stop the image, text and effect from
        // being tried.
        if (auto error =
                _audio->play(q(cue.sound), static_cast<int>(std::clamp(volume, -1000LL, 1000LL)), &sound, options))
            errors << *error;
    }
    // While this is set, _stage_content_changed notes in the two flags which slots were filled.
    // The flags must be reset first, or they would still describe the previous firing.
    _staging = true;
    _staged_image = _staged_caption = false;
    if (!cue.image.empty() && _stage) {
        if (auto error = _stage->display_image(q(cue.image), cue.duration_ms)) errors << *error;
    }
    if (!cue.text.empty() && _stage)
        _stage->display_text(q(cue.text), cue.duration_ms, q(cue.color), cue.text_size, cue.text_position.position());
    if (_stage) _stage->play_effect(cue.effect, cue.duration_ms, q(cue.color));
    _staging = false;

    if (cue.sound.empty() && cue.image.empty() && cue.text.empty() && cue.effect.is_none()) {
        _set_status(QStringLiteral("「%1」尚未設定動作").arg(shown(cue.name)), palette::YELLOW);
        return;
    }
    // Returning before the stamp below leaves the cooldown unstarted, so a cue that failed can be
    // fired again at once.
    if (!errors.isEmpty()) {
        _report_errors(errors);
        return;
    }
    _last_triggered[cue.id] = now;
    _insert_history(cue.name);
    ordered_json on_stage = firing_on_stage(cue, _staged_image, _staged_caption, sound != 0);
    // Ownership is set only now because _stage_content_changed clears the slot's owner when new
    // content appears. A slot this cue didn't fill keeps its present owner.
    if (_staged_image) {
        _image_owner = cue.id;
        _image_shown = {{"id", cue.id}, {"stage", on_stage}};
    }
    if (_staged_caption) {
        _caption_owner = cue.id;
        _caption_shown = {{"id", cue.id}, {"stage", on_stage}};
    }
    // Handle 0 means that no sound started. _sound_ended needs this entry to tell which cue a
    // finished sound belonged to.
    if (sound != 0) _sound_owner[sound] = cue.id;
    // The state first: a client that joins between the two has it in its hello.
    _publish_live_state();
    _publish_event({{"type", "cue_fired"},
                    {"id", cue.id},
                    {"name", cue.name},
                    {"scene_id", cue.scene_id},
                    {"source", trigger_source_word(_trigger_source)},
                    {"at_ms", _clock->now().toMSecsSinceEpoch()},
                    {"cooldown_ms", std::max(cue.cooldown_ms, 0LL)},
                    {"stage", std::move(on_stage)}});
    // Nothing of it stays on stage: it is over as soon as it has fired.
    if (!_staged_image && !_staged_caption) _publish_event({{"type", "cue_ended"}, {"id", cue.id}});
    _put_status(QStringLiteral("正在播放：%1").arg(shown(cue.name)), q(cue.color));
}

// Keeps one owner for the image and one for the caption. New content empties the slot's owner,
// which trigger then fills in; content that goes away may end the firing that owned it.
void LumettaApp::_stage_content_changed(StageSlot slot, bool shown) {
    std::string& owner = slot == StageSlot::image ? _image_owner : _caption_owner;
    (slot == StageSlot::image ? _image_shown : _caption_shown) = nullptr;
    if (shown) {
        // Put up by a firing still inside trigger, or by something no client hears of.
        if (_staging) (slot == StageSlot::image ? _staged_image : _staged_caption) = true;
        owner.clear();
        return;
    }
    // The slot must be emptied before the check, which would otherwise still find the cue there
    // and never report its end.
    const std::string left = std::exchange(owner, {});
    _end_firing_if_gone(left);
}

// A cue that shows both an image and a caption ends when the second of them goes. An empty id
// means the content had no owning cue, so there is nothing to report.
void LumettaApp::_end_firing_if_gone(const std::string& cue_id) {
    if (cue_id.empty() || cue_id == _image_owner || cue_id == _caption_owner) return;
    _publish_live_state();
    _publish_event({{"type", "cue_ended"}, {"id", cue_id}});
}

void LumettaApp::_sound_ended(SoundHandle sound) {
    _sound_stopping.erase(sound);
    const auto found = _sound_owner.find(sound);
    if (found == _sound_owner.end()) return;
    // The id is moved out first because erasing the entry destroys it.
    const std::string cue_id = std::move(found->second);
    _sound_owner.erase(found);
    _publish_event({{"type", "sound_ended"}, {"id", cue_id}});
}

bool LumettaApp::busy() const {
    // stop_cue_sound marks only owned handles, so a larger owner count means that some sound isn't
    // fading: 3 owned and 2 stopping is busy, 2 and 2 is not.
    if (_sound_owner.size() > _sound_stopping.size()) return true;
    return std::any_of(_sequence_after_ids.begin(), _sequence_after_ids.end(),
                       [this](TimerHandle step) { return _timers.pending(step); });
}

// Fading sounds don't count, so pressing a toggle cue during its fade-out starts it again.
bool LumettaApp::_cue_sounding(const std::string& cue_id) const {
    return std::any_of(_sound_owner.begin(), _sound_owner.end(), [&](const auto& entry) {
        return entry.second == cue_id && !_sound_stopping.count(entry.first);
    });
}

// Gives how many sounds were told to stop. They are gathered before stopping, as an end reported
// from within stop would change _sound_owner under the loop.
int LumettaApp::stop_cue_sound(const std::string& cue_id) {
    if (!_audio) return 0;
    std::vector<SoundHandle> playing;
    for (const auto& [sound, owner] : _sound_owner)
        if (owner == cue_id && !_sound_stopping.count(sound)) playing.push_back(sound);
    // Each tells its end when its fade is over, which forgets it; until then it is fading,
    // not playing.
    for (const SoundHandle sound : playing) {
        // Marked before the stop, so that an end reported at once finds the mark and removes it.
        _sound_stopping.insert(sound);
        _audio->stop(sound);
    }
    return int(playing.size());
}

// Doesn't look at the detection switch, so steps of a running sequence still fire after detection
// is paused.
void LumettaApp::trigger_by_id(const std::string& cue_id) {
    if (const Cue* cue = find_by_id(_show.cues, cue_id)) trigger(*cue);
}

// The two system ids come before the detection check; otherwise the hotkey that pauses detection
// couldn't turn it on again. Unknown ids do nothing.
void LumettaApp::trigger_target_by_id(const std::string& target_id) {
    if (target_id == TOGGLE_WINDOW_ID) {
        toggle_window_visibility();
        return;
    }
    if (target_id == TOGGLE_DETECTION_ID) {
        toggle_detection();
        return;
    }
    if (!_detection_enabled) return;
    if (const Cue* cue = find_by_id(_show.cues, target_id))
        trigger(*cue);
    else if (const LumettaSequence* sequence = find_by_id(_show.sequences, target_id))
        play_sequence(*sequence);
    else if (find_by_id(_show.scenes, target_id))
        set_active_scene(target_id);
}

// Sets a timer for each valid step up front, at the sum of the delays so far: 500, 1000 and 0 ms
// fire at 500, 1500 and 1500. Playing again adds timers beside those still pending.
void LumettaApp::play_sequence(const LumettaSequence& given) {
    const LumettaSequence sequence = given;
    if (sequence.steps.empty()) {
        _set_status(QStringLiteral("流程「%1」沒有步驟").arg(shown(sequence.name)), palette::YELLOW);
        return;
    }
    long long offset = 0;
    int count = 0;
    for (const SequenceStep& step : sequence.steps) {
        // Hand-edited delays may be huge: the sum stops at what a timer can wait.
        offset = std::min(offset + std::clamp(step.delay_ms, 0LL, MAX_STEP_OFFSET_MS), MAX_STEP_OFFSET_MS);
        const std::string cue_id = step.cue_id;
        // A missing cue is skipped after its delay was added, so later steps keep their time.
        if (!find_by_id(_show.cues, cue_id)) continue;
        // Captures the id, not the cue: it is looked up when the timer fires, so edits made
        // meanwhile apply and a deleted cue is passed over.
        _sequence_after_ids.push_back(_timers.after(clamp_timer_ms(offset), [this, cue_id] {
            SourceScope from(*this, TriggerSource::sequence);
            trigger_by_id(cue_id);
        }));
        ++count;
    }
    if (count == 0) {
        _set_status(QStringLiteral("流程「%1」找不到有效步驟").arg(shown(sequence.name)), palette::RED);
        return;
    }
    _insert_history("流程：" + sequence.name + "（" + std::to_string(count) + " 步）");
    _set_status(QStringLiteral("正在執行流程：%1").arg(shown(sequence.name)), palette::ACCENT);
}

void LumettaApp::clear_all() {
    if (_audio) _audio->stop_all();
    if (_stage) _stage->clear();
    // Without this, steps still pending would put content back on the cleared stage.
    for (TimerHandle handle : _sequence_after_ids) _timers.cancel(handle);
    _sequence_after_ids.clear();
    _publish_event({{"type", "stage_cleared"}});
    _publish_event({{"type", "sounds_stopped"}});
    _set_status(QStringLiteral("已停止所有音效、流程並清除舞台"), palette::GREEN);
}

}  // namespace lumetta
