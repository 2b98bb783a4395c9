// The rights and kick routes over loopback on a real engine: one peer's or
// everyone's rights with what they release, the sorted reply, and a kick that
// keeps a UDP viewer's two source ports out for 15 s of the engine's clock.

#include <gtest/gtest.h>

#include "control_fixture.hpp"
#include "platform/udp_socket.hpp"
#include "protocol/packet.hpp"
#include "protocol/sequence_counter.hpp"
#include "protocol/session_cipher.hpp"

namespace vh::web_server::test {
namespace {

using platform::InputRecord;
using platform::KeyInput;
using platform::MouseInput;

class PeerRoutes : public ControlApiTest {
  protected:
    // The peers' input below needs a session; the test stands in for its
    // threads.
    void SetUp() override {
        ControlApiTest::SetUp();
        engine->hosting->store(true);
    }
    // Peer 7 holds a key and the left button and has a virtual pad.
    void give_peer_7_held_input_and_a_pad() {
        engine->apply_mouse_kb_for_peer(7, protocol::Key{0x41, 0x1E, true, false});
        engine->apply_mouse_kb_for_peer(7, protocol::MouseButton{0, true});
        gamepads::UniversalGamepadState pad;
        pad.buttons = gamepads::button::south;
        engine->apply_gamepad_input_for_peer(7, pad);
        ASSERT_EQ(engine->slots->with(
                      [](host::VirtualSlotAllocator& s) { return s.owned_by_other_than_host(); }),
                  true);
        (void)injector->take();
        (void)bus_log->take();
    }
    std::vector<InputRecord> injected() {
        std::vector<InputRecord> all;
        for (auto& batch : injector->take()) all.insert(all.end(), batch.begin(), batch.end());
        return all;
    }
    static bool has_key_up(const std::vector<InputRecord>& records) {
        for (const auto& r : records)
            if (const auto* k = std::get_if<KeyInput>(&r))
                if (k->flags & platform::key_flags::kKeyUp) return true;
        return false;
    }
    static bool has_mouse_button(const std::vector<InputRecord>& records) {
        for (const auto& r : records)
            if (std::holds_alternative<MouseInput>(r)) return true;
        return false;
    }
    static bool unplugged(const std::vector<std::string>& events) {
        for (const auto& e : events)
            if (e.starts_with("unplug")) return true;
        return false;
    }
};

std::vector<std::string> keys_of(const nlohmann::json& object) {
    std::vector<std::string> out;
    for (const auto& item : object.items()) out.push_back(item.key());
    return out;
}

TEST_F(PeerRoutes, OnePeersKeyboardGoesItsKeysAreReleasedAndNothingElseChanges) {
    engine->config->with([](host::HostConfig& c) { c.pin = " 4711 "; });
    give_peer_7_held_input_and_a_pad();
    auto web = engine->peer_control_tx.subscribe();

    const JsonReply r = post(
        "/api/host/permissions",
        R"({"peer_id":7,"gamepad":true,"keyboard":false,"mouse":true,"exclusive_host_input":true})");
    ASSERT_EQ(r.status, 200) << r.body;
    // Byte order at every depth, the PIN as stored.
    EXPECT_EQ(r.body.substr(0, 15), R"({"host_config":)");
    const nlohmann::json reply = r.json();
    EXPECT_EQ(keys_of(reply),
              (std::vector<std::string>{"host_config", "ok", "peer_id", "permissions"}));
    EXPECT_EQ(reply["ok"], true);
    EXPECT_EQ(reply["peer_id"], 7);
    EXPECT_EQ(reply["permissions"],
              (nlohmann::json{{"gamepad", true}, {"keyboard", false}, {"mouse", true}}));
    EXPECT_EQ(reply["host_config"].size(), 21u);
    EXPECT_EQ(reply["host_config"]["pin"], " 4711 ");
    const std::string config_text = reply["host_config"].dump();
    EXPECT_EQ(config_text.substr(0, 20), R"({"allow_clipboard_sy)");

    const auto records = injected();
    EXPECT_TRUE(has_key_up(records));
    EXPECT_FALSE(has_mouse_button(records)) << "the held button stays pressed";
    EXPECT_FALSE(unplugged(bus_log->take())) << "the pad stays";
    EXPECT_EQ(engine->peer_permissions->copy().at(7), (host::PeerPermissions{true, false, true}));
    const host::HostConfig config = engine->config->copy();
    EXPECT_TRUE(config.allow_guest_keyboard);
    EXPECT_FALSE(config.exclusive_host_input) << "a named peer leaves the configuration alone";

    auto message = web.try_recv();
    ASSERT_EQ(message.status, RecvStatus::received);
    EXPECT_EQ(std::get<host::PeerControlPermissions>(*message.value),
              (host::PeerControlPermissions{7, true, false, true}));
}

TEST_F(PeerRoutes, EveryonesGamepadGoesWithTheDefaultsAndTheClipboardFlag) {
    give_peer_7_held_input_and_a_pad();
    const nlohmann::json reply =
        post_ok("/api/host/permissions",
                R"({"gamepad":false,"keyboard":true,"mouse":true,"allow_clipboard_sync":false})");
    EXPECT_TRUE(reply["peer_id"].is_null());
    EXPECT_EQ(reply["host_config"]["allow_guest_gamepad"], false);
    EXPECT_EQ(reply["host_config"]["allow_clipboard_sync"], false);
    const host::HostConfig config = engine->config->copy();
    EXPECT_FALSE(config.allow_guest_gamepad);
    EXPECT_FALSE(config.allow_clipboard_sync);
    EXPECT_FALSE(config.exclusive_host_input);
    EXPECT_TRUE(unplugged(bus_log->take())) << "peer 7's pad is unplugged";
    EXPECT_FALSE(has_key_up(injected()));
}

TEST_F(PeerRoutes, PeerZeroMeansEveryoneButIsAnsweredAsZero) {
    const nlohmann::json reply = post_ok(
        "/api/host/permissions",
        R"({"peer_id":0,"gamepad":true,"keyboard":false,"mouse":true,"exclusive_host_input":true})");
    EXPECT_EQ(reply["peer_id"], 0);
    const host::HostConfig config = engine->config->copy();
    EXPECT_FALSE(config.allow_guest_keyboard);
    EXPECT_TRUE(config.exclusive_host_input);
    EXPECT_EQ(engine->peer_permissions->copy().count(0), 0u);
}

TEST_F(PeerRoutes, AnUnknownPeerGetsAnEntryAndAnIncompleteBodyChangesNothing) {
    EXPECT_EQ(post_ok("/api/host/permissions",
                      R"({"peer_id":42,"gamepad":false,"keyboard":true,"mouse":true})")["ok"],
              true);
    EXPECT_EQ(engine->peer_permissions->copy().at(42), (host::PeerPermissions{false, true, true}));

    const host::HostConfig before = engine->config->copy();
    for (const char* body : {R"({"gamepad":false,"keyboard":false})",
                             R"({"gamepad":false,"keyboard":false,"mouse":null})",
                             R"({"peer_id":-1,"gamepad":false,"keyboard":false,"mouse":false})",
                             R"({"peer_id":"7","gamepad":false,"keyboard":false,"mouse":false})"}) {
        SCOPED_TRACE(body);
        EXPECT_EQ(post("/api/host/permissions", body).status, 422);
    }
    EXPECT_EQ(engine->config->copy(), before);
    EXPECT_EQ(post("/api/host/kick_peer", "{}").status, 422);
    EXPECT_EQ(post("/api/host/kick_peer", R"({"peer_id":null})").status, 422);
}

TEST_F(PeerRoutes, KickingAWebOnlyPeerClosesItsSessionAndFreesItsPads) {
    give_peer_7_held_input_and_a_pad();
    engine->ws_peer_rtt->with([](auto& m) { m[7] = 12.0f; });
    auto web = engine->peer_control_tx.subscribe();

    EXPECT_EQ(post("/api/host/kick_peer", R"({"peer_id":7})").body, R"({"ok":true})");
    EXPECT_TRUE(engine->blocked_addrs->copy().empty());
    auto message = web.try_recv();
    ASSERT_EQ(message.status, RecvStatus::received);
    EXPECT_EQ(std::get<host::PeerControlKick>(*message.value).peer_id, 7u);
    EXPECT_TRUE(unplugged(bus_log->take()));
    EXPECT_EQ(engine->ws_peer_rtt->copy().count(7), 0u);
    const auto records = injected();
    EXPECT_TRUE(has_key_up(records));
    EXPECT_TRUE(has_mouse_button(records));

    // Id 0 changes nothing.
    engine->ws_peer_rtt->with([](auto& m) { m[8] = 1.0f; });
    EXPECT_EQ(post("/api/host/kick_peer", R"({"peer_id":0})").body, R"({"ok":true})");
    EXPECT_EQ(web.try_recv().status, RecvStatus::timeout);
    EXPECT_EQ(engine->ws_peer_rtt->copy().count(8), 1u);
}

// A viewer's UDP socket that speaks the hello.
class HelloSocket {
  public:
    HelloSocket() {
        auto s = platform::UdpSocket::bind(platform::UdpAddress::ipv4({127, 0, 0, 1}, 0));
        EXPECT_TRUE(s) << (s ? "" : s.error());
        if (s) socket_ = *s;
        if (socket_) {
            EXPECT_TRUE(socket_->set_receive_timeout(std::chrono::milliseconds(150)));
        }
    }
    void hello(const platform::UdpAddress& host, const std::string& payload) {
        const std::vector<uint8_t> bytes(payload.begin(), payload.end());
        // The hello travels in clear whatever the cipher.
        const auto packet = protocol::encode_packet(
            protocol::kind_value(protocol::PacketKind::Hello), sequence_++, 1, bytes, cipher_);
        EXPECT_TRUE(socket_->send_to(packet, host));
    }
    // Waits for a hello answer (kind 13) up to `limit`, dropping the rest.
    bool answered(std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            std::vector<uint8_t> buffer(16384);
            const auto got = socket_->receive(buffer);
            if (got.kind != platform::UdpReceive::Kind::data) continue;
            // The header: "VH", the version, then the kind.
            if (got.bytes >= protocol::kPacketHeaderSize && buffer[0] == 'V' &&
                buffer[3] == protocol::kind_value(protocol::PacketKind::HelloOk))
                return true;
        }
        return false;
    }
    // Reads until the socket has been quiet for one receive time-out.
    void drain() {
        std::vector<uint8_t> buffer(16384);
        while (socket_->receive(buffer).kind == platform::UdpReceive::Kind::data) {
        }
    }
    // True when something is waiting to be read.
    bool got_anything() {
        std::vector<uint8_t> buffer(16384);
        return socket_->receive(buffer).kind == platform::UdpReceive::Kind::data;
    }

