#include "util/json_strict.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>
#include <unordered_set>

namespace vh::json {
namespace {

// Thrown out of the parser callback to stop the parse; never leaves this file.
struct Refused {
    std::string message;
};

std::string strip_exception_tag(const char* what) {
    // nlohmann prefixes "[json.exception.parse_error.101] "; people need the rest.
    std::string_view text = what;
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find("] ");
        if (close != std::string_view::npos) text.remove_prefix(close + 2);
    }
    return std::string(text);
}

std::string shortest(double d) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
    std::string s(buf, ec == std::errc{} ? end : buf);
    if (std::isfinite(d) && s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}

}  // namespace

Result<Value> parse_strict(std::string_view text) {
    // nlohmann skips a leading UTF-8 byte order mark; it is not JSON white
    // space, so it is refused like any other byte before the value.
    if (text.starts_with("\xEF\xBB\xBF"))
        return fail("syntax error at line 1, column 1: byte order mark before the value");
    // nlohmann takes a NUL byte for the end of the input, so whatever follows
    // one would be silently dropped. Valid JSON never holds a raw NUL.
    if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
        const std::string_view before = text.substr(0, nul);
        const auto line_start = before.rfind('\n');
        const std::size_t line =
            1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
        const std::size_t column =
            line_start == std::string_view::npos ? nul + 1 : nul - line_start;
        return fail("syntax error at line " + std::to_string(line) + ", column " +
                    std::to_string(column) + ": NUL byte in the text");
    }
    // One key set per open container; arrays get an unused entry so that the
    // stack depth always equals the nesting depth.
    std::vector<std::unordered_set<std::string>> open;
    std::vector<bool> is_object;
    const auto on_event = [&](int, nlohmann::json::parse_event_t event, Value& parsed) -> bool {
        using E = nlohmann::json::parse_event_t;
        switch (event) {
            case E::object_start:
            case E::array_start:
                if (open.size() >= static_cast<std::size_t>(max_nesting_depth))
                    throw Refused{"recursion limit exceeded"};
                open.emplace_back();
                is_object.push_back(event == E::object_start);
                break;
            case E::object_end:
            case E::array_end:
                open.pop_back();
                is_object.pop_back();
                break;
            case E::key: {
                auto& seen = open.back();
                auto [it, inserted] = seen.insert(parsed.get<std::string>());
                if (!inserted) throw Refused{"duplicate field `" + *it + "`"};
                break;
            }
            case E::value:
                if (parsed.is_number_float() && !std::isfinite(parsed.get<double>()))
                    throw Refused{"number out of range"};
                break;
        }
        return true;
    };
    try {
        Value v = Value::parse(text.begin(), text.end(), on_event, /*allow_exceptions=*/true,
                               /*ignore_comments=*/false);
        return v;
    } catch (const Refused& r) {
        return fail(r.message);
    } catch (const std::exception& e) {
        return fail(strip_exception_tag(e.what()));
    }
}

std::string describe(const Value& v) {
    switch (v.type()) {
        case Value::value_t::null:
            return "null";
        case Value::value_t::boolean:
            return v.get<bool>() ? "boolean `true`" : "boolean `false`";
        case Value::value_t::number_unsigned:
            return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
        case Value::value_t::number_integer:
            return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
        case Value::value_t::number_float:
            return "floating point `" + shortest(v.get<double>()) + "`";
        case Value::value_t::string:
            // dump() gives the quoted, escaped form, safe to show.
            return "string " + v.dump(-1, ' ', false, Value::error_handler_t::replace);
        case Value::value_t::array:
            return "sequence";
        case Value::value_t::object:
            return "map";
        default:
            return "binary";
    }
}

Error invalid_type(const Value& value, std::string_view expected) {
    return fail("invalid type: " + describe(value) + ", expected " + std::string(expected));
}

Result<bool> read_bool(const Value& v) {
    if (!v.is_boolean()) return invalid_type(v, "a boolean");
    return v.get<bool>();
}

Result<std::string> read_string(const Value& v) {
    if (!v.is_string()) return invalid_type(v, "a string");
    return v.get<std::string>();
}

Result<double> read_f64(const Value& v) {
    if (v.is_number_unsigned()) return static_cast<double>(v.get<std::uint64_t>());
    if (v.is_number_integer()) return static_cast<double>(v.get<std::int64_t>());
    if (v.is_number_float()) return v.get<double>();
    return invalid_type(v, "f64");
}

Result<float> read_f32(const Value& v) {
    if (!v.is_number()) return invalid_type(v, "f32");
    const double d = *read_f64(v);
    // Numbers that would round to infinity are refused. Those just above the
    // largest float still round to it (the writer's shortest form of the
    // largest float, 3.4028235e+38, is one); converting them directly would be
    // undefined behaviour, so they are mapped by hand.
    constexpr double kFloatMax = std::numeric_limits<float>::max();
    constexpr double kRoundsToInfinity = 0x1.ffffffp+127;  // halfway from max to 2^128
    if (std::isfinite(d) && std::fabs(d) >= kRoundsToInfinity)
        return fail("invalid value: floating point `" + shortest(d) + "`, expected f32");
    if (std::fabs(d) > kFloatMax) return static_cast<float>(std::copysign(kFloatMax, d));
    return static_cast<float>(d);
}

Result<Fields> Fields::open(const Value& value, std::string_view type_name,
                            std::initializer_list<std::string_view> names,
                            std::size_t min_array_len) {
    Fields f;
    f.names_.assign(names.begin(), names.end());
    f.values_.assign(f.names_.size(), nullptr);
    const std::size_t count = f.names_.size();
    if (value.is_object()) {
        for (std::size_t i = 0; i < count; ++i) {
            auto it = value.find(f.names_[i]);
            if (it != value.end()) f.values_[i] = &*it;
        }
        return f;
    }
    if (value.is_array()) {
        const std::size_t min = std::min(min_array_len, count);
        const std::size_t n = value.size();
        if (n < min || n > count) {
            std::string expected = min == count ? std::to_string(count)
                                   : n < min    ? "at least " + std::to_string(min)
                                                : "at most " + std::to_string(count);
            return fail("invalid length " + std::to_string(n) + ", expected " +
                        std::string(type_name) + " with " + expected + " elements");
        }
        for (std::size_t i = 0; i < n; ++i) f.values_[i] = &value[i];
        f.from_array_ = true;
        return f;
    }
    return invalid_type(value, type_name);
}

const Value* Fields::find(std::string_view name) const {
    for (std::size_t i = 0; i < names_.size(); ++i) {
        if (names_[i] == name) return values_[i];
    }
    // Asking for a field that is not in the declared list is a programming
    // error; treat it as absent rather than crash a reader.
    return nullptr;
}

Result<Variant> read_variant(const Value& value, std::string_view enum_name,
                             std::initializer_list<std::string_view> names) {
    const auto expected_list = [&] {
        std::string list;
        for (auto n : names) {
            if (!list.empty()) list += ", ";
            list += '`';
            list += n;
            list += '`';
        }
        return list;
    };
    if (!value.is_object() || value.size() != 1) {
        return fail("invalid type: " + describe(value) + ", expected enum " +
                    std::string(enum_name) + " as an object with exactly one key");
    }
    const auto only = value.begin();
    const std::string& key = only.key();
    std::size_t index = 0;
    for (auto n : names) {
        if (n == key) return Variant{index, n, &only.value()};
        ++index;
    }
    return fail("unknown variant `" + key + "`, expected one of " + expected_list());
}

}  // namespace vh::json
