#include "protocol/control_payloads.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace vh::protocol {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(PingPayload, EstimateIsUsedOnlyWhenFourBytesInRange) {
    EXPECT_EQ(write_ping_payload(0x00020304), (std::array<std::uint8_t, 4>{4, 3, 2, 0}));
    EXPECT_EQ(write_ping_payload(20'000'000), write_ping_payload(9'999'000));
    const std::pair<Bytes, std::optional<std::uint32_t>> cases[] = {
        {{0x40, 0x42, 0x0f, 0x00}, 1'000'000},
        {{1, 0, 0, 0}, 1},
        {{0, 0, 0, 0}, std::nullopt},
        {{0x7f, 0x96, 0x98, 0x00}, 9'999'999},
        {{0x80, 0x96, 0x98, 0x00}, std::nullopt},  // 10,000,000
        {{'P'}, std::nullopt},
        {{1, 0, 0, 0, 0}, std::nullopt},
    };
    for (const auto& [payload, want] : cases) EXPECT_EQ(read_ping_rtt_estimate_us(payload), want);
    EXPECT_DOUBLE_EQ(peer_rtt_ms_from_estimate(1500), 1.5);
    EXPECT_DOUBLE_EQ(peer_rtt_ms_from_estimate(9'999'999), 9999.0);
}

TEST(PongRoundTrip, PunchProbeIsNeverASample) {
    EXPECT_EQ(pong_round_trip_us(0, 5'000'000), std::nullopt);
    EXPECT_EQ(pong_round_trip_us(4'990'000, 5'000'000), 10'000u);
    EXPECT_EQ(pong_round_trip_us(5'000'001, 5'000'000), 0u);  // clock stepped back
}

TEST(RightsPayload, AnyNonZeroByteGrants) {
    EXPECT_EQ(write_rights_payload({true, false, true}), (std::array<std::uint8_t, 3>{1, 0, 1}));
    EXPECT_EQ(read_rights_payload(Bytes{1, 0, 1}), (PeerRights{true, false, true}));
    EXPECT_EQ(read_rights_payload(Bytes{0, 7, 255, 9}), (PeerRights{false, true, true}));
    EXPECT_EQ(read_rights_payload(Bytes{1, 1}), std::nullopt);
}

}  // namespace
}  // namespace vh::protocol
