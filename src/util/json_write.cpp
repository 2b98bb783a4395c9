#include "util/json_write.hpp"

#include <cmath>

#include "util/unicode.hpp"

namespace vh::json {
namespace {

template <class F>
std::string shortest_of(F f) {
    if (!std::isfinite(f)) return "null";
    char buf[64];
    // Without a format argument to_chars gives the shortest text that parses
    // back to exactly `f` in F's own precision.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, f);
    return std::string(buf, end);
}

void append_escaped_valid(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += hex[c >> 4];
                    out += hex[c & 0xF];
                } else {
                    out += ch;
                }
        }
    }
}

}  // namespace

std::string shortest_number(float f) {
    return shortest_of(f);
}
std::string shortest_number(double d) {
    return shortest_of(d);
}

void append_quoted(std::string& out, std::string_view text) {
    out += '"';
    if (is_valid_utf8(text)) {
        append_escaped_valid(out, text);
    } else {
        append_escaped_valid(out, utf8_lossy(text));
    }
    out += '"';
}

void Writer::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    // A value directly inside an object needs a key first.
    assert(levels_.empty() || !levels_.back().object);
    if (!levels_.empty()) {
        if (!levels_.back().empty) out_ += ',';
        levels_.back().empty = false;
    }
}

void Writer::open(char bracket, bool object) {
    before_value();
    out_ += bracket;
    levels_.push_back({object, true});
}

void Writer::close(char bracket, bool object) {
    assert(!levels_.empty() && levels_.back().object == object && !after_key_);
    (void)object;
    levels_.pop_back();
    out_ += bracket;
}

Writer& Writer::begin_object() {
    open('{', true);
    return *this;
}
Writer& Writer::end_object() {
    close('}', true);
    return *this;
}
Writer& Writer::begin_array() {
    open('[', false);
    return *this;
}
Writer& Writer::end_array() {
    close(']', false);
    return *this;
}

Writer& Writer::key(std::string_view name) {
    assert(!levels_.empty() && levels_.back().object && !after_key_);
    if (!levels_.back().empty) out_ += ',';
    levels_.back().empty = false;
    append_quoted(out_, name);
    out_ += ':';
    after_key_ = true;
    return *this;
}

Writer& Writer::null() {
    before_value();
    out_ += "null";
    return *this;
}

Writer& Writer::value(bool b) {
    before_value();
    out_ += b ? "true" : "false";
    return *this;
}

Writer& Writer::value(std::string_view text) {
    before_value();
    append_quoted(out_, text);
    return *this;
}

Writer& Writer::value(float f) {
    before_value();
    out_ += shortest_of(f);
    return *this;
}

Writer& Writer::value(double d) {
    before_value();
    out_ += shortest_of(d);
    return *this;
}

Writer& Writer::value(const Value& v) {
    before_value();
    out_ += to_compact(v);
    return *this;
}

Writer& Writer::raw(std::string_view json) {
    before_value();
    out_ += json;
    return *this;
}

std::string to_compact(const Value& v) {
    switch (v.type()) {
        case Value::value_t::object: {
            std::string out = "{";
            bool first = true;
            for (auto it = v.begin(); it != v.end(); ++it) {
                if (!first) out += ',';
                first = false;
                append_quoted(out, it.key());
                out += ':';
                out += to_compact(it.value());
            }
            return out + "}";
        }
        case Value::value_t::array: {
            std::string out = "[";
            bool first = true;
            for (const auto& element : v) {
                if (!first) out += ',';
                first = false;
                out += to_compact(element);
            }
            return out + "]";
        }
        case Value::value_t::string: {
            std::string out;
            append_quoted(out, v.get_ref<const std::string&>());
            return out;
        }
        case Value::value_t::number_float:
            return shortest_of(v.get<double>());
        default:
            // null, booleans and integers: nlohmann's form is already compact.
            return v.dump();
    }
}

}  // namespace vh::json
