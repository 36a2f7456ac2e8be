#pragma once
// What /media/{cue id}/image and /media/{cue id}/sound decide before a byte of the file goes
// out: which kind of media a file's first bytes show (never its name, which anyone can
// choose), and which part of it a Range header asks for.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace lumetta {

enum class MediaSlot { image, sound };

// Enough of a file's start for every signature below.
inline constexpr std::size_t MEDIA_SNIFF_BYTES = 32;

// The Content-Type of a file whose first bytes are head, when they show media of the slot's
// kind: PNG, JPEG, GIF, WebP or BMP for an image; WAV, MP3, Ogg, FLAC, MP4/M4A or ADTS AAC
// for a sound. Nothing for anything else.
std::optional<std::string_view> sniff_media_type(MediaSlot slot, std::string_view head);

// Byte positions, both ends included.
struct ByteRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    bool operator==(const ByteRange&) const = default;
};

struct RangeChoice {
    enum class Answer { whole, part, unsatisfiable };
    Answer answer = Answer::whole;
    ByteRange range;  // for part
    bool operator==(const RangeChoice&) const = default;
};

// What a Range header (its value, empty when absent) asks of a file of size bytes. One range
// of bytes ("bytes=a-b", "bytes=a-", "bytes=-n") is served as asked, its end cut to the
// file's; one that starts past the end, or an empty suffix, cannot be. Anything else (another
// unit, several ranges, a malformed or backwards one) is ignored and the whole file goes, as
// a server may. Numbers too large for 64 bits count as the largest.
RangeChoice choose_range(std::string_view header, std::uint64_t size);

}  // namespace lumetta
