#include "show/config_file.h"

#include "common/ids.h"
#include "common/json_text.h"

#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

namespace lumetta {

namespace {

// A failure that sends loading to the first-run state.
struct SoftFailure {
    std::string reason;
};

// The elements of one of the four lists. An absent key is an empty list; a text or an
// object counts as the list of its characters or keys, which are not objects.
std::vector<const ordered_json*> list_elements(const ordered_json& top, const char* key) {
    std::vector<const ordered_json*> out;
    auto it = top.find(key);
    if (it == top.end()) return out;
    const ordered_json& v = *it;
    if (v.is_array()) {
        for (const auto& element : v) out.push_back(&element);
        return out;
    }
    if ((v.is_string() && !v.get_ref<const std::string&>().empty()) || (v.is_object() && !v.empty()))
        throw ConfigShapeError(std::string("設定檔格式錯誤：「") + key + "」不是清單");
    if (v.is_string() || v.is_object()) return out;
    throw SoftFailure{std::string("「") + key + "」不是清單"};
}

template <typename Record>
std::vector<Record> read_list(const ordered_json& top, const char* key) {
    std::vector<Record> out;
    for (const ordered_json* element : list_elements(top, key)) {
        if (!element->is_object())
            throw ConfigShapeError(std::string("設定檔格式錯誤：「") + key + "」清單中有不是物件的項目");
        auto record = Record::from_dict(*element);
        if (!record) throw SoftFailure{std::string("「") + key + "」中有無法讀取的項目"};
        out.push_back(std::move(*record));
    }
    return out;
}

}  // namespace

ordered_json default_settings(const std::string& remote_token) {
    return ordered_json{{"stage_mode", "green"},
                        {"topmost", true},
                        {"active_scene_id", DEFAULT_SCENE_ID},
                        {"run_in_background", true},
                        {"detection_enabled", true},
                        {"toggle_detection_hotkey", "Ctrl+Alt+F12"},
                        {"toggle_window_hotkey", "Ctrl+Alt+F10"},
                        {"serial_enabled", false},
                        {"serial_port", ""},
                        {"serial_baud", 9600},
                        {"remote_enabled", false},
                        {"remote_port", 8765},
                        {"remote_allow_lan", false},
                        {"remote_token", remote_token}};
}

void merge_settings(ordered_json& current, const ordered_json& incoming) {
    for (auto it = incoming.begin(); it != incoming.end(); ++it) current[it.key()] = it.value();
}

LumettaScene first_run_scene() {
    LumettaScene scene;
    scene.id = DEFAULT_SCENE_ID;
    scene.name = "主要場景";
    return scene;
}

void apply_first_run(ShowData& data) {
    data.scenes = {first_run_scene()};
    data.active_scene_id = DEFAULT_SCENE_ID;
    struct Sample {
        const char* name;
        const char* color;
        const char* hotkey;
        const char* effect;
        long long duration_ms;
    };
    const Sample samples[] = {{"掌聲", "#7C5CFC", "F1", "彩紙", 2500},
                              {"驚喜登場", "#FF6577", "F2", "閃光", 1800},
                              {"重點提示", "#33D69F", "F3", "脈衝", 1200}};
    data.cues.clear();
    for (const auto& s : samples) {
        Cue cue;
        cue.id = new_id();
        cue.name = s.name;
        cue.color = s.color;
        cue.hotkey = s.hotkey;
        cue.effect = s.effect;
        cue.duration_ms = s.duration_ms;
        data.cues.push_back(std::move(cue));
    }
}

LoadReport load_config_file(const std::filesystem::path& path, ShowData& data) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec) && !ec) {
        apply_first_run(data);
        return {LoadOutcome::missing, {}};
    }
    std::ifstream in(path, std::ios::binary);
    std::ostringstream buffer;
    if (in) buffer << in.rdbuf();
    if (!in || in.bad() || std::filesystem::is_directory(path, ec)) {
        apply_first_run(data);
        return {LoadOutcome::unreadable, "無法讀取設定檔"};
    }
    return load_config_text(buffer.str(), data);
}

LoadReport load_config_text(std::string_view bytes, ShowData& data) {
    try {
        if (!is_valid_utf8(bytes)) throw SoftFailure{"設定檔不是 UTF-8 文字"};
        // The JSON reader would skip a byte-order mark; the file format has none.
        if (bytes.substr(0, 3) == "\xEF\xBB\xBF") throw SoftFailure{"設定檔不是有效的 JSON"};
        ordered_json top;
        try {
            top = ordered_json::parse(bytes);
        } catch (const nlohmann::json::exception&) {
            throw SoftFailure{"設定檔不是有效的 JSON"};
        }
        if (!top.is_object()) throw ConfigShapeError("設定檔格式錯誤：最上層不是 JSON 物件");

        std::vector<LumettaScene> scenes = read_list<LumettaScene>(top, "scenes");
        if (scenes.empty()) scenes.push_back(first_run_scene());
        std::vector<Cue> cues = read_list<Cue>(top, "cues");
        std::set<std::string> scene_ids;
        for (const auto& s : scenes) scene_ids.insert(s.id);
        for (auto& cue : cues)
            if (!scene_ids.count(cue.scene_id)) cue.scene_id = scenes.front().id;
        data.scenes = std::move(scenes);
        data.cues = std::move(cues);

        data.events = read_list<LumettaEvent>(top, "events");
        data.sequences = read_list<LumettaSequence>(top, "sequences");

        if (auto it = top.find("settings"); it != top.end()) {
            const ordered_json& s = *it;
            if (s.is_object()) merge_settings(data.settings, s);
            else if (!((s.is_string() && s.get_ref<const std::string&>().empty()) || (s.is_array() && s.empty())))
                throw SoftFailure{"「settings」不是物件"};
        }

        data.active_scene_id = data.scenes.front().id;
        if (auto it = data.settings.find("active_scene_id"); it != data.settings.end()) {
            if (it->is_array() || it->is_object()) throw SoftFailure{"「active_scene_id」格式錯誤"};
            if (it->is_string() && scene_ids.count(it->get<std::string>()))
                data.active_scene_id = it->get<std::string>();
        }
        return {LoadOutcome::loaded, {}};
    } catch (const SoftFailure& failure) {
        apply_first_run(data);
        return {LoadOutcome::unreadable, failure.reason};
    }
}

ordered_json config_object(const std::vector<Cue>& cues, const std::vector<LumettaEvent>& events,
                           const std::vector<LumettaSequence>& sequences,
                           const std::vector<LumettaScene>& scenes, const ordered_json& settings) {
    ordered_json top = ordered_json::object();
    top["version"] = CONFIG_VERSION;
    auto list = [](const auto& records) {
        ordered_json out = ordered_json::array();
        for (const auto& r : records) out.push_back(r.to_dict());
        return out;
    };
    top["cues"] = list(cues);
    top["events"] = list(events);
    top["sequences"] = list(sequences);
    top["scenes"] = list(scenes);
    top["settings"] = settings;
    return top;
}

ordered_json config_object(const ShowData& data) {
    return config_object(data.cues, data.events, data.sequences, data.scenes, data.settings);
}

std::string config_file_text(const ShowData& data) { return to_file_text(config_object(data)); }

}  // namespace lumetta
