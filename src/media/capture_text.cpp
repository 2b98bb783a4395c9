#include "media/capture_text.hpp"

#include <vector>

namespace vh::capture {
namespace {

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

std::string wide_to_string(const char16_t* chars, size_t max_len) {
    std::vector<char32_t> code_points;
    if (!chars) return {};
    size_t len = 0;
    while (len < max_len && chars[len] != 0) ++len;
    for (size_t i = 0; i < len; ++i) {
        const char16_t u = chars[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < len && chars[i + 1] >= 0xDC00 &&
            chars[i + 1] <= 0xDFFF) {
            code_points.push_back(0x10000 + ((char32_t(u) - 0xD800) << 10) +
                                  (char32_t(chars[i + 1]) - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            code_points.push_back(0xFFFD);
        } else {
            code_points.push_back(u);
        }
    }
    size_t begin = 0, end = code_points.size();
    while (begin < end && is_white_space(code_points[begin])) ++begin;
    while (end > begin && is_white_space(code_points[end - 1])) --end;
    std::string out;
    for (size_t i = begin; i < end; ++i) append_utf8(out, code_points[i]);
    return out;
}

}  // namespace vh::capture
