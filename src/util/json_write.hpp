#pragma once
// Compact JSON writing in the caller's order.
//
// Messages that peers read byte for byte are written with Writer: no white
// space, keys exactly in the order the caller gives them (declaration order),
// integers in plain decimal, floats in the shortest form that reads back to
// the same value of their own type (0.1f writes "0.1", not the double's
// digits), NaN and infinities as null. Separators are placed automatically.
//
//   vh::json::Writer w;
//   w.begin_object().key("MouseButton").begin_object();
//   w.field("button", std::uint8_t{0}).field("down", true);
//   w.end_object().end_object();
//   std::string bytes = std::move(w).take();   // {"MouseButton":{"button":0,"down":true}}
//
// An optional value writes null when empty. Strings are escaped as JSON
// requires (quote, backslash and control characters; everything else as is);
// invalid UTF-8 in a string is written as U+FFFD so the output stays valid.

#include <cassert>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "util/json_strict.hpp"

namespace vh::json {

class Writer {
  public:
    Writer& begin_object();
    Writer& end_object();
    Writer& begin_array();
    Writer& end_array();
    // Inside an object: the next key; a value must follow.
    Writer& key(std::string_view name);

    Writer& null();
    Writer& value(std::nullptr_t) { return null(); }
    Writer& value(bool b);
    Writer& value(std::string_view text);
    Writer& value(const char* text) { return value(std::string_view(text)); }
    Writer& value(const std::string& text) { return value(std::string_view(text)); }
    Writer& value(float f);
    Writer& value(double d);
    template <class Int>
    requires(std::is_integral_v<Int> && !std::is_same_v<Int, bool> &&
             !std::is_same_v<Int, char>) Writer& value(Int i) {
        before_value();
        char buf[24];
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, i);
        out_.append(buf, static_cast<std::size_t>(end - buf));
        return *this;
    }
    template <class T>
    Writer& value(const std::optional<T>& v) {
        return v ? value(*v) : null();
    }
    // Any Value, compactly (its floats are doubles).
    Writer& value(const Value& v);
    // Text that already is one JSON value, copied unchanged.
    Writer& raw(std::string_view json);

    template <class T>
    Writer& field(std::string_view name, const T& v) {
        key(name);
        return value(v);
    }

    const std::string& str() const { return out_; }
    std::string take() && { return std::move(out_); }

  private:
    void before_value();
    void open(char bracket, bool object);
    void close(char bracket, bool object);

    std::string out_;
    struct Level {
        bool object;
        bool empty;
    };
    std::vector<Level> levels_;
    bool after_key_ = false;
};

// A whole Value, compactly, keys in its own order.
std::string to_compact(const Value& v);

// The shortest decimal text that reads back as the same float / double.
// Non-finite values give "null".
std::string shortest_number(float f);
std::string shortest_number(double d);

// Appends `text` as a quoted JSON string.
void append_quoted(std::string& out, std::string_view text);

}  // namespace vh::json
