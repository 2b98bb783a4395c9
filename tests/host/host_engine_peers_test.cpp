// Peers and rights on a real engine: registration, the kind 16 push sealed
// under the session cipher to a loopback viewer socket, the messages to web
// sessions, the kick's address block on an injected clock, departures and
// the peer list of the status snapshot.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "engine_fixture.hpp"
#include "protocol/packet.hpp"

namespace vh::host {
namespace {

using namespace std::chrono_literals;
using testing::EngineTest;

// Checks that the engine's tables of addresses, web sessions, rights, blocks and pad slots stay in
// step when peers arrive, change or leave. A web peer is an entry in ws_peer_rtt and a UDP path is
// an address in udp_peers that carries a peer id, so one id can have several paths. Tests call the
// engine, then read copies of the tables, the telemetry snapshot or the channels to the web
// sessions, to which they subscribe before the call under test. RightsPush adds real loopback
// sockets, and advance() moves the injected clock on which address blocks expire.
PeerAddress v4(std::array<uint8_t, 4> ip, uint16_t port = 40000) {
    return PeerAddress::ipv4(ip, port);
}

TEST(UdpTransportLabel, PrivateLoopbackAndLinkLocalSourcesAreLan) {
    struct Case {
        std::array<uint8_t, 4> ip;
        const char* label;
    };
    for (const Case c : {Case{{192, 168, 1, 5}, "LAN-UDP"},
                         {{10, 1, 2, 3}, "LAN-UDP"},
                         {{127, 0, 0, 1}, "LAN-UDP"},
                         {{169, 254, 9, 9}, "LAN-UDP"},
                         {{172, 31, 255, 1}, "LAN-UDP"},
                         {{172, 32, 0, 1}, "P2P-UDP"},
                         {{169, 253, 1, 1}, "P2P-UDP"},
                         {{100, 64, 0, 3}, "P2P-UDP"},
                         {{26, 1, 1, 1}, "P2P-UDP"}}) {
        EXPECT_EQ(udp_transport_label(v4(c.ip)), c.label)
            << int(c.ip[0]) << "." << int(c.ip[1]) << "." << int(c.ip[2]);
    }
    // The IPv6 loopback address gets the P2P label, unlike 127.0.0.1.
    EXPECT_EQ(udp_transport_label(*PeerAddress::parse("[::1]:5")), "P2P-UDP");
}

TEST_F(EngineTest, PeerIdsComeFromOneCounterAndBindingRelabelsNothing) {
    const auto a = v4({192, 168, 1, 5});
    const uint64_t first = engine->touch_udp_peer_with_id(a, std::nullopt);
    // Ids given to peers start at 1; 0 is the host.
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(engine->touch_udp_peer_with_id(a, std::nullopt), first);
    // A second packet from a known address does not refresh the snapshot.
    engine->telemetry->with([](HostTelemetry& t) { t.active_peers.clear(); });
    engine->touch_udp_peer_with_id(a, std::nullopt);
    EXPECT_TRUE(engine->telemetry_snapshot().active_peers.empty());

    // A hello naming web peer 7 binds the known address to it.
    engine->ws_peer_rtt->with([](auto& m) { m[7] = 0.0f; });
    // The address moves from id 1 to id 7, which the snapshot then lists as one peer with both
    // paths.
    EXPECT_EQ(engine->touch_udp_peer_with_id(a, 7), 7u);
    const auto peers = engine->telemetry_snapshot().active_peers;
    ASSERT_EQ(peers.size(), 1u);
    EXPECT_EQ(peers[0].peer_id, 7u);
    EXPECT_EQ(peers[0].transport, "WS+LAN-UDP");
    // The table keeps the plain UDP label. The WS+ prefix is added only when the snapshot is
    // built, so binding need not rewrite the entry.
    EXPECT_EQ(engine->udp_peers->copy().at(a).transport, "LAN-UDP");

    // The next new address gets 2: id 1 is not handed out again, and binding to 7 did not move the
    // counter.
    EXPECT_EQ(engine->touch_udp_peer_with_id(v4({8, 8, 8, 8}), std::nullopt), 2u);
}

TEST_F(EngineTest, WebRoundTripsAreClampedAndOnlyKeptForLivePeers) {
    // The entry itself is what makes peer 4 a live web peer; without it the updates below would be
    // dropped.
    engine->ws_peer_rtt->with([](auto& m) { m[4] = 0.0f; });
    struct Case {
        float given;
        float stored;
    };
    // Values are held to 0 through 9999: 12000 is stored as 9999 and -3 as 0, while 12.5 passes
    // unchanged and is the value the next check relies on.
    for (const Case c : {Case{12000.0f, 9999.0f}, {-3.0f, 0.0f}, {12.5f, 12.5f}}) {
        engine->update_ws_peer_rtt(4, c.given);
        EXPECT_EQ(engine->ws_peer_rtt->copy().at(4), c.stored) << c.given;
    }
    // NaN compares false with both bounds, so a plain clamp would let it through. The update has
    // to be ignored, which leaves 12.5 in place.
    engine->update_ws_peer_rtt(4, std::nanf(""));
    EXPECT_EQ(engine->ws_peer_rtt->copy().at(4), 12.5f);
    // Peer 5 has no entry and must not gain one, since an entry would put it in the peer list as a
    // web peer.
    engine->update_ws_peer_rtt(5, 3.0f);
    EXPECT_EQ(engine->ws_peer_rtt->copy().count(5), 0u);
}

TEST_F(EngineTest, DefaultRightsAreStoredOnFirstUseExceptForTheHost) {
    engine->config->with([](HostConfig& c) { c.allow_guest_keyboard = false; });
    // Peer 0 gets rights worked out from the settings, but no row is stored for it.
    EXPECT_EQ(engine->permissions_for_peer(0), (PeerPermissions{true, false, true}));
    EXPECT_EQ(engine->peer_permissions->copy().count(0), 0u);
    // This first question stores the row for peer 7, with the keyboard off.
    EXPECT_EQ(engine->permissions_for_peer(7), (PeerPermissions{true, false, true}));
    engine->set_peer_permissions(9, {false, false, false});
    engine->config->with([](HostConfig& c) { c.allow_guest_keyboard = true; });
    // The setting has changed since, but peer 7 keeps the row stored earlier; a new default does
    // not reach peers that already have rights.
    EXPECT_EQ(engine->permissions_for_peer(7), (PeerPermissions{true, false, true}));
}

// A viewer socket on loopback and the session's socket in the engine.
class RightsPush : public EngineTest {
  protected:
    // The base SetUp has to run first because it provides the engine used below. A failed ASSERT
    // here keeps the test body from running, so the bodies can use viewer unchecked.
    void SetUp() override {
        EngineTest::SetUp();
        auto host = platform::UdpSocket::bind(PeerAddress::ipv4({127, 0, 0, 1}, 0));
        ASSERT_TRUE(host) << host.error();
        engine->shared_socket->set(*host);
        auto v = platform::UdpSocket::bind(PeerAddress::ipv4({127, 0, 0, 1}, 0));
        ASSERT_TRUE(v) << v.error();
        viewer = *v;
        ASSERT_TRUE(viewer->set_receive_timeout(2s));
        // The viewer side and the engine share one cipher, so receive() can open what the engine
        // seals.
        cipher = protocol::SessionCipher::from_pin("4711");
        engine->cipher->set(cipher);
    }

