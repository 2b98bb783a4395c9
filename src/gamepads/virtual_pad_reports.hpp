#pragma once
// The virtual pads' input reports, built from a pad state.

#include <array>
#include <cstdint>

#include "gamepads/gamepad_state.hpp"

namespace vh::virtual_pads {

using Xbox360Report = std::array<uint8_t, 12>;
using Ds4Report = std::array<uint8_t, 9>;

// Buttons, triggers and sticks as the driver takes them (little-endian).
Xbox360Report xbox360_report(const gamepads::UniversalGamepadState& state);
Ds4Report ds4_report(const gamepads::UniversalGamepadState& state);

// Hat value of the D-pad bits: 0 up, clockwise to 7 up-left, 8 centred (also for
// opposite directions held together).
uint8_t ds4_hat(uint32_t buttons);

// What a cleared pad is sent last: all zero, or centred sticks and hat for the
// DualShock 4.
Xbox360Report xbox360_neutral_report();
Ds4Report ds4_neutral_report();

}  // namespace vh::virtual_pads
