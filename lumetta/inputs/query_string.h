#pragma once
// The query part of a request target, read the way HTML forms write it: "&" between
// parameters, "+" for a blank, percent escapes taken as UTF-8 bytes. Ours rather than a
// library's, so the rules the control interface promises are all in one place.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumetta {

class QueryString {
public:
    // A target is already bounded by the header limit; this keeps a pathological one
    // ("&&&&...") from costing more than a fixed amount of parameters.
    static constexpr std::size_t MAX_PARAMS = 256;

    explicit QueryString(std::string_view query);

    // The first non-empty value of name: an empty value counts as absent, a repeated
    // parameter keeps its first value.
    std::optional<std::string> first(std::string_view name) const;

    const std::vector<std::pair<std::string, std::string>>& params() const { return _params; }

private:
    std::vector<std::pair<std::string, std::string>> _params;
};

// "+" becomes a blank, "%XY" its byte; an escape that is not two hex digits stays as it is.
// Then the bytes are read as UTF-8, each ill-formed part (its longest valid start) becoming
// one U+FFFD, as browsers and most servers do; the result is always valid UTF-8.
std::string decode_form_component(std::string_view text);
// The same for one segment of a path, where "+" is itself: "%XY" its byte, then UTF-8 as above.
std::string decode_path_component(std::string_view text);

// Bytes as UTF-8 with U+FFFD for every ill-formed part, as above.
std::string utf8_with_replacement(std::string_view bytes);

// A target in absolute form ("http://host:port/path?query", as clients write it to a proxy
// and as every HTTP/1.1 server must accept it) as the path and query it names; any other
// target as it is.
std::string origin_form(std::string_view target);

// Splits a request target into path and query; a fragment is dropped.
std::pair<std::string_view, std::string_view> split_target(std::string_view target);

}  // namespace lumetta
