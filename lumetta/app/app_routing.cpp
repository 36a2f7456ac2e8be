// Button boxes on the serial port: switching the listener from the settings, the routing
// tick and matching external codes against the active scene.
#include "app/lumetta_app.h"

#include "common/palette.h"
#include "common/qtext.h"
#include "inputs/global_hotkeys.h"
#include "inputs/serial_button_listener.h"
#include "show/external_code.h"

namespace lumetta {

static_assert(LumettaApp::SERIAL_RETRY_MS == 2000, "the serial messages say every 2 s");

std::optional<QString> LumettaApp::apply_serial_settings(bool enabled, const QString& port, long long baud, bool save) {
    _stop_serial_retry();
    write_setting(_show.settings, setting::serial_port, port.toStdString());
    write_setting(_show.settings, setting::serial_baud, baud);
    if (enabled) {
        _serial_port = port;
        _serial_baud = baud;
        if (std::optional<QString> error = _serial_listener->start(port, baud)) {
            write_setting(_show.settings, setting::serial_enabled, false);
            _set_serial_status({});
            if (save) _save();
            return error;
        }
        write_setting(_show.settings, setting::serial_enabled, true);
        _set_serial_status({SerialState::connected, {}});
        const QString connected = QStringLiteral("擴充按鈕已連線：%1 @ %2").arg(shown(port), QString::number(baud));
        _set_status(connected, palette::GREEN);
        _note_problem(connected, false);
    } else {
        _serial_listener->stop();
        write_setting(_show.settings, setting::serial_enabled, false);
        _set_serial_status({});
        _set_status(QStringLiteral("序列埠擴充按鈕已停用"), palette::MUTED);
    }
    if (save) _save();
    return std::nullopt;
}

void LumettaApp::_start_serial_from_settings() {
    const QString port = q(setting(setting::serial_port));
    const long long baud = setting(setting::serial_baud);  // unreadable: start-up ends
    const std::optional<QString> error = apply_serial_settings(true, port, baud, false);
    // A box not plugged in yet stays switched on and is looked for; settings that can never
    // open a port (no port named, a bad rate) switch it off, as applying them by hand does.
    if (error && _serial_listener->open_failed()) {
        write_setting(_show.settings, setting::serial_enabled, true);
        _serial_lost(*error);
    } else if (error) {
        _set_status(QStringLiteral("擴充按鈕連線失敗：") + *error, palette::RED);
    }
}

void LumettaApp::_serial_lost(const QString& error) {
    if (_closed) return;
    _serial_listener->stop();  // lets go of the port the ended reader still holds
    const bool just_lost = _serial_status.state != SerialState::retrying;
    _set_serial_status({SerialState::retrying, error});
    // Once per loss: the retries that fail after it stay quiet.
    if (just_lost)
        _set_status(QStringLiteral("擴充按鈕連線錯誤：") + error + QStringLiteral("；每 2 秒重試"), palette::RED);
    if (!_timers.pending(_serial_retry_id))
        _serial_retry_id = _timers.after(SERIAL_RETRY_MS, [this] { _retry_serial(); });
}

void LumettaApp::_retry_serial() {
    _serial_retry_id = NO_TIMER;
    if (_closed || _serial_status.state != SerialState::retrying) return;
    // Opening waits on the reader thread's answer, which for a present or absent device
    // comes at once (at most OPEN_WAIT_MS for one that hangs).
    if (std::optional<QString> error = _serial_listener->start(_serial_port, _serial_baud)) {
        _serial_lost(*error);
        return;
    }
    _set_serial_status({SerialState::connected, {}});
    _set_status(SERIAL_RECONNECTED + _serial_port, palette::GREEN);
    _note_problem(SERIAL_RECONNECTED + _serial_port, false);
}

void LumettaApp::_stop_serial_retry() {
    _timers.cancel(_serial_retry_id);
    _serial_retry_id = NO_TIMER;
}

void LumettaApp::_set_serial_status(SerialStatus status) {
    if (status == _serial_status) return;
    _serial_status = std::move(status);
    Q_EMIT serial_status_changed();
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
    // Only a reader the engine counts as connected can be lost.
    if (!errors.isEmpty() && _serial_status.state == SerialState::connected) _serial_lost(errors.last());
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
