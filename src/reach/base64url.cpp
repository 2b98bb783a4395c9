#include "reach/base64url.hpp"

#include <array>

namespace vh::shortcode {
namespace {

constexpr std::string_view kSymbols =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::array<std::int8_t, 256> make_values() {
    std::array<std::int8_t, 256> values{};
    for (auto& v : values) v = -1;
    for (std::size_t i = 0; i < kSymbols.size(); ++i) {
        values[static_cast<unsigned char>(kSymbols[i])] = static_cast<std::int8_t>(i);
    }
    return values;
}
constexpr std::array<std::int8_t, 256> kValues = make_values();

}  // namespace

std::string base64url_encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve((bytes.size() * 4 + 2) / 3);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out.push_back(kSymbols[(v >> 18) & 63]);
        out.push_back(kSymbols[(v >> 12) & 63]);
        out.push_back(kSymbols[(v >> 6) & 63]);
        out.push_back(kSymbols[v & 63]);
    }
    const std::size_t left = bytes.size() - i;
    if (left == 1) {
        const std::uint32_t v = bytes[i] << 16;
        out.push_back(kSymbols[(v >> 18) & 63]);
        out.push_back(kSymbols[(v >> 12) & 63]);
    } else if (left == 2) {
        const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8);
        out.push_back(kSymbols[(v >> 18) & 63]);
        out.push_back(kSymbols[(v >> 12) & 63]);
        out.push_back(kSymbols[(v >> 6) & 63]);
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> base64url_decode(std::string_view text) {
    // One symbol carries 6 bits, less than a byte: such a text names nothing.
    if (text.size() % 4 == 1) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3 + 2);
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        const std::int8_t v = kValues[static_cast<unsigned char>(c)];
        if (v < 0) return std::nullopt;
        acc = (acc << 6) | std::uint32_t(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(std::uint8_t((acc >> bits) & 0xFF));
        }
    }
    if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
    return out;
}

}  // namespace vh::shortcode
