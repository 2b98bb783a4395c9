// The evdev side of the virtual pads: which codes and values games see. The
// uinput device itself needs /dev/uinput, which these machines lack.
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <filesystem>

#include "gamepads/vigem_reports.hpp"
#include "platform/vpad_uinput.hpp"

namespace vh::platform {
namespace {

namespace button = gamepads::button;

std::optional<int32_t> value_of(const std::vector<UinputEvent>& events, uint16_t type,
                                uint16_t code) {
    for (const auto& e : events) {
        if (e.type == type && e.code == code) return e.value;
    }
    return std::nullopt;
}

TEST(UinputEvents, Xbox360LikeTheKernelDriver) {
    gamepads::UniversalGamepadState s;
    s.buttons = button::south | button::west | button::back | button::dpad_up | button::dpad_right;
    s.ly = 32767;  // full up
    s.lx = -32768;
    s.rt = 200;
    const auto report = vigem::xbox360_report(s);
    const auto ev = uinput_events_for_report(VirtualPadType::xbox360, report);
    EXPECT_EQ(value_of(ev, EV_KEY, BTN_A), 1);
    EXPECT_EQ(value_of(ev, EV_KEY, BTN_X), 1);  // the left face button
    EXPECT_EQ(value_of(ev, EV_KEY, BTN_Y), 0);
    EXPECT_EQ(value_of(ev, EV_KEY, BTN_SELECT), 1);
    EXPECT_EQ(value_of(ev, EV_ABS, ABS_Y), -32768);  // evdev Y grows downward
    EXPECT_EQ(value_of(ev, EV_ABS, ABS_X), -32768);
    EXPECT_EQ(value_of(ev, EV_ABS, ABS_RZ), 200);
    EXPECT_EQ(value_of(ev, EV_ABS, ABS_HAT0X), 1);
    EXPECT_EQ(value_of(ev, EV_ABS, ABS_HAT0Y), -1);
    EXPECT_TRUE(
        uinput_events_for_report(VirtualPadType::xbox360, std::span(report.data(), 9)).empty());
}

TEST(UinputEvents, DualShock4) {
    gamepads::UniversalGamepadState s;
    s.buttons =
        button::north | button::guide | button::touchpad | button::dpad_down | button::dpad_left;
    s.lt = 30;
    s.ry = -32768;
    const auto report = vigem::ds4_report(s);
    const auto ev = uinput_events_for_report(VirtualPadType::dualshock4, report);
    EXPECT_EQ(value_of(ev, EV_KEY, BTN_NORTH), 1);
    EXPECT_EQ(value_of(ev, EV_KEY, BTN_MODE), 1);
    EXPECT_EQ(value_of(ev, EV_KEY, BTN_TRIGGER_HAPPY1), 1);
    EXPECT_EQ(value_of(ev, EV_KEY, BTN_TL2), 1);  // lt 30 sets the digital L2
    EXPECT_EQ(value_of(ev, EV_ABS, ABS_Z), 30);
    EXPECT_EQ(value_of(ev, EV_ABS, ABS_RY), 255);
    EXPECT_EQ(value_of(ev, EV_ABS, ABS_X), 128);
    EXPECT_EQ(value_of(ev, EV_ABS, ABS_HAT0X), -1);
    EXPECT_EQ(value_of(ev, EV_ABS, ABS_HAT0Y), 1);
    const auto neutral =
        uinput_events_for_report(VirtualPadType::dualshock4, vigem::ds4_neutral_report());
    EXPECT_EQ(value_of(neutral, EV_ABS, ABS_HAT0X), 0);
    EXPECT_EQ(value_of(neutral, EV_ABS, ABS_HAT0Y), 0);
}

TEST(UinputBus, MissingDeviceIsAFailureWithTheReason) {
    auto bus = open_uinput_bus("/nonexistent/uinput");
    ASSERT_FALSE(bus);
    EXPECT_NE(bus.error().find("cannot open /nonexistent/uinput: No such file or directory"),
              std::string::npos)
        << bus.error();
}

}  // namespace
}  // namespace vh::platform
