/*
 * Reads whole numbers and times of day leniently from text and JSON values. Text is decoded into
 * code points that remember their byte positions, stripped of outer white space and read digit by
 * digit; read_int() sends JSON strings down the same path and converts the other types itself.
 * Numbers out of range are clamped to the limits of long long, while text that is no number gives
 * nothing. parse_daily_time() builds on the same reader and adds the range checks.
 */
#include "show/int_reading.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cmath>
#include <limits>
#include <vector>

namespace lumetta {

namespace {

constexpr long long LL_MAX = std::numeric_limits<long long>::max();
constexpr long long LL_MIN = std::numeric_limits<long long>::min();

bool is_space(UChar32 c) {
    // The characters a strip of white space removes, including the information separators.
    return u_isUWhiteSpace(c) || (c >= 0x1C && c <= 0x1F);
}

struct CodePoint {
    UChar32 c;
    std::size_t begin, end;
};

std::vector<CodePoint> decode(std::string_view text) {
    std::vector<CodePoint> out;
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t n = static_cast<int32_t>(text.size());
    int32_t i = 0;
    while (i < n) {
        const int32_t start = i;
        UChar32 c;
        // Advances i past one character. Malformed bytes give a negative c, which ends the
        // stripping and makes a number unreadable.
        U8_NEXT(s, i, n, c);
        out.push_back({c, static_cast<std::size_t>(start), static_cast<std::size_t>(i)});
    }
    return out;
}

}  // namespace

// The result is a view into the caller's text and is valid only as long as that text is.
std::string_view strip_space(std::string_view text) {
    const auto cps = decode(text);
    std::size_t first = 0, last = cps.size();
    while (first < last && cps[first].c >= 0 && is_space(cps[first].c)) ++first;
    while (last > first && cps[last - 1].c >= 0 && is_space(cps[last - 1].c)) --last;
    if (first == last) return {};
    return text.substr(cps[first].begin, cps[last - 1].end - cps[first].begin);
}

std::optional<long long> read_int_text(std::string_view text) {
    const auto cps = decode(strip_space(text));
    std::size_t i = 0;
    bool negative = false;
    if (i < cps.size() && (cps[i].c == '+' || cps[i].c == '-')) {
        negative = cps[i].c == '-';
        ++i;
    }
    if (i == cps.size()) return std::nullopt;
    // Accumulate as a negative number so LL_MIN is reachable; saturate on overflow.
    long long value = 0;
    bool saturated = false;
    bool previous_digit = false;
    for (; i < cps.size(); ++i) {
        const UChar32 c = cps[i].c;
        if (c == '_') {
            // Only a single underscore between two digits.
            if (!previous_digit || i + 1 == cps.size()) return std::nullopt;
            // Clearing this refuses a second underscore in a row: "1_000" reads as 1000, "1__0" as
            // nothing.
            previous_digit = false;
            continue;
        }
        // Decimal digits of any script count, so full-width "１２" reads as 12.
        if (c < 0 || u_charType(c) != U_DECIMAL_DIGIT_NUMBER) return std::nullopt;
        const int digit = u_charDigitValue(c);
        if (digit < 0 || digit > 9) return std::nullopt;
        // Once saturated, the loop still goes through the remaining characters, so a long number
        // with a stray letter is refused rather than clamped.
        if (!saturated) {
            // Tests before multiplying, as signed overflow is undefined. At -922337203685477580 a
            // further 8 gives exactly LL_MIN and passes, while a 9 saturates.
            if (value < (LL_MIN + digit) / 10)
                saturated = true;
            else
                value = value * 10 - digit;
        }
        previous_digit = true;
    }
    if (!previous_digit) return std::nullopt;
    if (saturated) return negative ? LL_MIN : LL_MAX;
    if (negative) return value;
    // LL_MIN has no positive counterpart, so negating it would overflow.
    return value == LL_MIN ? LL_MAX : -value;
}

std::optional<long long> read_int(const nlohmann::ordered_json& value) {
    using value_t = nlohmann::ordered_json::value_t;
    switch (value.type()) {
        case value_t::number_integer:
            return value.get<long long>();
        case value_t::number_unsigned: {
            const auto u = value.get<unsigned long long>();
            return u > static_cast<unsigned long long>(LL_MAX) ? LL_MAX : static_cast<long long>(u);
        }
        case value_t::number_float: {
            // Fractions are cut towards zero: 2.9 gives 2 and -2.9 gives -2. Infinities pass
            // through and are caught by the limits below.
            const double d = std::trunc(value.get<double>());
            if (std::isnan(d)) return std::nullopt;
            // The bound is 2^63, as LL_MAX itself has no exact double. It must be tested before
            // the cast, which is undefined for values out of range.
            if (d >= 9.2233720368547758e18) return LL_MAX;
            if (d <= -9.2233720368547758e18) return LL_MIN;
            return static_cast<long long>(d);
        }
        case value_t::boolean:
            return value.get<bool>() ? 1 : 0;
        case value_t::string:
            return read_int_text(value.get_ref<const std::string&>());
        default:
            return std::nullopt;
    }
}

std::optional<std::pair<int, int>> parse_daily_time(std::string_view text) {
    const std::string_view stripped = strip_space(text);
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    // Text without a colon gives one piece and "7:30:00" three; both are refused below.
    while (true) {
        const std::size_t colon = stripped.find(':', start);
        pieces.push_back(
            stripped.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    if (pieces.size() != 2) return std::nullopt;
    // Each piece is stripped and read on its own, so "7 : 05" gives 7 and 5.
    const auto hour = read_int_text(pieces[0]);
    const auto minute = read_int_text(pieces[1]);
    if (!hour || !minute) return std::nullopt;
    if (*hour < 0 || *hour > 23 || *minute < 0 || *minute > 59) return std::nullopt;
    return std::make_pair(static_cast<int>(*hour), static_cast<int>(*minute));
}

}  // namespace lumetta
