/*
 * Turns held keys, mouse motion and mouse buttons into one pad state per poll. Between polls,
 * mouse deltas add up in the right stick fields; read_state reports them and then shrinks them, so
 * each call changes what the next one returns.
 */
#include "gamepads/kbm_mapper.hpp"

#include <algorithm>
#include <cmath>

namespace vh::gamepads {

namespace {

// Windows virtual-key codes, which the viewer records keys under.
namespace vk {
constexpr uint16_t tab = 0x09, enter = 0x0D, shift = 0x10, control = 0x11, space = 0x20;
constexpr uint16_t left = 0x25, up = 0x26, right = 0x27, down = 0x28;
constexpr uint16_t a = 0x41, c = 0x43, d = 0x44, e = 0x45, f = 0x46, q = 0x51, r = 0x52, s = 0x53,
                   v = 0x56, w = 0x57;
}  // namespace vk

}  // namespace

// Looks the key up with find, so a key that was never recorded reads as up and leaves the map
// unchanged.
bool KbmToGamepadMapper::held(uint16_t key) const {
    auto it = held_keys.find(key);
    return it != held_keys.end() && it->second;
}

void KbmToGamepadMapper::add_mouse_delta(int32_t dx, int32_t dy) {
    // Ten counts at the default sensitivity of 18 give 10 * 18 * 100 = 18000. The clamp keeps a
    // fast burst from storing more than full deflection, which would take longer to decay.
    right_stick_x = std::clamp(right_stick_x + static_cast<float>(dx) * mouse_sensitivity * 100.0f,
                               -32767.0f, 32767.0f);
    right_stick_y = std::clamp(right_stick_y - static_cast<float>(dy) * mouse_sensitivity * 100.0f,
                               -32767.0f, 32767.0f);
}

UniversalGamepadState KbmToGamepadMapper::read_state() {
    UniversalGamepadState s;
    s.device_kind = device_kind::keyboard_mouse;
    // With both keys of an axis held, A wins over D and W over S.
    s.lx = held(vk::a) ? -32767 : held(vk::d) ? 32767 : 0;
    s.ly = held(vk::w) ? 32767 : held(vk::s) ? -32767 : 0;
    struct Key {
        uint16_t key;
        uint32_t bit;
    };
    static constexpr Key kKeys[] = {
        {vk::space, button::south},
        {vk::c, button::east},
        {vk::control, button::east},
        {vk::r, button::west},
        {vk::f, button::north},
        {vk::q, button::lb},
        {vk::e, button::rb},
        {vk::tab, button::back},
        {vk::enter, button::start},
        {vk::shift, button::ls},
        {vk::v, button::rs},
        {vk::up, button::dpad_up},
        {vk::down, button::dpad_down},
        {vk::left, button::dpad_left},
        {vk::right, button::dpad_right},
    };
    for (const auto& k : kKeys) {
        if (held(k.key)) s.buttons |= k.bit;
    }
    auto stick = [](float v) {
        // The clamp comes before the cast because converting an out-of-range float to int16_t is
        // undefined.
        return static_cast<int16_t>(std::trunc(std::clamp(v, -32768.0f, 32767.0f)));
    };
    s.rx = stick(right_stick_x);
    s.ry = stick(right_stick_y);
    s.lt = right_button ? 255 : 0;
    s.rt = left_button ? 255 : 0;

    // The mouse acts as a spring: a burst deflects the stick, which falls back
    // to the centre within a few polls once the mouse rests.
    auto decay = [](float& v) {
        // The decay is per call, not per unit of time: 18000 is followed by 9900, 5445, 2994,
        // 1647, 905 and then 0.
        v *= 0.55f;
        if (std::fabs(v) < 600.0f) v = 0;
    };
    decay(right_stick_x);
    decay(right_stick_y);
    return s;
}

}  // namespace vh::gamepads
