// The evdev side of the virtual pads: which codes and values games see. The
// uinput device itself needs /dev/uinput, which these machines lack.
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <filesystem>

#include "gamepads/virtual_pad_reports.hpp"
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
    const auto report = virtual_pads::xbox360_report(s);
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
    const auto report = virtual_pads::ds4_report(s);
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
        uinput_events_for_report(VirtualPadType::dualshock4, virtual_pads::ds4_neutral_report());
    EXPECT_EQ(value_of(neutral, EV_ABS, ABS_HAT0X), 0);
    EXPECT_EQ(value_of(neutral, EV_ABS, ABS_HAT0Y), 0);
}

TEST(UinputRumble, EffectsPlayChangeStopAndRunOut) {
    using namespace std::chrono;
    using R = std::optional<VirtualPadRumble>;
    auto levels = [](const R& r) {
        return r ? std::optional<std::pair<int, int>>({r->large, r->small}) : std::nullopt;
    };
    const auto t0 = steady_clock::time_point{} + hours(1);
    UinputRumbleEffects fx;
    // Uploading alone moves no motor; playing does; changing the playing one does.
    EXPECT_EQ(levels(fx.upload(0, {200, 10}, milliseconds(0), milliseconds(0), t0)), std::nullopt);
    EXPECT_EQ(levels(fx.play(0, 1, t0)), (std::pair{200, 10}));
    EXPECT_EQ(levels(fx.upload(0, {50, 60}, milliseconds(0), milliseconds(0), t0)),
              (std::pair{50, 60}));
    EXPECT_EQ(levels(fx.upload(1, {9, 9}, milliseconds(0), milliseconds(0), t0)), std::nullopt);
    // An endless effect never runs out; stopping it stops the motors.
    EXPECT_FALSE(fx.deadline());
    EXPECT_EQ(levels(fx.expire(t0 + hours(5))), std::nullopt);
    EXPECT_EQ(levels(fx.play(1, 0, t0)), std::nullopt);  // not the playing one
    EXPECT_EQ(levels(fx.play(0, 0, t0)), (std::pair{0, 0}));
    EXPECT_EQ(levels(fx.play(7, 1, t0)), std::nullopt);  // never uploaded

    // A 250 ms effect played twice after a 10 ms delay ends by itself at 510 ms.
    fx.upload(2, {100, 100}, milliseconds(250), milliseconds(10), t0);
    EXPECT_EQ(levels(fx.play(2, 2, t0)), (std::pair{100, 100}));
    ASSERT_TRUE(fx.deadline());
    EXPECT_EQ(*fx.deadline(), t0 + milliseconds(510));
    EXPECT_EQ(levels(fx.expire(t0 + milliseconds(509))), std::nullopt);
    EXPECT_EQ(levels(fx.expire(t0 + milliseconds(510))), (std::pair{0, 0}));
    EXPECT_EQ(levels(fx.expire(t0 + milliseconds(600))), std::nullopt);  // once
    // Erasing the playing effect stops the motors.
    fx.play(1, 1, t0);
    EXPECT_EQ(levels(fx.erase(2)), std::nullopt);
    EXPECT_EQ(levels(fx.erase(1)), (std::pair{0, 0}));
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
