// The direct UDP transport against a scripted host made of our own packet
// code, the WebSocket fall-back against a scripted /ws/stream, and short
// codes through mosquitto.
#include <gtest/gtest.h>

#include "client/direct_udp.hpp"
#include "host/eventually.hpp"
#include "protocol/control_payloads.hpp"
#include "protocol/frame_assembler.hpp"
#include "protocol/input_event.hpp"
#include "protocol/packet_kind.hpp"
#include "reach/mosquitto_broker.hpp"
#include "reach/record_cipher.hpp"
#include "reach/shortcode_codes.hpp"
#include "reach/shortcode_publish.hpp"
#include "reach/shortcode_resolve.hpp"
#include "scripted_udp_host.hpp"
#include "scripted_ws_host.hpp"
#include "transport_fixture.hpp"

namespace vh::client {
namespace {

using namespace std::chrono_literals;
using protocol::kind_value;
using protocol::PacketKind;
using testing::eventually;
using testing::RunningViewer;
using testing::ScriptedUdpHost;
using testing::ScriptedWsHost;

constexpr uint8_t kHello = 12, kPing = 7, kKeyframe = 9, kNack = 10, kClipboard = 17;

std::span<const uint8_t> bytes(std::string_view s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// The viewer's network thread on a Direct target: UDP to `udp`, web server `ws`.
RunningViewer direct_viewer(const ScriptedUdpHost& udp, uint16_t ws_port, std::string pin) {
    ConnectTarget target{DirectTarget{"127.0.0.1", ws_port, udp.port(), std::move(pin)}};
    return RunningViewer(testing::loopback_deps(), [target](TransportContext& ctx) mutable {
        run_native_net(std::move(target), std::move(ctx));
    });
}

size_t count_of(const std::vector<testing::UdpSeen>& seen, uint8_t kind) {
    return size_t(std::count_if(seen.begin(), seen.end(), [&](auto& s) { return s.kind == kind; }));
}

TEST(DirectUdp, ASilentHostGetsRepeatedHellosAKeyframeRequestAPingThenTheWebSocket) {
    ScriptedUdpHost udp("4711");
    ScriptedWsHost ws;
    auto viewer = direct_viewer(udp, ws.port(), " 4711 ");
    // The upgrade request, not the connection: the scripted host counts a
    // connection as it accepts it, before the request has been read.
    ASSERT_TRUE(eventually([&] { return !ws.targets().empty(); }));
    const auto seen = udp.received();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0].kind, kHello);
    EXPECT_EQ(std::string(seen[0].payload.begin(), seen[0].payload.end()), "4711");
    // The same hello every 100 ms (at 0 to 600 ms), none at or after 700 ms.
    const auto hellos = udp.received(kHello);
    EXPECT_GE(hellos.size(), 2u);
    EXPECT_LE(hellos.size(), 7u);
    for (const auto& h : hellos) EXPECT_EQ(std::string(h.payload.begin(), h.payload.end()), "4711");
    EXPECT_LT(hellos.back().at - hellos.front().at, kUdpFallBackAfter);
    // K at 400 ms and a ping at 500 ms; the next of each (800, 1000 ms) comes
    // after the 700 ms fall-back, which these counts therefore pin as well.
    EXPECT_EQ(count_of(seen, kKeyframe), 1u);
    EXPECT_EQ(count_of(seen, kPing), 1u);
    std::vector<uint8_t> order;
    for (const auto& s : seen)
        if (s.kind != kHello) order.push_back(s.kind);
    EXPECT_EQ(order, (std::vector<uint8_t>{kKeyframe, kPing}));
    EXPECT_EQ(ws.targets()[0], "/ws/stream?pin=4711");
    EXPECT_EQ(viewer.shared().transport_label.copy(), "WS-Fallback");
    // The viewer's own counter: random in the viewers' half, never 1.
    EXPECT_GE(seen[0].seq, 1u << 31);
    EXPECT_EQ(seen[1].seq, seen[0].seq + 1);
}

// A lost hello must not cost the direct path: the host registers a viewer
// only on a hello it accepted, so the viewer says hello again until the host
// answers.
class LostHellos : public ::testing::TestWithParam<size_t> {};

TEST_P(LostHellos, ALaterHelloIsAnsweredAndTheSessionStaysOnUdp) {
    const size_t dropped = GetParam();
    ScriptedUdpHost udp("4711");
    ScriptedWsHost ws;
    std::atomic<size_t> hellos{0};
    udp.on_packet([&](const testing::UdpSeen& s) {
        if (s.kind != kHello || ++hellos <= dropped) return;
        udp.send(kind_value(PacketKind::HelloOk), bytes("OK"));
    });
    auto viewer = direct_viewer(udp, ws.port(), "4711");
    // Two pings: 1 s, well past the 700 ms fall-back limit.
    ASSERT_TRUE(eventually([&] { return udp.received(kPing).size() >= 2; }, 3s));
    EXPECT_EQ(ws.connections(), 0u);
    EXPECT_NE(viewer.shared().transport_label.copy(), "WS-Fallback");
    const auto seen = udp.received(kHello);
    // Every copy is the same hello; the answer to one of them ends the copies.
    EXPECT_EQ(seen.size(), dropped + 1);
    for (const auto& h : seen) EXPECT_EQ(std::string(h.payload.begin(), h.payload.end()), "4711");
}

INSTANTIATE_TEST_SUITE_P(DirectUdp, LostHellos, ::testing::Values(size_t{1}, size_t{2}));

TEST(DirectUdp, APinWithBlanksIsPercentEncodedOnTheFallBackPath) {
    ScriptedUdpHost udp("12 34");
    ScriptedWsHost ws;
    auto viewer = direct_viewer(udp, ws.port(), "12 34");
    ASSERT_TRUE(eventually([&] { return !ws.targets().empty(); }));
    EXPECT_EQ(ws.targets()[0], "/ws/stream?pin=12%2034");
}

TEST(DirectUdp, ADatagramSealedWithAnotherPinDoesNotCount) {
    ScriptedUdpHost udp("4711");
    ScriptedWsHost ws;
    udp.on_packet([&](const testing::UdpSeen& s) {
        if (s.kind != kHello) return;
        const auto wrong = protocol::SessionCipher::from_pin("0000");
        const auto ping = protocol::write_ping_payload(0);
        udp.send_sealed_with(wrong, kind_value(PacketKind::Pong), ping);
    });
    auto viewer = direct_viewer(udp, ws.port(), "4711");
    ASSERT_TRUE(eventually([&] { return ws.connections() >= 1; }));
}

TEST(DirectUdp, OneValidPacketKeepsTheSessionOnUdpForGood) {
    ScriptedUdpHost udp("4711");
    ScriptedWsHost ws;
    udp.on_packet([&](const testing::UdpSeen& s) {
        if (s.kind == kPing)
            udp.send(kind_value(PacketKind::Pong), s.payload, std::nullopt, s.timestamp_us);
    });
    auto viewer = direct_viewer(udp, ws.port(), "4711");
    ASSERT_TRUE(eventually([&] { return udp.received(kPing).size() >= 3; }));  // 1.5 s
    EXPECT_EQ(ws.connections(), 0u);
    EXPECT_NE(viewer.shared().transport_label.copy(), "WS-Fallback");
    EXPECT_LT(viewer.shared().rtt_ms.copy(), 1000.0f);
}

TEST(DirectUdp, ALostFragmentIsAskedForAndTheFrameArrives) {
    ScriptedUdpHost udp("4711");
    ScriptedWsHost ws;
    const auto frame = testing::jpeg_video_frame(1, 777, 320, 240);
    const auto fragments =
        (frame.data.size() + protocol::kMaxFragmentData - 1) / protocol::kMaxFragmentData;
    ASSERT_GE(fragments, 4u);
    std::atomic<bool> sent{false};
    udp.on_packet([&](const testing::UdpSeen& s) {
        if (s.kind == kHello && !sent.exchange(true)) {
            // Two lost in one group: parity cannot rebuild them.
            udp.send_frame(frame, {0, 1});
        }
        if (s.kind == kNack) {
            const auto nack = protocol::read_nack_payload(s.payload);
            if (!nack) return;
            std::set<uint16_t> asked(nack->indices.begin(), nack->indices.end());
            udp.send_fragments(frame, asked);
        }
    });
    auto viewer = direct_viewer(udp, ws.port(), "4711");
    ASSERT_TRUE(eventually([&] { return viewer.shared().video_started.load(); }));
    const auto nacks = udp.received(kNack);
    ASSERT_FALSE(nacks.empty());
    const auto first = protocol::read_nack_payload(nacks[0].payload);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->frame_id, 1u);
    EXPECT_EQ(first->indices, (std::vector<uint16_t>{0, 1}));
    EXPECT_EQ(ws.connections(), 0u);
}

