// Remote pads on the virtual pad slots, over an in-memory pad bus: which slot
// a pad gets, take-over, unplugging, the emulation change, rights, the
// connect-on-demand of the pool and a game's rumble coming back.
#include <gtest/gtest.h>

#include "engine_fixture.hpp"
#include "protocol/packet.hpp"

namespace vh::host {
namespace {

using namespace std::chrono_literals;
using testing::EngineTest;

// Each test feeds pad states to apply_gamepad_input_for_peer on the fixture's engine and reads the
// effect in the slot table, the telemetry labels and the log of bus events. A state carries the
// viewer's own pad number and an emulation, and 0xFF as the emulation asks for an unplug. A
// VirtualSlot compares as owning peer, that peer's pad number and emulation. bus_log->take() hands
// over the events and empties the log, so a test drains it before the step whose exact events it
// checks.
gamepads::UniversalGamepadState pad(uint8_t index, uint8_t emulation = 0) {
    gamepads::UniversalGamepadState s;
    s.slot = index;
    s.target_emulation = emulation;
    return s;
}

// Reads one entry from a copy of the table; an empty result means the slot is free.
std::optional<VirtualSlot> slot(HostEngine& e, int k) {
    return e.slots->copy().slots[k];
}

TEST_F(EngineTest, PadsTakeTheFirstFreeSlotAndKeepIt) {
    engine->apply_gamepad_input_for_peer(3, pad(0));
    engine->apply_gamepad_input_for_peer(5, pad(0));
    engine->apply_gamepad_input_for_peer(3, pad(1));
    // Pad 0 of peer 3 already holds slot 0, so this fourth state must find it again: four calls
    // fill three slots.
    engine->apply_gamepad_input_for_peer(3, pad(0));
    EXPECT_EQ(slot(*engine, 0), (VirtualSlot{3, 0, 0}));
    EXPECT_EQ(slot(*engine, 1), (VirtualSlot{5, 0, 0}));
    EXPECT_EQ(slot(*engine, 2), (VirtualSlot{3, 1, 0}));
    engine->apply_gamepad_input_for_peer(5, pad(9));  // counted as pad 3
    EXPECT_EQ(slot(*engine, 3), (VirtualSlot{5, 3, 0}));
    // Labels count from 1 while the table counts from 0, so slot 0 reads P1.
    EXPECT_EQ(
        engine->telemetry_snapshot().active_virtual_pads,
        (std::vector<std::string>{"P1: Xbox 360", "P2: Xbox 360", "P3: Xbox 360", "P4: Xbox 360"}));
    // Each submitted state names the chosen virtual slot, not the viewer's pad.
    EXPECT_EQ(bus->pads.size(), 4u);
}

TEST_F(EngineTest, WithAllSlotsTakenAPadTakesOverTheSlotOfItsNumber) {
    // Fills slots 0 to 3 with pads 0 to 3 of one peer, so no slot is free for the next peer.
    for (uint8_t i = 0; i < 4; ++i) engine->apply_gamepad_input_for_peer(3, pad(i));
    engine->apply_gamepad_input_for_peer(5, pad(2));
    EXPECT_EQ(slot(*engine, 2), (VirtualSlot{5, 2, 0}));
    // Peer 3 lost slot 2 and the table is still full, so the same rule hands the slot back to it.
    engine->apply_gamepad_input_for_peer(3, pad(2));
    EXPECT_EQ(slot(*engine, 2), (VirtualSlot{3, 2, 0}));
    EXPECT_EQ(bus->pads.size(), 4u) << "the virtual pad stays plugged across owners";
}

TEST_F(EngineTest, ChangingTheEmulationKeepsTheSlotAndRelabelsIt) {
    engine->apply_gamepad_input_for_peer(3, pad(0, 0));
    engine->apply_gamepad_input_for_peer(3, pad(0, 1));
    EXPECT_EQ(slot(*engine, 0), (VirtualSlot{3, 0, 1}));
    EXPECT_EQ(engine->telemetry_snapshot().active_virtual_pads,
              (std::vector<std::string>{"P1: DualShock 4"}));
    // The log still holds the first plug and its reports, so the two events are searched for
    // instead of comparing the whole list.
    const auto events = bus_log->take();
    EXPECT_NE(std::find(events.begin(), events.end(), "unplug #1"), events.end());
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_TRUE(std::any_of(events.begin(), events.end(),
                            [](const auto& e) { return e.rfind("plug ds4", 0) == 0; }));
}

TEST_F(EngineTest, AnUnplugRequestFreesOnlyThatPadEvenWithoutTheRight) {
    engine->apply_gamepad_input_for_peer(3, pad(0));
    engine->apply_gamepad_input_for_peer(3, pad(1));
    // The right is gone, but the slots are still held (the pad was silent).
    engine->peer_permissions->with([](auto& m) { m[3] = PeerPermissions{false, true, true}; });
    bus_log->take();

    engine->apply_gamepad_input_for_peer(3, pad(1, 0xFF));
    EXPECT_EQ(slot(*engine, 0), (VirtualSlot{3, 0, 0}));
    EXPECT_FALSE(slot(*engine, 1));
    // The bus counts from 1, so slot 1 is #2; a last report goes out before the unplug.
    EXPECT_EQ(bus_log->take(), (std::vector<std::string>{"report #2", "unplug #2"}));
    EXPECT_EQ(engine->telemetry_snapshot().active_virtual_pads,
              (std::vector<std::string>{"P1: Xbox 360"}));

    // Plants a wrong label, so that a refresh shows even though the slots stay as they are.
    engine->telemetry->with([](HostTelemetry& t) { t.active_virtual_pads = {"stale"}; });
    engine->apply_gamepad_input_for_peer(3, pad(2, 0xFF));  // owns no slot
    EXPECT_EQ(engine->telemetry_snapshot().active_virtual_pads,
              (std::vector<std::string>{"P1: Xbox 360"}))
        << "an unplug request refreshes the labels even when nothing matched";
}

TEST_F(EngineTest, WithdrawingTheGamepadRightSendsNeutralBeforeUnplugging) {
    engine->apply_gamepad_input_for_peer(3, pad(0));
    bus_log->take();
    // The first right is the gamepad one. Withdrawing it must release the held slot within this
    // call, without waiting for another pad state.
    engine->set_global_permissions({false, true, true});
    EXPECT_EQ(bus_log->take(), (std::vector<std::string>{"report #1", "unplug #1"}));
    engine->apply_gamepad_input_for_peer(3, pad(0));
    EXPECT_TRUE(bus_log->take().empty()) << "no right, nothing submitted";
}

TEST_F(EngineTest, UnplugAllEmptiesTheSlotsButKeepsRights) {
    engine->apply_gamepad_input_for_peer(3, pad(0));
    engine->apply_gamepad_input_for_peer(4, pad(0));
    engine->unplug_all_virtual_pads();
    EXPECT_EQ(engine->slots->copy().slots_for_peer(3).size(), 0u);
    EXPECT_TRUE(engine->telemetry_snapshot().active_virtual_pad_slots.empty());
    // Peer 4 held slot 1 before. Landing in slot 0 now shows that the table was really emptied,
    // and that its right still admits the pad.
    engine->apply_gamepad_input_for_peer(4, pad(0));
    EXPECT_EQ(slot(*engine, 0), (VirtualSlot{4, 0, 0}));
}

TEST_F(EngineTest, AMissingBusIsRetriedOnTheNextPadState) {
    bus_present = false;
    // Emptying the pool forces a connect attempt on the next state, and bus_present makes that
    // attempt fail.
    engine->virtual_pad_pool->set(nullptr);
    const int before = pool_connects.load();
    engine->apply_gamepad_input_for_peer(3, pad(0));
    EXPECT_EQ(pool_connects.load(), before + 1);
    EXPECT_EQ(slot(*engine, 0), (VirtualSlot{3, 0, 0})) << "the table is kept all the same";
    bus_present = true;
    // The slot is already in the table, so this state has to connect the pool and plug the pad for
    // an existing owner.
    engine->apply_gamepad_input_for_peer(3, pad(0));
    EXPECT_EQ(pool_connects.load(), before + 2);
    EXPECT_TRUE(engine->virtual_pad_pool->copy());
    EXPECT_EQ(bus->pads.size(), 1u);
}

TEST_F(EngineTest, AGamesRumbleReachesTheOwningViewerThroughTheRouter) {
    auto host = platform::UdpSocket::bind(PeerAddress::ipv4({127, 0, 0, 1}, 0));
    auto viewer = platform::UdpSocket::bind(PeerAddress::ipv4({127, 0, 0, 1}, 0));
    ASSERT_TRUE(host && viewer);
    // A packet that never arrives then fails the test instead of hanging it.
    ASSERT_TRUE((*viewer)->set_receive_timeout(5s));
    engine->shared_socket->set(*host);
    const uint64_t id = engine->touch_udp_peer_with_id(*(*viewer)->local_address(), std::nullopt);
    // Pad 1 of the viewer lands in virtual slot 0. The rumble must come back with 1, the viewer's
    // own number.
    engine->apply_gamepad_input_for_peer(id, pad(1));
    ASSERT_EQ(bus->pads.size(), 1u);

    bus->pads[0]->game_rumbles(200, 40);
    std::vector<uint8_t> buffer(4096);
    const auto got = (*viewer)->receive(buffer);
    ASSERT_EQ(got.kind, platform::UdpReceive::Kind::data);
    // Cuts the buffer to the datagram, or the unused zero bytes would be decoded as part of the
    // packet.
    buffer.resize(got.bytes);
    auto packet = protocol::decode_packet(buffer, protocol::SessionCipher{});
    ASSERT_TRUE(packet) << packet.error();
    EXPECT_EQ(packet->kind, 6);
    EXPECT_EQ(std::string(packet->payload.begin(), packet->payload.end()),
              R"({"slot":1,"large_motor":200,"small_motor":40})");
}

}  // namespace
}  // namespace vh::host
