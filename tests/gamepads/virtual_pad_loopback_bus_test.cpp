#include "gamepads/virtual_pad_loopback_bus.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <future>
#include <thread>

#include "gamepads/virtual_pad_pool.hpp"

namespace vh::virtual_pads {
namespace {

using gamepads::UniversalGamepadState;
using platform::VirtualPadType;

UniversalGamepadState pad(uint8_t slot, uint8_t emulation, uint32_t buttons = 0) {
    UniversalGamepadState s;
    s.slot = slot;
    s.device_kind = 2;
    s.target_emulation = emulation;
    s.buttons = buttons;
    return s;
}

TEST(PadBusSetting, ValuesAndTheirChoice) {
    struct Case {
        std::optional<std::string> value;
        PadBusChoice choice;
        bool ignored;
    };
    const Case cases[] = {
        {std::nullopt, PadBusChoice::system, false}, {"", PadBusChoice::system, false},
        {"loopback", PadBusChoice::loopback, false}, {"Loopback", PadBusChoice::system, true},
        {"loopback ", PadBusChoice::system, true},   {"uinput", PadBusChoice::system, true},
    };
    for (const auto& c : cases) {
        bool ignored = !c.ignored;
        EXPECT_EQ(pad_bus_choice_from(c.value, &ignored), c.choice) << c.value.value_or("<unset>");
        EXPECT_EQ(ignored, c.ignored) << c.value.value_or("<unset>");
    }
}

// The pool's own rules run unchanged on the loopback bus: a pad per slot of
// the asked type, replaced on a change of type, reports reaching the pad, and
// every pad unplugged at the end.
TEST(LoopbackPadBus, CarriesThePoolsPlugReportAndUnplug) {
    auto bus = std::make_shared<LoopbackPadBus>();
    auto pool = VirtualPadPool::connect_with(std::shared_ptr<platform::VirtualPadBus>(bus), {});
    ASSERT_TRUE(pool);
    ASSERT_TRUE((*pool)->submit_state(pad(0, 0, gamepads::button::south)));
    ASSERT_TRUE((*pool)->submit_state(pad(1, 1)));
    using Summary = std::vector<std::pair<uint8_t, std::string>>;
    EXPECT_EQ((*pool)->active_slot_summary(),
              (Summary{{0, "Xbox 360 Virtual"}, {1, "DualShock 4 Virtual"}}));
    auto pads = bus->pads();
    ASSERT_EQ(pads.size(), 2u);
    EXPECT_EQ(pads[0].type, VirtualPadType::xbox360);
    EXPECT_EQ(pads[0].vid, 0x045E);
    EXPECT_EQ(pads[1].type, VirtualPadType::dualshock4);
    EXPECT_EQ(pads[1].pid, 0x05C4);
    ASSERT_EQ(pads[0].last_report.size(), 12u);
    EXPECT_EQ(pads[0].last_report[1] & 0x10, 0x10);  // A, in the high byte of the buttons

    // Slot 0 becomes a DualShock 4: the Xbox pad goes, a new pad comes.
    ASSERT_TRUE((*pool)->submit_state(pad(0, 1)));
    pads = bus->pads();
    ASSERT_EQ(pads.size(), 3u);
    EXPECT_FALSE(pads[0].plugged);
    EXPECT_TRUE(pads[2].plugged);

    (*pool)->unplug_all();
    EXPECT_TRUE((*pool)->active_slot_summary().empty());
    for (const auto& p : bus->pads()) EXPECT_FALSE(p.plugged) << p.serial;
}

TEST(LoopbackPadBus, GameRumbleReachesTheEngineQueue) {
    auto bus = std::make_shared<LoopbackPadBus>();
    auto [tx, rx] = make_unbounded_channel<RumbleEvent>();
    auto pool =
        VirtualPadPool::connect_with(std::shared_ptr<platform::VirtualPadBus>(bus), std::move(tx));
    ASSERT_TRUE(pool);
    ASSERT_TRUE((*pool)->submit_state(pad(2, 1)));
    const auto pads = bus->pads();
    ASSERT_EQ(pads.size(), 1u);
    EXPECT_TRUE(pads[0].force_feedback);
    ASSERT_TRUE(bus->play_rumble(pads[0].serial, 200, 30));
    const auto got = rx.recv(std::chrono::seconds(5));
    ASSERT_TRUE(got.received());
    EXPECT_EQ(*got, (RumbleEvent{2, 200, 30}));
    (*pool)->unplug_all();
    EXPECT_FALSE(bus->play_rumble(pads[0].serial, 1, 1));
}

// A rumble wait in progress while more pads are plugged: the bus's tables
// grow under the waiter, which must still see the rumble meant for its pad.
TEST(LoopbackPadBus, RumbleWaitSurvivesPlugsWhileWaiting) {
    LoopbackPadBus bus;
    auto first = bus.plug(VirtualPadType::xbox360, 0x045E, 0x028E, true);
    ASSERT_TRUE(first);
    std::promise<void> waiting;
    auto waiter = std::async(std::launch::async, [&] {
        platform::VirtualPadRumble got{};
        waiting.set_value();
        const auto outcome = (*first)->wait_rumble(got, std::chrono::seconds(2));
        return std::make_pair(outcome, got);
    });
    waiting.get_future().wait();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // inside its wait
    std::vector<std::shared_ptr<platform::VirtualPad>> more;
    for (int i = 0; i < 64; ++i) {
        auto p = bus.plug(VirtualPadType::dualshock4, 0x054C, 0x05C4, true);
        ASSERT_TRUE(p);
        more.push_back(*p);
    }
    ASSERT_TRUE(bus.play_rumble((*first)->serial(), 90, 10));
    ASSERT_EQ(waiter.wait_for(std::chrono::milliseconds(1500)), std::future_status::ready);
    const auto [outcome, got] = waiter.get();
    EXPECT_EQ(outcome, platform::RumbleWait::rumble);
    EXPECT_EQ(got.large, 90);
    EXPECT_EQ(got.small, 10);
}

TEST(LoopbackPadBus, SettingSelectsItInConnect) {
    ::setenv(kPadBusSetting, kPadBusLoopback, 1);
    auto pool = VirtualPadPool::connect(std::nullopt);
    ::unsetenv(kPadBusSetting);
    ASSERT_TRUE(pool) << pool.error();
    ASSERT_TRUE((*pool)->submit_state(pad(0, 0)));
    EXPECT_EQ((*pool)->active_slot_summary().size(), 1u);
}

TEST(LoopbackPadBus, WithoutTheSettingThisMachineHasNoBus) {
    ::unsetenv(kPadBusSetting);
    if (std::filesystem::exists("/dev/uinput")) GTEST_SKIP() << "this machine has /dev/uinput";
    auto pool = VirtualPadPool::connect(std::nullopt);
    ASSERT_FALSE(pool);
    EXPECT_TRUE(
        pool.error().starts_with("ViGEmBus connect failed (is ViGEmBus 1.17+ installed?): "))
        << pool.error();
}

}  // namespace
}  // namespace vh::virtual_pads