TEST(DirectUdp, OneLostFragmentPerGroupIsRebuiltFromParity) {
    ScriptedUdpHost udp("4711");
    ScriptedWsHost ws;
    const auto frame = testing::jpeg_video_frame(1, 5, 320, 240);
    std::atomic<bool> sent{false};
    udp.on_packet([&](const testing::UdpSeen& s) {
        if (s.kind == kHello && !sent.exchange(true)) udp.send_frame(frame, {2});
    });
    auto viewer = direct_viewer(udp, ws.port(), "4711");
    ASSERT_TRUE(eventually([&] { return viewer.shared().video_started.load(); }));
    EXPECT_EQ(viewer.shared().fec_recovered.load(), 1u);
    EXPECT_TRUE(udp.received(kNack).empty());
}

TEST(DirectUdp, ClipboardTextsUpTo1400BytesWhileTheKeyboardIsAllowed) {
    ScriptedUdpHost udp("4711");
    ScriptedWsHost ws;
    udp.on_packet([&](const testing::UdpSeen& s) {
        if (s.kind == kHello) udp.send(kind_value(PacketKind::HelloOk), bytes("OK"));
    });
    auto viewer = direct_viewer(udp, ws.port(), "4711");
    ASSERT_TRUE(eventually([&] { return udp.received(kHello).size() == 1; }));
    ASSERT_TRUE(viewer.shared().clipboard_tx.try_send(std::string(1401, 'b')));
    ASSERT_TRUE(viewer.shared().clipboard_tx.try_send(std::string(1400, 'a')));
    ASSERT_TRUE(eventually([&] { return !udp.received(kClipboard).empty(); }));
    viewer.shared().allow_keyboard = false;
    ASSERT_TRUE(viewer.shared().clipboard_tx.try_send(std::string(10, 'c')));
    // An input event after it shows the text was taken (and dropped) by then.
    ASSERT_TRUE(viewer.shared().input_tx.try_send(protocol::MouseWheel{120, 0}));
    ASSERT_TRUE(eventually([&] { return !udp.received(5).empty(); }));
    const auto texts = udp.received(kClipboard);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].payload.size(), 1400u);
}

