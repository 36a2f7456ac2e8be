// Preferences: the sound devices and the two system hotkeys.
#include "app/lumetta_app.h"
#include "audio/audio_player.h"
#include "common/palette.h"
#include "common/qtext.h"
#include "show/data_paths.h"
#include "inputs/global_hotkeys.h"

#include <algorithm>
#include <stdexcept>

namespace lumetta {

namespace {

// Keeps the volume in 0 to 100 whatever the file says: 140 is read as 100 and -5 as 0.
int monitor_volume_of(const ordered_json& settings) {
    try {
        return static_cast<int>(std::clamp(read_setting(settings, setting::audio_monitor_volume), 0LL, 100LL));
    } catch (const std::invalid_argument&) {
        return 100;  // a hand-edited value that is no number
    }
}

// Clamped the same way, but to the loudness range. A value that cannot be read gives the setting's
// own default, not one end of the range.
int target_lufs_of(const ordered_json& settings) {
    try {
        return static_cast<int>(std::clamp(read_setting(settings, setting::audio_target_lufs), setting::TARGET_LUFS_MIN,
                                           setting::TARGET_LUFS_MAX));
    } catch (const std::invalid_argument&) {
        return static_cast<int>(setting::audio_target_lufs.fallback);
    }
}

}  // namespace

// Volume and loudness go through the helpers above, so a damaged number in the settings neither
// throws here nor comes out beyond its limits.
LumettaApp::Preferences LumettaApp::preferences() const {
    Preferences p;
    p.output_device = q(setting(setting::audio_output_device));
    p.monitor_device = q(setting(setting::audio_monitor_device));
    p.monitor_volume = monitor_volume_of(_show.settings);
    p.toggle_window_hotkey = q(setting(setting::toggle_window_hotkey));
    p.toggle_detection_hotkey = q(setting(setting::toggle_detection_hotkey));
    p.normalize = read_setting(_show.settings, setting::audio_normalize);
    p.target_lufs = target_lufs_of(_show.settings);
    return p;
}

QStringList LumettaApp::audio_output_devices() { return _audio ? _audio->output_devices() : QStringList(); }

SoundCapabilities LumettaApp::audio_capabilities() const {
    return _audio ? _audio->capabilities() : SoundCapabilities{};
}

// Both devices and the monitor volume go over together, read afresh from the settings. That also
// undoes a route left behind by play_test_tone.
void LumettaApp::_apply_sound_route() {
    if (!_audio) return;
    _audio->set_route(SoundRoute{q(setting(setting::audio_output_device)), q(setting(setting::audio_monitor_device)),
                                 monitor_volume_of(_show.settings)});
}

void LumettaApp::_apply_loudness() {
    if (!_audio) return;
    // The cache lies next to the configuration file and is set first, so it is in place when the
    // loudness settings arrive.
    _audio->set_loudness_cache(config_path().parent_path() / "loudness-cache.json");
    _audio->set_loudness(read_setting(_show.settings, setting::audio_normalize), target_lufs_of(_show.settings));
}

// Plays with the values passed in and writes none of them to the settings, so devices can be tried
// before they are applied. The returned text is an error; nothing returned means there was none to
// report.
std::optional<QString> LumettaApp::play_test_tone(const QString& output_device, const QString& monitor_device,
                                                  int monitor_volume) {
    if (!_audio) return NO_MEDIA_LAYER;
    // The next cue's play goes back to the saved devices.
    _audio->set_route(SoundRoute{output_device, monitor_device, std::clamp(monitor_volume, 0, 100)});
    return _audio->play_test_tone();
}

// Checks everything first, then tries the hotkeys, and writes the sound settings only once the
// hotkeys hold. A returned text is the reason for a refusal, and the preferences then stay as they
// were; nothing returned means all of them were applied and saved.
std::optional<QString> LumettaApp::apply_preferences(const Preferences& wanted) {
    if (wanted.target_lufs < setting::TARGET_LUFS_MIN || wanted.target_lufs > setting::TARGET_LUFS_MAX)
        return QStringLiteral("目標響度必須在 %1 到 %2 LUFS 之間。")
            .arg(QString::number(setting::TARGET_LUFS_MIN), QString::number(setting::TARGET_LUFS_MAX));
    // Trimmed before any test, so a field of blanks counts as empty, which means no hotkey.
    const QString window_key = wanted.toggle_window_hotkey.trimmed();
    const QString detection_key = wanted.toggle_detection_hotkey.trimmed();
    for (const QString& key : {window_key, detection_key})
        if (!key.isEmpty() && !GlobalHotkeys::parse(key)) return QStringLiteral("無法辨識快捷鍵：%1").arg(key);
    // The parsed forms are compared, not the texts, so two spellings of one combination count as
    // equal. Two empty fields pass, since an empty window key ends the test early.
    if (!window_key.isEmpty() && GlobalHotkeys::parse(window_key) == GlobalHotkeys::parse(detection_key))
        return QStringLiteral("兩個系統快捷鍵不能相同：%1").arg(window_key);

    // Copies of the old keys, taken before the writes below replace them; the rollback needs them.
    const std::string old_window = setting(setting::toggle_window_hotkey);
    const std::string old_detection = setting(setting::toggle_detection_hotkey);
    write_setting(_show.settings, setting::toggle_window_hotkey, window_key.toStdString());
    write_setting(_show.settings, setting::toggle_detection_hotkey, detection_key.toStdString());
    // The refresh is given no keys, so the new ones must already be in the settings when it runs.
    _refresh_hotkeys();
    // Without a hotkey service there is nothing to ask, and the keys are saved untried.
    if (_hotkeys) {
        // Registered or not, by what the service holds now.
        const auto holds = [&](const char* id) {
            return std::any_of(_hotkeys->registered().begin(), _hotkeys->registered().end(),
                               [&](const auto& entry) { return entry.second == id; });
        };
        QStringList failed;
        // An empty key is not expected among the registered ones, so clearing a hotkey never
        // counts as a failure.
        if (!window_key.isEmpty() && !holds(TOGGLE_WINDOW_ID)) failed << window_key;
        if (!detection_key.isEmpty() && !holds(TOGGLE_DETECTION_ID)) failed << detection_key;
        if (!failed.isEmpty()) {
            // Read before the second refresh, so that the message speaks of the refused keys and
            // not of the old ones being put back.
            const QStringList errors = _hotkeys->errors();
            // Both keys go back even if only one was refused, so the pair stays as the user last
            // had it. Nothing is saved on this path.
            write_setting(_show.settings, setting::toggle_window_hotkey, old_window);
            write_setting(_show.settings, setting::toggle_detection_hotkey, old_detection);
            _refresh_hotkeys();
            QString message = QStringLiteral("無法註冊系統快捷鍵：%1").arg(failed.join(QStringLiteral("、")));
            if (!errors.isEmpty()) message += QStringLiteral("（%1）").arg(errors.join(QStringLiteral("；")));
            _set_status(message, palette::RED);
            return message;
        }
    }
    write_setting(_show.settings, setting::audio_output_device, wanted.output_device.toStdString());
    write_setting(_show.settings, setting::audio_monitor_device, wanted.monitor_device.toStdString());
    write_setting(_show.settings, setting::audio_monitor_volume, std::clamp(wanted.monitor_volume, 0, 100));
    write_setting(_show.settings, setting::audio_normalize, wanted.normalize);
    write_setting(_show.settings, setting::audio_target_lufs, static_cast<long long>(wanted.target_lufs));
    // One save, after all the settings are in place.
    _save();
    _apply_loudness();
    // A device missing now is told in yellow after the bindings' summary.
    _apply_sound_route();
    return std::nullopt;
}

}  // namespace lumetta
