// The cursor and clipboard thread of a session: the cursor shape to UDP
// peers and web sessions, and a new host clipboard text to the peers that
// may receive it, on a private X server's clipboard.
#include <gtest/gtest.h>

#include <thread>

#include "engine_fixture.hpp"
#include "host/session_cursor_host.hpp"
#include "private_display.hpp"
#include "protocol/packet.hpp"

namespace vh::host {
namespace {

using namespace std::chrono_literals;

// Runs run_cursor_host on its own thread against a real engine with two UDP viewers on loopback,
// one with the keyboard right and one without, and listens to the broadcasts that feed web
// sessions.
class CursorHostTest : public testing::EngineTest {
  protected:
    void SetUp() override {
        VH_REQUIRE_PRIVATE_DISPLAY();
        // Set before the engine and the thread exist, so that clipboard connections opened later
        // go to the private server, and no other thread of the session reads the environment while
        // it changes.
        setenv("DISPLAY", vh::testing::private_display().c_str(), 1);
        EngineTest::SetUp();
        auto host = platform::UdpSocket::bind(PeerAddress::ipv4({127, 0, 0, 1}, 0));
        ASSERT_TRUE(host);
        for (auto* v : {&keyboard_viewer, &plain_viewer}) {
            auto s = platform::UdpSocket::bind(PeerAddress::ipv4({127, 0, 0, 1}, 0));
            ASSERT_TRUE(s);
            *v = *s;
            // A packet that doesn't come makes receive() return empty after 3 seconds instead of
            // blocking the test for good.
            ASSERT_TRUE((*v)->set_receive_timeout(3s));
        }
        const uint64_t a =
            engine->touch_udp_peer_with_id(*keyboard_viewer->local_address(), std::nullopt);
        const uint64_t b =
            engine->touch_udp_peer_with_id(*plain_viewer->local_address(), std::nullopt);
        // The first viewer keeps the default rights, which include the keyboard. The second loses
        // only that one, the middle flag.
        engine->permissions_for_peer(a);
        engine->set_peer_permissions(b, {true, false, true});
        engine->ws_clients->store(1);
        // Both subscriptions must exist before the thread starts, or the shape of its first pass
        // could be broadcast with nobody listening.
        shapes = std::make_unique<BroadcastReceiver<CursorShapePtr>>(engine->cursor_tx.subscribe());
        control =
            std::make_unique<BroadcastReceiver<WsPeerControl>>(engine->peer_control_tx.subscribe());
        // A default cipher here and in receive() lets the viewers decode what the thread sends.
        auto cells = cursor_host_cells(*engine, *host, protocol::SessionCipher{});
        thread = std::thread([cells]() mutable { run_cursor_host(cells, HostCursorTracker()); });
    }
    void TearDown() override {
        // The order matters: the thread ends only once it sees the stop flag, and it must be
        // joined before the base class puts the injector opener back. If an assertion stopped
        // SetUp early, the thread was never started and there is nothing to join.
        engine->stop->store(true);
        if (thread.joinable()) thread.join();
        EngineTest::TearDown();
    }

    // Empty for a timeout as well as for bytes that don't decode. The buffer is well above the
    // 4105 bytes of the largest cursor payload.
    std::optional<protocol::DecodedPacket> receive(platform::UdpSocket& s) {
        std::vector<uint8_t> buffer(16384);
        const auto got = s.receive(buffer);
        if (got.kind != platform::UdpReceive::Kind::data) return std::nullopt;
        buffer.resize(got.bytes);
        auto p = protocol::decode_packet(buffer, protocol::SessionCipher{});
        if (!p) return std::nullopt;
        return std::move(*p);
    }

    std::shared_ptr<platform::UdpSocket> keyboard_viewer, plain_viewer;
    std::unique_ptr<BroadcastReceiver<CursorShapePtr>> shapes;
    std::unique_ptr<BroadcastReceiver<WsPeerControl>> control;
    std::thread thread;
};

TEST_F(CursorHostTest, TheFirstPassSendsTheShapeToEveryone) {
    for (auto* viewer : {&keyboard_viewer, &plain_viewer}) {
        const auto packet = receive(**viewer);
        ASSERT_TRUE(packet);
        EXPECT_EQ(packet->kind, 15);
        EXPECT_LE(packet->payload.size(), 9u + 32 * 32 * 4);
    }
    const auto shape = shapes->recv(3s);
    ASSERT_TRUE(shape);
    EXPECT_EQ(engine->current_cursor->copy(), *shape);
}

TEST_F(CursorHostTest, NewHostClipboardTextGoesToKeyboardPeersAndWebSessions) {
    // Takes the shape off both sockets first. Otherwise the next packet read would be the cursor
    // and not the clipboard, and the plain viewer would seem to have received something.
    ASSERT_TRUE(receive(*keyboard_viewer));  // the cursor shape
    ASSERT_TRUE(receive(*plain_viewer));
    // Somebody on the host copies text (a second watcher of the same clipboard).
    ClipboardWatcher local;
    ASSERT_TRUE(local.write_text("bản sao từ máy chủ"));
    const auto packet = receive(*keyboard_viewer);
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->kind, 17);
    EXPECT_EQ(std::string(packet->payload.begin(), packet->payload.end()), "bản sao từ máy chủ");
    EXPECT_FALSE(receive(*plain_viewer)) << "no keyboard right, no clipboard";
    // Other control messages may come first and are skipped. The loop ends with the clipboard
    // message, or fails after 3 seconds of silence.
    for (;;) {
        auto message = control->recv(3s);
        ASSERT_TRUE(message);
        if (const auto* clip = std::get_if<PeerControlClipboard>(&*message)) {
            // 0 in the second field marks the host's own text; a text from a peer carries that
            // peer's id.
            EXPECT_EQ(*clip, (PeerControlClipboard{"bản sao từ máy chủ", 0}));
            break;
        }
    }
}

}  // namespace
}  // namespace vh::host
