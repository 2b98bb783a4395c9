#pragma once
// Input-report parsers of the raw HID pads: each turns the bytes of one report
// into a pad state, with a battery level where the report carries one. They are
// pure functions of the bytes and take any byte string.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "gamepads/gamepad_state.hpp"
#include "gamepads/hid_descriptor.hpp"

namespace vh::gamepads {

// One usable report; a parser that returns none leaves the pad's state as it was.
struct HidPadReading {
    UniversalGamepadState state;
    std::optional<uint8_t> battery;  // 0..100 when the report carries it
};

// What the generic parser needs of its device: the gamepad collection's layout
// and its table of stick and hat value capabilities.
struct HidGenericPad {
    HidReportLayout layout;
    std::vector<HidValueCap> value_caps;
};
HidGenericPad make_generic_pad(HidReportLayout layout);

// D-pad bits of a hat direction 0..7; 8 and above are centred.
uint32_t hat_to_dpad(uint32_t direction);

// Sony one-byte sticks (128 centred); Y is inverted to up positive.
int16_t sony_stick_x(uint8_t b);
int16_t sony_stick_y(uint8_t b);

std::optional<HidPadReading> parse_ds4_hid_report(std::span<const uint8_t> report, bool bluetooth);
std::optional<HidPadReading> parse_dualsense_hid_report_ex(std::span<const uint8_t> report,
                                                           bool bluetooth,
                                                           uint8_t target_emulation);
std::optional<HidPadReading> parse_switch_pro_hid_report(std::span<const uint8_t> report);
// None without a device description or for a report of another collection.
std::optional<HidPadReading> parse_generic_hid_report(std::span<const uint8_t> report,
                                                      const HidGenericPad* device);

// The generic parser's normalisations of one raw value, for its tables.
int16_t generic_stick_value(uint32_t raw, const HidValueCap& cap, bool inverted);
uint8_t generic_trigger_value(uint32_t raw, const HidValueCap& cap);

}  // namespace vh::gamepads
