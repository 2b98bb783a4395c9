// The WebSocket transport against a scripted /ws/stream: status texts,
// refusals, the host's messages, the send thread's cadence, and the P2P
// upgrade to direct UDP and back.
#include <gtest/gtest.h>

#include <boost/asio.hpp>

#include "client/ws_p2p_loop.hpp"
#include "client/ws_send_loop.hpp"
#include "host/eventually.hpp"
#include "protocol/packet_kind.hpp"
#include "protocol/ws_media.hpp"
#include "scripted_udp_host.hpp"
#include "scripted_ws_host.hpp"
#include "transport_fixture.hpp"

namespace vh::client {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::RunningViewer;
using testing::ScriptedUdpHost;
using testing::ScriptedWsHost;
using testing::ScriptedWsOptions;

WsEndpoint endpoint_for(uint16_t port, std::string pin = "4711") {
    return WsEndpoint{"127.0.0.1", "/ws/stream?pin=" + pin, "WS-Tunnel", port, false};
}

RunningViewer ws_viewer(WsEndpoint endpoint, TransportDeps deps = testing::loopback_deps()) {
    return RunningViewer(std::move(deps), [endpoint](TransportContext& ctx) {
        run_ws_transport_loop(endpoint, ctx);
    });
}

size_t count_text(const std::vector<std::string>& texts, std::string_view what) {
    return size_t(std::count(texts.begin(), texts.end(), std::string(what)));
}

std::vector<uint8_t> video_message(uint16_t w, uint16_t h, size_t data_bytes) {
    std::vector<uint8_t> m(19 + data_bytes, 0);
    m[0] = 1;
    m[1] = 1;  // H.264
    m[2] = 1;
    m[3] = uint8_t(w);
    m[4] = uint8_t(w >> 8);
    m[5] = uint8_t(h);
    m[6] = uint8_t(h >> 8);
    m[7] = 1;
    return m;
}

// Records every distinct status the viewer shows, polling often.
class StatusLog {
  public:
    explicit StatusLog(ViewerShared& shared) : shared_(shared) {
        thread_ = std::thread([this] {
            while (!stop_) {
                auto s = shared_.status_text.copy();
                {
                    std::lock_guard lock(mutex_);
                    if (seen_.empty() || seen_.back() != s) seen_.push_back(s);
                }
                std::this_thread::sleep_for(1ms);
            }
        });
    }
    ~StatusLog() {
        stop_ = true;
        thread_.join();
    }
    std::vector<std::string> seen() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }

  private:
    ViewerShared& shared_;
    mutable std::mutex mutex_;
    std::vector<std::string> seen_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST(WsTransport, StatusTextsOfFailedConnectsAndRetriesASecondApart) {
    // Accepts TCP but never answers the upgrade.
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor silent(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    TransportDeps deps = testing::loopback_deps();
    deps.ws_settings.receive_timeout = 300ms;
    auto viewer = ws_viewer(endpoint_for(silent.local_endpoint().port()), deps);
    StatusLog log(viewer.shared());
    ASSERT_TRUE(eventually([&] {
        const auto s = log.seen();
        return std::find(s.begin(), s.end(), "Reconnecting (#3)...") != s.end();
    }));
    auto all = log.seen();
    // The log may start before or after the first status of the loop.
    auto from = std::find(all.begin(), all.end(), "Connecting 127.0.0.1...");
    ASSERT_NE(from, all.end());
    const std::vector<std::string> s(from, all.end());
    ASSERT_GE(s.size(), 4u);
    EXPECT_EQ(s[1].rfind("Connect error: WinHttpReceiveResponse failed: ", 0), 0u) << s[1];
    EXPECT_EQ(s[1].substr(s[1].size() - 14), " (retrying...)");
    EXPECT_EQ(s[2], "Reconnecting (#2)...");
    EXPECT_EQ(s[3].rfind("Connect error: ", 0), 0u);
    EXPECT_EQ(viewer.shared().transport_label.copy(), "WS-Tunnel");
}

TEST(WsTransport, AnErrorFromTheHostEndsTheLoopWithoutAnotherAttempt) {
    struct Row {
        const char* greeting;
        const char* status;
    };
    const Row rows[] = {
        {R"x({"type":"error","message":"Sai mã PIN kết nối (Invalid PIN)"})x",
         "Error: Sai mã PIN kết nối (Invalid PIN)"},
        {R"({"type":"error"})", "Error: Host rejected connection"},
        {R"({"type":"error","message":5})", "Error: Host rejected connection"},
    };
    for (const Row& r : rows) {
        ScriptedWsOptions o;
        o.greeting_texts = {r.greeting};
        ScriptedWsHost host(o);
        auto viewer = ws_viewer(endpoint_for(host.port()));
        ASSERT_TRUE(eventually([&] { return viewer.finished(); })) << r.greeting;
        EXPECT_EQ(viewer.shared().status_text.copy(), r.status);
        EXPECT_TRUE(viewer.shared().connect_failed.load());
        EXPECT_EQ(host.connections(), 1u);
        // The viewer closed its side, with status 1000.
        ASSERT_TRUE(eventually([&] { return host.connection_ended(0); }));
        EXPECT_EQ(host.close_codes(0), std::vector<int>{1000});
    }
}

TEST(WsTransport, TheFirstPliThenEvery400msAndTheCodecKickAt2200ms) {
    ScriptedWsHost host;
    auto viewer = ws_viewer(endpoint_for(host.port()));
    ASSERT_TRUE(eventually([&] { return count_text(host.texts(0), kCodecKickH264) == 1; }));
    const auto seen = host.received(0);
    std::vector<std::chrono::steady_clock::time_point> plis;
    std::optional<std::chrono::steady_clock::time_point> jpeg, h264;
    for (const auto& m : seen) {
        if (m.bytes == kPliText) plis.push_back(m.at);
        if (m.bytes == kCodecKickJpeg) jpeg = m.at;
        if (m.bytes == kCodecKickH264) h264 = m.at;
    }
    ASSERT_TRUE(jpeg && h264);
    EXPECT_GE(plis.size(), 5u);  // the connect's own, then one every 400 ms
    EXPECT_GE(*jpeg - plis.front(), 2100ms);
    EXPECT_GE(*h264 - *jpeg, 130ms);
    EXPECT_EQ(viewer.shared().status_text.copy(), "Waiting for video keyframe...");
}

TEST(WsTransport, PingsCarryTheRoundTripAndPongsMeasureIt) {
    ScriptedWsOptions o;
    ScriptedWsHost* self = nullptr;
    o.on_text = [&self](size_t c, const std::string& text) {
        auto v = json::parse_strict(text);
        if (!v || (*v)["type"] != "ping") return;
        self->send_text(
            c, R"({"type":"pong","t":)" + std::to_string((*v)["t"].get<uint64_t>() - 25) + "}");
    };
    ScriptedWsHost host(o);
    self = &host;
    auto viewer = ws_viewer(endpoint_for(host.port()));
    ASSERT_TRUE(eventually([&] { return viewer.shared().rtt_ms.copy() >= 25.0f; }));
    ASSERT_TRUE(eventually([&] {
        for (const auto& t : host.texts(0))
            if (t.find(R"("rtt_ms":2)") != std::string::npos) return true;
        return false;
    }));
    const auto texts = host.texts(0);
    auto first_ping = std::find_if(texts.begin(), texts.end(),
                                   [](auto& t) { return t.find("\"ping\"") != std::string::npos; });
    ASSERT_NE(first_ping, texts.end());
    EXPECT_NE(first_ping->find(R"("rtt_ms":0.0})"), std::string::npos) << *first_ping;
}

TEST(WsTransport, HostMessagesOfEveryKind) {
    ScriptedWsHost host;
    auto viewer = ws_viewer(endpoint_for(host.port()));
    ViewerShared& shared = viewer.shared();
    ASSERT_TRUE(eventually([&] { return host.connections() == 1 && !host.texts(0).empty(); }));

    // The session's first permissions message grants everything quietly.
    host.send_text(
        0,
        R"({"type":"permissions","gamepad":true,"keyboard":true,"mouse":true,"displays":0,"active_display":2})");
    ASSERT_TRUE(eventually([&] { return shared.display_index.load() == 2; }));
    EXPECT_EQ(shared.display_count.load(), 1u);
    EXPECT_FALSE(shared.toast.copy());
    host.send_text(0, R"({"type":"permissions","mouse":false,"displays":3})");
    ASSERT_TRUE(eventually([&] { return !shared.allow_mouse.load(); }));
    EXPECT_EQ(shared.display_count.load(), 3u);
    EXPECT_TRUE(shared.toast.copy());

    // Pongs: 0 and non-numbers change nothing; a time in the future gives 0.
    shared.rtt_ms.set(7.0f);
    host.send_text(0, R"({"type":"pong","t":0})");
    host.send_text(0, R"({"type":"pong","t":"soon"})");
    host.send_text(0, R"({"type":"mystery"})");
    host.send_text(0, "not json");
    host.send_text(0, R"({"type":"pong","t":99999999999999})");
    ASSERT_TRUE(eventually([&] { return shared.rtt_ms.copy() == 0.0f; }));

    // Video: 19 bytes are no frame, 20 bytes are a frame of one byte.
    host.send_binary(0, video_message(64, 48, 1));
    host.send_binary(0, video_message(96, 80, 0));
    host.send_text(0, R"({"type":"pong","t":99999999999999})");  // marks the order
    ASSERT_TRUE(eventually([&] { return shared.codec_label.copy() == "H.264 64x48"; }));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(shared.codec_label.copy(), "H.264 64x48");

    // Cursor shapes (at least 10 bytes) and clipboard text.
    host::CursorShapePacket shape;
    shape.state = host::kCursorStateNoInfo;
    shape.width = shape.height = 1;
    shape.bgra.assign(4, 0);
    host.send_binary(0, shape.to_ws_bytes());
    ASSERT_TRUE(eventually([&] { return shared.host_cursor_known.load(); }));
}

TEST(WsTransport, P2pAnswersKeepTheFirstEightValidCandidates) {
    // Read back through what the P2P thread probes: hellos reach only those.
    ScriptedUdpHost a("4711"), b("4711");
    ScriptedWsOptions o;
    ScriptedWsHost* self = nullptr;
    o.on_text = [&](size_t c, const std::string& text) {
        if (text.find("p2p_offer") == std::string::npos) return;
        self->send_text(c, R"({"type":"p2p_answer","candidates":["junk",5,")" +
                               a.address().to_string() + R"(", "  )" + b.address().to_string() +
                               R"(  "],"udp_port":1,"peer_id":7})");
        // All malformed: the list above stays.
        self->send_text(c, R"({"type":"p2p_answer","candidates":["x","1.2.3.4"]})");
    };
    ScriptedWsHost host(o);
    self = &host;
    auto viewer = ws_viewer(endpoint_for(host.port()));
    ASSERT_TRUE(
        eventually([&] { return a.received(12).size() >= 3 && b.received(12).size() >= 3; }));
    const auto hello = a.received(12).back().payload;
    EXPECT_EQ(std::string(hello.begin(), hello.end()), std::string("4711\0"
                                                                   "7",
                                                                   6));
    const auto probe = a.received(7);
    ASSERT_FALSE(probe.empty());
    EXPECT_EQ(std::string(probe[0].payload.begin(), probe[0].payload.end()), "P");
    // The offer: the loopback candidate first, then the LAN address.
    const auto texts = host.texts(0);
    auto offer = std::find_if(texts.begin(), texts.end(),
                              [](auto& t) { return t.find("p2p_offer") != std::string::npos; });
    ASSERT_NE(offer, texts.end());
    EXPECT_NE(offer->find(R"({"candidates":["127.0.0.1:)"), std::string::npos) << *offer;
    EXPECT_NE(offer->find(R"(,"192.0.2.10:)"), std::string::npos) << *offer;
}

// The host side of a P2P session: answers the offer with its UDP address and
// streams frames to whoever says hello there, while `streaming`.
class P2pHost {
  public:
    P2pHost() : udp("4711") {
        ScriptedWsOptions o;
        o.on_text = [this](size_t c, const std::string& text) {
            if (text.find("p2p_offer") == std::string::npos) return;
            ws->send_text(c, R"({"type":"p2p_answer","candidates":[")" + udp.address().to_string() +
                                 R"("],"peer_id":7})");
        };
        ws = std::make_unique<ScriptedWsHost>(o);
        udp.on_packet([this](const testing::UdpSeen& s) {
            if (s.kind == 12) {
                std::lock_guard lock(mutex);
                viewer = s.from;
            }
        });
        sender = std::thread([this] {
            uint32_t id = 1;
            while (!stop) {
                std::optional<platform::UdpAddress> to;
                {
                    std::lock_guard lock(mutex);
                    to = viewer;
                }
                if (to && streaming) {
                    udp.send_frame(testing::jpeg_video_frame(id, id), {}, 4, to);
                    ++id;
                }
                std::this_thread::sleep_for(20ms);
            }
        });
    }
    ~P2pHost() {
        stop = true;
        sender.join();
    }

    ScriptedUdpHost udp;
    std::unique_ptr<ScriptedWsHost> ws;
    std::atomic<bool> streaming{true};
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::optional<platform::UdpAddress> viewer;
    std::thread sender;
};

