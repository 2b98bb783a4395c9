#include "diag/bench_scenario.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <set>

namespace vh::bench_sim {
namespace {

TEST(BenchScenarioMessages, AnswerPeerId) {
    const struct {
        const char* text;
        std::optional<uint64_t> id;
    } cases[] = {
        {R"({"type":"p2p_answer","peer_id":7,"udp_port":19810,"candidates":[]})", 7},
        {R"({"peer_id":18446744073709551615,"type":"p2p_answer"})", 18446744073709551615ull},
        {R"({"type":"p2p_answer","peer_id":0})", 0},  // the caller counts 0 as no answer
        {R"({"type":"p2p_answer","peer_id":-3})", std::nullopt},
        {R"({"type":"p2p_answer","peer_id":7.0})", std::nullopt},
        {R"({"type":"p2p_answer","peer_id":"7"})", std::nullopt},
        {R"({"type":"p2p_answer"})", std::nullopt},
        {R"({"type":"permissions","peer_id":7})", std::nullopt},
        {R"({"type":7,"peer_id":7})", std::nullopt},
        {R"([{"type":"p2p_answer","peer_id":7}])", std::nullopt},
        {R"({"type":"p2p_answer","peer_id":7)", std::nullopt},  // not JSON
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(p2p_answer_peer_id(c.text), c.id) << c.text;
}

TEST(BenchScenarioMessages, OfferPauseAndPads) {
    EXPECT_EQ(p2p_offer_text(platform::UdpAddress::loopback_v4(40123)),
              R"({"candidates":["127.0.0.1:40123"],"type":"p2p_offer"})");
    EXPECT_EQ(kPauseWsVideo, R"({"type":"ws_video_mode","enabled":false})");

    const auto b = ws_pad_message(player_b_first_pad());
    ASSERT_EQ(b.size(), 19u);
    EXPECT_EQ(b[0], 4);
    const auto b_state = gamepads::decode_pad_wire(std::span(b).subspan(1));
    ASSERT_TRUE(b_state);
    EXPECT_EQ(b_state->target_emulation, 0);
    EXPECT_EQ(b_state->buttons, 0x1u);
    EXPECT_EQ(b_state->lx, 16000);

    const auto c = ws_pad_message(player_c_pad());
    const auto c_state = gamepads::decode_pad_wire(std::span(c).subspan(1));
    ASSERT_TRUE(c_state);
    EXPECT_EQ(c_state->slot, 0);
    EXPECT_EQ(c_state->device_kind, 2);
    EXPECT_EQ(c_state->target_emulation, 1);
    EXPECT_EQ(c_state->buttons, 0x2u);
    EXPECT_EQ(c_state->rx, -18000);
}

TEST(BenchScenarioMessages, SessionPinIsSixFreshDigits) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const std::string pin = draw_session_pin();
        ASSERT_EQ(pin.size(), 6u) << pin;
        for (const char ch : pin) EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(ch))) << pin;
        seen.insert(pin);
    }
    EXPECT_GT(seen.size(), 45u) << "drawn, not fixed";
}

}  // namespace
}  // namespace vh::bench_sim
