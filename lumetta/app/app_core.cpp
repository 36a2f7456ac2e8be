// Construction, the status line, hiding, closing.
#include "app/lumetta_app.h"

#include "audio/audio_player.h"
#include "common/clock.h"
#include "common/ids.h"
#include "common/palette.h"
#include "common/qtext.h"
#include "inputs/global_hotkeys.h"
#include "inputs/remote_control_server.h"
#include "inputs/serial_button_listener.h"
#include "platform/stage_window_attrs.h"
#include "show/stage_vocabulary.h"
#include "stage/stage_output.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QWindow>

namespace lumetta {

namespace {
const char* startup_step = "";
}  // namespace

const char* last_startup_step() { return startup_step; }
void note_startup_step(const char* step) { startup_step = step; }

LumettaApp::LumettaApp(AppServices services)
    : _services(std::move(services)),
      _clock(_services.clock ? _services.clock : &clock()),
      _timers(this),
      _scheduler(*this, *_clock) {
    // Settings with a new token; the lists and the run-time state start empty.
    note_startup_step("建立設定");
    _show.settings = default_settings(secure_token());

    // The configuration file.
    note_startup_step("_load");
    _load();

    // Detection on or off, as it was saved.
    _detection_enabled = setting(setting::detection_enabled);

    // The serial listener and the control server, stopped; what they receive wakes the engine.
    _serial_listener = std::make_unique<SerialButtonListener>();
    _serial_listener->attach(this, [this] { _route_serial(); });
    _remote_server = std::make_unique<RemoteControlServer>();
    _remote_server->attach(this, [this] { _route_remote(); });
    // The stage, the sound player and the global hotkeys.
    note_startup_step("建立舞台、音效與快捷鍵服務");
    if (_services.stage) _stage = _services.stage();
    if (_stage) {
        _stage->set_mode(setting(setting::stage_mode).value_or(StageMode::green));
        _stage->set_topmost(setting(setting::topmost));
        _stage->set_failure_listener([this](const QString& message) { _set_status(message, palette::RED); });
        _stage->set_content_listener([this](StageSlot slot, bool shown) { _stage_content_changed(slot, shown); });
        _restore_stage_geometry();
        // Without a kept place the stage first shows beside the main window, not over it.
        _stage->set_main_window_place([this] { return _window ? _window->window_frame() : QRect(); });
        _stage->set_geometry_listener([this](const QString& geometry) {
            write_setting(_show.settings, setting::stage_geometry, geometry.toStdString());
            _save();
        });
    }
    _audio = std::make_unique<AudioPlayer>(this, _services.sound_engine ? _services.sound_engine() : nullptr);
    _audio->set_failure_listener([this](const QString& message) { _set_status(message, palette::RED); });
    _audio->set_ended_listener([this](SoundHandle sound) { _sound_ended(sound); });
    _audio->set_notice_listener([this](const QString& message) { _set_status(message, palette::YELLOW); });
    _apply_sound_route();
    _apply_loudness();
    // Once the windows are up: the decoding runs beside the event loop, but competes with
    // the first paint for the processor.
    _timers.after(WARM_AFTER_START_MS, [this] { _warm_media(); });
    GlobalHotkeys::RegistrarFactory registrar = _services.hotkey_registrar;
    if (!registrar) registrar = [] { return std::unique_ptr<platform::HotkeyRegistrar>(); };
    // A press that was on its way when a picker paused the hotkeys belongs to the picker.
    _hotkeys = new GlobalHotkeys(
        this,
        [this](const std::string& id) {
            if (!hotkeys_paused()) {
                SourceScope from(*this, TriggerSource::hotkey);
                trigger_target_by_id(id);
            }
        },
        registrar);
    // A bare hotkey (F13, a letter) types in the program's own windows: let go while one of
    // them has the keyboard. A key another program took meanwhile is reported like any other.
    _hotkeys->set_retake_listener([this](const QStringList& failures) { _set_status(failures.first(), palette::RED); });
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(gui, &QGuiApplication::focusWindowChanged, this, [this] { _follow_keyboard_focus(); });
        connect(gui, &QGuiApplication::applicationStateChanged, this, [this] { _follow_keyboard_focus(); });
        _follow_keyboard_focus();
    }

    // The bindings; the main window builds its layout and cards once the engine stands.
    note_startup_step("_refresh_hotkeys");
    _refresh_hotkeys();
    // The scheduler's table; it arms the event tick while any event is armed.
    note_startup_step("_sync_event_runtime");
    _scheduler._sync_event_runtime();
    // The control page answers from a snapshot: it follows every change of what it shows.
    for (auto signal : {&LumettaApp::cards_changed, &LumettaApp::scenes_changed, &LumettaApp::scene_switched,
                        &LumettaApp::settings_replaced})
        connect(this, signal, this, [this] {
            if (_remote_server && _remote_server->running()) _update_remote_snapshot();
        });
    connect(this, &LumettaApp::detection_changed, this, [this] {
        if (_remote_server && _remote_server->running()) _update_remote_snapshot();
    });
    // The serial listener from the settings; an unreadable baud rate ends start-up, a box not
    // plugged in is looked for.
    if (setting(setting::serial_enabled)) {
        note_startup_step("apply_serial_settings");
        _start_serial_from_settings();
    }
    // The control server from the settings; an unreadable port ends start-up.
    if (setting(setting::remote_enabled)) {
        note_startup_step("apply_remote_settings");
        apply_remote_settings(true, setting(setting::remote_port), setting(setting::remote_allow_lan), false);
    }

    if (!_load_notice.isEmpty()) _set_status(_load_notice, palette::YELLOW);
}

