// The session's receive loop on a loopback socket, driven by a viewer socket
// of the test: hellos and their answers, pings, NACK resends from the cache,
// loss bookkeeping, input and pads, live settings, STUN answers, blocked
// sources and the silence sweep on the engine's injected clock.
#include <gtest/gtest.h>

#include <thread>

#include "engine_fixture.hpp"
#include "eventually.hpp"
#include "host/cursor_read.hpp"
#include "host/session_udp_rx.hpp"
#include "host/video_sender.hpp"
#include "protocol/byte_order.hpp"
#include "protocol/clock.hpp"
#include "protocol/packet.hpp"

namespace vh::host {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using protocol::kind_value;
using protocol::PacketKind;
using testing::eventually;

Bytes bytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

class ReceiveLoopTest : public testing::EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        auto host = platform::UdpSocket::bind(PeerAddress::ipv4({127, 0, 0, 1}, 0));
        ASSERT_TRUE(host) << host.error();
        host_socket = *host;
        ASSERT_TRUE(host_socket->set_receive_timeout(25ms));
        auto v = platform::UdpSocket::bind(PeerAddress::ipv4({127, 0, 0, 1}, 0));
        ASSERT_TRUE(v) << v.error();
        viewer = *v;
        ASSERT_TRUE(viewer->set_receive_timeout(300ms));
        viewer_address = *viewer->local_address();
        cipher = protocol::SessionCipher::from_pin(kPin);
        auto thread = spawn_udp_receive_loop({kPin, engine, host_socket, cipher});
        ASSERT_TRUE(thread) << thread.error();
        loop = std::move(*thread);
    }
    void TearDown() override {
        engine->stop->store(true);
        if (loop.joinable()) loop.join();
        EngineTest::TearDown();
    }

    void send_raw(const Bytes& datagram) {
        ASSERT_TRUE(viewer->send_to(datagram, *host_socket->local_address()));
    }
    void send(PacketKind kind, const Bytes& payload, uint64_t timestamp = 0) {
        send_raw(protocol::encode_packet(kind_value(kind), seq++, timestamp ? timestamp : 1,
                                         payload, cipher));
    }
    std::optional<protocol::DecodedPacket> receive() {
        Bytes buffer(16384);
        const auto got = viewer->receive(buffer);
        if (got.kind != platform::UdpReceive::Kind::data) return std::nullopt;
        buffer.resize(got.bytes);
        auto packet = protocol::decode_packet(buffer, cipher);
        if (!packet) return std::nullopt;
        return std::move(*packet);
    }
    std::vector<protocol::DecodedPacket> receive_all() {
        std::vector<protocol::DecodedPacket> out;
        while (auto p = receive()) out.push_back(std::move(*p));
        return out;
    }
    // A hello and its answers, so the viewer is a known peer.
    uint64_t join() {
        send(PacketKind::Hello, bytes(kPin));
        const auto answers = receive_all();
        EXPECT_GE(answers.size(), 2u);
        return engine->udp_peers->copy().at(viewer_address).peer_id;
    }

    static constexpr const char* kPin = "4711";
    std::shared_ptr<platform::UdpSocket> host_socket, viewer;
    PeerAddress viewer_address;
    protocol::SessionCipher cipher;
    std::thread loop;
    uint32_t seq = protocol::kViewerSequenceBegin;
};

TEST(HelloPayload, PinAndNamedWebPeer) {
    struct Case {
        std::string payload;
        std::string pin;
        std::optional<uint64_t> id;
    };
    for (const Case& c : {Case{" 4711 ", "4711", std::nullopt},
                          {std::string("4711\0 42 ", 9), "4711", 42},
                          {std::string("4711\0+7", 7), "4711", 7},
                          {std::string("4711\0"
                                       "0",
                                       6),
                           "4711", std::nullopt},
                          {std::string("4711\0x1", 7), "4711", std::nullopt},
                          {std::string("\0"
                                       "5",
                                       2),
                           "", 5}}) {
        const auto h = parse_hello(bytes(c.payload));
        EXPECT_EQ(h.pin, c.pin);
        EXPECT_EQ(h.web_peer_id, c.id);
    }
}

TEST_F(ReceiveLoopTest, AHelloWithThePinIsAnsweredAndAWrongOneGetsSilence) {
    send(PacketKind::Hello, bytes("1234"));
    EXPECT_FALSE(receive());
    EXPECT_TRUE(engine->udp_peers->copy().empty());

    engine->current_cursor->set(std::make_shared<CursorShapePacket>(standard_arrow_shape()));
    send(PacketKind::Hello, bytes(" 4711 "));
    const auto answers = receive_all();
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[0].kind, 13);
    EXPECT_EQ(answers[0].payload, bytes("OK"));
    EXPECT_EQ(answers[1].kind, 16);
    EXPECT_EQ(answers[1].payload, (Bytes{1, 1, 1}));
    EXPECT_EQ(answers[2].kind, 15);
    EXPECT_TRUE(engine->keyframe_requested->load());
    EXPECT_EQ(engine->udp_peers->copy().size(), 1u);
}

