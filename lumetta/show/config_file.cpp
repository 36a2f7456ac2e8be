/*
 * Turns JSON text into the show's records and settings, and writes them back as text. Loading the
 * show and reading a backup share the parser settings, the depth limit and read_list, but differ
 * on failure: loading falls back to the first-run state or lets a ConfigShapeError out, while a
 * backup comes back as contents of its own or as a reason. Inside, a SoftFailure carries the
 * reason up to the entry function. Writing has two halves, records then settings, which form one
 * JSON object only when joined in that order; a cache keeps the records half for as long as its
 * fingerprint matches.
 */
#include "show/config_file.h"

#include "common/ids.h"
#include "common/json_text.h"
#include "platform/native_text.h"
#include "show/json_access.h"
#include "show/record_fields.h"
#include "show/record_reading.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <memory>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>

namespace lumetta {

namespace {

// A failure that sends loading to the first-run state.
struct SoftFailure {
    // Handed on unchanged, as the reason in a LoadReport or as the text a backup reader returns.
    std::string reason;
};

using RValue = rapidjson::Value;

// How deep arrays and objects nest, counted without recursion (the top level is 1).
std::size_t nesting_depth(const RValue& top) {
    // Only arrays and objects count: a bare number gives 0, and {"a": [1]} gives 2, the object at
    // 1 and the array at 2.
    std::size_t deepest = 0;
    std::vector<std::pair<const RValue*, std::size_t>> pending{{&top, 1}};
    while (!pending.empty()) {
        // A copy, not a reference: the entry is gone after pop_back, and the pushes below may move
        // the vector's storage.
        const auto [v, depth] = pending.back();
        pending.pop_back();
        if (!v->IsArray() && !v->IsObject()) continue;
        deepest = std::max(deepest, depth);
        // One level too many settles the answer, so the rest of the tree is not walked. The result
        // is then MAX_JSON_DEPTH + 1, not the true depth.
        if (deepest > MAX_JSON_DEPTH) break;
        if (v->IsArray())
            for (const auto& e : v->GetArray()) pending.emplace_back(&e, depth + 1);
        else
            for (const auto& m : v->GetObject()) pending.emplace_back(&m.value, depth + 1);
    }
    return deepest;
}

// The elements of one of the four lists. An absent key is an empty list; a text or an
// object counts as the list of its characters or keys, which are not objects.
std::vector<const RValue*> list_elements(const RValue& top, const char* key) {
    // The pointers lead into the parsed document and hold only as long as it lives unchanged.
    std::vector<const RValue*> out;
    auto it = top.FindMember(key);
    if (it == top.MemberEnd()) return out;
    const RValue& v = it->value;
    if (v.IsArray()) {
        out.reserve(v.Size());
        for (const auto& element : v.GetArray()) out.push_back(&element);
        return out;
    }
    // The kind of exception matters: load_config_text does not catch a ConfigShapeError, so it
    // reaches the caller, while the SoftFailure below for null, numbers and truth values ends in
    // the first-run state.
    if ((v.IsString() && v.GetStringLength() > 0) || (v.IsObject() && v.MemberCount() > 0))
        throw ConfigShapeError(std::string("設定檔格式錯誤：「") + key + "」不是清單");
    if (v.IsString() || v.IsObject()) return out;
    throw SoftFailure{std::string("「") + key + "」不是清單"};
}

template <typename Record, typename Reader>
std::vector<Record> read_list(const RValue& top, const char* key, Reader reader) {
    // All or nothing: the first element that is no object, or that the reader refuses, throws, and
    // the records read so far are dropped.
    std::vector<Record> out;
    const auto elements = list_elements(top, key);
    out.reserve(elements.size());
    for (const RValue* element : elements) {
        if (!element->IsObject())
            throw ConfigShapeError(std::string("設定檔格式錯誤：「") + key + "」清單中有不是物件的項目");
        auto record = reader(*element);
        if (!record) throw SoftFailure{std::string("「") + key + "」中有無法讀取的項目"};
        out.push_back(std::move(*record));
    }
    return out;
}

}  // namespace

// Merges the top level only. With {"a": 1, "b": 2} and incoming {"b": 3, "c": 4} the result is
// {"a": 1, "b": 3, "c": 4}; a nested object is replaced whole, not merged.
void merge_settings(ordered_json& current, const ordered_json& incoming) {
    for (auto it = incoming.begin(); it != incoming.end(); ++it) current[it.key()] = it.value();
}

// Also stands in when a file or backup lists no scenes, so that there is a first scene for cues to
// belong to.
LumettaScene first_run_scene() {
    LumettaScene scene;
    scene.id = DEFAULT_SCENE_ID;
    scene.name = "主要場景";
    return scene;
}

// Replaces the scenes, the active scene and the cues. Events, sequences and settings keep what
// data already holds.
void apply_first_run(ShowData& data) {
    data.scenes = {first_run_scene()};
    data.active_scene_id = DEFAULT_SCENE_ID;
    struct Sample {
        const char* name;
        const char* color;
        const char* hotkey;
        Effect effect;
        long long duration_ms;
    };
    const Sample samples[] = {{"掌聲", "#7C5CFC", "F1", Effect::confetti, 2500},
                              {"驚喜登場", "#FF6577", "F2", Effect::flash, 1800},
                              {"重點提示", "#33D69F", "F3", Effect::pulse, 1200}};
    data.cues.clear();
    for (const auto& s : samples) {
        Cue cue;
        cue.id = new_id();
        cue.name = s.name;
        cue.color = s.color;
        cue.hotkey = s.hotkey;
        cue.effect = EffectText{s.effect};
        cue.duration_ms = s.duration_ms;
        data.cues.push_back(std::move(cue));
    }
}

LoadReport load_config_file(const std::filesystem::path& path, ShowData& data) {
    std::error_code ec;
    // Only a clear "not there" counts as missing. If the check itself fails, ec is set and the
    // steps below go on to report the file as unreadable or read it after all.
    if (!std::filesystem::exists(path, ec) && !ec) {
        apply_first_run(data);
        return {LoadOutcome::missing, {}};
    }
    // Checked before reading, so an oversized file is not taken into memory. The shift by 20 turns
    // bytes into whole MB for the message. If the size cannot be had, opening the file decides.
    if (const std::uintmax_t size = std::filesystem::file_size(path, ec); !ec && size > MAX_SHOW_FILE_BYTES) {
        apply_first_run(data);
        return {LoadOutcome::unreadable, "設定檔大於 " + std::to_string(MAX_SHOW_FILE_BYTES >> 20) + " MB"};
    }
    std::ifstream in(path, std::ios::binary);
    std::ostringstream buffer;
    if (in) buffer << in.rdbuf();
    // A directory may open as a stream on some platforms, hence the separate check. An empty file
    // passes here, since copying nothing marks buffer as failed and not in; it is then refused as
    // JSON.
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
        rapidjson::Document top;
        // The iterative parser keeps its own stack: no nesting can overflow ours.
        top.Parse<rapidjson::kParseFullPrecisionFlag | rapidjson::kParseIterativeFlag>(bytes.data(), bytes.size());
        if (top.HasParseError()) throw SoftFailure{"設定檔不是有效的 JSON"};
        // Comes before any record or setting is read, so the code that converts values meets only
        // bounded nesting.
        if (nesting_depth(top) > MAX_JSON_DEPTH)
            throw SoftFailure{"設定檔的巢狀層數超過 " + std::to_string(MAX_JSON_DEPTH) + " 層"};
        if (!top.IsObject()) throw ConfigShapeError("設定檔格式錯誤：最上層不是 JSON 物件");

        // Scenes and cues are first read into locals: a ConfigShapeError in either list leaves
        // data as it was.
        std::vector<LumettaScene> scenes = read_list<LumettaScene>(top, "scenes", read_scene<RValue>);
        if (scenes.empty()) scenes.push_back(first_run_scene());
        std::vector<Cue> cues = read_list<Cue>(top, "cues", read_cue<RValue>);
        // Cues must name a scene that exists. With scenes "a" and "b", a cue of scene "x" moves to
        // "a", the first. The set holds copies of the ids, so it stays usable after scenes is
        // moved away below.
        std::set<std::string> scene_ids;
        for (const auto& s : scenes) scene_ids.insert(s.id);
        for (auto& cue : cues)
            if (!scene_ids.count(cue.scene_id)) cue.scene_id = scenes.front().id;
        data.scenes = std::move(scenes);
        data.cues = std::move(cues);

        data.events = read_list<LumettaEvent>(top, "events", read_event<RValue>);
        data.sequences = read_list<LumettaSequence>(top, "sequences", read_sequence<RValue>);

        // The file's settings are laid over those data already has, so a key the file lacks keeps
        // its value. An empty text or empty list counts as no settings; any other value that is no
        // object fails the load.
        if (auto it = top.FindMember("settings"); it != top.MemberEnd()) {
            const RValue& s = it->value;
            if (s.IsObject())
                merge_settings(data.settings, to_ordered(s));
            else if (!((s.IsString() && s.GetStringLength() == 0) || (s.IsArray() && s.Empty())))
                throw SoftFailure{"「settings」不是物件"};
        }

        // Runs after the merge because the choice is read from the merged settings. The first
        // scene is the fallback: a text naming no known scene, a number or null leaves it in
        // place, while a list or an object fails the load.
        data.active_scene_id = data.scenes.front().id;
        if (auto it = data.settings.find(setting::active_scene_id.name); it != data.settings.end()) {
            if (it->is_array() || it->is_object())
                throw SoftFailure{std::string("「") + setting::active_scene_id.name + "」格式錯誤"};
            if (it->is_string() && scene_ids.count(it->get<std::string>()))
                data.active_scene_id = it->get<std::string>();
        }
        return {LoadOutcome::loaded, {}};
    } catch (const SoftFailure& failure) {
        apply_first_run(data);
        return {LoadOutcome::unreadable, failure.reason};
    }
}

