// The scenes, sequences and events as their managers change them: add, update, copy and
// delete, each with its consequences, saved and announced once.
#include "app/lumetta_app.h"

#include "common/ids.h"

#include <algorithm>

namespace lumetta {

namespace {

// The event at, when it still has the id, else the first with the id: the scheduler may
// have changed the list while the manager's question or editor was open.
LumettaEvent* locate(std::vector<LumettaEvent>& events, std::size_t at, const std::string& id) {
    // The bounds test comes first, since the list may have become shorter. The position matters
    // when ids repeat: with events A, B, B, asking for B at 2 gives the third one, while B at 5
    // falls back to the second. Null when no event has the id.
    if (at < events.size() && events[at].id == id) return &events[at];
    return find_by_id(events, id);
}

}  // namespace

// ---- scenes

void LumettaApp::add_scene(LumettaScene scene) {
    // Taken before the move below, after which the scene's own id can no longer be relied on.
    const std::string id = scene.id;
    _show.scenes.push_back(std::move(scene));
    _scenes_changed(QStringLiteral("已新增場景"), id);
}

// False means the scene has gone meanwhile; nothing is then changed or announced.
bool LumettaApp::update_scene(const LumettaScene& scene) {
    LumettaScene* current = find_by_id(_show.scenes, scene.id);
    if (!current) return false;
    *current = scene;
    _scenes_changed(QStringLiteral("已更新場景"), scene.id);
    return true;
}

// Copies the scene with its cues, each under a new id. Hotkeys are cleared so that original and
// copy do not claim the same key. External codes are kept: they are matched only within the active
// scene, so the two sets do not collide. Sequences and events still point to the original cues.
std::string LumettaApp::duplicate_scene(const LumettaScene& scene) {
    LumettaScene copy = scene;
    copy.id = new_id();
    copy.name = scene.name + " 複製";
    copy.hotkey.clear();
    // Collected apart, because adding to the cue list inside the loop over it would invalidate the
    // loop.
    std::vector<Cue> cue_copies;
    for (const Cue& cue : _show.cues) {
        if (cue.scene_id != scene.id) continue;
        Cue c = cue;
        c.id = new_id();
        c.scene_id = copy.id;
        c.hotkey.clear();
        cue_copies.push_back(std::move(c));
    }
    // The scene passed in may itself be in the list, and push_back may move the list's storage.
    // From here on only this id is used.
    const std::string id = copy.id;
    _show.scenes.push_back(std::move(copy));
    _show.cues.insert(_show.cues.end(), cue_copies.begin(), cue_copies.end());
    _scenes_changed(QStringLiteral("已複製場景"), id);
    return id;
}

// The first scene in list order that is not the one given, as a copy. Nothing comes back when
// there is no other scene.
std::optional<LumettaScene> LumettaApp::fallback_scene(const std::string& scene_id) const {
    for (const LumettaScene& other : _show.scenes)
        if (other.id != scene_id) return other;
    return std::nullopt;
}

// The scene's cues are not deleted but handed to the fallback scene. As both ids must exist and
// differ, at least one scene remains afterwards.
bool LumettaApp::delete_scene(const std::string& given_scene_id, const std::string& given_fallback_id) {
    const std::string scene_id = given_scene_id, fallback_id = given_fallback_id;  // may point into the list
    if (scene_id == fallback_id || !find_by_id(_show.scenes, scene_id) || !find_by_id(_show.scenes, fallback_id))
        return false;
    for (Cue& cue : _show.cues)
        if (cue.scene_id == scene_id) cue.scene_id = fallback_id;
    // Removes all scenes with this id, should a file hold it twice; their cues have already moved
    // above.
    std::erase_if(_show.scenes, [&](const LumettaScene& s) { return s.id == scene_id; });
    _scenes_changed(QStringLiteral("已刪除場景"), fallback_id);
    return true;
}

// ---- sequences

void LumettaApp::add_sequence(LumettaSequence sequence) {
    _show.sequences.push_back(std::move(sequence));
    _sequences_changed(QStringLiteral("已新增組合流程"));
}

// Unlike update_scene, a sequence no longer in the list is added again at the end, so an edit is
// not lost if the sequence was deleted meanwhile.
void LumettaApp::update_sequence(const LumettaSequence& sequence) {
    if (LumettaSequence* current = find_by_id(_show.sequences, sequence.id))
        *current = sequence;
    else
        _show.sequences.push_back(sequence);
    _sequences_changed(QStringLiteral("已更新組合流程"));
}

// If the written form cannot be read back, the sequence as given is copied instead. The copy gets
// its own id and no hotkey, so both can stand side by side.
std::string LumettaApp::duplicate_sequence(const LumettaSequence& sequence) {
    // Read back from its written form, as a file would give it.
    LumettaSequence copy = LumettaSequence::from_dict(sequence.to_dict()).value_or(sequence);
    copy.id = new_id();
    copy.name = sequence.name + " 複製";
    copy.hotkey.clear();
    const std::string id = copy.id;
    _show.sequences.push_back(std::move(copy));
    _sequences_changed(QStringLiteral("已複製組合流程"));
    return id;
}

// Takes out only the first sequence with the id, where delete_scene removes all that share one.
bool LumettaApp::delete_sequence(const std::string& sequence_id) {
    const auto it = std::find_if(_show.sequences.begin(), _show.sequences.end(),
                                 [&](const LumettaSequence& s) { return s.id == sequence_id; });
    if (it == _show.sequences.end()) return false;
    _show.sequences.erase(it);
    _sequences_changed(QStringLiteral("已刪除組合流程"));
    return true;
}

// ---- events

void LumettaApp::add_event(LumettaEvent event) {
    _show.events.push_back(std::move(event));
    _events_changed(QStringLiteral("已新增自動事件"));
}

// Replaces the whole stored event, its enabled flag included, with the one given.
bool LumettaApp::update_event(LumettaEvent event, std::size_t at) {
    LumettaEvent* stored = locate(_show.events, at, event.id);
    if (!stored) return false;
    *stored = std::move(event);
    _events_changed(QStringLiteral("已更新自動事件"));
    return true;
}

// Flips the flag of the stored event, not of a caller's copy, which may be out of date.
bool LumettaApp::toggle_event(const std::string& event_id, std::size_t at) {
    LumettaEvent* stored = locate(_show.events, at, event_id);
    if (!stored) return false;
    stored->enabled = !stored->enabled;
    _events_changed(stored->enabled ? QStringLiteral("事件已啟用") : QStringLiteral("事件已停用"));
    return true;
}

bool LumettaApp::delete_event(const std::string& event_id, std::size_t at) {
    LumettaEvent* stored = locate(_show.events, at, event_id);
    if (!stored) return false;
    // The pointer's distance from the start of the list is its index, so exactly the located event
    // goes, even when another has the same id.
    _show.events.erase(_show.events.begin() + (stored - _show.events.data()));
    _events_changed(QStringLiteral("已刪除自動事件"));
    return true;
}

// The scheduler's run times and the hotkeys are brought in line with the event list after the
// save. No message is shown from here.
void LumettaApp::save_events() {
    _save();
    _scheduler._sync_event_runtime();
    _refresh_hotkeys();
}

}  // namespace lumetta
