#pragma once
// The configuration file: its layout, the first-run state, reading with its fallbacks and writing.
#include "show/records.h"
#include "show/settings.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace lumetta {

inline constexpr int CONFIG_VERSION = 6;
// Deeper nesting makes a file unreadable: the reading after parsing recurses.
inline constexpr std::size_t MAX_JSON_DEPTH = 512;

struct ShowData {
    std::vector<Cue> cues;
    std::vector<LumettaEvent> events;
    std::vector<LumettaSequence> sequences;
    std::vector<LumettaScene> scenes;
    std::string active_scene_id = DEFAULT_SCENE_ID;
    ordered_json settings = ordered_json::object();
};

// A file of a shape the program cannot go on with: start-up stops and the file stays as it is.
class ConfigShapeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Keys present in incoming replace the current values in place; unknown keys go to the end.
void merge_settings(ordered_json& current, const ordered_json& incoming);

LumettaScene first_run_scene();
// Scenes, the active scene and the cues of the first run; other lists are left alone.
void apply_first_run(ShowData& data);

enum class LoadOutcome { loaded, missing, unreadable };
struct LoadReport {
    LoadOutcome outcome = LoadOutcome::loaded;
    std::string reason;  // why an existing file could not be used
};

// Reads the file into data, whose settings already hold the defaults. A missing or unusable
// file leaves the first-run state (and whatever the steps before the failure took in).
// Throws ConfigShapeError when the top level or a list element is not an object.
LoadReport load_config_file(const std::filesystem::path& path, ShowData& data);
LoadReport load_config_text(std::string_view bytes, ShowData& data);

// A backup file, checked whole before anything is replaced: the show it holds (its
// settings only as they stand in the file) and the baud rate and port it asks for.
struct BackupContents {
    ShowData data;
    long long serial_baud = 9600;
    long long remote_port = 8765;
};
// One bound for the configuration file and backups alike, so that whatever the program
// saves or exports it can read again; a file beyond it is refused rather than read. A show
// of 60,000 cues is about 30 MB.
inline constexpr std::uintmax_t MAX_SHOW_FILE_BYTES = 256u << 20;
inline constexpr const char* BACKUP_NO_CUES = "檔案中沒有有效的按鈕清單";
inline constexpr const char* BACKUP_BAD_SETTINGS = "設定區塊格式錯誤";
inline constexpr const char* BACKUP_BAD_PORTS = "硬體或遠端服務連接埠設定無效";
// The contents, or the reason the file cannot be imported, for the user.
std::variant<BackupContents, std::string> read_backup_text(std::string_view bytes);
std::variant<BackupContents, std::string> read_backup_file(const std::filesystem::path& path);

// The top-level object and its file text (the same text the object dumps to). Settings are
// written as they stand.
ordered_json config_object(const std::vector<Cue>& cues, const std::vector<LumettaEvent>& events,
                           const std::vector<LumettaSequence>& sequences, const std::vector<LumettaScene>& scenes,
                           const ordered_json& settings);
ordered_json config_object(const ShowData& data);
std::string config_file_text(const ShowData& data);
std::string config_file_text(const std::vector<Cue>& cues, const std::vector<LumettaEvent>& events,
                             const std::vector<LumettaSequence>& sequences, const std::vector<LumettaScene>& scenes,
                             const ordered_json& settings);

// The records' part of the last text made, kept with a fingerprint of every field written:
// a save that changed only settings (a scene switch) uses it again instead of writing tens
// of thousands of cues anew, and without copying it.
struct ConfigTextCache {
    std::optional<std::uint64_t> fingerprint;
    std::shared_ptr<const std::string> records;
};
// The file's text in two pieces, the records' and the settings'; together the same text as
// config_file_text(data).
struct ConfigText {
    std::shared_ptr<const std::string> records;
    std::string settings;
    std::size_t size() const { return records->size() + settings.size(); }
    std::string joined() const { return *records + settings; }
};
ConfigText config_file_parts(const ShowData& data, ConfigTextCache& cache);
// Every field the file holds of the records (not the settings), as one number.
std::uint64_t records_fingerprint(const ShowData& data);

}  // namespace lumetta
