// Reading and writing the configuration file.
#include "app/lumetta_app.h"

#include "common/palette.h"
#include "common/qtext.h"
#include "common/clock.h"
#include "platform/atomic_file.h"
#include "show/data_paths.h"

namespace lumetta {

namespace {
std::string describe(const std::error_code& ec, const std::filesystem::path& path) {
    return "[Errno " + std::to_string(ec.value()) + "] " + platform::error_code_text(ec) + ": '" +
           platform::path_text(path) + "'";
}
}  // namespace

void LumettaApp::_load() {
    ShowData loaded;
    loaded.settings = _show.settings;
    // A file of the wrong shape throws from here and ends start-up; it stays untouched.
    const LoadReport report = load_config_file(config_path(), loaded);
    _show = std::move(loaded);
    if (report.outcome == LoadOutcome::unreadable) _preserve_unreadable_config(report.reason);
    // A large show's records are written out once here, at start-up, so that its first scene
    // switch only writes the settings beside them.
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(config_path(), ec);
    if (!ec && size >= _writer_bytes) (void)config_file_parts(_show, _text_cache);
}

// The next save would write the first-run state over a file the user may still need, so
// it is kept aside first under a name that says why.
void LumettaApp::_preserve_unreadable_config(const std::string& reason) {
    const std::filesystem::path path = config_path();
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return;
    const std::string stamp = _clock->now().toString(QStringLiteral("yyyyMMdd-HHmmss")).toStdString();
    std::filesystem::path target;
    for (int n = 1; n < 1000; ++n) {
        // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on a literal plus a temporary.
        std::string name = "config.unreadable-" + stamp;
        if (n > 1) {
            name += '-';
            name += std::to_string(n);
        }
        target = path.parent_path() / (name + ".json");
        if (!std::filesystem::exists(target, ec)) break;
    }
    std::filesystem::copy_file(path, target, ec);
    if (ec) {
        std::filesystem::rename(path, target, ec);  // needs only the folder to be writable
    }
    const QString why = q(reason);
    if (ec) {
        _save_withheld = true;
        _load_notice = QStringLiteral("設定檔無法讀取（%1），也無法另存；本次不會寫入設定檔").arg(why);
        return;
    }
    _preserved_config = target;
    _load_notice = QStringLiteral("設定檔無法讀取（%1），原檔已保留為：%2").arg(why, q(platform::path_text(target)));
}

bool LumettaApp::_save_failed(const std::string& error) {
    // The file is behind the show until a save succeeds: every message says so in red.
    const bool was_saved = !_unsaved;
    _unsaved = q(error);
    _set_status(QStringLiteral("設定儲存失敗：") + q(error), palette::RED);
    if (was_saved) Q_EMIT save_state_changed();
    return false;
}

void LumettaApp::_save_succeeded() {
    if (!_unsaved) return;
    _unsaved.reset();
    Q_EMIT save_state_changed();
    _set_status(QStringLiteral("設定已儲存"), palette::GREEN);
}

bool LumettaApp::_save() {
    if (_save_withheld) return _save_failed("原本的設定檔無法讀取也無法另存，為免覆蓋而暫停寫入");
    const std::filesystem::path dir = app_dir();
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return _save_failed(describe(ec, dir));
    write_setting(_show.settings, setting::active_scene_id, _show.active_scene_id);
    ConfigText text = config_file_parts(_show, _text_cache);
    if (text.size() >= _writer_bytes || (_writer && _writer->busy())) {
        if (!_writer)
            _writer = std::make_unique<ConfigWriter>([this] {
                QMetaObject::invokeMethod(
                    this, [this] { _settle_saves(false); }, Qt::QueuedConnection);
            });
        _writer->submit(config_path(), config_tmp_path(), std::move(text));
        return true;
    }
    if (auto error =
            platform::replace_file_atomically(config_path(), config_tmp_path(), {*text.records, text.settings}, true))
        return _save_failed(*error);
    _save_succeeded();
    return true;
}

void LumettaApp::_settle_saves(bool wait) {
    if (!_writer) return;
    if (wait) _writer->wait_idle(ConfigWriter::FINISH_WAIT);
    for (ConfigWriter::Outcome& outcome : _writer->take_outcomes()) {
        if (outcome.error)
            _save_failed(*outcome.error);
        else if (!_writer->busy())  // an older text written says nothing of a newer one
            _save_succeeded();
    }
}

}  // namespace lumetta
