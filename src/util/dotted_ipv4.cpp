#include "util/dotted_ipv4.hpp"

#include <cstddef>

namespace vh {

bool is_dotted_ipv4(std::string_view text) {
    if (text.empty() || text.size() > 15) return false;
    int parts = 0;
    size_t i = 0;
    while (i <= text.size()) {
        const size_t dot = text.find('.', i);
        const std::string_view part =
            text.substr(i, dot == std::string_view::npos ? std::string_view::npos : dot - i);
        if (part.empty() || part.size() > 3) return false;
        if (part.size() > 1 && part[0] == '0') return false;
        int value = 0;
        for (char c : part) {
            if (c < '0' || c > '9') return false;
            value = value * 10 + (c - '0');
        }
        if (value > 255) return false;
        ++parts;
        if (dot == std::string_view::npos) break;
        i = dot + 1;
    }
    return parts == 4;
}

}  // namespace vh
