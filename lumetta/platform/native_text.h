#pragma once
// The system's text as the program's UTF-8. Windows hands paths, environment variables and
// error descriptions out in the ANSI code page through its narrow calls, which cannot hold a
// user folder named in Chinese; these go through the wide forms there instead. Nothing here
// throws on text it cannot convert.
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace lumetta::platform {

// UTF-8 and UTF-16 converted by hand, the same on every system. Ill-formed input becomes
// U+FFFD, one for each maximal ill-formed part (as the Unicode standard recommends), so text
// from outside always converts.
std::string utf16_to_utf8(std::u16string_view text);
std::u16string utf8_to_utf16(std::string_view text);
// The same text with every ill-formed part replaced.
std::string valid_utf8(std::string_view text);

// The path as UTF-8 text, to show or to write in a message. Always well-formed: a Linux
// name that is not UTF-8, or a lone surrogate in a Windows name, shows as U+FFFD.
std::string path_text(const std::filesystem::path& path);
// The path that UTF-8 text names.
std::filesystem::path path_from_text(std::string_view utf8);

// The environment variable as UTF-8; nothing when it is not set. Linux gives its bytes as
// they are (UTF-8 by convention), so that path_from_text of a folder's variable names that
// folder even when it is not.
std::optional<std::string> environment_text(const char* name);

// The system's description of an error number (errno on Linux, a GetLastError code on
// Windows), never empty.
std::string system_error_text(int code);
// The description of an error code from the standard library, never empty.
std::string error_code_text(const std::error_code& ec);

// The file opened for reading bytes, by its wide name on Windows; null with errno set when
// it cannot be opened.
std::FILE* open_for_reading(const std::filesystem::path& path);

}  // namespace lumetta::platform
