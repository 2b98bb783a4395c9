#pragma once
// URL-safe Base64 without padding (RFC 4648 section 5), strict on reading:
// only the 64 symbols, no "=", no leftover single symbol, and the unused low
// bits of the last symbol must be zero, so every byte string has exactly one
// accepted text.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vh::shortcode {

std::string base64url_encode(std::span<const std::uint8_t> bytes);

std::optional<std::vector<std::uint8_t>> base64url_decode(std::string_view text);

}  // namespace vh::shortcode
