// The transports' timing rules at their boundaries, on a simulated clock.
#include <gtest/gtest.h>

#include "client/direct_udp.hpp"
#include "client/ws_p2p_loop.hpp"
#include "client/ws_send_loop.hpp"
#include "client/ws_transport.hpp"

namespace vh::client {
namespace {

using namespace std::chrono_literals;
const ViewerClock::time_point t0 = ViewerClock::now();

TEST(DirectUdpRules, HelloThenKeyframeAt400PingAt500FallBackAfter700) {
    DirectUdpTimers timers(t0);
    std::atomic<bool> need{false};
    EXPECT_FALSE(timers.take_keyframe_request(t0 + 399ms, false, need));
    EXPECT_TRUE(timers.take_keyframe_request(t0 + 400ms, false, need));
    EXPECT_FALSE(timers.take_keyframe_request(t0 + 799ms, false, need));
    EXPECT_TRUE(timers.take_keyframe_request(t0 + 800ms, false, need));
    EXPECT_FALSE(timers.take_ping(t0 + 499ms));
    EXPECT_TRUE(timers.take_ping(t0 + 500ms));
    EXPECT_FALSE(timers.take_ping(t0 + 999ms));
    EXPECT_TRUE(timers.take_ping(t0 + 1000ms));
    EXPECT_FALSE(timers.fall_back_due(t0 + 700ms));
    EXPECT_TRUE(timers.fall_back_due(t0 + 701ms));
}

TEST(DirectUdpRules, TheHelloRepeatsEvery100msUntilAnAnswerOrTheFallBackLimit) {
    DirectUdpTimers timers(t0);
    EXPECT_FALSE(timers.take_hello_repeat(t0 + 99ms));
    for (int n = 1; n <= 6; ++n) EXPECT_TRUE(timers.take_hello_repeat(t0 + n * 100ms)) << n;
    EXPECT_FALSE(timers.take_hello_repeat(t0 + 650ms));
    EXPECT_FALSE(timers.take_hello_repeat(t0 + 700ms));  // the fall-back limit
    DirectUdpTimers answered(t0);
    answered.packet_received = true;
    EXPECT_FALSE(answered.take_hello_repeat(t0 + 100ms));
}

TEST(DirectUdpRules, AnyValidPacketKeepsTheSessionOnUdp) {
    DirectUdpTimers timers(t0);
    timers.packet_received = true;  // a pong at 650 ms, say
    EXPECT_FALSE(timers.fall_back_due(t0 + 1h));
}

// Only a host that answered can go: silence before any answer is the
// fall-back's business; after one, each packet restarts the limit.
TEST(DirectUdpRules, AHostThatAnsweredIsGoneAfterTheSilenceLimit) {
    DirectUdpTimers timers(t0);
    EXPECT_FALSE(timers.host_gone(t0 + 1h, 3s));
    timers.on_packet(t0 + 650ms);
    EXPECT_FALSE(timers.host_gone(t0 + 3650ms, 3s));
    EXPECT_TRUE(timers.host_gone(t0 + 3651ms, 3s));
    timers.on_packet(t0 + 3s);
    EXPECT_FALSE(timers.host_gone(t0 + 5s, 3s));
}

TEST(DirectUdpRules, AfterVideoOnlyNeedKeyframeAsksOncePerSetting) {
    DirectUdpTimers timers(t0);
    std::atomic<bool> need{false};
    EXPECT_FALSE(timers.take_keyframe_request(t0 + 5s, true, need));
    need = true;
    EXPECT_TRUE(timers.take_keyframe_request(t0 + 5s, true, need));
    EXPECT_FALSE(need.load());
    EXPECT_FALSE(timers.take_keyframe_request(t0 + 6s, true, need));
    // Before video, a set flag asks at once too.
    DirectUdpTimers early(t0);
    need = true;
    EXPECT_TRUE(early.take_keyframe_request(t0 + 10ms, false, need));
}

TEST(DirectUdpRules, PadsEvery2msOrWhenForced) {
    DirectUdpTimers timers(t0);
    std::atomic<bool> force{false};
    EXPECT_FALSE(timers.take_pad_poll(t0 + 1ms, force));
    EXPECT_TRUE(timers.take_pad_poll(t0 + 2ms, force));
    force = true;
    EXPECT_TRUE(timers.take_pad_poll(t0 + 2ms, force));
}

TEST(WsSendRules, PliEvery400msKickAt2200ThenEvery6s) {
    WsSendSchedule s(t0);
    std::atomic<bool> need{false};
    EXPECT_FALSE(s.take_pli(t0 + 399ms, false, need));
    EXPECT_TRUE(s.take_pli(t0 + 400ms, false, need));
    EXPECT_TRUE(s.take_pli(t0 + 800ms, false, need));
    EXPECT_FALSE(s.take_kick(t0 + 2199ms, false));
    EXPECT_TRUE(s.take_kick(t0 + 2200ms, false));
    EXPECT_FALSE(s.take_kick_second_half(t0 + 2339ms));
    EXPECT_TRUE(s.take_kick_second_half(t0 + 2340ms));
    EXPECT_FALSE(s.take_kick_second_half(t0 + 2400ms));
    EXPECT_FALSE(s.take_kick(t0 + 8199ms, false));
    EXPECT_TRUE(s.take_kick(t0 + 8200ms, false));
    // Once video shows, neither repeats; a keyframe need asks once.
    EXPECT_FALSE(s.take_kick(t0 + 20s, true));
    EXPECT_FALSE(s.take_pli(t0 + 20s, true, need));
    need = true;
    EXPECT_TRUE(s.take_pli(t0 + 20s, true, need));
    EXPECT_FALSE(s.take_pli(t0 + 21s, true, need));
}

TEST(WsSendRules, Pings600msOverWebSocket500msWithAPeer) {
    WsSendSchedule s(t0);
    EXPECT_FALSE(s.take_ping(t0 + 599ms, false));
    EXPECT_TRUE(s.take_ping(t0 + 600ms, false));
    EXPECT_FALSE(s.take_ping(t0 + 1099ms, true));
    EXPECT_TRUE(s.take_ping(t0 + 1100ms, true));
}

TEST(WsSendRules, TextForms) {
    EXPECT_EQ(ws_ping_text(1700000000123, 0.0f),
              R"({"type":"ping","t":1700000000123,"rtt_ms":0.0})");
    EXPECT_EQ(ws_ping_text(5, 12.34f), R"({"type":"ping","t":5,"rtt_ms":12.3})");
    EXPECT_EQ(
        ws_mouse_kb_text(protocol::Key{65, 30, true, false}),
        R"({"event":{"Key":{"down":true,"extended":false,"scan":30,"vk":65}},"type":"mouse_kb"})");
    EXPECT_EQ(ws_mouse_kb_text(protocol::MouseWheel{120, -1}),
              R"({"event":{"MouseWheel":{"delta_x":-1,"delta_y":120}},"type":"mouse_kb"})");
    protocol::LiveConfigUpdate u;
    u.bitrate_kbps = 8000;
    u.request_keyframe = true;
    EXPECT_EQ(
        ws_live_config_text(u),
        R"({"config":{"bitrate_kbps":8000,"codec":null,"display_id":null,"jpeg_444":null,)"
        R"("request_keyframe":true,"target_emulation":null,"target_fps":null},"type":"live_config"})");
    EXPECT_EQ(ws_clipboard_text("a\"b"), R"({"text":"a\"b","type":"clipboard"})");
}

TEST(P2pRules, EighteenFastProbeCyclesThenOneEvery12s) {
    P2pState s(t0);
    auto now = t0;
    for (int i = 0; i < 18; ++i) {
        EXPECT_TRUE(s.take_probe_cycle(now)) << i;
        EXPECT_FALSE(s.take_probe_cycle(now + 79ms)) << i;
        now += 80ms;
    }
    const auto last_fast = now - 80ms;
    EXPECT_FALSE(s.take_probe_cycle(last_fast + 11999ms));
    EXPECT_TRUE(s.take_probe_cycle(last_fast + 12s));
}

TEST(P2pRules, ConfirmingLasts2500msThen15sHoldOffRestartsFastProbing) {
    P2pState s(t0);
    const auto host = *platform::UdpAddress::parse("127.0.0.1:9792");
    s.saw_packet(host, t0 + 100ms);
    EXPECT_TRUE(s.confirming());
    EXPECT_FALSE(s.confirm_expired(t0 + 2600ms));
    EXPECT_TRUE(s.confirm_expired(t0 + 2601ms));
    s.probe_cycles = 30;
    s.rest(t0 + 2601ms);
    EXPECT_FALSE(s.confirming());
    EXPECT_TRUE(s.hold_off_running(t0 + 17600ms));
    EXPECT_FALSE(s.hold_off_running(t0 + 17601ms));
    // While it runs no packet makes the thread confirm again.
    s.saw_packet(host, t0 + 3s);
    EXPECT_FALSE(s.confirming());
    EXPECT_EQ(s.probe_cycles, 0u);
    EXPECT_TRUE(s.take_probe_cycle(t0 + 17601ms));
    EXPECT_TRUE(s.take_probe_cycle(t0 + 17681ms));  // fast again
}

TEST(P2pRules, UdpMediaFallsBackAfter1500msWithoutAFrame) {
    P2pState s(t0);
    s.udp_media = true;
    s.last_frame = t0;
    EXPECT_FALSE(s.udp_quiet(t0 + 1500ms));
    EXPECT_TRUE(s.udp_quiet(t0 + 1501ms));
}

TEST(P2pRules, Candidates) {
    host::LocalIpv4Lists lists;
    lists.lan = {"192.168.1.5", "127.0.0.1"};
    lists.vpn = {"Radmin VPN \xC2\xB7 26.1.2.3"};
    EXPECT_EQ(gather_p2p_candidates(5000, false, lists, std::nullopt),
              (std::vector<std::string>{"192.168.1.5:5000", "26.1.2.3:5000"}));
    EXPECT_EQ(gather_p2p_candidates(5000, true, lists, std::string("1.2.3.4:6000")),
              (std::vector<std::string>{"127.0.0.1:5000", "192.168.1.5:5000", "26.1.2.3:5000"}));
    host::LocalIpv4Lists many;
    for (int i = 1; i <= 10; ++i) many.lan.push_back("10.0.0." + std::to_string(i));
    many.lan.push_back("10.0.0.1");
    many.lan.push_back("0.0.0.0");
    many.lan.push_back("not-an-address");
    const auto out = gather_p2p_candidates(1, false, many, std::string("203.0.113.9:777"));
    ASSERT_EQ(out.size(), 8u);
    EXPECT_EQ(out[6], "10.0.0.7:1");
    EXPECT_EQ(out[7], "203.0.113.9:777");
    EXPECT_EQ(p2p_offer_text({"a:1", "b:2"}), R"({"candidates":["a:1","b:2"],"type":"p2p_offer"})");
}

TEST(P2pRules, HelloCarriesThePeerIdOnceKnown) {
    EXPECT_EQ(p2p_hello_payload("4711", 0), (std::vector<uint8_t>{'4', '7', '1', '1'}));
    EXPECT_EQ(p2p_hello_payload("47", 12), (std::vector<uint8_t>{'4', '7', 0, '1', '2'}));
}

TEST(WsPause, StopEndsThePauseAtTheNextStep) {
    std::atomic<bool> stop{false};
    EXPECT_TRUE(pause_unless_stopped(stop, 2, 1ms));
    stop = true;
    EXPECT_FALSE(pause_unless_stopped(stop, 10, 1h));  // never sleeps the hour
}

}  // namespace
}  // namespace vh::client
