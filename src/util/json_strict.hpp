#pragma once
// Strict JSON reading on nlohmann/json.
//
// Outside JSON (packets, WebSocket messages, request bodies, files) is read in
// two steps: parse_strict() turns the text into a Value, refusing what the
// plain parser would quietly accept (repeated keys, which it would resolve to
// the last one; numbers too big for a double; absurd nesting), and then the
// typed readers below turn the Value into the message's fields, checking JSON
// types and integer ranges exactly. Error texts follow one pattern, e.g.
// "invalid type: floating point `1.0`, expected u8".
//
// How a message type reads itself (object form with the array form allowed):
//
//   vh::Result<MouseWheel> read_mouse_wheel(const vh::json::Value& v) {
//       auto f = vh::json::Fields::open(v, "struct MouseWheel", {"delta_y", "delta_x"});
//       if (!f) return std::move(f).take_error();
//       auto dy = f->required("delta_y", vh::json::read_integer<std::int16_t>);
//       if (!dy) return std::move(dy).take_error();
//       auto dx = f->required("delta_x", vh::json::read_integer<std::int16_t>);
//       if (!dx) return std::move(dx).take_error();
//       return MouseWheel{*dy, *dx};
//   }
//
// Optional fields use f->optional(name, reader) (absent or null: nullopt);
// Fields::open(..., min_array_len) allows a shorter array whose missing tail
// counts as absent. Unknown object keys are skipped. Writing is json_write.hpp.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "util/result.hpp"

namespace vh::json {

// Keeps keys in the order they were read or inserted.
using Value = nlohmann::ordered_json;

// Containers nested deeper than this are refused.
inline constexpr int max_nesting_depth = 128;

// Parses one JSON value. Only JSON white space may surround it. Refuses a key
// repeated in one object (at any depth), non-finite numbers such as 1e400,
// invalid UTF-8 and lone surrogate escapes in strings, and nesting deeper than
// max_nesting_depth.
Result<Value> parse_strict(std::string_view text);

// What a value is, for error texts: "null", "boolean `true`", "integer `5`",
// "floating point `1.5`", "string \"abc\"", "sequence", "map".
std::string describe(const Value& value);

// "invalid type: <describe(value)>, expected <expected>"
Error invalid_type(const Value& value, std::string_view expected);

// "u8", "i16", "u64", ...
template <class Int>
constexpr std::string_view integer_type_name() {
    static_assert(std::is_integral_v<Int> && !std::is_same_v<Int, bool>);
    constexpr bool s = std::is_signed_v<Int>;
    switch (sizeof(Int)) {
        case 1:
            return s ? "i8" : "u8";
        case 2:
            return s ? "i16" : "u16";
        case 4:
            return s ? "i32" : "u32";
        default:
            return s ? "i64" : "u64";
    }
}

// A JSON integer that fits Int exactly. Floats are refused even when whole
// (1.0, 1e2), as are out-of-range values ("invalid value: integer `256`,
// expected u8").
template <class Int>
Result<Int> read_integer(const Value& value) {
    static_assert(std::is_integral_v<Int> && !std::is_same_v<Int, bool>);
    constexpr std::string_view name = integer_type_name<Int>();
    const auto out_of_range = [&](const std::string& shown) {
        return fail("invalid value: integer `" + shown + "`, expected " + std::string(name));
    };
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<Int>::max()))
            return out_of_range(std::to_string(u));
        return static_cast<Int>(u);
    }
    if (value.is_number_integer()) {
        const auto i = value.get<std::int64_t>();
        if constexpr (std::is_signed_v<Int>) {
            if (i < static_cast<std::int64_t>(std::numeric_limits<Int>::min()) ||
                i > static_cast<std::int64_t>(std::numeric_limits<Int>::max()))
                return out_of_range(std::to_string(i));
        } else {
            if (i < 0 || static_cast<std::uint64_t>(i) >
                             static_cast<std::uint64_t>(std::numeric_limits<Int>::max()))
                return out_of_range(std::to_string(i));
        }
        return static_cast<Int>(i);
    }
    return invalid_type(value, name);
}

Result<bool> read_bool(const Value& value);
Result<std::string> read_string(const Value& value);
// Any JSON number; integers are converted. read_f32 refuses a finite number
// beyond the float range rather than turning it into infinity.
Result<double> read_f64(const Value& value);
Result<float> read_f32(const Value& value);

// An array whose elements each pass `read`; with exact_len, of exactly that
// many elements.
template <class Reader>
auto read_array(const Value& value, Reader read, std::optional<std::size_t> exact_len = {})
    -> Result<std::vector<std::decay_t<decltype(*read(std::declval<const Value&>()))>>> {
    using T = std::decay_t<decltype(*read(std::declval<const Value&>()))>;
    if (!value.is_array()) return invalid_type(value, "a sequence");
    if (exact_len && value.size() != *exact_len) {
        return fail("invalid length " + std::to_string(value.size()) + ", expected an array of " +
                    std::to_string(*exact_len) + " elements");
    }
    std::vector<T> out;
    out.reserve(value.size());
    for (const Value& element : value) {
        auto r = read(element);
        if (!r) return std::move(r).take_error();
        out.push_back(std::move(*r));
    }
    return out;
}

// The fields of one struct, given either as an object keyed by field name or
// as an array in declaration order.
class Fields {
  public:
    // `type_name` appears in errors ("struct LiveConfigUpdate"); `names` are
    // the fields in declaration order and must outlive the Fields (string
    // literals do). The array form must have between min_array_len (default:
    // all fields) and names.size() elements; elements past its end are absent.
    static Result<Fields> open(const Value& value, std::string_view type_name,
                               std::initializer_list<std::string_view> names,
                               std::size_t min_array_len = std::numeric_limits<std::size_t>::max());

    bool from_array() const { return from_array_; }
    // The field's value, or nullptr when it is absent. A JSON null is returned
    // as a value; optional() treats it as absent.
    const Value* find(std::string_view name) const;

    // A field that must be present (null is passed to `read`, which refuses it
    // unless null is a valid value of its type): "missing field `dx`".
    template <class Reader>
    auto required(std::string_view name, Reader read) const
        -> decltype(read(std::declval<const Value&>())) {
        const Value* v = find(name);
        if (v == nullptr) return fail("missing field `" + std::string(name) + "`");
        return read(*v);
    }

    // A field that may be absent or null (both give nullopt).
    template <class Reader>
    auto optional(std::string_view name, Reader read) const
        -> Result<std::optional<std::decay_t<decltype(*read(std::declval<const Value&>()))>>> {
        using T = std::decay_t<decltype(*read(std::declval<const Value&>()))>;
        const Value* v = find(name);
        if (v == nullptr || v->is_null()) return std::optional<T>{};
        auto r = read(*v);
        if (!r) return std::move(r).take_error();
        return std::optional<T>(std::move(*r));
    }

  private:
    Fields() = default;
    std::vector<std::string_view> names_;
    std::vector<const Value*> values_;  // parallel to names_
    bool from_array_ = false;
};

// One case of an enum written as an object with a single key, the case name:
// {"MouseButton":{...}}.
struct Variant {
    std::size_t index;      // position of the name in the list given
    std::string_view name;  // the list's own view
    const Value* payload;   // the value under the key
};

// Errors: not a one-key object, or "unknown variant `x`, expected one of `A`, `B`".
// Names compare exactly (case-sensitive).
Result<Variant> read_variant(const Value& value, std::string_view enum_name,
                             std::initializer_list<std::string_view> names);

}  // namespace vh::json
