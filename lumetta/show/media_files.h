#pragma once
// Which files a cue can play or show, by extension, and what a drop of files and folders
// onto the board holds: the pictures and sounds to make cues of, and what is left out.
// The cue editor's file choosers offer the same extensions.
#include <QString>
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace lumetta {

enum class MediaKind : std::uint8_t { image, sound };

// Lower case, without the dot; a file's extension matches in any letter case.
inline constexpr std::array<std::string_view, 6> IMAGE_EXTENSIONS{"png", "jpg", "jpeg", "gif", "webp", "bmp"};
inline constexpr std::array<std::string_view, 5> SOUND_EXTENSIONS{"wav", "mp3", "wma", "m4a", "aac"};

// A file chooser's patterns for the kind: "*.png *.jpg ...".
QString chooser_patterns(MediaKind kind);
// By the name's extension alone; nothing for any other name.
std::optional<MediaKind> media_kind_of(const std::filesystem::path& path);

struct MediaFile {
    std::filesystem::path path;
    MediaKind kind;
    bool operator==(const MediaFile&) const = default;
};

enum class SkipReason : std::uint8_t {
    other_type,  // neither a picture nor a sound, or no plain file
    unreadable,  // missing, a broken link, or refused by the system
    too_deep,    // a folder below the deepest level searched
};
struct SkippedPath {
    std::filesystem::path path;
    SkipReason why;
    bool operator==(const SkippedPath&) const = default;
};

// How far a drop is searched. A folder is searched with its subfolders down to max_depth
// levels below it (0: its own files only); hidden entries (names starting with a dot) inside folders are passed
// over, and a folder reached again through a link is searched once.
struct DropLimits {
    int max_depth = 8;
    std::size_t max_files = 1000;     // pictures and sounds taken
    std::size_t max_entries = 20000;  // names looked at in all, dropped ones included
    std::size_t max_listed = 200;     // skipped paths kept to be listed
};
inline constexpr DropLimits DROP_LIMITS{};

struct DroppedFiles {
    std::vector<MediaFile> media;      // in the drop's order, each folder's names sorted
    std::vector<SkippedPath> skipped;  // the first max_listed of them
    std::size_t skipped_count = 0;     // all of them, listed or not
    bool truncated = false;            // a limit was reached: more may have been there
};

// Sorts what was dropped into pictures, sounds and the rest. A file is taken when its
// extension is one of the lists above and it can be opened for reading (it is never
// opened unless it is a plain file); the same file reached twice is taken once.
DroppedFiles classify_dropped_paths(const std::vector<std::filesystem::path>& paths,
                                    const DropLimits& limits = DROP_LIMITS);

}  // namespace lumetta