TEST_F(ReceiveLoopTest, AHelloBindsToANamedWebPeerOnlyWhileItsSessionIsOpen) {
    send(PacketKind::Hello, bytes(std::string("4711\0"
                                              "42",
                                              7)));
    receive_all();
    EXPECT_NE(engine->udp_peers->copy().at(viewer_address).peer_id, 42u);
    engine->ws_peer_rtt->with([](auto& m) { m[42] = 0.0f; });
    send(PacketKind::Hello, bytes(std::string("4711\0"
                                              "42",
                                              7)));
    receive_all();
    EXPECT_EQ(engine->udp_peers->copy().at(viewer_address).peer_id, 42u);
}

TEST_F(ReceiveLoopTest, PingsAreEchoedAndReportTheViewersRoundTrip) {
    const uint64_t id = join();
    engine->ws_peer_rtt->with([&](auto& m) { m[id] = 0.0f; });
    struct Case {
        Bytes payload;
        float rtt;
    };
    Bytes v12500(4), too_big(4);
    protocol::store_u32(v12500.data(), 12500);
    protocol::store_u32(too_big.data(), 12'345'000);
    for (const Case& c : {Case{v12500, 12.5f}, {bytes("P"), 12.5f}, {too_big, 12.5f}}) {
        send(PacketKind::Ping, c.payload, 777);
        const auto pong = receive();
        ASSERT_TRUE(pong);
        EXPECT_EQ(pong->kind, 8);
        EXPECT_EQ(pong->payload, c.payload);
        EXPECT_EQ(pong->timestamp_us, 777u);
        EXPECT_EQ(engine->udp_peers->copy().at(viewer_address).rtt_ms, c.rtt);
        EXPECT_EQ(engine->ws_peer_rtt->copy().at(id), c.rtt);
    }
}

TEST_F(ReceiveLoopTest, NacksAreAnsweredFromTheCacheTwiceWhenFew) {
    join();
    CachedVideoFrame frame{123456, 5, {}};
    for (uint8_t i = 0; i < 10; ++i) frame.payloads.push_back(Bytes(20, i));
    engine->frame_cache->with([&](auto& cache) { cache.push_back(frame); });
    const auto nack = [](uint32_t frame_id, std::vector<uint16_t> indices) {
        Bytes out(6 + 2 * indices.size());
        protocol::store_u32(out.data(), frame_id);
        protocol::store_u16(out.data() + 4, uint16_t(indices.size()));
        for (size_t i = 0; i < indices.size(); ++i)
            protocol::store_u16(out.data() + 6 + 2 * i, indices[i]);
        return out;
    };
    struct Case {
        Bytes payload;
        size_t packets;
    };
    for (const Case& c : {Case{nack(5, {0, 1, 2, 3, 4, 99}), 10},  // 5 valid, each twice
                          {nack(5, {0, 1, 2, 3, 4, 5, 6}), 7},
                          {nack(4, {0}), 0},
                          {nack(5, std::vector<uint16_t>(17, 0)), 0}}) {
        const uint32_t losses = engine->loss_events->load();
        send(PacketKind::Nack, c.payload);
        const auto got = receive_all();
        EXPECT_EQ(got.size(), c.packets);
        for (const auto& p : got) {
            EXPECT_EQ(p.kind, 1);
            EXPECT_EQ(p.timestamp_us, 123456u);
        }
        EXPECT_EQ(engine->loss_events->load(), losses + 1) << "every NACK counts as loss";
    }
    EXPECT_GT(engine->loss_until_us->load(), protocol::now_micros() + 7'000'000);
}

