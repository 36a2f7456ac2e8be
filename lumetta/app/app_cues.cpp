// The cue list as the card grid changes it: add, replace, copy, remove, reorder, move.
#include "app/lumetta_app.h"
#include "audio/audio_player.h"
#include "common/ids.h"
#include "common/qtext.h"
#include "stage/stage_output.h"

#include <algorithm>

namespace lumetta {

void LumettaApp::add_new_cue(Cue cue) {
    // Read now: a hotkey or a remote command may have switched scenes while it was edited.
    cue.scene_id = _show.active_scene_id;
    _show.cues.push_back(std::move(cue));
    _changed(QStringLiteral("已新增按鈕"));
}

void LumettaApp::replace_cue(Cue cue) {
    Cue* existing = find_by_id(_show.cues, cue.id);
    if (!existing) return;
    *existing = std::move(cue);
    _changed(QStringLiteral("已更新按鈕"));
}

void LumettaApp::duplicate_cue(const Cue& cue) {
    Cue copy = cue;
    copy.id = new_id();
    copy.name = cue.name + " 複製";
    copy.hotkey.clear();
    _show.cues.push_back(std::move(copy));
    _changed(QStringLiteral("已複製按鈕"));
}

void LumettaApp::remove_cue(const std::string& cue_id) {
    const std::string id = cue_id;  // may point into the list
    std::erase_if(_show.cues, [&](const Cue& c) { return c.id == id; });
    _changed(QStringLiteral("已刪除按鈕"));
}

void LumettaApp::move_cue(const Cue& cue, int direction) {
    std::vector<std::size_t> positions;
    for (std::size_t i = 0; i < _show.cues.size(); ++i)
        if (_show.cues[i].scene_id == cue.scene_id) positions.push_back(i);
    auto it =
        std::find_if(positions.begin(), positions.end(), [&](std::size_t p) { return _show.cues[p].id == cue.id; });
    if (it == positions.end()) return;
    const int rank = static_cast<int>(it - positions.begin());
    const int target = std::clamp(rank + direction, 0, static_cast<int>(positions.size()) - 1);
    if (target == rank) return;
    std::swap(_show.cues[positions[rank]], _show.cues[positions[target]]);
    _changed(QStringLiteral("已調整按鈕順序"));
}

void LumettaApp::move_cue_to_scene(const Cue& cue, const std::string& scene_id) {
    const LumettaScene* scene = find_by_id(_show.scenes, scene_id);
    if (!scene) return;
    const QString scene_name = shown(scene->name);
    // The card's record may be an older copy: change the one in the list.
    Cue* target = find_by_id(_show.cues, cue.id);
    if (!target) return;
    const QString cue_name = shown(cue.name);
    target->scene_id = scene_id;
    _changed(QStringLiteral("已將「%1」移到場景：%2").arg(cue_name, scene_name));
}

// Sounds decoded and pictures read ahead, the active scene's first.
void LumettaApp::_warm_media() {
    QStringList active, others, active_images, other_images;
    for (const Cue& cue : _show.cues) {
        const bool in_scene = cue.scene_id == _show.active_scene_id;
        if (!cue.sound.empty()) (in_scene ? active : others) << q(cue.sound);
        if (!cue.image.empty()) (in_scene ? active_images : other_images) << q(cue.image);
    }
    if (_audio) _audio->warm(active + others);
    if (_stage) _stage->prepare_images(active_images + other_images);
}

}  // namespace lumetta