    // Returns the next datagram decoded. A timeout and a packet that does not open under the
    // cipher both give an empty result, so a test's check on it covers delivery and sealing
    // together.
    std::optional<protocol::DecodedPacket> receive() {
        std::vector<uint8_t> buffer(4096);
        const auto got = viewer->receive(buffer);
        if (got.kind != platform::UdpReceive::Kind::data) return std::nullopt;
        buffer.resize(got.bytes);
        auto packet = protocol::decode_packet(buffer, cipher);
        if (!packet) return std::nullopt;
        return *packet;
    }

    std::shared_ptr<platform::UdpSocket> viewer;
    protocol::SessionCipher cipher;
};

TEST_F(RightsPush, ASinglePeerChangeReachesItsViewerSealedAndItsWebSession) {
    // Registers the viewer socket's real address, which is where the engine will send the push.
    const uint64_t id = engine->touch_udp_peer_with_id(*viewer->local_address(), std::nullopt);
    auto web = engine->peer_control_tx.subscribe();
    engine->set_peer_permissions(id, {false, true, false});

    const auto packet = receive();
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->kind, 16);
    // One byte for each right, in the order of PeerPermissions: false, true, false becomes 0, 1,
    // 0.
    EXPECT_EQ(packet->payload, (std::vector<uint8_t>{0, 1, 0}));
    EXPECT_LT(packet->seq, protocol::kHostSequenceEnd);