  private:
    std::shared_ptr<platform::UdpSocket> socket_;
    protocol::SessionCipher cipher_ = protocol::SessionCipher::from_pin("4711");
    uint32_t sequence_ = static_cast<uint32_t>(protocol::kViewerSequenceBegin);
};

class KickedUdpViewer : public ControlApiTest {
  protected:
    void SetUp() override {
        hosts = true;
        ControlApiTest::SetUp();
    }
};

TEST_F(KickedUdpViewer, IsHeardAgainOnly15SecondsLaterOnTheEnginesClock) {
    auto body = start_body();
    body["enable_audio"] = false;
    ASSERT_EQ(post_ok("/api/host/start", body.dump())["ok"], true);
    const auto session = engine->shared_socket->copy();
    ASSERT_TRUE(session);
    const auto host = platform::UdpAddress::loopback_v4(session->local_address()->port);

    // One viewer on two source ports: its web session's id binds both.
    const uint64_t id = engine->take_peer_id();
    engine->ws_peer_rtt->with([&](auto& m) { m[id] = 5.0f; });
    const std::string joined = std::string("4711") + '\0' + std::to_string(id);
    HelloSocket first, second, bystander;
    first.hello(host, joined);
    ASSERT_TRUE(first.answered(std::chrono::seconds(10)));
    second.hello(host, joined);
    ASSERT_TRUE(second.answered(std::chrono::seconds(10)));
    ASSERT_EQ(engine->udp_peers->with([&](const auto& peers) {
        size_t n = 0;
        for (const auto& [address, peer] : peers) n += peer.peer_id == id;
        return n;
    }),
              2u);

    EXPECT_EQ(post("/api/host/kick_peer", "{\"peer_id\":" + std::to_string(id) + "}").body,
              R"({"ok":true})");
    EXPECT_EQ(engine->blocked_addrs->copy().size(), 2u);
    first.drain();
    second.drain();

    // The receive loop takes datagrams in order: once the bystander's hello
    // sent after theirs is answered, theirs were dropped.
    first.hello(host, "4711");
    second.hello(host, "4711");
    bystander.hello(host, "4711");
    ASSERT_TRUE(bystander.answered(std::chrono::seconds(10)));
    EXPECT_FALSE(first.got_anything());
    EXPECT_FALSE(second.got_anything());

    advance(std::chrono::seconds(14));
    first.hello(host, "4711");
    bystander.hello(host, "4711");
    ASSERT_TRUE(bystander.answered(std::chrono::seconds(10)));
    EXPECT_FALSE(first.got_anything()) << "still blocked 14 s on";

    advance(std::chrono::seconds(1));
    first.hello(host, "4711");
    EXPECT_TRUE(first.answered(std::chrono::seconds(10))) << "heard again 15 s on";
    second.hello(host, "4711");
    EXPECT_TRUE(second.answered(std::chrono::seconds(10)));
}

}  // namespace
}  // namespace vh::web_server::test
