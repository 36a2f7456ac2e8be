// Construction, the status line, hiding, closing.
#include "app/lumetta_app.h"

#include "app/main_geometry.h"
#include "app/root_window.h"
#include "common/ids.h"
#include "audio/audio_player.h"
#include "common/palette.h"
#include "inputs/global_hotkeys.h"
#include "stage/stage_window.h"
#include "show/int_reading.h"
#include "ui/status_dot.h"

#include <QCheckBox>
#include <QApplication>
#include <QFont>
#include <QGuiApplication>
#include <QScreen>

#include <stdexcept>

namespace lumetta {

namespace {
const char* startup_step = "";
}  // namespace

const char* last_startup_step() { return startup_step; }

LumettaApp::LumettaApp() {
    // 1-3: the main window, its size and place, background, close box, default font.
    startup_step = "建立主視窗";
    _root_owner = std::make_unique<RootWindow>();
    root = _root_owner.get();
    root->setWindowTitle(APP_NAME);
    QSize screen(1366, 768);
    if (QScreen* s = QGuiApplication::primaryScreen()) screen = s->geometry().size();
    const MainGeometry g = main_window_geometry(screen.width(), screen.height());
    root->resize(g.width, g.height);
    root->move(g.left, g.top);
    root->setMinimumSize(g.min_width, g.min_height);
    root->setAutoFillBackground(true);
    QPalette window_palette = root->palette();
    window_palette.setColor(QPalette::Window, QColor(palette::BG));
    root->setPalette(window_palette);
    root->close_handler = [this] { request_close(); };
    QFont font;
    font.setFamilies({QStringLiteral("Microsoft JhengHei UI"), QStringLiteral("Noto Sans CJK TC")});
    font.setPointSize(10);
    QApplication::setFont(font);

    // 4-6: lists, settings with a new token, run-time fields (initialised in the header).
    settings = default_settings(secure_token());

    // 7: the configuration file.
    startup_step = "_load";
    _load();

    // 8
    detection_enabled = setting_truth("detection_enabled", true);

    // 9: the serial listener and the control server join here with their services.
    // 10-12: stage, sound, hotkeys.
    startup_step = "建立舞台、音效與快捷鍵服務";
    stage = new StageWindow(root);
    stage->set_mode(QString::fromStdString(setting_text("stage_mode", "green")));
    stage->set_topmost(setting_truth("topmost", true));
    audio = std::make_unique<AudioPlayer>(root);
    hotkeys = new GlobalHotkeys(root, [this](const std::string& id) { trigger_target_by_id(id); });

    // 13-14: the main window's layout, then let the toolkit settle its sizes.
    startup_step = "_build";
    _build();
    QCoreApplication::sendPostedEvents();

    startup_step = "_render_cards";
    _render_cards();
    startup_step = "_refresh_hotkeys";
    _refresh_hotkeys();
    // 17-18: _sync_event_runtime and the event tick join with the scheduler; the hardware
    //        tick joins with hardware and remote routing.
    // 19-20: serial and remote services start here from their settings.

    if (!_load_notice.isEmpty()) _set_status(_load_notice, palette::YELLOW);
    startup_step = "執行";
}

LumettaApp::~LumettaApp() {
    timers.cancel_all();
    if (hotkeys) hotkeys->close();
    if (_wheel_router) {
        qApp->removeEventFilter(_wheel_router);
        delete _wheel_router;
    }
}

int LumettaApp::run() {
    if (_closed) return 0;
    root->show();
    return QApplication::exec();
}

void LumettaApp::_set_status(const QString& message, const QString& color) {
    status_var.set(message);
    if (status_dot) status_dot->set_color(QColor(color));
}

void LumettaApp::hide_to_background() { root->hide(); }

void LumettaApp::show_main_window() {
    if (_closed) return;
    if (root->isMinimized()) root->showNormal();
    else root->show();
    root->raise();
    root->activateWindow();
}

void LumettaApp::toggle_window_visibility() {
    if (!root->isVisible() || root->isMinimized()) show_main_window();
    else hide_to_background();
}

void LumettaApp::request_close() {
    if (setting_truth("run_in_background", true)) {
        hide_to_background();
        _set_status(QStringLiteral("Lumetta 正在背景執行"), palette::GREEN);
    } else {
        close();
    }
}

void LumettaApp::_toggle_background_setting() {
    if (!background_check) return;
    settings["run_in_background"] = background_check->isChecked();
    _save();
}

void LumettaApp::close() {
    if (_closed) return;
    _closed = true;
    _save();
    timers.cancel(_event_tick_id);
    timers.cancel(_hardware_tick_id);
    _event_tick_id = _hardware_tick_id = NO_TIMER;
    // The serial listener and the control server stop here once they land.
    if (hotkeys) hotkeys->close();
    if (audio) audio->stop_all();
    if (stage) stage->hide();
    root->hide();
    QCoreApplication::exit(0);
}

bool LumettaApp::setting_truth(const char* key, bool fallback) const {
    auto it = settings.find(key);
    return it == settings.end() ? fallback : json_truth(*it);
}

std::string LumettaApp::setting_text(const char* key, const std::string& fallback) const {
    auto it = settings.find(key);
    if (it == settings.end() || it->is_null()) return fallback;
    return json_text_form(*it);
}

long long LumettaApp::setting_int(const char* key, long long fallback) const {
    auto it = settings.find(key);
    if (it == settings.end()) return fallback;
    if (auto n = read_int(*it)) return *n;
    throw std::invalid_argument(std::string("設定「") + key + "」不是整數：" + json_text_form(*it));
}

}  // namespace lumetta