    // try_recv does not wait, so the message must already be queued when set_peer_permissions
    // returns.
    auto message = web.try_recv();
    ASSERT_TRUE(message);
    EXPECT_EQ(std::get<PeerControlPermissions>(*message),
              (PeerControlPermissions{id, false, true, false}));
    EXPECT_EQ(engine->permissions_for_peer(id), (PeerPermissions{false, true, false}));
}

TEST_F(RightsPush, AGlobalChangeRewritesEveryPeerAndTheDefaults) {
    const uint64_t id = engine->touch_udp_peer_with_id(*viewer->local_address(), std::nullopt);
    // Asking stores a row for each of the two peers, so the global change has existing rows to
    // rewrite. Peer 42 has no path at all and must be changed too.
    engine->permissions_for_peer(id);
    engine->permissions_for_peer(42);
    auto web = engine->peer_control_tx.subscribe();
    engine->set_global_permissions({true, false, true}, true, std::nullopt);

    const auto packet = receive();
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->payload, (std::vector<uint8_t>{1, 0, 1}));
    auto message = web.try_recv();
    // An empty peer id marks the change as meant for everyone; a change for a single peer carries
    // that peer's id.
    ASSERT_TRUE(message);
    EXPECT_EQ(std::get<PeerControlPermissions>(*message),
              (PeerControlPermissions{std::nullopt, true, false, true}));
    for (uint64_t peer : {id, uint64_t{42}})
        EXPECT_EQ(engine->permissions_for_peer(peer), (PeerPermissions{true, false, true}));
    // The settings must change as well, because peers without a stored row take their rights from
    // them.
    const HostConfig c = engine->config->copy();
    EXPECT_FALSE(c.allow_guest_keyboard);
    EXPECT_TRUE(c.exclusive_host_input);
    EXPECT_TRUE(c.allow_clipboard_sync);
}

TEST_F(RightsPush, RumbleOfAUdpOwnedSlotGoesBackAsKindSix) {
    const uint64_t id = engine->touch_udp_peer_with_id(*viewer->local_address(), std::nullopt);
    // Writes the slot directly, with no pad involved. Virtual slot 2 belongs to the viewer's pad
    // 1, so the packet must name slot 1 and not 2.
    engine->slots->with([&](VirtualSlotAllocator& s) { s.slots[2] = VirtualSlot{id, 1, 0}; });
    auto web = engine->rumble_tx.subscribe();
    // The router works on the engine's own cells, so calling route_rumble_event here sees the same
    // slots, peers and socket as the engine.
    RumbleRouterCells cells{engine->slots,  engine->udp_peers, engine->shared_socket,
                            engine->cipher, engine->rumble_tx, engine->control_seq,
                            engine->stop};
    route_rumble_event(cells, {2, 200, 40});
    const auto packet = receive();
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->kind, 6);
    EXPECT_EQ(std::string(packet->payload.begin(), packet->payload.end()),
              R"({"slot":1,"large_motor":200,"small_motor":40})");
    EXPECT_FALSE(web.try_recv()) << "a UDP owner gets the packet only";
}

TEST_F(EngineTest, RumbleWithoutAUdpPathIsBroadcastToTheWebSessions) {
    auto web = engine->rumble_tx.subscribe();
    RumbleRouterCells cells{engine->slots,  engine->udp_peers, engine->shared_socket,
                            engine->cipher, engine->rumble_tx, engine->control_seq,
                            engine->stop};
    // A UDP owner while no session runs (no socket), a web owner, an empty slot.
    engine->touch_udp_peer_with_id(v4({127, 0, 0, 1}), std::nullopt);
    // Peer 1 is the address registered just above, the first id from the counter. Its pad 2 sits
    // in slot 0, while peer 8 has no UDP address.
    engine->slots->with([](VirtualSlotAllocator& s) {
        s.slots[0] = VirtualSlot{1, 2, 0};
        s.slots[2] = VirtualSlot{8, 0, 1};
    });
    struct Case {
        virtual_pads::RumbleEvent event;
        WsTargetedRumble expected;
    };
    // An owned slot is translated to owner and pad number: slot 0 becomes peer 1, pad 2. Slot 3 is
    // free and 7 lies past the table; both go out with no peer and the virtual slot number
    // unchanged.
    for (const Case c : {Case{{0, 10, 20}, {1, 2, 10, 20}},
                         {{2, 200, 40}, {8, 0, 200, 40}},
                         {{3, 5, 6}, {std::nullopt, 3, 5, 6}},
                         {{7, 1, 2}, {std::nullopt, 7, 1, 2}}}) {
        route_rumble_event(cells, c.event);
        auto got = web.try_recv();
        ASSERT_TRUE(got) << int(c.event.slot);
        EXPECT_EQ(*got, c.expected) << int(c.event.slot);
    }
}