TEST(DirectUdp, InputIsCoalescedAndSentOneEventPerPacket) {
    ScriptedUdpHost udp("4711");
    ScriptedWsHost ws;
    udp.on_packet([&](const testing::UdpSeen& s) {
        if (s.kind == kHello) udp.send(kind_value(PacketKind::HelloOk), bytes("OK"));
    });
    auto viewer = direct_viewer(udp, ws.port(), "4711");
    ASSERT_TRUE(eventually([&] { return udp.received(kHello).size() == 1; }));
    // Queued before the transport's next pass drains them.
    for (int i = 0; i < 50; ++i)
        (void)viewer.shared().input_tx.try_send(protocol::MouseMoveRel{1, 2});
    ASSERT_TRUE(eventually([&] { return !udp.received(5).empty(); }));
    std::this_thread::sleep_for(50ms);
    int32_t dx = 0;
    for (const auto& s : udp.received(5)) {
        auto e = protocol::parse_mouse_kb_event(s.payload);
        ASSERT_TRUE(e);
        dx += std::get<protocol::MouseMoveRel>(*e).dx;
    }
    EXPECT_EQ(dx, 50);
    EXPECT_LT(udp.received(5).size(), 50u);
}

// Nothing from the host ever makes the socket readable, so only the queued
// input can end the loop's receive wait early; once the session has fallen
// back, the same input channel feeds the WebSocket (the UDP session's
// doorbell is gone with it).
TEST(DirectUdp, InputReachesAHostThatNeverAnswersAndTheWebSocketAfterTheFallBack) {
    ScriptedUdpHost udp("4711");
    ScriptedWsHost ws;
    auto viewer = direct_viewer(udp, ws.port(), "4711");
    ASSERT_TRUE(eventually([&] { return !udp.received(kHello).empty(); }));
    ASSERT_TRUE(viewer.shared().input_tx.try_send(protocol::MouseButton{1, true}));
    ASSERT_TRUE(eventually([&] { return !udp.received(5).empty(); }));
    const auto press = protocol::parse_mouse_kb_event(udp.received(5)[0].payload);
    ASSERT_TRUE(press);
    EXPECT_EQ(*press, protocol::MouseKbEvent(protocol::MouseButton{1, true}));

    ASSERT_TRUE(eventually([&] { return ws.connections() >= 1; }));
    ASSERT_TRUE(viewer.shared().input_tx.try_send(protocol::MouseButton{1, false}));
    EXPECT_TRUE(eventually([&] {
        for (const auto& t : ws.texts(0))
            if (t.find("mouse_kb") != std::string::npos) return true;
        return false;
    }));
    EXPECT_EQ(udp.received(5).size(), 1u);
}