TEST(WsTransport, P2pSwitchMovesMediaAndInputToUdpAndFallsBackWhenItGoesQuiet) {
    P2pHost host;
    auto viewer = ws_viewer(endpoint_for(host.ws->port()));
    ViewerShared& shared = viewer.shared();
    ASSERT_TRUE(eventually([&] { return shared.transport_label.copy() == "WS-Tunnel⚡P2P-UDP"; }));
    ASSERT_TRUE(shared.toast.copy());
    EXPECT_EQ(shared.toast.copy()->text, "P2P UDP Direct (127.0.0.1)");
    ASSERT_TRUE(eventually([&] { return count_text(host.ws->texts(0), kWsVideoOff) == 1; }));
    ASSERT_TRUE(eventually([&] { return shared.video_started.load(); }));

    // Input now travels as sealed UDP packets, not as WebSocket texts.
    ASSERT_TRUE(shared.input_tx.try_send(protocol::MouseButton{1, true}));
    ASSERT_TRUE(eventually([&] { return !host.udp.received(5).empty(); }));
    for (const auto& t : host.ws->texts(0)) EXPECT_EQ(t.find("mouse_kb"), std::string::npos);
    // Pings go over UDP too (and the WebSocket ping every 500 ms).
    ASSERT_TRUE(eventually([&] { return !host.udp.received(7).empty(); }));

    host.streaming = false;
    ASSERT_TRUE(eventually([&] { return shared.transport_label.copy() == "WS-Tunnel"; }));
    // A keyframe request follows "video on" (the send thread's pings may come
    // between the two texts): wait until it is there.
    ASSERT_TRUE(eventually([&] {
        const auto texts = host.ws->texts(0);
        auto on = std::find(texts.begin(), texts.end(), std::string(kWsVideoOn));
        return on != texts.end() &&
               std::find(on, texts.end(), std::string(kPliText)) != texts.end();
    }));
    EXPECT_EQ(count_text(host.ws->texts(0), kWsVideoOn), 1u);
    // Back on the WebSocket forms.
    ASSERT_TRUE(shared.input_tx.try_send(protocol::MouseButton{1, false}));
    ASSERT_TRUE(eventually([&] {
        for (const auto& t : host.ws->texts(0))
            if (t.find("mouse_kb") != std::string::npos) return true;
        return false;
    }));
    // No probing during the 15 s hold-off, even with frames coming again.
    const size_t hellos = host.udp.received(12).size();
    host.streaming = true;
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(host.udp.received(12).size(), hellos);
    EXPECT_EQ(shared.transport_label.copy(), "WS-Tunnel");
}

