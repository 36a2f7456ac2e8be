// The active scene, the detection switch, the change notifications and the hotkey bindings.
#include "app/lumetta_app.h"

#include "common/palette.h"
#include "common/qtext.h"
#include "inputs/global_hotkeys.h"

#include <algorithm>

namespace lumetta {

void LumettaApp::set_active_scene(const std::string& scene_id) {
    const LumettaScene* scene = find_by_id(_show.scenes, scene_id);
    if (!scene) return;
    const LumettaScene chosen = *scene;
    _show.active_scene_id = chosen.id;
    write_setting(_show.settings, setting::active_scene_id, chosen.id);
    Q_EMIT scene_switched();
    _refresh_scene_picker();
    _render_cards();
    const bool bound = _refresh_hotkeys();
    _save();
    _publish_state_event({{"type", "scene_changed"}, {"scene_id", chosen.id}, {"scene", chosen.name}});
    if (bound) _put_status(QStringLiteral("已切換到場景：%1").arg(shown(chosen.name)), q(chosen.color));
}

void LumettaApp::_scenes_changed(const QString& message, const std::optional<std::string>& selected_id) {
    if (selected_id && find_by_id(_show.scenes, *selected_id)) _show.active_scene_id = *selected_id;
    write_setting(_show.settings, setting::active_scene_id, _show.active_scene_id);
    _refresh_scene_picker();
    _render_cards();
    const bool bound = _refresh_hotkeys();
    _save();
    _publish_show_changed();
    if (bound) _set_status(message, palette::GREEN);
}

void LumettaApp::_changed(const QString& message) {
    _save();
    _publish_show_changed();
    _warm_media();
    _render_cards();
    _refresh_scene_picker();
    // A binding error stays on the status line in place of the message.
    if (_refresh_hotkeys()) _set_status(message, palette::GREEN);
}

void LumettaApp::_sequences_changed(const QString& message) {
    _save();
    _publish_show_changed();
    // A binding error stays on the status line in place of the message.
    if (_refresh_hotkeys()) _set_status(message, palette::GREEN);
}

void LumettaApp::_events_changed(const QString& message) {
    _save();
    _scheduler._sync_event_runtime();
    // A binding error stays on the status line in place of the message.
    if (_refresh_hotkeys()) _set_status(message, palette::GREEN);
}

void LumettaApp::set_detection_enabled(bool enabled) {
    _detection_enabled = enabled;
    write_setting(_show.settings, setting::detection_enabled, enabled);
    _update_detection_button();
    const bool bound = _refresh_hotkeys();
    _save();
    _publish_event({{"type", "detection_changed"}, {"detection_enabled", enabled}}, true);
    if (!bound) return;
    _set_status(
        QStringLiteral("按鍵與擴充按鈕偵測%1").arg(enabled ? QStringLiteral("已啟用") : QStringLiteral("已暫停")),
        enabled ? palette::GREEN : palette::YELLOW);
}

void LumettaApp::toggle_detection() { set_detection_enabled(!_detection_enabled); }

bool LumettaApp::_refresh_hotkeys() {
    if (hotkeys_paused()) {
        // A picker is open: nothing is bound until it closes.
        if (_hotkeys) _hotkeys->clear();
        return true;
    }
    std::vector<HotkeyBinding> bindings{
        {TOGGLE_WINDOW_ID, "顯示／隱藏 Lumetta", setting(setting::toggle_window_hotkey)},
        {TOGGLE_DETECTION_ID, "切換按鍵偵測", setting(setting::toggle_detection_hotkey)}};
    if (_detection_enabled) {
        std::vector<HotkeyBinding> targets = hotkeys_in_use(_show.active_scene_id);
        bindings.insert(bindings.end(), targets.begin() + 2, targets.end());
    }
    const QStringList errors = _hotkeys ? _hotkeys->bind_all(bindings) : QStringList{};
    if (!errors.isEmpty()) {
        _set_status(errors.first(), palette::RED);
        // A system without global hotkeys is said at start; a change still says what it did.
        return !_hotkeys->supported();
    }
    _set_status(hotkey_summary(), palette::GREEN);
    return true;
}

std::vector<HotkeyBinding> LumettaApp::hotkeys_in_use(const std::string& scene_id) const {
    // The system hotkeys first, then in the order bind_all takes them.
    std::vector<HotkeyBinding> bindings{
        {TOGGLE_WINDOW_ID, "顯示／隱藏 Lumetta", setting(setting::toggle_window_hotkey)},
        {TOGGLE_DETECTION_ID, "切換按鍵偵測", setting(setting::toggle_detection_hotkey)}};
    for (const Cue& c : _show.cues)
        if (c.scene_id == scene_id) bindings.push_back({c.id, c.name, c.hotkey});
    for (const LumettaSequence& s : _show.sequences) bindings.push_back({s.id, s.name, s.hotkey});
    for (const LumettaScene& s : _show.scenes) bindings.push_back({s.id, s.name, s.hotkey});
    return bindings;
}

void LumettaApp::pause_hotkeys() {
    if (_hotkey_pauses++ == 0 && _hotkeys) _hotkeys->clear();
}

void LumettaApp::resume_hotkeys() {
    if (_hotkey_pauses == 0) return;
    if (--_hotkey_pauses == 0 && !_closed) _refresh_hotkeys();
}

QString LumettaApp::hotkey_summary() const {
    // Only what really registered counts; a blank system hotkey registers nothing.
    int registered = 0;
    if (_hotkeys)
        for (const auto& [id, target] : _hotkeys->registered())
            if (target != TOGGLE_WINDOW_ID && target != TOGGLE_DETECTION_ID) ++registered;
    const auto enabled_events =
        std::count_if(_show.events.begin(), _show.events.end(), [](const LumettaEvent& e) { return e.enabled; });
    return QStringLiteral("%1 · %2 個快捷鍵 · %3 個流程 · %4 個事件")
        .arg(_detection_enabled ? QStringLiteral("偵測中") : QStringLiteral("偵測暫停"))
        .arg(registered)
        .arg(_show.sequences.size())
        .arg(enabled_events);
}

}  // namespace lumetta