TEST(DirectUdp, VideoComesBackAfterTheHostRestarts) {
    ScriptedUdpHost udp("4711");
    ScriptedWsHost ws;
    auto viewer = direct_viewer(udp, ws.port(), "4711");
    ASSERT_TRUE(eventually([&] { return udp.viewer().has_value(); }));
    // The first session ran up to frame 200.
    for (uint32_t id = 190; id <= 200; ++id) udp.send_frame(testing::jpeg_video_frame(id, id));
    ASSERT_TRUE(eventually([&] { return viewer.shared().video_started.load(); }));
    viewer.shared().pacing_queue.with([](FramePacingQueue& q) {
        while (q.pop_next_for_present(false).frame) {
        }
    });
    const size_t keyframe_requests = udp.received(kKeyframe).size();
    // A restarted host counts from 1 again.
    uint64_t newest = 0;
    ASSERT_TRUE(eventually([&] {
        udp.send_frame(testing::jpeg_video_frame(1, 4242));
        auto popped = viewer.shared().pacing_queue.with(
            [](FramePacingQueue& q) { return q.pop_next_for_present(false); });
        if (popped.frame) newest = popped.frame->timestamp_us;
        return newest == 4242;
    }));
    // The fresh assembler asked for a keyframe at once.
    EXPECT_TRUE(eventually([&] { return udp.received(kKeyframe).size() > keyframe_requests; }));
}

TEST(DirectUdp, RightsCursorAndClipboardFromTheHost) {
    ScriptedUdpHost udp("4711");
    ScriptedWsHost ws;
    auto viewer = direct_viewer(udp, ws.port(), "4711");
    ASSERT_TRUE(eventually([&] { return udp.viewer().has_value(); }));
    const uint8_t rights[] = {1, 1, 0};
    udp.send(kind_value(PacketKind::Rights), rights);
    ASSERT_TRUE(eventually([&] { return !viewer.shared().allow_mouse.load(); }));
    ASSERT_TRUE(viewer.shared().toast.copy());
    EXPECT_EQ(viewer.shared().toast.copy()->text, "Chủ máy cập nhật quyền: Chỉ Tay cầm + Bàn phím");
    const uint8_t short_rights[] = {0, 0};
    udp.send(kind_value(PacketKind::Rights), short_rights);
    host::CursorShapePacket shape;
    shape.state = host::kCursorStateShape;
    shape.visible = true;
    shape.width = shape.height = 2;
    shape.bgra.assign(16, 0xFF);
    udp.send(kind_value(PacketKind::CursorShape), shape.to_udp_payload());
    ASSERT_TRUE(eventually([&] { return viewer.shared().host_cursor_known.load(); }));
    EXPECT_TRUE(viewer.shared().host_cursor_shape.copy());
    EXPECT_TRUE(viewer.shared().allow_gamepad.load());  // the short rights changed nothing
}

TEST(DirectUdp, StopEndsTheTransportWithinAPass) {
    ScriptedUdpHost udp("4711");
    udp.on_packet([&](const testing::UdpSeen& s) {
        if (s.kind == kHello) udp.send(kind_value(PacketKind::HelloOk), bytes("OK"));
    });
    auto viewer = direct_viewer(udp, 1, "4711");
    ASSERT_TRUE(eventually([&] { return udp.received(kHello).size() == 1; }));
    viewer.stop();
    EXPECT_TRUE(viewer.finished());
}

