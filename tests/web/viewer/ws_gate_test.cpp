// Who may join a viewer session: nobody while this machine is not hosting,
// from loopback or from the network, and nobody at all in the relay role; a
// session still open when hosting stops is closed.

#include <gtest/gtest.h>

#include "raw_ws_peer.hpp"
#include "support/peer_netns.hpp"
#include "viewer_fixture.hpp"
#include "web/ws_stream_session.hpp"

namespace vh::web_server::test {
namespace {

namespace websocket = boost::beast::websocket;

class StreamGate : public ViewerServerTest {
  protected:
    // The stranger's connection: from loopback, or from the peer namespace
    // to a server on this side's address of the link.
    std::unique_ptr<RawWsPeer> stranger(bool from_network) {
        if (!from_network) return raw_peer_on_loopback(server->port());
        if (!lan) {
            lan = std::make_unique<RunningServer>(build_router(state),
                                                  (peer->host_address + ":0").c_str());
        }
        auto p = std::make_unique<RawWsPeer>(
            vh::testing::socket_in_peer(*peer, AF_INET, SOCK_STREAM | SOCK_CLOEXEC));
        if (!p->connect(peer->host_address, lan->port())) return nullptr;
        return p;
    }

    std::optional<vh::testing::PeerNamespace> peer = vh::testing::peer_namespace();
    std::unique_ptr<RunningServer> lan;
};

TEST_F(StreamGate, NotHostingRefusesEveryViewerAtTheUpgrade) {
    engine->stop_hosting();
    set_pin("");  // an open host: no PIN would stop anyone
    const host::HostConfig before = engine->config->copy();
    const uint64_t next_id = engine->next_peer_id->load();
    struct Case {
        const char* name;
        bool from_network;
        std::string target;
    };
    const Case cases[] = {
        {"loopback, no pin", false, "/ws/stream"},
        {"loopback, empty pin", false, "/ws/stream?pin="},
        {"network, no pin", true, "/ws/stream"},
        {"network, a pin", true, "/ws/stream?pin=4711"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.from_network && !peer) continue;  // outside the test environment
        auto p = stranger(c.from_network);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->upgrade("192.168.1.20:9790", c.target), 503u);
        EXPECT_EQ(p->body, kNotHostingText);
    }
    // A library client meets the same refusal.
    std::string error;
    EXPECT_FALSE(WsTestClient::connect(server->port(), "/ws/stream", &error));
    EXPECT_EQ(engine->next_peer_id->load(), next_id) << "a peer id was taken";
    EXPECT_EQ(engine->ws_clients->load(), 0u);
    EXPECT_TRUE(engine->peer_permissions->copy().empty());
    EXPECT_EQ(engine->config->copy(), before);
}

TEST_F(StreamGate, NoPathAppliesAPeersInputWhileNotHosting) {
    engine->stop_hosting();
    engine->config->with([](host::HostConfig& c) {
        c.allow_guest_keyboard = c.allow_guest_mouse = c.allow_guest_gamepad = true;
    });
    gamepads::UniversalGamepadState pad;
    pad.buttons = gamepads::button::south;
    const std::pair<const char*, std::function<void()>> inputs[] = {
        {"key",
         [&] {
             engine->apply_mouse_kb_for_peer(5, protocol::Key{0x41, 0x1E, true, false});
         }},
        {"button",
         [&] {
             engine->apply_mouse_kb_for_peer(5, protocol::MouseButton{0, true});
         }},
        {"move",
         [&] {
             engine->apply_mouse_kb_for_peer(5, protocol::MouseMoveRel{4, 4});
         }},
        {"pad", [&] { engine->apply_gamepad_input_for_peer(5, pad); }},
    };
    for (const auto& [name, apply] : inputs) {
        apply();
        EXPECT_TRUE(injector->take().empty()) << name;
        EXPECT_FALSE(engine->slots->with([](host::VirtualSlotAllocator& s) {
            return s.owned_by_other_than_host();
        })) << name;
    }
}

TEST_F(StreamGate, ASessionOpenWhenHostingStopsIsClosed) {
    auto viewer = join();
    ASSERT_TRUE(viewer);
    ASSERT_EQ(engine->ws_clients->load(), 1u);
    engine->stop_hosting();
    EXPECT_FALSE(viewer->read_until([](const WsMessage&) { return false; }, nullptr, 5s));
    EXPECT_EQ(viewer->last_error, websocket::error::closed) << viewer->last_error.message();
    EXPECT_EQ(viewer->socket().reason().code, websocket::close_code::going_away);
    EXPECT_TRUE(eventually([&] { return engine->ws_clients->load() == 0; }));
    // And nobody joins the stopped session.
    EXPECT_EQ(raw_peer_on_loopback(server->port())->upgrade("127.0.0.1", "/ws/stream"), 503u);
}

class RelayRoleGate : public ViewerServerTest {
  protected:
    RelayRoleGate() { role = ServerRole::relay; }
};

TEST_F(RelayRoleGate, ServesNoViewerSessionButItsRooms) {
    // Hosting or not: the relay has no session to offer.
    for (const bool hosting : {false, true}) {
        engine->hosting->store(hosting);
        auto p = raw_peer_on_loopback(server->port());
        ASSERT_TRUE(p);
        EXPECT_EQ(p->upgrade("127.0.0.1", "/ws/stream"), 404u) << hosting;
    }
    auto a = connect("/ws/relay/r");
    auto b = connect("/ws/relay/r");
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(a->send_text("through"));
    const auto got = b->read();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->bytes, "through");
}

}  // namespace
}  // namespace vh::web_server::test