LumettaApp::~LumettaApp() {
    _timers.cancel_all();
    _scheduler.stop();
    if (_serial_listener) _serial_listener->attach(nullptr, {});
    if (_remote_server) _remote_server->attach(nullptr, {});
    if (_hotkeys) _hotkeys->close();
}

int LumettaApp::run() {
    if (_closed) return 0;
    note_startup_step("執行");
    // The stage first, so the main window comes up in front of it with the keyboard.
    if (_stage && setting(setting::stage_shown)) _stage->show_quietly();
    if (_window) _window->show_window(false);
    return QCoreApplication::exec();
}

void LumettaApp::_set_status(const QString& message, const QString& color) {
    _put_status(message, color);
    // A red message is a problem: kept in the list after the next message replaces it.
    if (color == QLatin1String(palette::RED)) _note_problem(message, true);
}

void LumettaApp::_put_status(const QString& message, const QString& color) {
    // While the file is behind the show, the notice stays beside every message.
    _status_color = _unsaved ? QString(palette::RED) : color;
    const QString text = shown(message) + (_unsaved && !message.startsWith(QStringLiteral("設定儲存失敗："))
                                               ? QStringLiteral("　·　尚未儲存：") + shown(*_unsaved)
                                               : QString());
    _status_var.set(text);
    Q_EMIT status_changed(text, _status_color);
}

void LumettaApp::_report_errors(const QStringList& errors) {
    if (errors.isEmpty()) return;
    // The status line says them all at once; the list keeps them one by one.
    _put_status(errors.join(QStringLiteral("；")), palette::RED);
    for (const QString& error : errors) _note_problem(error, true);
}

void LumettaApp::_note_problem(const QString& text, bool problem) {
    _problems.insert(_problems.begin(),
                     ProblemEntry{_clock->now().toString(QStringLiteral("HH:mm:ss")), shown(text), problem});
    if (_problems.size() > PROBLEM_LIMIT) _problems.resize(PROBLEM_LIMIT);
    if (problem) _unread_problems = std::min<int>(_unread_problems + 1, static_cast<int>(PROBLEM_LIMIT));
    Q_EMIT problems_changed();
}

void LumettaApp::mark_problems_read() {
    if (_unread_problems == 0) return;
    _unread_problems = 0;
    Q_EMIT problems_changed();
}

void LumettaApp::hide_to_background() {
    if (_window) _window->withdraw_window();
}

void LumettaApp::show_main_window() {
    if (_closed || !_window) return;
    _window->show_window(true);
}

void LumettaApp::toggle_window_visibility() {
    if (!_window) return;
    if (!_window->window_shown())
        show_main_window();
    else
        hide_to_background();
}

void LumettaApp::request_close() {
    if (setting(setting::run_in_background)) {
        hide_to_background();
        _set_status(QStringLiteral("Lumetta 正在背景執行"), palette::GREEN);
    } else {
        quit();
    }
}

void LumettaApp::quit() {
    if (_closed) return;
    // One more try first: the disk may have room again.
    _save();
    _settle_saves(true);
    if (_unsaved && confirm_quit_unsaved && !confirm_quit_unsaved(*_unsaved)) return;
    if (busy() && confirm_quit_busy && !confirm_quit_busy()) return;
    close();
}

void LumettaApp::_toggle_background_setting(bool run_in_background) {
    write_setting(_show.settings, setting::run_in_background, run_in_background);
    _save();
}

void LumettaApp::close() {
    if (_closed) return;
    _closed = true;
    // The stage comes back at the next start as it is now.
    if (_stage && _stage->visible() != setting(setting::stage_shown))
        write_setting(_show.settings, setting::stage_shown, _stage->visible());
    _save();
    _settle_saves(true);
    _scheduler.stop();
    _timers.cancel(_hardware_tick_id);
    _hardware_tick_id = NO_TIMER;
    _stop_serial_retry();
    if (_serial_listener) {
        _serial_listener->stop();
        _serial_listener->attach(nullptr, {});
    }
    if (_remote_server) {
        _remote_server->stop();
        _remote_server->attach(nullptr, {});
    }
    if (_hotkeys) _hotkeys->close();
    if (_audio) _audio->stop_all();
    if (_stage) _stage->hide();
    Q_EMIT closing();
    QCoreApplication::exit(0);
}

void LumettaApp::_follow_keyboard_focus() {
    if (!_hotkeys || _closed) return;
    // Off screen the windows have no keyboard of their own: the keys stay with the hotkeys.
    const QString platform = QGuiApplication::platformName();
    const bool own_keyboard = platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
    _hotkeys->release_bare_keys(own_keyboard && QGuiApplication::focusWindow() != nullptr);
}

void LumettaApp::show_stage() {
    if (_stage) _stage->show();
}

void LumettaApp::toggle_stage_fullscreen() {
    if (_stage) _stage->toggle_fullscreen();
}

void LumettaApp::_restore_stage_geometry() {
    const QString kept = q(setting(setting::stage_geometry));
    if (_stage && !kept.isEmpty()) _stage->restore_geometry(kept);
}

void LumettaApp::_change_stage_mode(StageMode mode) {
    write_setting(_show.settings, setting::stage_mode, mode);
    if (_stage) _stage->set_mode(mode);
    _save();
    QString label = stage_mode_label(mode);
    // Without a colour key or a blended alpha channel the stage stays green; say so rather
    // than claim it is see-through.
    if (mode == StageMode::transparent && !platform::has_window_color_key() && !(_stage && _stage->see_through()))
        label += QStringLiteral("（此平台以綠幕顯示）");
    _set_status(QStringLiteral("舞台背景已切換為%1").arg(label), palette::GREEN);
}

void LumettaApp::_toggle_topmost(bool topmost) {
    write_setting(_show.settings, setting::topmost, topmost);
    if (_stage) _stage->set_topmost(topmost);
    _save();
}

}  // namespace lumetta
