// The self-test's blocking clients against scripted hosts on loopback
// sockets: what they send first, what they count, what they ignore, and how
// often the tunnel client tries.

#include "diag/selftest_clients.hpp"

#include <gtest/gtest.h>

#include <array>
#include <thread>

#include "protocol/clock.hpp"
#include "protocol/session_cipher.hpp"
#include "protocol/video_frame.hpp"

namespace vh::selftest {
namespace {

using namespace std::chrono_literals;
using platform::UdpAddress;
using platform::UdpSocket;
using protocol::SessionCipher;

constexpr const char* kPin = "482913";

std::span<const uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// A host's side of one probe: the datagrams it received, in order, opened.
struct ScriptedHost {
    std::shared_ptr<UdpSocket> socket;
    SessionCipher cipher = SessionCipher::from_pin(kPin);
    uint32_t seq = 0x100;

    ScriptedHost() {
        auto s = UdpSocket::bind(UdpAddress::loopback_v4(0));
        EXPECT_TRUE(s) << s.error();
        socket = std::move(*s);
        (void)socket->set_receive_timeout(5s);
    }
    uint16_t port() const { return socket->local_address()->port; }

    std::optional<std::pair<protocol::DecodedPacket, UdpAddress>> receive() {
        std::array<uint8_t, 4096> buffer{};
        const auto got = socket->receive(buffer);
        if (got.kind != platform::UdpReceive::Kind::data) return std::nullopt;
        auto p = protocol::decode_packet(std::span(buffer.data(), got.bytes), cipher);
        if (!p) return std::nullopt;
        return std::pair(std::move(*p), got.from);
    }
    void send(const UdpAddress& to, uint8_t kind, uint64_t ts, std::span<const uint8_t> payload) {
        const auto d = protocol::encode_packet(kind, seq++, ts, payload, cipher);
        ASSERT_TRUE(socket->send_to(d, to));
    }
    // `count` frames of ten data fragments each, in parity groups of five.
    void send_frames(const UdpAddress& to, uint32_t first_id, int count) {
        for (int i = 0; i < count; ++i) {
            protocol::EncodedVideoFrame f;
            f.frame_id = first_id + i;
            f.width = 960;
            f.height = 540;
            f.is_keyframe = i == 0;
            f.timestamp_us = protocol::now_micros();
            f.data.assign(10 * protocol::kMaxFragmentData, static_cast<uint8_t>(i));
            auto fragments = protocol::fragment_video_frame(f, 5);
            ASSERT_TRUE(fragments);
            for (const auto& p : *fragments) send(to, p.kind, f.timestamp_us, p.payload);
            // Paced like a host, so the probe's socket buffer never overflows.
            std::this_thread::sleep_for(2ms);
        }
    }
};

// The loss probe opens with the hello (the PIN, in clear) and a two-way
// ping, takes only the host's datagrams, drops one data fragment in ten and
// rebuilds each from parity, and stops at 30 frames.
TEST(UdpLossProbe, HelloPingAndThirtyFramesThroughParity) {
    ScriptedHost host;
    auto stranger = UdpSocket::bind(UdpAddress::loopback_v4(0));
    ASSERT_TRUE(stranger);
    std::vector<protocol::DecodedPacket> opening;
    std::thread script([&] {
        auto hello = host.receive();
        ASSERT_TRUE(hello);
        opening.push_back(hello->first);
        auto ping = host.receive();
        ASSERT_TRUE(ping);
        opening.push_back(ping->first);
        const UdpAddress viewer = hello->second;
        // A sealed pong from another port must not count.
        const auto foreign = protocol::encode_packet(8, 1, 1, bytes_of("P"), host.cipher);
        (void)(*stranger)->send_to(foreign, viewer);
        host.send(viewer, 8, ping->first.timestamp_us, ping->first.payload);
        host.send_frames(viewer, 1, 40);
    });
    auto report = udp_loss_probe(host.port(), kPin);
    script.join();
    ASSERT_TRUE(report) << report.error();
    ASSERT_EQ(opening.size(), 2u);
    EXPECT_EQ(opening[0].kind, 12);
    EXPECT_GE(opening[0].seq, 0x80000000u);  // a viewer's numbers
    EXPECT_EQ(opening[0].payload, (std::vector<uint8_t>{'4', '8', '2', '9', '1', '3'}));
    EXPECT_EQ(opening[1].kind, 7);
    EXPECT_EQ(opening[1].seq, opening[0].seq + 1);
    EXPECT_EQ(opening[1].payload, (std::vector<uint8_t>{'P'}));
    EXPECT_EQ(report->frames, 30u);
    EXPECT_EQ(report->repaired, 30u);  // the fifth fragment of every frame
    EXPECT_GE(report->rtt_ms, 0.0f);
    EXPECT_LT(report->rtt_ms, 1000.0f);
}

// The P2P probe reads the host's punch probes before it says anything, then
// sends the hello and a keyframe request, and counts the host's answer and frames.
TEST(P2pUdpProbe, PunchFirstThenHelloKeyframeRequestAndFrames) {
    ScriptedHost host;
    auto client = UdpSocket::bind(UdpAddress::loopback_v4(0));
    ASSERT_TRUE(client);
    ASSERT_TRUE((*client)->set_receive_timeout(80ms));
    const UdpAddress viewer = *(*client)->local_address();
    host.send(viewer, 8, 0, bytes_of("PUNCH"));
    std::vector<uint8_t> kinds;
    std::thread script([&] {
        auto hello = host.receive();
        ASSERT_TRUE(hello);
        auto keyframe = host.receive();
        ASSERT_TRUE(keyframe);
        kinds = {hello->first.kind, keyframe->first.kind};
        EXPECT_EQ(keyframe->first.payload, (std::vector<uint8_t>{'K'}));
        host.send(hello->second, 13, protocol::now_micros(), bytes_of("OK"));
        host.send_frames(hello->second, 1, 6);
    });
    auto report = p2p_udp_probe(std::move(*client), UdpAddress::loopback_v4(host.port()), kPin);
    script.join();
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(kinds, (std::vector<uint8_t>{12, 9}));
    EXPECT_TRUE(report->punch_seen);
    EXPECT_TRUE(report->auth_ok);
    EXPECT_GE(report->frames, 5u);
}

// Six tries, 2 s apart, and the last failure's own text.
TEST(WsTunnelProbe, TriesSixTimesTwoSecondsApart) {
    // A port number nobody listens on over TCP.
    auto closed = UdpSocket::bind(UdpAddress::loopback_v4(0));
    ASSERT_TRUE(closed);
    const uint16_t port = (*closed)->local_address()->port;
    client::WsEndpoint endpoint{"127.0.0.1", "/ws/stream", "WS-Tunnel", port, false};
    std::vector<std::chrono::milliseconds> waits;
    auto frames =
        ws_tunnel_probe(endpoint, [&](std::chrono::milliseconds d) { waits.push_back(d); });
    ASSERT_FALSE(frames);
    const std::string lead =
        "WinHttpSendRequest(127.0.0.1:" + std::to_string(port) + ") failed: Connection refused";
    EXPECT_TRUE(frames.error().starts_with(lead)) << frames.error();
    EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>(5, 2s)));
}

}  // namespace
}  // namespace vh::selftest