TEST_F(EngineTest, AKickBlocksEveryAddressOfThePeerForFifteenSeconds) {
    const auto a = v4({127, 0, 0, 1}, 5000), b = v4({127, 0, 0, 1}, 5001);
    const uint64_t id = engine->touch_udp_peer_with_id(a, std::nullopt);
    // Binds a second port to the same id, so the kick has two addresses to remove and block.
    engine->touch_udp_peer_with_id(b, id);
    auto web = engine->peer_control_tx.subscribe();
    engine->kick_peer(id);

    auto message = web.try_recv();
    ASSERT_TRUE(message);
    EXPECT_EQ(std::get<PeerControlKick>(*message).peer_id, id);
    EXPECT_TRUE(engine->udp_peers->copy().empty());
    // Stops one millisecond short of the limit; the next step reaches exactly 15000 ms, where the
    // block no longer holds.
    advance(14999ms);
    EXPECT_TRUE(engine->address_blocked(a));
    EXPECT_TRUE(engine->address_blocked(b));
    advance(1ms);
    EXPECT_FALSE(engine->address_blocked(a));
    // Only the first address was asked about after expiry, yet the table is empty: one query
    // clears the expired entries of other addresses too.
    EXPECT_TRUE(engine->blocked_addrs->copy().empty()) << "expired entries are purged";
    // A returning address gets a fresh, higher id instead of the one that was kicked.
    EXPECT_GT(engine->touch_udp_peer_with_id(a, std::nullopt), id);
}

TEST_F(EngineTest, KickingTheHostOrAnUnknownPeerChangesNoTable) {
    const auto a = v4({127, 0, 0, 1});
    engine->touch_udp_peer_with_id(a, std::nullopt);
    engine->kick_peer(0);
    // No peer has id 99; the only registered one is 1. Neither call may remove that peer or leave
    // a block behind.
    engine->kick_peer(99);
    EXPECT_EQ(engine->udp_peers->copy().size(), 1u);
    EXPECT_TRUE(engine->blocked_addrs->copy().empty());
}

