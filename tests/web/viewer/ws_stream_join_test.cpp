// Joining /ws/stream: the PIN check, the start messages, the registration as
// an engine peer and its release on every way out.

#include <gtest/gtest.h>

#include "viewer_fixture.hpp"
#include "web/ws_stream_messages.hpp"

namespace vh::web_server::test {
namespace {

namespace websocket = boost::beast::websocket;

host::CursorShapePtr arrow() {
    auto shape = std::make_shared<host::CursorShapePacket>();
    shape->width = 2;
    shape->height = 1;
    shape->hot_x = 1;
    shape->visible = true;
    shape->state = host::kCursorStateShape;
    shape->bgra = {1, 2, 3, 255, 4, 5, 6, 255};
    return shape;
}

TEST_F(ViewerServerTest, APinWithWhiteSpaceAroundJoinsAndGetsTheCursorThenItsRights) {
    set_pin("1234");
    const auto shape = arrow();
    engine->current_cursor->set(shape);
    engine->config->with([](host::HostConfig& c) {
        c.display_id = 1;
        c.allow_guest_keyboard = false;
    });
    displays.resize(2);
    auto viewer = connect("/ws/stream?pin=%201234%09");
    ASSERT_TRUE(viewer);
    const auto first = viewer->read();
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->text);
    const auto expected_cursor = shape->to_ws_bytes();
    EXPECT_EQ(first->bytes, std::string(expected_cursor.begin(), expected_cursor.end()));
    const auto second = viewer->read();
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->text);
    EXPECT_EQ(
        second->bytes,
        R"({"active_display":1,"displays":2,"gamepad":true,"keyboard":false,"mouse":true,"type":"permissions"})");

    // Registered as a peer with the guest rights and a round-trip entry.
    const uint64_t id = peer_id_of(*viewer);
    EXPECT_EQ(engine->permissions_for_peer(id), (host::PeerPermissions{true, false, true}));
    EXPECT_EQ(engine->ws_peer_rtt->copy().count(id), 1u);
    EXPECT_EQ(engine->ws_clients->load(), 1u);
    EXPECT_EQ(engine->ws_media_viewers->load(), 1u);
    EXPECT_TRUE(eventually([&] {
        const auto peers = engine->telemetry_snapshot().active_peers;
        return peers.size() == 1 && peers[0].peer_id == id && peers[0].transport == "WS";
    }));
}

TEST_F(ViewerServerTest, WithoutACursorThePermissionsComeFirstAndNoDisplayCountsAsOne) {
    displays.clear();
    auto viewer = connect("/ws/stream");
    ASSERT_TRUE(viewer);
    const auto first = viewer->read();
    ASSERT_TRUE(first);
    EXPECT_EQ(
        first->bytes,
        R"({"active_display":0,"displays":1,"gamepad":true,"keyboard":true,"mouse":true,"type":"permissions"})");
}

TEST_F(ViewerServerTest, AWrongOrMissingPinGetsTheErrorTextAndTheConnectionDrops) {
    set_pin("1234");
    const uint64_t next_id = engine->next_peer_id->load();
    for (const char* target : {"/ws/stream?pin=12345", "/ws/stream?pin=123", "/ws/stream?pin=",
                               "/ws/stream", "/ws/stream?pin=1234%00", "/ws/stream?other=1234"}) {
        auto viewer = connect(target);
        ASSERT_TRUE(viewer) << target;
        const auto error = viewer->read();
        ASSERT_TRUE(error) << target;
        EXPECT_TRUE(error->text);
        EXPECT_EQ(error->bytes, kInvalidPinText);
        EXPECT_EQ(error->bytes.size(), 66u);
        EXPECT_TRUE(viewer->ends_without_message()) << target;
        // No close frame: the TCP connection just ends.
        EXPECT_NE(viewer->last_error, websocket::error::closed) << target;
    }
    EXPECT_EQ(engine->next_peer_id->load(), next_id);
    EXPECT_EQ(engine->ws_clients->load(), 0u);
    EXPECT_TRUE(engine->peer_permissions->copy().empty());

    auto viewer = join("/ws/stream?pin=1234");
    ASSERT_TRUE(viewer);
    EXPECT_EQ(peer_id_of(*viewer), next_id) << "no id was used up by the refused sessions";
}

// Guessing the PIN from elsewhere (a Host that is not the administrator's):
// after five wrong PINs the right one gets the same error text until the
// back-off has passed. The administrator's own attempts are never counted
// nor refused, although here they come from the same address.
TEST_F(ViewerServerTest, AGuesserIsBackedOffAndGetsTheWrongPinText) {
    set_pin("482916");
    engine->hosting->store(true);
    const std::string remote = "vellharbor.example:" + std::to_string(server->port());
    const auto refused = [&](const std::string& target, const std::string& host) {
        std::string error;
        auto viewer = WsTestClient::connect(server->port(), target, &error, host);
        if (!viewer) return false;
        const auto first = viewer->read();
        return first && first->text && first->bytes == kInvalidPinText &&
               viewer->ends_without_message();
    };
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(refused("/ws/stream?pin=1", "")) << "admin " << i;
    for (const char* wrong : {"1", "2", "3", "4", "5"})
        EXPECT_TRUE(refused(std::string("/ws/stream?pin=") + wrong, remote)) << wrong;
    EXPECT_TRUE(refused("/ws/stream?pin=482916", remote)) << "refused inside the back-off";
    EXPECT_EQ(engine->ws_clients->load(), 0u);
    auto admin = join("/ws/stream?pin=482916");
    EXPECT_TRUE(admin) << "the administrator is never held back";
    admin.reset();
    advance(30s);
    EXPECT_FALSE(refused("/ws/stream?pin=482916", remote)) << "admitted after the back-off";
}

