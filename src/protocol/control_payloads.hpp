#pragma once
// The small fixed payloads of the control kinds: ping (7), pong (8), keyframe
// request (9), rights (16), and the round-trip arithmetic both ends apply.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace vh::protocol {

// Kind 7: the viewer's current round-trip estimate in microseconds, 0 to 9,999,000.
std::array<std::uint8_t, 4> write_ping_payload(std::uint32_t rtt_estimate_us);
// The probe a viewer sends on a peer-to-peer path.
inline constexpr std::string_view kPingProbePayload = "P";
// Host side: the estimate when the payload is exactly 4 bytes holding 1 to
// 9,999,999; none otherwise (the host still answers every ping).
std::optional<std::uint32_t> read_ping_rtt_estimate_us(std::span<const std::uint8_t> payload);
// The host's view of a peer's round-trip time from a valid estimate: v / 1000
// ms, at most 9999 ms.
double peer_rtt_ms_from_estimate(std::uint32_t estimate_us);

// Kind 8 sent by the hole-punch sender, with timestamp_us 0.
inline constexpr std::string_view kPunchProbePayload = "PUNCH";
// Viewer side: the round trip a pong measures, in microseconds (0 when the
// clock went backwards); none for a punch probe (timestamp_us 0), which is
// never a round-trip sample.
std::optional<std::uint64_t> pong_round_trip_us(std::uint64_t header_timestamp_us,
                                                std::uint64_t now_us);

// Kind 9.
inline constexpr std::string_view kKeyframeRequestPayload = "K";

// Kind 16: [gamepad, keyboard, mouse], 1 granted, 0 not.
struct PeerRights {
    bool gamepad = false;
    bool keyboard = false;
    bool mouse = false;
    bool operator==(const PeerRights&) const = default;
};
std::array<std::uint8_t, 3> write_rights_payload(const PeerRights& rights);
// None when shorter than 3 bytes; any non-zero byte counts as granted.
std::optional<PeerRights> read_rights_payload(std::span<const std::uint8_t> payload);

}  // namespace vh::protocol