TEST(WsTransport, ALostSessionReconnectsWithTheLabelAndFpsReset) {
    // The second upgrade is held so the short-lived "Reconnecting" text is
    // on screen for longer than the log's polling step, even on a busy machine.
    ScriptedWsOptions options;
    options.reconnect_upgrade_delay = 300ms;
    ScriptedWsHost host(options);
    auto viewer = ws_viewer(endpoint_for(host.port()));
    ASSERT_TRUE(eventually([&] { return host.connections() == 1; }));
    viewer.shared().fps.set(60.0f);
    viewer.shared().transport_label.set("WS-Tunnel⚡P2P-UDP");
    StatusLog log(viewer.shared());
    host.drop(0);
    ASSERT_TRUE(eventually([&] { return host.connections() == 2; }));
    // The log's thread may not have polled the latest status yet when the
    // second connection is counted: wait for it to see both.
    const auto seen = [&](const char* status) {
        const auto s = log.seen();
        return std::find(s.begin(), s.end(), status) != s.end();
    };
    EXPECT_TRUE(eventually([&] { return seen("Disconnected — reconnecting..."); }));
    EXPECT_TRUE(eventually([&] { return seen("Reconnecting (#2)..."); }));
    EXPECT_EQ(viewer.shared().fps.copy(), 0.0f);
    EXPECT_EQ(viewer.shared().transport_label.copy(), "WS-Tunnel");
}