TEST_F(ViewerServerTest, TheStoredPinIsComparedByteForByte) {
    // Letter case counts, and white space of the host's own PIN is kept.
    struct Case {
        const char* host_pin;
        const char* target;
        bool joins;
    };
    const Case cases[] = {
        {"abcD", "/ws/stream?pin=abcd", false},       {"abcD", "/ws/stream?pin=abcD", true},
        {" 12", "/ws/stream?pin=%2012", false},  // the offer is trimmed, the PIN is not
        {"", "/ws/stream?pin=anything", true},        {"", "/ws/stream", true},
        {"m%C3%A3", "/ws/stream?pin=m%C3%A3", false}, {"mã", "/ws/stream?pin=m%C3%A3", true},
    };
    for (const Case& c : cases) {
        set_pin(c.host_pin);
        auto viewer = connect(c.target);
        ASSERT_TRUE(viewer);
        const auto first = viewer->read();
        ASSERT_TRUE(first) << c.target;
        EXPECT_EQ(first->bytes != kInvalidPinText, c.joins) << c.host_pin << " " << c.target;
    }
}

TEST_F(ViewerServerTest, APinGivenTwiceIsRefusedBeforeTheUpgrade) {
    RawConnection raw(server->host(), server->port());
    const auto reply = raw.exchange(
        "GET /ws/stream?pin=1&pin=2 HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\n"
        "Upgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 400u);
    EXPECT_EQ(engine->ws_clients->load(), 0u);
}

TEST_F(ViewerServerTest, EveryWayOutReleasesThePeer) {
    struct Way {
        const char* name;
        void (*leave)(WsTestClient&);
    };
    const Way ways[] = {
        {"close frame", [](WsTestClient& c) { c.close(); }},
        {"dropped connection", [](WsTestClient& c) { c.drop(); }},
    };
    for (const Way& way : ways) {
        auto viewer = join();
        ASSERT_TRUE(viewer);
        const uint64_t id = peer_id_of(*viewer);
        ASSERT_TRUE(viewer->send_text(
            R"({"type":"mouse_kb","event":{"MouseButton":{"button":0,"down":true}}})"));
        ASSERT_TRUE(viewer->send_text(R"({"type":"ping"})"));
        ASSERT_TRUE(viewer->read_until([](const WsMessage& m) { return m.text; }));
        injector->take();
        way.leave(*viewer);
        // The session counter drops before the peer's release runs (the
        // release looks at it to tell whether anyone is left), so wait for
        // the whole release before looking.
        std::vector<std::vector<platform::InputRecord>> batches;
        EXPECT_TRUE(eventually([&] {
            for (auto& b : injector->take()) batches.push_back(std::move(b));
            return !batches.empty() && engine->peer_permissions->copy().count(id) == 0 &&
                   engine->ws_peer_rtt->copy().count(id) == 0;
        })) << way.name;
        EXPECT_EQ(engine->ws_clients->load(), 0u) << way.name;
        EXPECT_EQ(engine->ws_media_viewers->load(), 0u) << way.name;
        // The button it held is let go, in one batch.
        ASSERT_EQ(batches.size(), 1u) << way.name;
        EXPECT_FALSE(batches[0].empty());
    }
}

TEST_F(ViewerServerTest, APausedSessionThatEndsDoesNotCountTwice) {
    auto paused = join();
    auto watching = join();
    ASSERT_TRUE(paused && watching);
    ASSERT_EQ(engine->ws_media_viewers->load(), 2u);
    ASSERT_TRUE(paused->send_text(R"({"type":"ws_video_mode","enabled":false})"));
    ASSERT_TRUE(eventually([&] { return engine->ws_media_viewers->load() == 1; }));
    paused->close();
    ASSERT_TRUE(eventually([&] { return engine->ws_clients->load() == 1; }));
    EXPECT_EQ(engine->ws_media_viewers->load(), 1u);
    watching->close();
    ASSERT_TRUE(eventually([&] { return engine->ws_clients->load() == 0; }));
    EXPECT_EQ(engine->ws_media_viewers->load(), 0u);
}

TEST_F(ViewerServerTest, AViewerThatSendsEchoesAndNeverReadsIsEnded) {
    auto flooder = join();
    ASSERT_TRUE(flooder);
    const uint64_t id = peer_id_of(*flooder);
    std::string echo(64 * 1024, 'e');
    echo[0] = 7;
    // The replies pile up in the server once the socket's buffers are full;
    // past the reply queue's bound the session ends and the sends fail.
    int sent = 0;
    while (sent < 8000 && flooder->send_binary(echo)) ++sent;
    EXPECT_LT(sent, 8000) << "the server kept taking echoes it could not send";
    EXPECT_TRUE(eventually([&] { return engine->ws_clients->load() == 0; }));
    EXPECT_EQ(engine->peer_permissions->copy().count(id), 0u);
    EXPECT_EQ(engine->ws_peer_rtt->copy().count(id), 0u);
    EXPECT_EQ(engine->ws_media_viewers->load(), 0u);
}

}  // namespace
}  // namespace vh::web_server::test
