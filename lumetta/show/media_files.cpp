/*
 * Walks a drop depth first with one Sorter, whose entry count, sets of canonical paths and output
 * run on across all the dropped paths. take judges a single path and passes a folder to folder,
 * which lists and sorts the names and calls take on them one level deeper. A skipped path still
 * returns true; false means a limit was reached, and it travels up through the levels to end the
 * whole drop. The chooser patterns and media_kind_of draw on the same extension lists.
 */
#include "show/media_files.h"

#include "platform/native_text.h"

#include <QStringList>
#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace lumetta {

namespace {

// Only a is lowered, and only its ASCII letters, so b must already be in lower case.
bool same_word(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != b[i]) return false;
    }
    return true;
}

// Names as a file manager lists them: runs of digits by their value, so "2" comes before
// "10"; otherwise by their bytes.
bool natural_less(const fs::path& a_path, const fs::path& b_path) {
    // Copies, because filename() returns a temporary and a reference into it would dangle.
    const auto a = a_path.filename().native(), b = b_path.filename().native();
    std::size_t i = 0, j = 0;
    const auto digit = [](auto c) { return c >= '0' && c <= '9'; };
    while (i < a.size() && j < b.size()) {
        if (digit(a[i]) && digit(b[j])) {
            // Leading zeros are passed over so that they do not count towards a run's length.
            std::size_t ai = i, bj = j;
            while (ai < a.size() && a[ai] == '0') ++ai;
            while (bj < b.size() && b[bj] == '0') ++bj;
            std::size_t ae = ai, be = bj;
            while (ae < a.size() && digit(a[ae])) ++ae;
            while (be < b.size() && digit(b[be])) ++be;
            // Without leading zeros the longer run is the larger number, and equal lengths compare
            // digit by digit. Nothing is converted, so a run of any length cannot overflow: "007"
            // against "12" is length 1 against 2, so it comes first.
            if (ae - ai != be - bj) return ae - ai < be - bj;
            const int order = a.compare(ai, ae - ai, b, bj, be - bj);
            if (order != 0) return order < 0;
            i = ae;
            j = be;
            continue;
        }
        if (a[i] != b[j]) return a[i] < b[j];
        ++i;
        ++j;
    }
    if (a.size() - i != b.size() - j) return a.size() - i < b.size() - j;
    // Names equal by value, such as "01" and "1", are told apart by their bytes, so different
    // names never tie.
    return a < b;
}

bool hidden(const fs::path& path) {
    const auto name = path.filename().native();
    return !name.empty() && name[0] == '.';
}

class Sorter {
public:
    Sorter(const DropLimits& limits, DroppedFiles& out) : _limits(limits), _out(out) {}

    // False once a limit is reached: nothing more is looked at.
    bool take(const fs::path& path, int depth) {
        // Tested before the path is counted, so a drop that exactly fills a limit is not marked
        // truncated unless another path is offered.
        if (_seen >= _limits.max_entries || _out.media.size() >= _limits.max_files) {
            _out.truncated = true;
            return false;
        }
        ++_seen;
        std::error_code ec;
        const fs::file_status status = fs::status(path, ec);
        if (ec || !fs::exists(status)) {
            skip(path, SkipReason::unreadable);
            return true;
        }
        if (fs::is_directory(status)) return folder(path, depth);
        const std::optional<MediaKind> kind = media_kind_of(path);
        // The kind of file is checked before opening, as opening something like a named pipe could
        // block.
        if (!kind || !fs::is_regular_file(status)) {
            skip(path, SkipReason::other_type);
            return true;
        }
        std::FILE* file = platform::open_for_reading(path);
        if (!file) {
            skip(path, SkipReason::unreadable);
            return true;
        }
        std::fclose(file);
        const fs::path canonical = fs::canonical(path, ec);
        // Links to one file share a canonical path, so a repeat is passed over without being
        // counted as skipped. If no canonical path can be had, the file is taken without this
        // check.
        if (!ec && !_files.insert(canonical).second) return true;
        _out.media.push_back(MediaFile{path, *kind});
        return true;
    }

private:
    bool folder(const fs::path& path, int depth) {
        // Dropped paths have depth 0, so with max_depth 8 a folder at depth 8 is searched and one
        // at depth 9 is skipped.
        if (depth > _limits.max_depth) {
            skip(path, SkipReason::too_deep);
            return true;
        }
        std::error_code ec;
        const fs::path canonical = fs::canonical(path, ec);
        if (ec) {
            skip(path, SkipReason::unreadable);
            return true;
        }
        // A link back up the tree, or a folder dropped twice: searched once.
        if (!_folders.insert(canonical).second) return true;
        fs::directory_iterator it(path, ec), end;
        if (ec) {
            skip(path, SkipReason::unreadable);
            return true;
        }
        // The names first, within what may still be looked at; then in order.
        std::vector<fs::path> names;
        // Cannot wrap below zero: take admits a path only while _seen is under max_entries and
        // then adds one, so _seen is at most the limit here.
        const std::size_t room = _limits.max_entries - _seen;
        for (; it != end; it.increment(ec)) {
            if (ec) break;
            if (names.size() >= room) {
                _out.truncated = true;
                break;
            }
            names.push_back(it->path());
        }
        // Tested after the loop as well, since a failed increment may leave the iterator equal to
        // end. Names read before the failure are still looked at.
        if (ec) skip(path, SkipReason::unreadable);
        std::sort(names.begin(), names.end(), natural_less);
        for (const fs::path& name : names) {
            if (hidden(name)) {
                // Counted here because take is not called. A hidden path that was dropped itself
                // goes straight to take and is not passed over.
                ++_seen;
                continue;
            }
            if (!take(name, depth + 1)) return false;
        }
        return true;
    }

    // The count goes on after the list is full: 250 skips with max_listed 200 leave 200 paths and
    // a count of 250.
    void skip(const fs::path& path, SkipReason why) {
        ++_out.skipped_count;
        if (_out.skipped.size() < _limits.max_listed) _out.skipped.push_back(SkippedPath{path, why});
    }

    // Both are held by reference and must outlive the Sorter.
    const DropLimits& _limits;
    DroppedFiles& _out;
    std::size_t _seen = 0;
    std::set<fs::path> _folders, _files;
};

}  // namespace

QString chooser_patterns(MediaKind kind) {
    QStringList patterns;
    const auto add = [&patterns](const auto& list) {
        for (std::string_view ext : list)
            patterns << QStringLiteral("*.") + QString::fromLatin1(ext.data(), ext.size());
    };
    if (kind == MediaKind::image)
        add(IMAGE_EXTENSIONS);
    else
        add(SOUND_EXTENSIONS);
    return patterns.join(QLatin1Char(' '));
}

std::optional<MediaKind> media_kind_of(const fs::path& path) {
    const std::string ext = platform::path_text(path.extension());
    // The extension includes its dot, so "photo.PNG" gives ".PNG" and then the word "PNG"; an
    // empty one or a lone dot has no word to compare.
    if (ext.size() < 2) return std::nullopt;
    const std::string_view word = std::string_view(ext).substr(1);
    for (std::string_view known : IMAGE_EXTENSIONS)
        if (same_word(word, known)) return MediaKind::image;
    for (std::string_view known : SOUND_EXTENSIONS)
        if (same_word(word, known)) return MediaKind::sound;
    return std::nullopt;
}

DroppedFiles classify_dropped_paths(const std::vector<fs::path>& paths, const DropLimits& limits) {
    DroppedFiles out;
    Sorter sorter(limits, out);
    for (const fs::path& path : paths)
        if (!sorter.take(path, 0)) break;
    return out;
}

}  // namespace lumetta