TEST_F(ReceiveLoopTest, NacksForASentFrameResendTheFragmentsItWasCutInto) {
    // The sender's cache entry shares the frame and cuts each asked fragment
    // again: what comes back must be the very payload the frame was sent with.
    join();
    auto other = platform::UdpSocket::bind(PeerAddress::ipv4({127, 0, 0, 1}, 0));
    ASSERT_TRUE(other) << other.error();
    VideoSender sender(*other, cipher, engine->control_seq, engine->frame_cache);
    protocol::EncodedVideoFrame frame;
    for (size_t i = 0; i < 5000; ++i) frame.data.push_back(uint8_t(i * 31 + (i >> 7)));
    frame.timestamp_us = 424242;
    frame.frame_id = 9;
    frame.width = 1280;
    frame.height = 720;
    ASSERT_EQ(sender.send(frame, 2, {}).status, VideoSendResult::Status::sent);
    const auto packets = protocol::fragment_video_frame(frame, 2);
    ASSERT_TRUE(packets);
    std::vector<Bytes> data;
    for (const auto& p : *packets)
        if (p.kind == 1) data.push_back(p.payload);
    ASSERT_EQ(data.size(), 5u) << "indices 0 and 3 exist, 7 does not";

    Bytes nack(6 + 2 * 3);
    protocol::store_u32(nack.data(), 9);
    protocol::store_u16(nack.data() + 4, 3);
    for (const auto& [k, index] : {std::pair{0, 3}, std::pair{1, 0}, std::pair{2, 7}})
        protocol::store_u16(nack.data() + 6 + 2 * k, uint16_t(index));
    send(PacketKind::Nack, nack);
    const auto got = receive_all();
    ASSERT_EQ(got.size(), 4u) << "two fragments that exist, each twice";
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].kind, 1);
        EXPECT_EQ(got[i].timestamp_us, 424242u);
        EXPECT_EQ(got[i].payload, data[i < 2 ? 3 : 0]) << i;
    }
}

TEST_F(ReceiveLoopTest, InputPadsAndSettingsReachTheEngineUnderTheirRights) {
    const uint64_t id = join();
    send(PacketKind::MouseKb, bytes(R"({"MouseMoveRel":{"dx":3,"dy":4}})"));
    EXPECT_TRUE(eventually([&] { return !injector->take().empty(); }));

    gamepads::UniversalGamepadState state;
    state.slot = 9;
    const auto wire = gamepads::encode_pad_wire(state);
    send(PacketKind::PadState, Bytes(wire.begin(), wire.end()));
    EXPECT_TRUE(eventually([&] { return engine->slots->copy().slots[0].has_value(); }));
    EXPECT_EQ(engine->slots->copy().slots[0]->pad_index, 3);

    auto [tx, rx] = make_bounded_channel<protocol::LiveConfigUpdate>(kLiveConfigChannelCapacity);
    engine->live_config_tx.set(tx);
    const Bytes settings = bytes(R"({"bitrate_kbps":9000})");
    engine->set_peer_permissions(id, {true, false, false});
    send(PacketKind::LiveConfig, settings);
    send(PacketKind::Ping, bytes("P"));
    ASSERT_TRUE(receive());  // the ping is handled after the settings
    EXPECT_EQ(rx.size(), 0u) << "the gamepad right alone does not change settings";
    engine->set_peer_permissions(id, {false, false, true});
    send(PacketKind::LiveConfig, settings);
    EXPECT_TRUE(eventually([&] { return rx.size() == 1; }));
}

TEST_F(ReceiveLoopTest, StunAnswersAreTakenFromAnySourceEvenWhenBlocked) {
    const auto request = build_stun_binding_request();
    Bytes answer = {0x01, 0x01, 0x00, 0x0C};
    answer.insert(answer.end(), request.begin() + 4, request.end());
    for (uint8_t b : {0x00, 0x20, 0x00, 0x08, 0x00, 0x01, 0x07, 0x52, 0x5E, 0x12, 0xA4, 0x43})
        answer.push_back(b);
    answer.resize(20 + 12);
    engine->blocked_addrs->with([&](auto& m) { m[viewer_address] = now.load() + 1h; });
    send_raw(answer);
    EXPECT_TRUE(eventually([&] { return engine->stun_public_addr->copy().has_value(); }));
    EXPECT_EQ(engine->telemetry_snapshot().stun_public_addr, "127.0.0.1:9792");
    send(PacketKind::Hello, bytes(kPin));
    EXPECT_FALSE(receive()) << "a blocked source gets nothing";
}

TEST_F(ReceiveLoopTest, SilentPeersGoAfterFortyFiveSeconds) {
    const uint64_t id = join();
    auto web = engine->peer_control_tx.subscribe();
    engine->permissions_for_peer(id);
    advance(44s);
    std::this_thread::sleep_for(100ms);  // several sweeps on the loop
    EXPECT_EQ(engine->udp_peers->copy().size(), 1u);
    advance(1s);
    EXPECT_TRUE(eventually([&] { return engine->udp_peers->copy().empty(); }));
    EXPECT_TRUE(eventually([&] { return engine->peer_permissions->copy().empty(); }))
        << "the departure runs for the silent peer";
}

}  // namespace
}  // namespace vh::host
