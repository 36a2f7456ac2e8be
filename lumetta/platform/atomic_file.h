#pragma once
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace lumetta::platform {

// Writes the pieces, one after the other, to tmp_path, flushes them to disk, then renames tmp_path over path in one
// step, so path holds either the old or the new content. owner_only limits the new file to
// its owner where the system has such permissions. Gives the system's description of a
// failure, naming path, or nothing; a failed write leaves no temporary file behind.
std::optional<std::string> replace_file_atomically(const std::filesystem::path& path,
                                                   const std::filesystem::path& tmp_path,
                                                   std::initializer_list<std::string_view> pieces, bool owner_only);
// The same with the file's bytes in one piece.
inline std::optional<std::string> replace_file_atomically(const std::filesystem::path& path,
                                                          const std::filesystem::path& tmp_path, std::string_view bytes,
                                                          bool owner_only) {
    return replace_file_atomically(path, tmp_path, {bytes}, owner_only);
}

}  // namespace lumetta::platform
