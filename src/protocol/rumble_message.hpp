#pragma once
// The rumble command of packet kind 6: {"slot":s,"large_motor":l,"small_motor":m},
// each 0 to 255. The viewer rumbles its own physical pad number "slot".

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "util/json_strict.hpp"
#include "util/result.hpp"

namespace vh::protocol {

struct RumbleMessage {
    std::uint8_t slot = 0;
    std::uint8_t large_motor = 0;
    std::uint8_t small_motor = 0;
    bool operator==(const RumbleMessage&) const = default;
};

std::string write_rumble_message(const RumbleMessage& message);
vh::Result<RumbleMessage> parse_rumble_message(std::string_view json);
vh::Result<RumbleMessage> parse_rumble_message(std::span<const std::uint8_t> json);
vh::Result<RumbleMessage> read_rumble_message(const vh::json::Value& value);

}  // namespace vh::protocol
