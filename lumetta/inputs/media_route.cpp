/*
 * Judges a file's kind by the signature in its first bytes and turns a Range header into the whole
 * file, one part of it or a refusal. Both are pure functions over views and share no state, so
 * neither needs the other to have run. The type names returned are views of string literals and
 * outlive the head they were judged from. A range that cannot be read counts as no range; one that
 * is understood but holds no byte of the file is unsatisfiable.
 */
#include "inputs/media_route.h"

#include <algorithm>
#include <limits>

namespace lumetta {

namespace {

// The size test must come first: substr throws when at lies past the end, while a head that is too
// short should just fail to match.
bool starts(std::string_view head, std::string_view magic, std::size_t at = 0) {
    return head.size() >= at + magic.size() && head.substr(at, magic.size()) == magic;
}

// Goes through unsigned char because plain char may be signed, and 0xFF would then widen to a huge
// value and spoil the comparisons and shifts.
unsigned byte(std::string_view head, std::size_t i) { return static_cast<unsigned char>(head[i]); }

std::optional<std::string_view> image_type(std::string_view head) {
    if (starts(head, "\x89PNG\r\n\x1a\n")) return "image/png";
    if (starts(head, "\xFF\xD8\xFF")) return "image/jpeg";
    if (starts(head, "GIF87a") || starts(head, "GIF89a")) return "image/gif";
    // RIFF is a container that WAV uses too, so the form name at offset 8 decides; the four bytes
    // between hold a size.
    if (starts(head, "RIFF") && starts(head, "WEBP", 8)) return "image/webp";
    // "BM" alone is too common a start: the header that follows must have a size BMP uses.
    if (starts(head, "BM") && head.size() >= 18) {
        // Little-endian, lowest byte first: 28 00 00 00 reads as 40. The last byte used is 17,
        // hence the 18 bytes asked for above.
        const unsigned info = byte(head, 14) | byte(head, 15) << 8 | byte(head, 16) << 16 | byte(head, 17) << 24;
        for (unsigned known : {12u, 40u, 52u, 56u, 64u, 108u, 124u})
            if (info == known) return "image/bmp";
    }
    return std::nullopt;
}

std::optional<std::string_view> sound_type(std::string_view head) {
    if ((starts(head, "RIFF") || starts(head, "RF64")) && starts(head, "WAVE", 8)) return "audio/wav";
    if (starts(head, "OggS")) return "audio/ogg";
    if (starts(head, "fLaC")) return "audio/flac";
    // The four bytes before the name are the box's size, which varies, so they are not compared.
    if (starts(head, "ftyp", 4)) return "audio/mp4";
    if (starts(head, "ID3") && head.size() >= 4 && byte(head, 3) >= 2 && byte(head, 3) <= 4) return "audio/mpeg";
    if (head.size() >= 3 && byte(head, 0) == 0xFF) {
        // The layer bits keep the two tests apart: FF F1 50 has layer 0 and rate index 4, so it is
        // AAC; FF FB 90 has layer bits 1 and passes on to the MPEG test.
        const unsigned b1 = byte(head, 1), b2 = byte(head, 2);
        // ADTS: sync, layer 0, a sampling rate it defines.
        if ((b1 & 0xF6) == 0xF0 && ((b2 >> 2) & 0xF) < 13) return "audio/aac";
        // An MPEG audio frame: sync, a version, a layer, a bitrate and a rate that are not reserved.
        if ((b1 & 0xE0) == 0xE0 && ((b1 >> 3) & 3) != 1 && ((b1 >> 1) & 3) != 0 && (b2 >> 4) != 15 &&
            ((b2 >> 2) & 3) != 3)
            return "audio/mpeg";
    }
    return std::nullopt;
}

// Digits only, at least one; past 64 bits the largest value.
std::optional<std::uint64_t> read_number(std::string_view text) {
    if (text.empty()) return std::nullopt;
    constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, so nothing wraps. Once at MAX the value stays there, but the
        // loop goes on, so a later non-digit still rejects the text.
        value = value > (MAX - digit) / 10 ? MAX : value * 10 + digit;
    }
    return value;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

}  // namespace

std::optional<std::string_view> sniff_media_type(MediaSlot slot, std::string_view head) {
    return slot == MediaSlot::image ? image_type(head) : sound_type(head);
}

RangeChoice choose_range(std::string_view header, std::uint64_t size) {
    using Answer = RangeChoice::Answer;
    const RangeChoice whole{};
    header = trim(header);
    constexpr std::string_view unit = "bytes=";
    if (header.size() < unit.size()) return whole;
    for (std::size_t i = 0; i < unit.size(); ++i) {
        const char c = header[i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != unit[i]) return whole;
    }
    const std::string_view spec = trim(header.substr(unit.size()));
    if (spec.find(',') != std::string_view::npos) return whole;  // several ranges: not served in parts
    // Only the first dash splits. In "1-2-3" the second part is "2-3", which read_number refuses,
    // so the whole file goes.
    const std::size_t dash = spec.find('-');
    if (dash == std::string_view::npos) return whole;
    const std::string_view from = spec.substr(0, dash), to = spec.substr(dash + 1);
    if (from.empty()) {
        const auto suffix = read_number(to);
        if (!suffix) return whole;
        if (*suffix == 0 || size == 0) return {Answer::unsatisfiable, {}};
        // A suffix longer than the file takes all of it: 500 of 200 bytes gives 0 to 199, 500 of
        // 1000 gives 500 to 999.
        return {Answer::part, {size - std::min(*suffix, size), size - 1}};
    }
    const auto first = read_number(from);
    if (!first) return whole;
    // An open end stands as the largest value and is cut to the file's end below.
    std::uint64_t last = std::numeric_limits<std::uint64_t>::max();
    if (!to.empty()) {
        const auto given = read_number(to);
        if (!given || *given < *first) return whole;
        last = *given;
    }
    // Also catches an empty file, so size - 1 below cannot wrap. Of 1000 bytes, "900-2000" gives
    // 900 to 999, while "1000-" is refused.
    if (*first >= size) return {Answer::unsatisfiable, {}};
    return {Answer::part, {*first, std::min(last, size - 1)}};
}

}  // namespace lumetta
