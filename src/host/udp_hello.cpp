#include "host/udp_hello.hpp"

#include <charconv>
#include <string_view>

#include "util/unicode.hpp"

namespace vh::host {
namespace {

std::optional<uint64_t> parse_decimal_id(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

HelloPayload parse_hello(std::span<const uint8_t> payload) {
    const std::string_view all(reinterpret_cast<const char*>(payload.data()), payload.size());
    const size_t nul = all.find('\0');
    HelloPayload out;
    out.pin = std::string(trim_white_space(utf8_lossy(all.substr(0, nul))));
    if (nul != std::string_view::npos) {
        const std::string_view rest = all.substr(nul + 1);
        if (is_valid_utf8(rest)) {
            const auto id = parse_decimal_id(trim_white_space(rest));
            if (id && *id != 0) out.web_peer_id = id;
        }
    }
    return out;
}

}  // namespace vh::host
