// Button boxes on the serial port: switching the listener from the settings, the routing
// tick and matching external codes against the active scene.
#include "app/lumetta_app.h"

#include "common/palette.h"
#include "common/qtext.h"
#include "inputs/global_hotkeys.h"
#include "inputs/serial_button_listener.h"
#include "show/external_code.h"

namespace lumetta {

std::optional<QString> LumettaApp::apply_serial_settings(bool enabled, const QString& port, long long baud, bool save) {
    write_setting(_show.settings, setting::serial_port, port.toStdString());
    write_setting(_show.settings, setting::serial_baud, baud);
    if (enabled) {
        if (std::optional<QString> error = _serial_listener->start(port, baud)) {
            write_setting(_show.settings, setting::serial_enabled, false);
            if (save) _save();
            return error;
        }
        write_setting(_show.settings, setting::serial_enabled, true);
        _set_status(QStringLiteral("擴充按鈕已連線：%1 @ %2").arg(shown(port), QString::number(baud)), palette::GREEN);
    } else {
        _serial_listener->stop();
        write_setting(_show.settings, setting::serial_enabled, false);
        _set_status(QStringLiteral("序列埠擴充按鈕已停用"), palette::MUTED);
    }
    if (save) _save();
    return std::nullopt;
}

void LumettaApp::_hardware_tick() {
    _hardware_tick_id = NO_TIMER;
    _route_serial();
    _route_remote();
    if (!_closed && _input_polling) _hardware_tick_id = _timers.after(HARDWARE_TICK_MS, [this] { _hardware_tick(); });
}

void LumettaApp::set_input_polling(bool on) {
    _input_polling = on;
    if (_hotkeys) _hotkeys->set_wake_on_press(!on);
    if (_serial_listener) _serial_listener->set_wake_on_push(!on);
    if (on && !_closed && !_timers.pending(_hardware_tick_id))
        _hardware_tick_id = _timers.after(HARDWARE_TICK_MS, [this] { _hardware_tick(); });
}

void LumettaApp::_route_serial() {
    if (!_serial_listener || _closed) return;
    // Notices before lines, as failures are: a notice taken here comes with the lines that
    // arrived before it.
    const QStringList notices = _serial_listener->drain_notices();
    const auto [lines, errors] = _serial_listener->drain();
    // A skipped line is no connection error: the port is still read.
    if (!notices.isEmpty()) _set_status(notices.last(), palette::YELLOW);
    if (!errors.isEmpty()) _set_status(QStringLiteral("擴充按鈕連線錯誤：") + errors.last(), palette::RED);
    if (!_detection_enabled) return;  // dropped, not kept for later
    SourceScope from(*this, TriggerSource::serial);
    for (const QString& line : lines) {
        if (_closed) return;
        _handle_external_code(line);
    }
}

bool LumettaApp::_handle_external_code(const QString& code) {
    const std::string wanted = normalized_code(code.toStdString());
    if (!wanted.empty()) {
        const std::string active = _show.active_scene_id;
        for (const Cue& cue : _show.cues) {
            if (cue.scene_id != active || cue.external_code.empty()) continue;
            if (normalized_code(cue.external_code) == wanted) {
                trigger(cue);
                return true;
            }
        }
    }
    _set_status(QStringLiteral("收到未綁定的擴充按鈕代碼：") + shown(code), palette::YELLOW);
    return false;
}

}  // namespace lumetta
