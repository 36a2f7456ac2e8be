// Writing the show to a backup file and replacing it by a checked one.
#include "app/lumetta_app.h"

#include "common/palette.h"
#include "common/qtext.h"
#include "platform/atomic_file.h"
#include "platform/native_text.h"
#include "stage/stage_output.h"

namespace lumetta {

std::optional<QString> LumettaApp::export_config_to(const std::filesystem::path& file) {
    write_setting(_show.settings, setting::active_scene_id, _show.active_scene_id);
    const std::string text = config_file_text(_show);
    // Written beside the target and renamed over it: a full disk or a crash leaves the
    // older backup whole. Owner-only, as it holds the remote token.
    std::filesystem::path tmp = file;
    // Named first: GCC 12 warns falsely (-Wrestrict) on a literal plus a temporary string.
    const std::string name = file.filename().string();
    tmp.replace_filename("." + name + ".tmp");
    if (auto error = platform::replace_file_atomically(file, tmp, text, true)) return q(*error);
    _set_status(QStringLiteral("設定備份已匯出：") + QString::fromStdString(platform::path_text(file)), palette::GREEN);
    return std::nullopt;
}

void LumettaApp::apply_import(BackupContents imported) {
    ShowData& incoming = imported.data;
    _show.cues = std::move(incoming.cues);
    _show.events = std::move(incoming.events);
    _show.sequences = std::move(incoming.sequences);
    _show.scenes = std::move(incoming.scenes);
    merge_settings(_show.settings, incoming.settings);

    const std::string wanted = setting(setting::active_scene_id);
    _show.active_scene_id = find_by_id(_show.scenes, wanted) ? wanted : _show.scenes.front().id;
    _detection_enabled = setting(setting::detection_enabled);
    _update_detection_button();
    Q_EMIT settings_replaced();
    _apply_sound_route();
    _apply_loudness();
    _restore_stage_geometry();
    if (_stage) {
        _stage->set_mode(setting(setting::stage_mode).value_or(StageMode::green));
        _stage->set_topmost(setting(setting::topmost));
    }

    QStringList errors;
    if (auto error = apply_serial_settings(setting(setting::serial_enabled), q(setting(setting::serial_port)),
                                           imported.serial_baud, false))
        errors << *error;
    if (auto error = apply_remote_settings(setting(setting::remote_enabled), imported.remote_port,
                                           setting(setting::remote_allow_lan), false))
        errors << *error;
    _scheduler.clear();
    _scheduler._sync_event_runtime();
    _changed(QStringLiteral("設定備份已匯入"));
    if (!errors.isEmpty()) _set_status(errors.join(QStringLiteral("；")), palette::RED);
}

}  // namespace lumetta
