#pragma once
// The keyboard-and-mouse pad: WASD drive the left stick, mouse motion the right
// stick, the mouse buttons the triggers, fixed keys the buttons.

#include <cstdint>
#include <map>

#include "gamepads/gamepad_state.hpp"

namespace vh::gamepads {

struct KbmToGamepadMapper {
    std::map<uint16_t, bool> held_keys;  // virtual-key code to held
    float mouse_sensitivity = 18.0f;
    float right_stick_x = 0;  // stick units, right positive
    float right_stick_y = 0;  // stick units, up positive
    bool enabled = false;
    bool left_button = false;
    bool right_button = false;

    static KbmToGamepadMapper make() { return {}; }
    void set_key(uint16_t virtual_key, bool down) { held_keys[virtual_key] = down; }
    // Raw mouse counts, y growing downwards.
    void add_mouse_delta(int32_t dx, int32_t dy);
    // The pad state of this poll; the right stick then decays toward the centre.
    UniversalGamepadState read_state();

    bool held(uint16_t virtual_key) const;
};

}  // namespace vh::gamepads
