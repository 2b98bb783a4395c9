#include "protocol/control_payloads.hpp"

#include <algorithm>

#include "protocol/byte_order.hpp"

namespace vh::protocol {

std::array<std::uint8_t, 4> write_ping_payload(std::uint32_t rtt_estimate_us) {
    std::array<std::uint8_t, 4> out{};
    store_u32(out.data(), std::min<std::uint32_t>(rtt_estimate_us, 9'999'000));
    return out;
}

std::optional<std::uint32_t> read_ping_rtt_estimate_us(std::span<const std::uint8_t> payload) {
    if (payload.size() != 4) return std::nullopt;
    const std::uint32_t v = load_u32(payload.data());
    if (v < 1 || v > 9'999'999) return std::nullopt;
    return v;
}

double peer_rtt_ms_from_estimate(std::uint32_t estimate_us) {
    return std::min(double(estimate_us) / 1000.0, 9999.0);
}

std::optional<std::uint64_t> pong_round_trip_us(std::uint64_t header_timestamp_us,
                                                std::uint64_t now_us) {
    if (header_timestamp_us == 0) return std::nullopt;
    return now_us > header_timestamp_us ? now_us - header_timestamp_us : 0;
}

std::array<std::uint8_t, 3> write_rights_payload(const PeerRights& rights) {
    return {std::uint8_t(rights.gamepad), std::uint8_t(rights.keyboard),
            std::uint8_t(rights.mouse)};
}

std::optional<PeerRights> read_rights_payload(std::span<const std::uint8_t> payload) {
    if (payload.size() < 3) return std::nullopt;
    return PeerRights{payload[0] != 0, payload[1] != 0, payload[2] != 0};
}

}  // namespace vh::protocol