namespace {

// One of the four lists of a backup, strictly: an absent key is empty; null, numbers and
// truth values are not lists; every element must be a readable record.
template <typename Record, typename Reader>
std::vector<Record> read_backup_list(const RValue& top, const char* key, Reader reader) {
    auto it = top.FindMember(key);
    if (it != top.MemberEnd() && (it->value.IsNull() || it->value.IsNumber() || it->value.IsBool()))
        throw SoftFailure{std::string("「") + key + "」不是清單"};
    // read_backup_text catches only SoftFailure, so a ConfigShapeError from read_list is turned
    // into one here and reaches the caller as a reason instead of an exception.
    try {
        return read_list<Record>(top, key, reader);
    } catch (const ConfigShapeError&) {
        throw SoftFailure{std::string("「") + key + "」清單中有不是物件的項目"};
    }
}

}  // namespace

// Everything is built in a local BackupContents, so a refused backup changes nothing outside. The
// caller gets either the full contents or the reason as text.
std::variant<BackupContents, std::string> read_backup_text(std::string_view bytes) {
    try {
        if (!is_valid_utf8(bytes)) throw SoftFailure{"檔案不是 UTF-8 文字"};
        if (bytes.substr(0, 3) == "\xEF\xBB\xBF") throw SoftFailure{"檔案不是有效的 JSON"};
        rapidjson::Document top;
        top.Parse<rapidjson::kParseFullPrecisionFlag | rapidjson::kParseIterativeFlag>(bytes.data(), bytes.size());
        if (top.HasParseError()) throw SoftFailure{"檔案不是有效的 JSON"};
        if (nesting_depth(top) > MAX_JSON_DEPTH)
            throw SoftFailure{"檔案的巢狀層數超過 " + std::to_string(MAX_JSON_DEPTH) + " 層"};
        if (!top.IsObject()) throw SoftFailure{"最上層不是 JSON 物件"};

        // The one list a backup must have, as a real array. An empty array is enough; the other
        // lists may be absent.
        auto cues_it = top.FindMember("cues");
        if (cues_it == top.MemberEnd() || !cues_it->value.IsArray()) throw SoftFailure{BACKUP_NO_CUES};
        BackupContents contents;
        ShowData& data = contents.data;
        data.cues = read_backup_list<Cue>(top, "cues", read_cue<RValue>);
        data.events = read_backup_list<LumettaEvent>(top, "events", read_event<RValue>);
        data.sequences = read_backup_list<LumettaSequence>(top, "sequences", read_sequence<RValue>);
        data.scenes = read_backup_list<LumettaScene>(top, "scenes", read_scene<RValue>);

        // Starts as an empty object, so read_setting has an object to look in even when the backup
        // has no settings. Nothing is merged with settings in use.
        data.settings = ordered_json::object();
        if (auto it = top.FindMember("settings"); it != top.MemberEnd()) {
            if (!it->value.IsObject()) throw SoftFailure{BACKUP_BAD_SETTINGS};
            data.settings = to_ordered(it->value);
        }
        // A setting that cannot be read arrives as std::invalid_argument; its text becomes the
        // reason for refusing the backup.
        try {
            contents.serial_baud = read_setting(data.settings, setting::serial_baud);
            contents.remote_port = read_setting(data.settings, setting::remote_port);
        } catch (const std::invalid_argument& unreadable) {
            throw SoftFailure{unreadable.what()};
        }
        // The baud rate must be above zero. Ports 1024 and 65535 are both accepted; 1023 and 65536
        // are refused.
        if (contents.serial_baud <= 0 || contents.remote_port < 1024 || contents.remote_port > 65535)
            throw SoftFailure{BACKUP_BAD_PORTS};

        // Must come before the loop and the active scene below, which both call front() on the
        // scenes; an empty vector has no front.
        if (data.scenes.empty()) data.scenes.push_back(first_run_scene());
        std::set<std::string> scene_ids;
        for (const auto& scene : data.scenes) scene_ids.insert(scene.id);
        for (auto& cue : data.cues)
            if (!scene_ids.count(cue.scene_id)) cue.scene_id = data.scenes.front().id;
        // The first scene becomes the active one here, whatever the backup's settings name.
        data.active_scene_id = data.scenes.front().id;
        return contents;
    } catch (const SoftFailure& failure) {
        return failure.reason;
    }
}