// ---- short codes ----------------------------------------------------------

class ShortCodes : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!test::MosquittoBroker::installed()) GTEST_SKIP() << "mosquitto is not installed";
        broker = std::make_unique<test::MosquittoBroker>();
        ASSERT_TRUE(broker->started());
        stores.broker = {"127.0.0.1", broker->port()};
        stores.ntfy = {false, "127.0.0.1", test::free_loopback_port(), ""};
    }
    RunningViewer viewer(std::string code, std::string pin) {
        TransportDeps deps = testing::loopback_deps();
        deps.resolve_shortcode = [s = stores](std::string_view c, uint64_t) {
            return shortcode::resolve_shortcode_record(c, 2, s);
        };
        ConnectTarget target = ConnectTarget::parse(code, pin, 0, ".trycloudflare.com");
        return RunningViewer(deps, [target](TransportContext& ctx) mutable {
            run_native_net(std::move(target), std::move(ctx));
        });
    }
    void publish(shortcode::ShortCodeRecord r) {
        r.code = "ABCD-2345";
        r.ts_sec = shortcode::now_unix_secs();
        r.hostname = "test";
        const auto hash = shortcode::topic_hash_for_code("ABCD2345");
        ASSERT_TRUE(hash);
        ASSERT_TRUE(shortcode::publish_shortcode_record(r, "ABCD2345", *hash, stores));
    }

    std::unique_ptr<test::MosquittoBroker> broker;
    shortcode::StoreEndpoints stores;
};

TEST_F(ShortCodes, NothingPublishedIsNotFound) {
    auto v = viewer("abcd-2345", "1");
    ASSERT_TRUE(eventually([&] { return v.finished(); }));
    EXPECT_EQ(v.shared().status_text.copy(),
              "Lỗi: Không tìm thấy máy chủ với mã VellCode ABCD-2345 (kiểm tra máy chủ đã bật Chia "
              "Sẻ chưa)");
    EXPECT_TRUE(v.shared().connect_failed.load());
}

TEST_F(ShortCodes, ARecordWithoutAnyRouteSaysSo) {
    shortcode::ShortCodeRecord r;
    r.http_port = 9790;
    r.udp_port = 9792;
    publish(r);
    auto v = viewer("ABCD2345", "1");
    ASSERT_TRUE(eventually([&] { return v.finished(); }));
    EXPECT_EQ(v.shared().status_text.copy(),
              "Lỗi: VellCode ABCD-2345 chưa có đường truyền sẵn sàng");
    EXPECT_TRUE(v.shared().connect_failed.load());
}

TEST_F(ShortCodes, AReachableAddressBecomesADirectLanSession) {
    ScriptedWsHost web;  // answers the TCP probe
    ScriptedUdpHost udp("77");
    shortcode::ShortCodeRecord r;
    r.lan_ips = {"not-an-ip", "127.0.0.1"};
    r.vpn_ips = {"Tailscale P2P \xC2\xB7 127.0.0.9"};  // nobody listens there
    r.http_port = web.port();
    r.udp_port = udp.port();
    publish(r);
    auto v = viewer("ABCD2345", "77");
    ASSERT_TRUE(eventually([&] { return !udp.received(kHello).empty(); }));
    EXPECT_EQ(v.shared().transport_label.copy(), "LAN-UDP");
    EXPECT_EQ(v.shared().host_http_endpoint.copy(),
              (file_share::ResolvedEndpoint{
                  file_share::HttpEndpoint{"127.0.0.1", web.port(), false}, "77"}));
}

TEST_F(ShortCodes, ATunnelUrlThatReadsAsACodeLeadsNowhere) {
    shortcode::ShortCodeRecord r;
    r.tunnel_url = "WXYZ-6789";
    r.http_port = 9790;
    r.udp_port = 9792;
    publish(r);
    auto v = viewer("ABCD2345", "1");
    ASSERT_TRUE(eventually([&] { return v.finished(); }));
    EXPECT_EQ(v.shared().status_text.copy(),
              "Lỗi: VellCode ABCD-2345 chưa có đường truyền sẵn sàng");
}

}  // namespace
}  // namespace vh::client
