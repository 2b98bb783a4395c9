#include "gamepads/kbm_mapper.hpp"

#include <gtest/gtest.h>

namespace vh::gamepads {
namespace {

TEST(KbmMapper, NothingHeldIsNeutral) {
    auto m = KbmToGamepadMapper::make();
    EXPECT_FALSE(m.enabled);
    const auto s = m.read_state();
    EXPECT_EQ(s, neutral_state(0, device_kind::keyboard_mouse, 0));
}

TEST(KbmMapper, RightStickDecaySequence) {
    auto m = KbmToGamepadMapper::make();
    m.add_mouse_delta(10, 0);
    std::vector<int16_t> seen;
    for (int i = 0; i < 8; ++i) seen.push_back(m.read_state().rx);
    EXPECT_EQ(seen, (std::vector<int16_t>{18000, 9900, 5445, 2994, 1647, 905, 0, 0}));
}

TEST(KbmMapper, MouseClampsAndYIsUp) {
    auto m = KbmToGamepadMapper::make();
    m.add_mouse_delta(100, -100);
    auto s = m.read_state();
    EXPECT_EQ(s.rx, 32767);
    EXPECT_EQ(s.ry, 32767);
    m = KbmToGamepadMapper::make();
    m.add_mouse_delta(0, 1);
    EXPECT_EQ(m.read_state().ry, -1800);
}

TEST(KbmMapper, KeysAndButtons) {
    auto m = KbmToGamepadMapper::make();
    m.set_key(0x41, true);  // A
    m.set_key(0x44, true);  // D: A wins
    m.set_key(0x57, true);  // W
    m.set_key(0x11, true);  // Ctrl
    m.set_key(0x26, true);  // Up
    m.right_button = true;
    auto s = m.read_state();
    EXPECT_EQ(s.lx, -32767);
    EXPECT_EQ(s.ly, 32767);
    EXPECT_EQ(s.buttons, button::east | button::dpad_up);
    EXPECT_EQ(s.lt, 255);
    EXPECT_EQ(s.rt, 0);
    EXPECT_EQ(s.device_kind, 5);

    m.set_key(0x41, false);
    EXPECT_EQ(m.read_state().lx, 32767);
    m.set_key(0x20, true);
    EXPECT_TRUE(m.read_state().buttons & button::south);
    m.set_key(0x20, false);
    EXPECT_FALSE(m.read_state().buttons & button::south);
    EXPECT_EQ(m.held_keys.count(0x20), 1u);
}

}  // namespace
}  // namespace vh::gamepads
