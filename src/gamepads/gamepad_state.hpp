#pragma once
// The one record that describes a gamepad's momentary state everywhere in the
// program, its button mask, and its 18-byte little-endian wire record.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "util/json_strict.hpp"
#include "util/json_write.hpp"
#include "util/result.hpp"

namespace vh::gamepads {

// Physical source of a state (`device_kind`).
namespace device_kind {
inline constexpr uint8_t xinput = 0;
inline constexpr uint8_t dualshock4 = 1;
inline constexpr uint8_t dualsense = 2;
inline constexpr uint8_t switch_pro = 3;
inline constexpr uint8_t generic_hid = 4;
inline constexpr uint8_t keyboard_mouse = 5;
}  // namespace device_kind

// Virtual pad wanted at the host (`target_emulation`).
namespace emulation {
inline constexpr uint8_t xbox360 = 0;
inline constexpr uint8_t dualshock4 = 1;
// Sent by a viewer to unplug the virtual pad of that pad index.
inline constexpr uint8_t release = 0xFF;
}  // namespace emulation

// Button bits. Face buttons are named by position, not by label.
namespace button {
inline constexpr uint32_t south = 0x00001;
inline constexpr uint32_t east = 0x00002;
inline constexpr uint32_t west = 0x00004;
inline constexpr uint32_t north = 0x00008;
inline constexpr uint32_t lb = 0x00010;
inline constexpr uint32_t rb = 0x00020;
inline constexpr uint32_t back = 0x00040;
inline constexpr uint32_t start = 0x00080;
inline constexpr uint32_t ls = 0x00100;
inline constexpr uint32_t rs = 0x00200;
inline constexpr uint32_t guide = 0x00400;
inline constexpr uint32_t touchpad = 0x00800;
inline constexpr uint32_t mute = 0x01000;
inline constexpr uint32_t dpad_up = 0x02000;
inline constexpr uint32_t dpad_down = 0x04000;
inline constexpr uint32_t dpad_left = 0x08000;
inline constexpr uint32_t dpad_right = 0x10000;
inline constexpr uint32_t all = 0x1FFFF;
}  // namespace button

struct ButtonName {
    std::string_view name;
    uint32_t bit;
};
// The 17 names in bit order.
extern const std::array<ButtonName, 17> kButtonNames;

struct UniversalGamepadState {
    uint8_t slot = 0;
    uint8_t device_kind = 0;
    uint8_t target_emulation = 0;
    uint32_t buttons = 0;
    int16_t lx = 0;
    int16_t ly = 0;  // up positive
    int16_t rx = 0;
    int16_t ry = 0;  // up positive
    uint8_t lt = 0;
    uint8_t rt = 0;

    bool operator==(const UniversalGamepadState&) const = default;
};

// Neutral state of a pad: only the identifying fields kept.
UniversalGamepadState neutral_state(uint8_t slot, uint8_t device_kind, uint8_t target_emulation);

// Exact button name (after trimming white space and lower-casing ASCII) to its
// bit; no aliases.
std::optional<uint32_t> button_name_to_bit(std::string_view name);

inline constexpr size_t kPadWireSize = 18;
using PadWire = std::array<uint8_t, kPadWireSize>;

PadWire encode_pad_wire(const UniversalGamepadState& state);
// None for fewer than 18 bytes; longer input is read from its first 18 bytes.
// `slot` is returned as sent (see clamp_wire_slot).
std::optional<UniversalGamepadState> decode_pad_wire(std::span<const uint8_t> bytes);

// What the host's binary receive paths do before handing a state on.
inline uint8_t clamp_wire_slot(uint8_t slot) {
    return slot > 3 ? 3 : slot;
}

// JSON form: an object of the ten fields in field order. The reader requires all
// ten, refuses values outside a field's type and skips unknown keys; it does not
// clamp `slot`.
void write_state_json(json::Writer& out, const UniversalGamepadState& state);
std::string state_to_json(const UniversalGamepadState& state);
Result<UniversalGamepadState> read_state_json(const json::Value& value);
Result<UniversalGamepadState> parse_state_json(std::string_view text);

}  // namespace vh::gamepads