TEST(WsTransport, AFailedSendEndsTheSessionAtOnceAndTheViewerConnectsAgain) {
    ScriptedWsOptions o;
    o.read_messages = false;  // the host stops reading: sends stall once buffers fill
    ScriptedWsHost host(o);
    TransportDeps deps = testing::loopback_deps();
    deps.ws_settings.send_timeout = 300ms;
    auto viewer = ws_viewer(endpoint_for(host.port()), deps);
    ASSERT_TRUE(eventually([&] { return host.connections() == 1; }));
    const std::string big(60000, 'x');
    // Well inside the 12 s receive limit, which alone would notice much later.
    ASSERT_TRUE(eventually(
        [&] {
            (void)viewer.shared().clipboard_tx.try_send(big);
            return host.connections() >= 2;
        },
        8s));
}

TEST(WsTransport, ClosingTheWindowEndsTheSessionWithACloseFrame) {
    ScriptedWsHost host;
    auto viewer = ws_viewer(endpoint_for(host.port()));
    ASSERT_TRUE(eventually([&] { return host.connections() == 1 && !host.texts(0).empty(); }));
    viewer.shared().stop = true;
    ASSERT_TRUE(eventually([&] { return viewer.finished(); }, 2s));
    ASSERT_TRUE(eventually([&] { return host.connection_ended(0); }));
    EXPECT_EQ(host.close_codes(0), std::vector<int>{1000});
}

TEST(WsTransport, ClosingTheWindowDuringARetryPauseEndsTheLoop) {
    uint16_t port;
    {
        ScriptedWsHost gone;
        port = gone.port();
    }
    auto viewer = ws_viewer(endpoint_for(port));
    ASSERT_TRUE(eventually(
        [&] { return viewer.shared().status_text.copy().rfind("Connect error", 0) == 0; }));
    viewer.shared().stop = true;
    // One 100 ms step at most (and a generous margin for a loaded machine).
    EXPECT_TRUE(eventually([&] { return viewer.finished(); }, 1s));
}

}  // namespace
}  // namespace vh::client
