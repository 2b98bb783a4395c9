#pragma once
// A change of stream settings while a session runs (packet kind 11, the
// "config" of a "live_config" text message, the body of POST
// /api/host/live_config). Absent fields leave their setting unchanged.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "util/json_strict.hpp"
#include "util/result.hpp"

namespace vh::protocol {

struct LiveConfigUpdate {
    std::optional<std::uint32_t> bitrate_kbps;
    std::optional<std::uint32_t> target_fps;
    std::optional<std::uint8_t> codec;  // 1 = H.264, anything else = JPEG
    std::optional<bool> jpeg_444;
    std::optional<std::uint8_t> target_emulation;  // 0 Xbox 360, 1 DualShock 4
    std::optional<std::uint64_t> display_id;
    bool request_keyframe = false;
    bool operator==(const LiveConfigUpdate&) const = default;
};

// Always all seven keys, absent values as null.
std::string write_live_config_update(const LiveConfigUpdate& update);

vh::Result<LiveConfigUpdate> parse_live_config_update(std::string_view json);
vh::Result<LiveConfigUpdate> parse_live_config_update(std::span<const std::uint8_t> json);
vh::Result<LiveConfigUpdate> read_live_config_update(const vh::json::Value& value);

}  // namespace vh::protocol
