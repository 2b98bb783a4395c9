#include "gamepads/virtual_pad_pool.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "fake_vpad_bus.hpp"
#include "gamepads/virtual_pad_reports.hpp"

namespace vh::virtual_pads {
namespace {

using gamepads::UniversalGamepadState;
namespace button = gamepads::button;
using testing::FakeBus;
using testing::FakeBusLog;
using Events = std::vector<std::string>;

UniversalGamepadState state(uint8_t slot, uint8_t emulation, uint32_t buttons = 0) {
    UniversalGamepadState s;
    s.slot = slot;
    s.target_emulation = emulation;
    s.buttons = buttons;
    return s;
}

struct PoolRig {
    std::shared_ptr<FakeBusLog> log = std::make_shared<FakeBusLog>();
    std::shared_ptr<FakeBus> bus = std::make_shared<FakeBus>(log);
    std::shared_ptr<VirtualPadPool> pool;
    std::optional<Receiver<RumbleEvent>> rumble;

    explicit PoolRig(bool with_rumble = true) {
        std::optional<RumbleSender> tx;
        if (with_rumble) {
            auto [s, r] = make_unbounded_channel<RumbleEvent>();
            tx = std::move(s);
            rumble = std::move(r);
        }
        auto p = VirtualPadPool::connect_with(std::shared_ptr<platform::VirtualPadBus>(bus),
                                              std::move(tx));
        pool = std::move(*p);
    }
    std::vector<uint8_t> last_report() {
        std::lock_guard lock(log->mutex);
        return log->reports.back();
    }
};

TEST(VirtualPadReports, Xbox360Mapping) {
    auto r =
        xbox360_report(state(0, 0,
                             button::south | button::start | button::dpad_up | button::dpad_down |
                                 button::touchpad | button::mute | button::guide));
    EXPECT_EQ(r[0] | (r[1] << 8), 0x1000 | 0x0010 | 0x0003 | 0x0400);
    auto s = state(0, 0);
    s.lt = 7;
    s.rt = 200;
    s.lx = -32768;
    s.ly = 32767;
    s.rx = 1;
    s.ry = -2;
    r = xbox360_report(s);
    EXPECT_EQ(r, (Xbox360Report{0, 0, 7, 200, 0x00, 0x80, 0xFF, 0x7F, 0x01, 0x00, 0xFE, 0xFF}));
    EXPECT_EQ(xbox360_report(state(0, 0, button::touchpad))[0], 0);
}

TEST(VirtualPadReports, Ds4Mapping) {
    struct Hat {
        uint32_t b;
        uint8_t hat;
    };
    for (auto c : {Hat{0, 8}, Hat{button::dpad_up, 0}, Hat{button::dpad_up | button::dpad_right, 1},
                   Hat{button::dpad_right, 2}, Hat{button::dpad_down | button::dpad_right, 3},
                   Hat{button::dpad_down, 4}, Hat{button::dpad_down | button::dpad_left, 5},
                   Hat{button::dpad_left, 6}, Hat{button::dpad_up | button::dpad_left, 7},
                   Hat{button::dpad_up | button::dpad_down, 8},
                   Hat{button::dpad_left | button::dpad_right, 8},
                   Hat{button::dpad_up | button::dpad_left | button::dpad_right, 8}}) {
        EXPECT_EQ(ds4_hat(c.b), c.hat) << c.b;
    }
    auto s = state(
        0, 1,
        button::west | button::south | button::east | button::north | button::back | button::rs);
    s.lt = 20;
    s.rt = 21;
    auto r = ds4_report(s);
    EXPECT_EQ(r[4] | (r[5] << 8), 0x0008 | 0x00F0 | 0x1000 | 0x8000 | 0x0800);
    EXPECT_EQ(r[7], 20);
    EXPECT_EQ(r[8], 21);
    s = state(0, 1, button::touchpad | button::mute);
    s.ly = 32767;
    s.lx = -32768;
    s.ry = -32768;
    s.rx = 32767;
    r = ds4_report(s);
    EXPECT_EQ(r[0], 0);
    EXPECT_EQ(r[1], 0);
    EXPECT_EQ(r[2], 255);
    EXPECT_EQ(r[3], 255);
    EXPECT_EQ(r[6], 0x02);
    r = ds4_report(state(0, 1, button::guide));
    EXPECT_EQ(r[0], 128);
    EXPECT_EQ(r[1], 127);
    EXPECT_EQ(r[6], 0x01);
    EXPECT_EQ(ds4_neutral_report(), (Ds4Report{128, 127, 128, 127, 0x08, 0, 0, 0, 0}));
}

TEST(VirtualPads, PlugReuseAndReplace) {
    PoolRig rig;
    ASSERT_TRUE(rig.pool->submit_state(state(7, 0)));  // slot 7 is slot 3
    ASSERT_TRUE(rig.pool->submit_state(state(3, 0)));
    EXPECT_EQ(rig.log->take(),
              (Events{"plug x360 045e:028e #1", "ready #1", "report #1", "report #1"}));
    ASSERT_TRUE(rig.pool->submit_state(state(3, 2)));  // any value but 1 keeps the Xbox pad
    EXPECT_EQ(rig.log->take(), (Events{"report #1"}));
    // To a DualShock 4: the Xbox pad gets its neutral report and is unplugged first.
    ASSERT_TRUE(rig.pool->submit_state(state(3, 1, button::south)));
    EXPECT_EQ(rig.log->take(),
              (Events{"report #1", "unplug #1", "plug ds4 054c:05c4 #2", "ready #2", "report #2"}));
    {
        std::lock_guard lock(rig.log->mutex);
        EXPECT_EQ(rig.log->reports[rig.log->reports.size() - 2], std::vector<uint8_t>(12, 0));
    }
    EXPECT_EQ(rig.last_report()[4], 0x28);
    ASSERT_TRUE(rig.pool->submit_state(state(1, 2)));  // e = 2 on an empty slot: Xbox 360
    EXPECT_EQ(rig.log->take(), (Events{"plug x360 045e:028e #3", "ready #3", "report #3"}));
    EXPECT_EQ(rig.pool->active_slot_summary(),
              (std::vector<std::pair<uint8_t, std::string>>{{1, "Xbox 360 Virtual"},
                                                            {3, "DualShock 4 Virtual"}}));
    rig.pool->unplug_all();
    auto events = rig.log->take();
    EXPECT_EQ(events, (Events{"report #3", "unplug #3", "report #2", "unplug #2"}));
    EXPECT_EQ(rig.last_report(), std::vector<uint8_t>({128, 127, 128, 127, 0x08, 0, 0, 0, 0}));
    EXPECT_TRUE(rig.pool->active_slot_summary().empty());
}

TEST(VirtualPads, FailureMessagesAndRetries) {
    PoolRig rig;
    rig.log->fail_plug = "bus full";
    auto r = rig.pool->submit_state(state(2, 0));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "ViGEm Xbox360 plugin slot 2 failed: bus full");
    r = rig.pool->submit_state(state(2, 1));
    EXPECT_EQ(r.error(), "ViGEm DS4 plugin slot 2 failed: bus full");
    rig.log->fail_plug.clear();
    rig.log->fail_ready = "timeout";
    r = rig.pool->submit_state(state(2, 1));
    EXPECT_EQ(r.error(), "ViGEm DS4 wait_ready slot 2 failed: timeout");
    r = rig.pool->submit_state(state(0, 0));
    EXPECT_EQ(r.error(), "ViGEm Xbox360 wait_ready slot 0 failed: timeout");
    EXPECT_TRUE(rig.pool->active_slot_summary().empty());
    rig.log->take();
    rig.log->fail_ready.clear();
    rig.log->fail_report = "gone";
    r = rig.pool->submit_state(state(0, 0));
    EXPECT_EQ(r.error(), "ViGEm Xbox360 update failed: gone");
    r = rig.pool->submit_state(state(1, 1));
    EXPECT_EQ(r.error(), "ViGEm DS4 update failed: gone");
    EXPECT_EQ(rig.pool->active_slot_summary().size(), 2u);  // plugged pads stay
}

TEST(VirtualPads, RumbleRoutesToTheSlotAndStopsOnClear) {
    PoolRig rig;
    ASSERT_TRUE(rig.pool->submit_state(state(2, 1)));
    ASSERT_TRUE(rig.pool->submit_state(state(0, 0)));
    {
        std::lock_guard lock(rig.log->mutex);
        EXPECT_EQ(rig.log->force_feedback, (std::vector<bool>{true, true}));
    }
    rig.bus->pads[0]->game_rumbles(200, 10);
    auto got = rig.rumble->recv(std::chrono::seconds(5));
    ASSERT_EQ(got.status, RecvStatus::received);
    EXPECT_EQ(*got.value, (RumbleEvent{2, 200, 10}));
    rig.bus->pads[1]->game_rumbles(5, 6);
    got = rig.rumble->recv(std::chrono::seconds(5));
    ASSERT_EQ(got.status, RecvStatus::received);
    EXPECT_EQ(*got.value, (RumbleEvent{0, 5, 6}));
    // Clearing a slot stops its listener at once.
    rig.pool->with_slots(
        [](std::array<VirtualPadSlot, 4>& slots) { send_neutral_and_clear(slots[2]); });
    {
        std::lock_guard lock(rig.log->mutex);
        EXPECT_GE(rig.log->cancels, 1);
    }
    rig.bus->pads[0]->game_rumbles(1, 1);
    got = rig.rumble->recv(std::chrono::milliseconds(300));
    EXPECT_EQ(got.status, RecvStatus::timeout);
}

TEST(VirtualPads, WithoutSenderNoListenersAndDropUnplugs) {
    PoolRig rig(false);
    ASSERT_TRUE(rig.pool->submit_state(state(0, 0)));
    ASSERT_TRUE(rig.pool->submit_state(state(1, 1)));
    {
        std::lock_guard lock(rig.log->mutex);
        EXPECT_EQ(rig.log->force_feedback, (std::vector<bool>{false, false}));
        EXPECT_EQ(rig.log->listeners_waiting, 0);
    }
    rig.log->take();
    rig.pool.reset();
    EXPECT_EQ(rig.log->take(), (Events{"report #1", "unplug #1", "report #2", "unplug #2"}));
}

TEST(VirtualPads, DroppingThePoolClosesTheRumbleQueueOnceListenersEnd) {
    PoolRig rig;
    ASSERT_TRUE(rig.pool->submit_state(state(0, 1)));
    rig.pool.reset();
    rig.bus->pads.clear();
    // Every sender is gone once the listener has seen its cancel.
    auto got = rig.rumble->recv(std::chrono::seconds(5));
    EXPECT_EQ(got.status, RecvStatus::closed);
}

TEST(VirtualPads, ConnectFailsWithTheDriverMissingText) {
    auto r = VirtualPadPool::connect_with(Error{"no bus"}, std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "ViGEmBus connect failed (is ViGEmBus 1.17+ installed?): no bus");
    if (std::filesystem::exists("/dev/uinput")) GTEST_SKIP() << "this machine has /dev/uinput";
    auto real = VirtualPadPool::connect(std::nullopt);
    ASSERT_FALSE(real);
    EXPECT_EQ(
        real.error().rfind(
            "ViGEmBus connect failed (is ViGEmBus 1.17+ installed?): cannot open /dev/uinput: ", 0),
        0u)
        << real.error();
    EXPECT_FALSE(VirtualPadPool::hidhide_available());
}

}  // namespace
}  // namespace vh::virtual_pads
