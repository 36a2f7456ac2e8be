// The control server: switching it from the settings, the snapshot it answers from and
// the commands it hands over.
#include "app/lumetta_app.h"
#include "app/outside_commands.h"

#include "common/ids.h"
#include "common/palette.h"
#include "common/qtext.h"
#include "inputs/remote_control_server.h"
#include "platform/lan_address.h"
#include "stage/stage_logic.h"

#include <QUrl>
#include <algorithm>

namespace lumetta {

// Writes the settings, then starts or stops the server to match. A returned text is the reason it
// could not start. With save false the settings change in memory only, and writing them out is
// left to the caller.
std::optional<QString> LumettaApp::apply_remote_settings(bool enabled, long long port, bool allow_lan, bool save) {
    write_setting(_show.settings, setting::remote_port, port);
    write_setting(_show.settings, setting::remote_allow_lan, allow_lan);
    std::string token = setting(setting::remote_token);
    // A token is made once and then kept, also while the control is switched off, so trigger
    // addresses copied earlier still carry the right one.
    if (token.empty()) token = secure_token();
    write_setting(_show.settings, setting::remote_token, token);
    if (enabled) {
        // Filled before the start, so the very first request finds the current show.
        _update_remote_snapshot();
        // A port outside what a socket takes is the system's own "invalid" answer.
        const int usable = port < 0 || port > 65535 ? -1 : static_cast<int>(port);
        if (std::optional<QString> error = _remote_server->start(usable, allow_lan, q(token))) {
            // Only the switch goes off. Port, LAN choice and token stay as written, so a retry can
            // start from them.
            write_setting(_show.settings, setting::remote_enabled, false);
            if (save) _save();
            return error;
        }
        write_setting(_show.settings, setting::remote_enabled, true);
        // The address without its token: the status line is seen on stream.
        const QString url = _remote_server->access_url();
        _set_status(QStringLiteral("遠端控制已啟用：") + url.left(url.indexOf(u'?')), palette::GREEN);
    } else {
        _remote_server->stop();
        write_setting(_show.settings, setting::remote_enabled, false);
        _set_status(QStringLiteral("遠端控制已停用"), palette::MUTED);
    }
    if (save) _save();
    return std::nullopt;
}

// Built from the show without changing it. All scenes are listed, but only the active scene's
// cues. The scene name is empty when the active id matches no scene, while scene_id still gives
// that id.
ordered_json remote_snapshot(const LumettaApp& app) {
    const ShowData& show = app.show();
    ordered_json snapshot = ordered_json::object();
    // A hand-edited file can hold two scenes with one id: the first is the active one.
    const LumettaScene* active = find_by_id(show.scenes, show.active_scene_id);
    snapshot["app"] = APP_NAME;
    snapshot["scene"] = active ? active->name : std::string();
    snapshot["scene_id"] = show.active_scene_id;
    snapshot["detection_enabled"] = app.detection_enabled();
    ordered_json cues = ordered_json::array();
    for (const Cue& cue : show.cues)
        if (cue.scene_id == show.active_scene_id)
            cues.push_back(ordered_json{{"id", cue.id}, {"name", cue.name}, {"color", cue.color}});
    snapshot["cues"] = std::move(cues);
    ordered_json scenes = ordered_json::array();
    for (const LumettaScene& scene : show.scenes)
        scenes.push_back(ordered_json{{"id", scene.id}, {"name", scene.name}, {"color", scene.color}});
    snapshot["scenes"] = std::move(scenes);
    return snapshot;
}

// Fires a cue or sequence by id, or a cue by its external code. Nothing returned means it was
// handed on or the app is closed; a text says why nothing was fired.
std::optional<QString> trigger_from_outside(LumettaApp& app, const QString& value) {
    if (app.closed()) return std::nullopt;
    if (!app.detection_enabled()) return QStringLiteral("偵測已暫停，未觸發");  // taken and dropped
    const std::string id = value.toStdString();
    // Ids go before codes, so a value that is both fires the id's owner. An id is found in any
    // scene, whereas the code below is matched in the active scene only.
    if (find_by_id(app.show().cues, id) || find_by_id(app.show().sequences, id)) {
        app.trigger_target_by_id(id);
        return std::nullopt;
    }
    if (app._handle_external_code(value)) return std::nullopt;
    return QStringLiteral("找不到按鈕或代碼：") + value;
}

// Held back while detection is paused, as a trigger is. An unknown id is answered with a text and
// the active scene stays.
std::optional<QString> scene_from_outside(LumettaApp& app, const QString& value) {
    if (app.closed()) return std::nullopt;
    if (!app.detection_enabled()) return QStringLiteral("偵測已暫停，未切換場景");
    const std::string id = value.toStdString();
    if (!find_by_id(app.show().scenes, id)) return QStringLiteral("找不到場景：") + value;
    app.set_active_scene(id);
    return std::nullopt;
}

// Does not look at detection, so a sound can be stopped while triggers are paused.
std::optional<QString> stop_from_outside(LumettaApp& app, const QString& value) {
    if (app.closed()) return std::nullopt;
    const std::string id = value.toStdString();
    const Cue* cue = find_by_id(app.show().cues, id);
    if (!cue) return QStringLiteral("找不到按鈕：") + value;
    // Zero sounds stopped is reported as having had no effect, so the caller can tell it from a
    // real stop.
    if (app.stop_cue_sound(id) == 0) return QStringLiteral("沒有正在播放的音效：") + shown(cue->name);
    return std::nullopt;
}

// The host is the machine's LAN address when the LAN is allowed, else the loopback address, which
// works on this machine only.
QString LumettaApp::remote_trigger_url(const std::string& cue_id) const {
    const bool lan = setting(setting::remote_allow_lan);
    const QString host = lan ? QString::fromStdString(platform::lan_ipv4_address()) : QStringLiteral("127.0.0.1");
    long long port = setting::remote_port.fallback;
    try {
        // Reading throws when the stored port is no number; the default set above then stands.
        port = setting(setting::remote_port);
    } catch (const std::exception&) {
    }
    // Encoded because both values sit in the query: a bare & in an id would begin a new field, so
    // a&b has to travel as a%26b.
    const QByteArray token = QUrl::toPercentEncoding(q(setting(setting::remote_token)));
    const QByteArray id = QUrl::toPercentEncoding(q(cue_id));
    return QStringLiteral("http://") + host + QLatin1Char(':') + QString::number(port) +
           QStringLiteral("/api/trigger?token=") + QString::fromLatin1(token) + QStringLiteral("&id=") +
           QString::fromLatin1(id);
}

// Returns the text to be copied and posts the status line. A cue that is no longer in the list is
// named by its id.
QString LumettaApp::copied_cue_id(const std::string& cue_id) {
    const Cue* cue = find_by_id(_show.cues, cue_id);
    _set_status(QStringLiteral("已複製按鈕 ID：") + (cue ? shown(cue->name) : q(cue_id)), palette::GREEN);
    return q(cue_id);
}

// The address is given even while the remote control is off. The yellow message then says that it
// will not work yet.
QString LumettaApp::copied_trigger_url(const std::string& cue_id) {
    const Cue* cue = find_by_id(_show.cues, cue_id);
    const QString name = cue ? shown(cue->name) : q(cue_id);
    if (setting(setting::remote_enabled))
        _set_status(QStringLiteral("已複製遠端觸發網址：") + name, palette::GREEN);
    else
        _set_status(QStringLiteral("已複製遠端觸發網址：") + name + QStringLiteral("（遠端控制尚未啟用）"),
                    palette::YELLOW);
    return remote_trigger_url(cue_id);
}

// Carries out one command and answers it. The default answer stands for done, and also for a
// closed app; an answer of false carries the reason why the command had no effect.
instance::Answer run_local_command(LumettaApp& app, const instance::LocalCommand& command) {
    if (app.closed()) return {};
    using instance::CommandWord;
    std::optional<QString> no_effect;
    switch (command.word) {
        case CommandWord::show:
            app.show_main_window();
            break;
        case CommandWord::trigger: {
            // The braces around this case are needed: without them the later cases would jump past
            // the scope's construction, which C++ forbids. They also end the scope with the
            // trigger.
            LumettaApp::SourceScope from(app, TriggerSource::command);
            no_effect = trigger_from_outside(app, QString::fromStdString(command.value));
            break;
        }
        case CommandWord::scene:
            no_effect = scene_from_outside(app, QString::fromStdString(command.value));
            break;
        // The two system actions work while detection is paused, as their hotkeys do.
        case CommandWord::toggle_window:
            app.toggle_window_visibility();
            break;
        case CommandWord::toggle_detection:
            app.toggle_detection();
            break;
        // As the stop button: stopping is never an unwanted press.
        case CommandWord::stop_all:
            app.clear_all();
            break;
        case CommandWord::stop:
            no_effect = stop_from_outside(app, QString::fromStdString(command.value));
            break;
        case CommandWord::status:
            // Answers straight from the show as it is now, and leaves before the refresh below
            // since nothing has changed.
            return {true, status_answer(remote_snapshot(app))};
    }
    // Refreshed after the command, so a remote client asking next sees its result.
    if (app._remote_server && app._remote_server->running()) app._update_remote_snapshot();
    if (no_effect) return {false, no_effect->toStdString()};
    return {};
}

// Hands the server all it answers from: the snapshot, the live state and the media files. The
// sequences must be worked out before _live_state() is called, because it reads _scene_sequences.
void LumettaApp::_update_remote_snapshot() {
    if (!_remote_server) return;
    _remote_server->update_snapshot(remote_snapshot(*this));
    // A sequence belongs to the scenes whose cues its steps fire.
    ordered_json sequences = ordered_json::array();
    // One step in the active scene is enough, so a sequence with cues in two scenes is listed in
    // both. A step whose cue has been deleted counts for no scene.
    for (const LumettaSequence& sequence : _show.sequences) {
        const bool here = std::any_of(sequence.steps.begin(), sequence.steps.end(), [this](const SequenceStep& step) {
            const Cue* cue = find_by_id(_show.cues, step.cue_id);
            return cue && cue->scene_id == _show.active_scene_id;
        });
        if (here) sequences.push_back(ordered_json{{"id", sequence.id}, {"name", sequence.name}});
    }
    // Kept in a member, so later live updates can reuse the list without searching all the steps
    // again.
    _scene_sequences = std::move(sequences);
    _remote_server->update_live(_live_state());
    // The files the media routes may serve; with two cues of one id, the first is the one fired.
    MediaFiles files;
    // Cues of all scenes are included, not only those of the active one.
    for (const Cue& cue : _show.cues)
        if (!cue.image.empty() || !cue.sound.empty()) files.emplace(cue.id, CueMedia{cue.image, cue.sound});
    _remote_server->update_media(std::move(files));
}

// What can change without the show itself changing: the ids of the cues on stage and whether an
// image and a caption are showing.
ordered_json LumettaApp::_live_state() const {
    ordered_json on_stage = ordered_json::array();
    if (!_image_owner.empty()) on_stage.push_back(_image_owner);
    // A cue that owns both image and caption is listed once: owners X and X give one id, X and Y
    // give two, the image's first.
    if (!_caption_owner.empty() && _caption_owner != _image_owner) on_stage.push_back(_caption_owner);
    return ordered_json{{"sequences", _scene_sequences},
                        {"on_stage", std::move(on_stage)},
                        {"showing", {{"image", _image_shown}, {"caption", _caption_shown}}}};
}

// The light update, without snapshot or media. Its sequences are those of the last
// _update_remote_snapshot(), so a change of scene needs that one instead.
void LumettaApp::_publish_live_state() {
    if (_remote_server && _remote_server->running()) _remote_server->update_live(_live_state());
}

// Snapshot and live state merged into one object. Their keys do not overlap, so neither overwrites
// the other.
ordered_json LumettaApp::_event_state() const {
    ordered_json state = remote_snapshot(*this);
    state.update(_live_state());
    return state;
}

// No default case, so a compiler that warns about switches can point out a source added to the
// enum but not here. The return at the end covers a value outside the enum.
const char* trigger_source_word(TriggerSource source) {
    switch (source) {
        case TriggerSource::click:
            return "click";
        case TriggerSource::hotkey:
            return "hotkey";
        case TriggerSource::serial:
            return "serial";
        case TriggerSource::remote:
            return "remote";
        case TriggerSource::command:
            return "command";
        case TriggerSource::sequence:
            return "sequence";
        case TriggerSource::event:
            return "event";
    }
    return "click";
}

namespace {

const char* effect_key(Effect effect) {
    switch (effect) {
        case Effect::flash:
            return "flash";
        case Effect::shake:
            return "shake";
        case Effect::confetti:
            return "confetti";
        case Effect::pulse:
            return "pulse";
        case Effect::zoom_in:
            return "zoom_in";
        case Effect::zoom_out:
            return "zoom_out";
        case Effect::rotate:
            return "rotate";
        case Effect::fade:
            return "fade";
        case Effect::color_border:
            return "color_border";
    }
    return "flash";
}

// The bottom case breaks to the final return, which an unknown value reaches too, so bottom is
// also the fallback.
const char* position_key(CaptionPosition position) {
    switch (position) {
        case CaptionPosition::top:
            return "top";
        case CaptionPosition::middle:
            return "middle";
        case CaptionPosition::bottom:
            break;
    }
    return "bottom";
}

}  // namespace

// Describes one firing. The three flags come from the caller and are not worked out from the cue,
// so they can differ from what the cue holds. HexRgb drops the transparency, which is why alpha is
// sent apart: red at half strength is "#ff0000" with 128. A duration of -5 goes out as 0 and a
// volume of 130 as 100. The caption stays null unless its flag is set.
ordered_json firing_on_stage(const Cue& cue, bool image, bool caption, bool sound) {
    const QColor colour = stage::stage_colour(q(cue.color));
    ordered_json effects = ordered_json::array();
    for (const Effect effect : cue.effect.combination().effects) effects.push_back(effect_key(effect));
    ordered_json out{{"image", image},
                     {"caption", nullptr},
                     {"color", colour.name(QColor::HexRgb).toStdString()},
                     {"alpha", colour.alpha()},
                     {"duration_ms", std::max(cue.duration_ms, 0LL)},
                     {"effects", std::move(effects)},
                     {"sound", sound},
                     {"volume", std::clamp(cue.volume, 0LL, 100LL)}};
    // As the stage draws it: a caption of megabytes is cut to the same prefix.
    if (caption)
        out["caption"] = ordered_json{{"text", shown(cue.text).toStdString()},
                                      {"points", stage::caption_point_size(cue.text_size)},
                                      {"position", position_key(cue.text_position.position())}};
    return out;
}

// The snapshot is renewed before the event goes out, so a client that answers the event by asking
// for the state does not get the old one.
void LumettaApp::_publish_event(const ordered_json& event, bool state_changed) {
    if (!_remote_server || !_remote_server->running()) return;
    if (state_changed) _update_remote_snapshot();
    _remote_server->publish_event(event);
}

void LumettaApp::_publish_show_changed() { _publish_state_event({{"type", "show_changed"}}); }

void LumettaApp::_publish_state_event(ordered_json event) {
    // Tested here already, to spare building the whole state when no server is running.
    if (!_remote_server || !_remote_server->running()) return;
    // A client that joins after this gets the same state in its hello.
    _update_remote_snapshot();
    // The merge would overwrite keys of the same name, but the state has no "type", so the event
    // keeps its own.
    event.update(_event_state());
    _publish_event(event);
}

// Runs on each hardware tick, after the serial lines. The texts the helpers return are dropped
// here, where run_local_command passes them back.
void LumettaApp::_route_remote() {
    if (!_remote_server || _closed) return;
    const auto commands = _remote_server->drain_commands();
    SourceScope from(*this, TriggerSource::remote);
    for (const RemoteCommand& command : commands) {
        // Tested before each command, because an earlier one in the batch may have closed the app.
        if (_closed) return;
        if (command.command == QLatin1String("stop_all"))
            clear_all();  // as the stop button: never an unwanted press, paused or not
        else if (command.command == QLatin1String("stop"))
            stop_from_outside(*this, command.value);
        else if (command.command == QLatin1String("scene"))
            scene_from_outside(*this, command.value);
        else if (command.command == QLatin1String("trigger"))
            trigger_from_outside(*this, command.value);
    }
    // One refresh for the whole batch, and none on a tick that brought no commands.
    if (!commands.empty() && _remote_server->running()) _update_remote_snapshot();
}

}  // namespace lumetta