// The receive loop checks the block before it reads a hello, so a hello can
// reach admission just after a kick of the peer it comes from or joins: it
// registers nothing, as if it had come a moment later.
TEST_F(EngineTest, AHelloAdmittedJustAfterAKickRegistersNothing) {
    struct Row {
        const char* name;
        PeerAddress from;
        // Sets the engine up and gives the peer the hello joins, if any.
        std::function<std::optional<uint64_t>()> before;
        bool admitted;
    };
    // The rows run in order on one engine with no time passing between them. Each uses its own
    // port, because the block covers address and port: 5000 is still blocked while 5002 is
    // admitted.
    const Row rows[] = {
        {"from the address of a kicked UDP peer", v4({127, 0, 0, 1}, 5000),
         [&]() -> std::optional<uint64_t> {
             const auto id = engine->admit_udp_peer(v4({127, 0, 0, 1}, 5000), std::nullopt);
             EXPECT_TRUE(id);
             if (id) engine->kick_peer(*id);
             return std::nullopt;
         },
         false},
        {"joining a kicked web session", v4({127, 0, 0, 1}, 5001),
         [&]() -> std::optional<uint64_t> {
             const uint64_t web = engine->open_web_session();
             // The address in this row was never blocked. The refusal has to come from the id the
             // hello wants to join, which the kick has ended.
             engine->kick_peer(web);
             return web;
         },
         false},
        {"joining a web session that was not kicked", v4({127, 0, 0, 1}, 5002),
         [&]() -> std::optional<uint64_t> { return engine->open_web_session(); }, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // before() must run ahead of the admission, since it performs the kick and yields the id
        // to join.
        const std::optional<uint64_t> joins = row.before();
        const std::optional<uint64_t> id = engine->admit_udp_peer(row.from, joins);
        EXPECT_EQ(id.has_value(), row.admitted);
        EXPECT_EQ(engine->udp_peers->copy().count(row.from), row.admitted ? 1u : 0u);
        if (row.admitted && joins) {
            // Joining keeps the web session's id, so the new path does not become a second peer.
            EXPECT_EQ(id, joins);
        }
        // Web-only entries are left out of the count, so it shows only peers with a UDP path: none
        // after a refused hello, one after the admitted one.
        const auto listed = engine->telemetry_snapshot().active_peers;
        EXPECT_EQ(std::count_if(listed.begin(), listed.end(),
                                [&](const auto& p) { return p.transport != "WS"; }),
                  row.admitted ? 1 : 0);
    }
    // The block ends after its 15 s, and the kicked address is welcome again.
    advance(15s);
    EXPECT_TRUE(engine->admit_udp_peer(v4({127, 0, 0, 1}, 5000), std::nullopt));
}

TEST_F(EngineTest, LiveSettingsKeepTheFirstThirtyTwoAndAlwaysTheKeyframeRequest) {
    protocol::LiveConfigUpdate update;
    update.request_keyframe = true;
    engine->apply_live_config(update);  // no session: only the flag
    // exchange reads the flag and clears it in one step.
    EXPECT_TRUE(engine->keyframe_requested->exchange(false));

    auto [tx, rx] = make_bounded_channel<protocol::LiveConfigUpdate>(kLiveConfigChannelCapacity);
    engine->live_config_tx.set(tx);
    // Nothing reads the channel during this loop, so apply_live_config must return even when the
    // channel is full; waiting for room would hang the test.
    for (uint32_t i = 1; i <= 33; ++i) {
        protocol::LiveConfigUpdate u;
        u.bitrate_kbps = i;
        engine->apply_live_config(u);
    }
    EXPECT_EQ(rx.size(), 32u);
    std::optional<uint32_t> last;
    while (auto got = rx.try_recv()) last = got->bitrate_kbps;
    // The last value left is 32, so the 33rd update was dropped and no older one was pushed out to
    // make room.
    EXPECT_EQ(last, 32u);
}

TEST_F(EngineTest, TheLastPeerLeavingUnplugsEveryPadAndEmptiesTheLists) {
    const uint64_t a = engine->touch_udp_peer_with_id(v4({127, 0, 0, 1}, 1), std::nullopt);
    const uint64_t b = engine->touch_udp_peer_with_id(v4({127, 0, 0, 1}, 2), std::nullopt);
    // A default state is pad 0. Each peer gets a slot of its own for it, the first peer slot 0 and
    // the second slot 1.
    gamepads::UniversalGamepadState pad;
    engine->apply_gamepad_input_for_peer(a, pad);
    engine->apply_gamepad_input_for_peer(b, pad);
    bus_log->take();

    engine->on_peer_disconnected(a);
    auto events = bus_log->take();
    // The bus number is the slot plus one, so the leaving peer's slot 0 shows as #1 and the other
    // pad must stay plugged.
    EXPECT_EQ(std::count(events.begin(), events.end(), "unplug #1"), 1);
    EXPECT_EQ(std::count(events.begin(), events.end(), "unplug #2"), 0);
    // The remaining pad keeps the label P2; labels follow the slot and do not move up when a lower
    // one is freed.
    EXPECT_EQ(engine->telemetry_snapshot().active_virtual_pads,
              (std::vector<std::string>{"P2: Xbox 360"}));

    engine->on_peer_disconnected(b);
    const HostTelemetry t = engine->telemetry_snapshot();
    EXPECT_TRUE(t.active_peers.empty());
    EXPECT_TRUE(t.active_virtual_pads.empty());
    EXPECT_TRUE(t.active_virtual_pad_slots.empty());
    EXPECT_EQ(t.udp_clients, 0u);
    events = bus_log->take();
    EXPECT_EQ(std::count(events.begin(), events.end(), "unplug #2"), 1);
}

TEST_F(EngineTest, ThePeerListMergesPathsUnderOneIdAndSortsById) {
    engine->ws_peer_rtt->with([](auto& m) {
        m[4] = 12.5f;
        m[5] = 0.0f;
    });
    const auto now_point = now.load();
    // Peer 4 has a web session and a UDP path, peer 2 has two addresses, and peer 9 has UDP only.
    engine->udp_peers->with([&](auto& peers) {
        peers[v4({192, 168, 0, 2}, 1)] = UdpPeerState{"LAN-UDP", now_point, 4, 3.0f, {}};
        peers[v4({8, 8, 8, 8}, 1)] = UdpPeerState{"P2P-UDP", now_point, 9, 0.0f, {}};
        peers[v4({192, 168, 0, 3}, 1)] = UdpPeerState{"LAN-UDP", now_point, 2, 1.0f, {}};
        peers[v4({192, 168, 0, 3}, 2)] = UdpPeerState{"LAN-UDP", now_point, 2, 1.5f, {}};
    });
    engine->slots->with([](VirtualSlotAllocator& s) {
        // Peer 11 is in neither the web nor the UDP table. Owning a slot is enough to be listed,
        // and it then appears as WS with a time of 0.
        s.slots[0] = VirtualSlot{11, 0, 1};
        s.slots[2] = VirtualSlot{4, 1, 0};
    });
    engine->set_peer_permissions(9, {false, true, true});
    engine->refresh_session_telemetry(true);

    const HostTelemetry t = engine->telemetry_snapshot();
    std::vector<std::pair<uint64_t, std::string>> order;
    for (const auto& p : t.active_peers) order.emplace_back(p.peer_id, p.transport);
    // Each id appears once, in rising order, though peer 2 has two addresses and peer 4 has two
    // kinds of path.
    EXPECT_EQ(order,
              (std::vector<std::pair<uint64_t, std::string>>{
                  {2, "LAN-UDP"}, {4, "WS+LAN-UDP"}, {5, "WS"}, {9, "P2P-UDP"}, {11, "WS"}}));
    EXPECT_EQ(t.active_peers[1].rtt_ms, 3.0f) << "the UDP path's time wins once known";
    EXPECT_EQ(t.active_peers[1].pad_slots, (std::vector<uint8_t>{2}));
    EXPECT_FALSE(t.active_peers[3].allow_gamepad);
    EXPECT_EQ(t.active_peers[4].rtt_ms, 0.0f);
    // Peer 2 counts twice here, so three UDP peers give four clients.
    EXPECT_EQ(t.udp_clients, 4u) << "addresses, not peers";
    // Slot 1 is free, so the labels run from P1 to P3 without closing the gap.
    EXPECT_EQ(t.active_virtual_pads, (std::vector<std::string>{"P1: DualShock 4", "P3: Xbox 360"}));
    EXPECT_EQ(t.active_virtual_pad_slots, t.active_virtual_pads);
}

TEST_F(EngineTest, AWebPeerKeepsItsTimeWhileItsUdpPathHasNone) {
    engine->ws_peer_rtt->with([](auto& m) { m[4] = 12.5f; });
    engine->udp_peers->with([&](auto& peers) {
        // A UDP time of 0 means none has been measured yet. It must not replace the 12.5 from the
        // web session, whereas a measured time does.
        peers[v4({192, 168, 0, 2})] = UdpPeerState{"LAN-UDP", now.load(), 4, 0.0f, {}};
    });
    engine->refresh_session_telemetry(false);
    const auto peers = engine->telemetry_snapshot().active_peers;
    ASSERT_EQ(peers.size(), 1u);
    EXPECT_EQ(peers[0].rtt_ms, 12.5f);
}

TEST(HostEngineCreation, WorksWithoutPadsTunnelOrDisplays) {
    HostEngineSetup s;
    // With no display to pick, the engine falls back to placeholder_display(), whose 1920 by 1080
    // the telemetry reports.
    s.list_displays = [] { return std::vector<capture::DisplayInfo>{}; };
    s.load_host_code = [] { return std::string("WXYZ-2345"); };
    auto engine = HostEngine::create(s);  // the machine's own pad bus, tunnel and addresses
    const HostTelemetry t = engine->telemetry_snapshot();
    EXPECT_EQ(engine->active_display->copy(), placeholder_display());
    EXPECT_EQ(t.width, 1920u);
    EXPECT_EQ(t.height, 1080u);
    // Without a writable /dev/uinput there is no pad bus, and the engine
    // still comes up, with the pool to be connected on demand.
    if (access("/dev/uinput", W_OK) != 0) {
        // Checked only when the device cannot be written; otherwise the pool depends on the
        // machine that runs the test.
        EXPECT_FALSE(engine->virtual_pad_pool->copy());
    }
    EXPECT_FALSE(t.tunnel_available);
    EXPECT_EQ(t.tunnel_status, "off");
    EXPECT_EQ(t.short_code, "WXYZ-2345");
    EXPECT_EQ(t.vell_code, "WXYZ-2345");
    // The addresses are the machine's own, so only their presence can be checked.
    EXPECT_FALSE(t.local_ips.empty());
    EXPECT_EQ(engine->config->copy(), HostConfig{});
    EXPECT_FALSE(engine->hosting->load());
    // Creating the engine uses up no peer id, so the first one drawn is still 1.
    EXPECT_EQ(engine->take_peer_id(), 1u);
    EXPECT_LT(engine->control_seq->peek(), protocol::kSequenceStartSpan);
}

}  // namespace
}  // namespace vh::host
