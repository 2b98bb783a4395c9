#pragma once
// A text's bytes as the byte span that sockets and encoders take, without a copy.

#include <cstdint>
#include <span>
#include <string_view>

namespace vh {

inline std::span<const uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

}  // namespace vh