std::variant<BackupContents, std::string> read_backup_file(const std::filesystem::path& path) {
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    // A file that is missing or cannot be examined ends here, with the system's own text.
    if (ec) return platform::error_code_text(ec);
    if (size > MAX_SHOW_FILE_BYTES)
        return "檔案大於 " + std::to_string(MAX_SHOW_FILE_BYTES >> 20) + " MB，不像是設定備份";
    // C's streams: with no descriptor left the sanitizers' checks of a C++ stream need
    // descriptors themselves and would hide the reason.
    errno = 0;
    // The unique_ptr closes the file on every way out, and does not call fclose when opening gave
    // null. errno is cleared just before, so a nonzero value after a failure comes from this
    // attempt.
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(platform::open_for_reading(path), &std::fclose);
    if (!file) {
        // Kept at once, since later calls may overwrite errno. Zero means the failure left no
        // cause to name.
        const int err = errno;
        if (err == 0) return std::string("無法開啟檔案");
        return "無法開啟檔案：" + platform::error_code_text(std::error_code(err, std::generic_category()));
    }
    std::string bytes(static_cast<std::size_t>(size), '\0');
    // Reads just the size measured above. A file that has shrunk since gives fewer bytes and is
    // refused; an empty one passes with 0 of 0 and is turned down by read_backup_text.
    const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), file.get());
    if (got != bytes.size() || std::ferror(file.get())) return std::string("無法讀取檔案");
    return read_backup_text(bytes);
}

