/*
 * Gives two JSON libraries one set of static functions, so truth_of and the record-reading
 * templates are written once and pick the library by the type they are handed. A missing key comes
 * back as a null pointer and a value with no integer reading as nullopt, which leaves it to the
 * caller to decide whether a default stays or the record fails. to_ordered goes one way only,
 * copying a rapidjson value and all below it into an ordered tree.
 */
#pragma once
// One reading of records for two JSON trees: the ordered tree the program edits and the
// fast read-only tree the configuration file is loaded with.
#include "show/int_reading.h"

#include <nlohmann/json.hpp>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cmath>
#include <limits>
#include <string>
#include <string_view>

namespace lumetta {

// Declared without a body, so using it with a tree type that has no specialisation stops the
// build.
template <typename V>
struct JsonAccess;

template <>
struct JsonAccess<nlohmann::ordered_json> {
    using V = nlohmann::ordered_json;
    static bool is_object(const V& v) { return v.is_object(); }
    static bool is_array(const V& v) { return v.is_array(); }
    static bool is_null(const V& v) { return v.is_null(); }
    static bool is_string(const V& v) { return v.is_string(); }
    static bool is_number_or_bool(const V& v) { return v.is_number() || v.is_boolean(); }
    static bool empty_text(const V& v) { return v.is_string() && v.template get_ref<const std::string&>().empty(); }
    static bool empty_container(const V& v) { return (v.is_array() || v.is_object()) && v.empty(); }
    // The pointer leads into the tree itself and lasts only while that tree is unchanged.
    static const V* find(const V& object, const char* key) {
        auto it = object.find(key);
        return it == object.end() ? nullptr : &*it;
    }
    static std::string text_form(const V& v) {
        if (v.is_string()) return v.template get<std::string>();
        // Compact JSON: the number 5 gives "5" and an array gives "[1,2]". The replace handler
        // swaps invalid UTF-8 for the replacement character, where the default handler would
        // throw.
        return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    static std::optional<long long> to_int(const V& v) { return read_int(v); }
    template <typename F>
    static void for_each_element(const V& v, F&& f) {
        for (const auto& e : v) f(e);
    }
};

template <>
struct JsonAccess<rapidjson::Value> {
    using V = rapidjson::Value;
    static bool is_object(const V& v) { return v.IsObject(); }
    static bool is_array(const V& v) { return v.IsArray(); }
    static bool is_null(const V& v) { return v.IsNull(); }
    static bool is_string(const V& v) { return v.IsString(); }
    static bool is_number_or_bool(const V& v) { return v.IsNumber() || v.IsBool(); }
    static bool empty_text(const V& v) { return v.IsString() && v.GetStringLength() == 0; }
    static bool empty_container(const V& v) {
        return (v.IsArray() && v.Empty()) || (v.IsObject() && v.MemberCount() == 0);
    }
    // The value must be an object, since FindMember asserts it; read_record tests is_object before
    // it looks up a field.
    static const V* find(const V& object, const char* key) {
        auto it = object.FindMember(key);
        return it == object.MemberEnd() ? nullptr : &it->value;
    }
    static std::string text_form(const V& v) {
        // The length is passed along so that text with a zero character inside is not cut there.
        if (v.IsString()) return std::string(v.GetString(), v.GetStringLength());
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        v.Accept(writer);
        return std::string(buffer.GetString(), buffer.GetSize());
    }
    static std::optional<long long> to_int(const V& v) {
        if (v.IsInt64()) return v.GetInt64();
        // Integers that fit were returned above, so what arrives here exceeds the signed maximum
        // and is held at it.
        if (v.IsUint64()) return std::numeric_limits<long long>::max();
        if (v.IsDouble()) {
            const double d = std::trunc(v.GetDouble());
            if (std::isnan(d)) return std::nullopt;
            // The bound is 2^63, which a double holds exactly while the largest long long does
            // not. Casting a double beyond the range is undefined, so both ends are settled before
            // the cast; NaN would pass both comparisons and is turned away first. A value of -3.7
            // was cut to -3.
            if (d >= 9.2233720368547758e18) return std::numeric_limits<long long>::max();
            if (d <= -9.2233720368547758e18) return std::numeric_limits<long long>::min();
            return static_cast<long long>(d);
        }
        if (v.IsBool()) return v.GetBool() ? 1 : 0;
        if (v.IsString()) return read_int_text(std::string_view(v.GetString(), v.GetStringLength()));
        return std::nullopt;
    }
    template <typename F>
    static void for_each_element(const V& v, F&& f) {
        for (const auto& e : v.GetArray()) f(e);
    }
};

// The truth of a value as a setting test reads it: false, 0, null, "" and empty
// containers are false; everything else is true.
template <typename V>
bool truth_of(const V& v) {
    using A = JsonAccess<V>;
    if (A::is_null(v) || A::empty_text(v) || A::empty_container(v)) return false;
    if (A::is_number_or_bool(v)) {
        const auto n = A::to_int(v);
        // Floating values are tested as they are, because to_int cuts 0.5 to 0 and would make it
        // false.
        if constexpr (std::is_same_v<V, rapidjson::Value>) {
            if (v.IsDouble()) return v.GetDouble() != 0.0;
        } else {
            if (v.is_number_float()) return v.template get<double>() != 0.0;
        }
        return n && *n != 0;
    }
    return true;
}

// A rapidjson value as an ordered tree (for the settings, whose unknown keys survive).
inline nlohmann::ordered_json to_ordered(const rapidjson::Value& v) {
    using J = nlohmann::ordered_json;
    switch (v.GetType()) {
        case rapidjson::kNullType:
            return nullptr;
        case rapidjson::kFalseType:
            return false;
        case rapidjson::kTrueType:
            return true;
        case rapidjson::kStringType:
            return std::string(v.GetString(), v.GetStringLength());
        case rapidjson::kNumberType:
            // Signed is tried before unsigned and double last, so integers up to 2^64-1 keep their
            // exact value here, unlike in to_int, which holds them at the signed limit.
            if (v.IsInt64()) return v.GetInt64();
            if (v.IsUint64()) return v.GetUint64();
            return v.GetDouble();
        case rapidjson::kArrayType: {
            J out = J::array();
            for (const auto& e : v.GetArray()) out.push_back(to_ordered(e));
            return out;
        }
        case rapidjson::kObjectType: {
            J out = J::object();
            // Assigning through the key means a repeated key keeps its first place and takes its
            // last value: {"a":1,"b":2,"a":3} becomes {"a":3,"b":2}.
            for (const auto& m : v.GetObject())
                out[std::string(m.name.GetString(), m.name.GetStringLength())] = to_ordered(m.value);
            return out;
        }
    }
    return nullptr;
}

}  // namespace lumetta
