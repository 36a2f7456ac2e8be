// Firing an event, and what the scheduler asks of the engine.
#include "app/lumetta_app.h"
#include "common/clock.h"

#include "common/palette.h"
#include "common/qtext.h"

#include <QRandomGenerator>

namespace lumetta {

// Fires the cue or sequence whose id the event holds; the cue list is searched first, so a cue
// wins over a sequence with the same id. The manual flag changes only the wording of the history
// line.
void LumettaApp::_fire_event(const LumettaEvent& given, bool manual) {
    // A copy, because given may be an element of the event list, which could change during the
    // trigger, and the name and type are read again afterwards.
    const LumettaEvent event = given;
    std::optional<Cue> cue;
    if (event.cue_id == RANDOM_TARGET) {
        // Drawn from the cues of all scenes, not just the active one. A cue with no sound, image,
        // text or effect is left out.
        std::vector<const Cue*> eligible;
        for (const Cue& c : _show.cues)
            if (!c.sound.empty() || !c.image.empty() || !c.text.empty() || !c.effect.is_none()) eligible.push_back(&c);
        // With no eligible cue the draw is skipped: bounded(n) picks from 0 to n - 1, so it needs
        // at least one.
        if (!eligible.empty())
            cue = *eligible[QRandomGenerator::global()->bounded(static_cast<quint32>(eligible.size()))];
    } else if (const Cue* found = find_by_id(_show.cues, event.cue_id)) {
        cue = *found;
    }
    const LumettaSequence* found_sequence = find_by_id(_show.sequences, event.cue_id);
    const std::optional<LumettaSequence> sequence =
        found_sequence ? std::optional<LumettaSequence>(*found_sequence) : std::nullopt;
    SourceScope from(*this, TriggerSource::event);
    if (cue) {
        trigger(*cue);
    } else if (sequence) {
        play_sequence(*sequence);
    } else {
        // Returns before the history line, so an event that found no target leaves no entry there.
        _set_status(QStringLiteral("事件「%1」找不到可觸發的目標").arg(shown(event.name)), palette::RED);
        return;
    }
    _insert_history("事件：" + event.name + "（" + (manual ? std::string("手動測試") : event.type_word()) + "）");
}

void LumettaApp::switch_off_fired_event(const std::string& event_id) {
    if (LumettaEvent* stored = find_by_id(_show.events, event_id)) stored->enabled = false;
    _save();
}

// Gives nothing for an unknown event or one with no run planned. A wall-clock run is already in
// seconds since the epoch. A monotonic one is turned into a delay: next 130.5 with the monotonic
// clock at 100.0 is 30500 ms from now.
std::optional<QDateTime> LumettaApp::next_event_run(const std::string& event_id) const {
    const auto& runtime = _scheduler.event_runtime();
    const auto found = runtime.find(event_id);
    if (found == runtime.end() || !found->second.next_run) return std::nullopt;
    const double next = *found->second.next_run;
    // Monotonic runs are counted from now on the wall clock.
    const qint64 ms =
        found->second.on_wall_clock
            ? static_cast<qint64>(next * 1000.0)
            : _clock->now().toMSecsSinceEpoch() + static_cast<qint64>((next - _clock->monotonic_seconds()) * 1000.0);
    return QDateTime::fromMSecsSinceEpoch(ms).toLocalTime();
}

}  // namespace lumetta