ordered_json config_object(const std::vector<Cue>& cues, const std::vector<LumettaEvent>& events,
                           const std::vector<LumettaSequence>& sequences, const std::vector<LumettaScene>& scenes,
                           const ordered_json& settings) {
    // The tree form of the file. An ordered_json keeps keys in the order they are added, so the
    // order of these assignments is the order of the output, the same as in records_text and
    // settings_text.
    ordered_json top = ordered_json::object();
    top["version"] = CONFIG_VERSION;
    auto list = [](const auto& records) {
        // Starts as an array so that an empty list becomes [] and not null.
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

namespace {

// Writes the file form straight from the records: the same text as the JSON library's
// two-space dump, without building a tree of thousands of small objects first.
class FileWriter {
public:
    std::string out;

    void text(const std::string& s) {
        if (!is_valid_utf8(s)) {  // only the library knows how to mend it
            // Yields the quoted, escaped text with each malformed part replaced by U+FFFD, where
            // the library's default would be to throw.
            out += ordered_json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
            return;
        }
        out += '"';
        for (const char ch : s) {
            // Where char is signed, the bytes of UTF-8 text from 0x80 up are negative and would
            // pass the test for control characters below.
            const auto c = static_cast<unsigned char>(ch);
            switch (c) {
                case '"':
                    out += "\\\"";
                    break;
                case '\\':
                    out += "\\\\";
                    break;
                case '\b':
                    out += "\\b";
                    break;
                case '\f':
                    out += "\\f";
                    break;
                case '\n':
                    out += "\\n";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                default:
                    if (c < 0x20) {
                        static const char hex[] = "0123456789abcdef";
                        out += "\\u00";
                        out += hex[c >> 4];
                        out += hex[c & 15];
                    } else {
                        out += ch;
                    }
            }
        }
        out += '"';
    }
    void number(long long n) {
        // Room enough for any long long: the longest, -9223372036854775808, takes 20 characters,
        // so to_chars cannot run out of space.
        char buffer[24];
        auto end = std::to_chars(buffer, buffer + sizeof buffer, n).ptr;
        out.append(buffer, end);
    }
    void boolean(bool b) { out += b ? "true" : "false"; }

    void indent(int level) { out.append(static_cast<std::size_t>(level) * 2, ' '); }
    // "key": at the given level, after the separator of the previous member.
    void key(const char* name, int level, bool first) {
        out += first ? "\n" : ",\n";
        indent(level);
        out += '"';
        // Written without escaping, so a name must hold no quote, backslash or control character.
        out += name;
        out += "\": ";
    }

    // Text members, plain or a stage word, as written.
    template <typename Text>
    void value(const Text& member, int) {
        text(fields::text_of(member));
    }
    // This and the bool overload win over the template only for exactly these types. A field of
    // type int would match the template better and go to text_of.
    void value(long long n, int) { number(n); }
    void value(bool b, int) { boolean(b); }
    void value(const std::vector<SequenceStep>& steps, int level) {
        // The library's dump also writes an empty list as [] on one line; the general path would
        // put a line break between the brackets.
        if (steps.empty()) {
            out += "[]";
            return;
        }
        out += '[';
        bool first = true;
        for (const SequenceStep& step : steps) {
            out += first ? "\n" : ",\n";
            first = false;
            // Steps go through the same object() as whole records. A cue or sequence stands at
            // level 2 and its members at 3, so the braces of a step stand at 4, eight spaces in.
            object(step, level + 1);
        }
        out += '\n';
        indent(level);
        out += ']';
    }

    // One record as an object whose braces stand at the given level, by its field table.
    template <typename Record>
    void object(const Record& record, int level) {
        indent(level);
        out += '{';
        bool first = true;
        // The field table decides which members are written and in what order; FieldHasher walks
        // the same table, so a field added there reaches both the file and the fingerprint.
        fields::for_each_field<Record>([&](const auto& field) {
            key(field.key, level + 1, first);
            first = false;
            value(fields::written(record, field), level + 1);
        });
        out += '\n';
        indent(level);
        out += '}';
    }

    template <typename Records>
    void list(const char* name, const Records& records) {
        // Passes false for first, so a comma comes before the key: some member must already have
        // been written, as the version is in records_text.
        key(name, 1, false);
        if (records.empty()) {
            out += "[]";
            return;
        }
        out += '[';
        bool first = true;
        for (const auto& r : records) {
            out += first ? "\n" : ",\n";
            first = false;
            object(r, 2);
        }
        out += '\n';
        indent(1);
        out += ']';
    }
};

}  // namespace

std::string config_file_text(const ShowData& data) {
    return config_file_text(data.cues, data.events, data.sequences, data.scenes, data.settings);
}

namespace {

// The file up to the settings: the version and the four record lists.
std::string records_text(const std::vector<Cue>& cues, const std::vector<LumettaEvent>& events,
                         const std::vector<LumettaSequence>& sequences, const std::vector<LumettaScene>& scenes) {
    FileWriter w;
    // Only a guess to save regrowing; longer text still fits, as the string grows when needed.
    w.out.reserve(cues.size() * 520 + 4096);
    w.out += '{';
    w.key("version", 1, true);
    w.number(CONFIG_VERSION);
    w.list("cues", cues);
    w.list("events", events);
    w.list("sequences", sequences);
    w.list("scenes", scenes);
    // Line breaks inside texts are already escaped as \n, so the only real ones here belong to the
    // layout. The object is still open: settings_text closes it.
    return with_platform_line_ends(std::move(w.out));
}

// The rest of the file after the records.
std::string settings_text(const ordered_json& settings) {
    FileWriter w;
    // The settings are few and of any shape: the library writes them, one level deeper.
    w.key("settings", 1, false);
    const std::string dumped = settings.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    // Adds one level after each line break, so a member the library set in by two spaces ends up
    // at four. Breaks inside strings are escaped in the dump and are not touched.
    for (const char ch : dumped) {
        w.out += ch;
        if (ch == '\n') w.indent(1);
    }
    // Closes the object that records_text opened.
    w.out += "\n}";
    return with_platform_line_ends(std::move(w.out));
}

// Mixes every field the writer writes, walking the same field tables.
class FieldHasher {
public:
    std::uint64_t value = 0x9E3779B97F4A7C15ull;

    // Each step builds on the value so far, so the order counts: the same records in another order
    // are meant to give another fingerprint.
    void mix(std::uint64_t v) {
        value ^= v + 0x9E3779B97F4A7C15ull + (value << 6) + (value >> 2);
        value *= 0xFF51AFD7ED558CCDull;
    }
    void text(std::string_view s) {
        mix(s.size());
        // std::hash promises equal results only within one run of the program, so a fingerprint
        // must not be stored or compared across runs.
        mix(std::hash<std::string_view>{}(s));
    }
    template <typename Text>
    void field(const Text& member) {
        text(fields::text_of(member));
    }
    void field(long long n) { mix(static_cast<std::uint64_t>(n)); }
    void field(bool b) { mix(b ? 0xB1u : 0xB0u); }
    void field(const std::vector<SequenceStep>& steps) {
        // Mixing the count first marks where this list ends and the following fields begin.
        mix(steps.size());
        for (const SequenceStep& step : steps) record(step);
    }
    template <typename Record>
    void record(const Record& r) {
        fields::for_each_field<Record>([&](const auto& f) { field(fields::written(r, f)); });
    }
    template <typename Records>
    void list(const Records& records) {
        // The count tells apart lists whose records differ only in which list they stand in, and
        // lets an empty list count too.
        mix(records.size());
        for (const auto& r : records) record(r);
    }
};

}  // namespace

std::string config_file_text(const std::vector<Cue>& cues, const std::vector<LumettaEvent>& events,
                             const std::vector<LumettaSequence>& sequences, const std::vector<LumettaScene>& scenes,
                             const ordered_json& settings) {
    // The same two halves that config_file_parts hands out separately, joined here into one text.
    std::string out = records_text(cues, events, sequences, scenes);
    out += settings_text(settings);
    return out;
}

// Covers the four record lists in a fixed order. Settings are left out because config_file_parts
// writes them anew on every call.
std::uint64_t records_fingerprint(const ShowData& data) {
    FieldHasher h;
    h.list(data.cues);
    h.list(data.events);
    h.list(data.sequences);
    h.list(data.scenes);
    return h.value;
}

ConfigText config_file_parts(const ShowData& data, ConfigTextCache& cache) {
    const std::uint64_t fingerprint = records_fingerprint(data);
    // An empty cache has no fingerprint, which compares unequal to any number, so the first call
    // builds the text.
    if (cache.fingerprint != fingerprint || !cache.records) {
        // Cleared before the text is built: if building throws, no fingerprint is left to vouch
        // for the old text, and the next call builds again.
        cache.fingerprint.reset();
        // Makes a new string instead of changing the old one, so whoever still shares the earlier
        // text keeps it intact.
        cache.records =
            std::make_shared<const std::string>(records_text(data.cues, data.events, data.sequences, data.scenes));
        cache.fingerprint = fingerprint;
    }
    return ConfigText{cache.records, settings_text(data.settings)};
}

}  // namespace lumetta
