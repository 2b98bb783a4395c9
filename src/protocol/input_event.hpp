#pragma once
// One mouse or keyboard input event from a viewer (packet kind 5, WebSocket
// binary type 5, or the "event" of a "mouse_kb" text message), with its exact
// JSON form: {"Variant":{fields in declaration order}}.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "util/json_strict.hpp"
#include "util/result.hpp"

namespace vh::protocol {

struct MouseMoveAbs {
    float x_norm = 0;  // 0.0 left edge .. 1.0 right edge of the shared display
    float y_norm = 0;  // 0.0 top edge .. 1.0 bottom edge
    bool operator==(const MouseMoveAbs&) const = default;
};

struct MouseMoveRel {
    std::int32_t dx = 0;
    std::int32_t dy = 0;  // positive = down
    bool operator==(const MouseMoveRel&) const = default;
};

struct MouseButton {
    std::uint8_t button = 0;  // 0 left, 1 right, 2 middle, 3 X1, 4 X2
    bool down = false;
    bool operator==(const MouseButton&) const = default;
};

struct MouseWheel {
    std::int16_t delta_y = 0;  // wheel units, 120 per notch
    std::int16_t delta_x = 0;
    bool operator==(const MouseWheel&) const = default;
};

struct Key {
    std::uint16_t vk = 0;    // Windows virtual-key code
    std::uint16_t scan = 0;  // hardware scan code
    bool down = false;
    bool extended = false;  // E0-prefixed key
    bool operator==(const Key&) const = default;
};

using MouseKbEvent = std::variant<MouseMoveAbs, MouseMoveRel, MouseButton, MouseWheel, Key>;

// Compact JSON; a non-finite coordinate is written as null (no reader accepts it).
std::string write_mouse_kb_event(const MouseKbEvent& event);

// From JSON text (UDP and WebSocket binary carriers): white space may surround
// the value, nothing else may follow it.
vh::Result<MouseKbEvent> parse_mouse_kb_event(std::string_view json);
vh::Result<MouseKbEvent> parse_mouse_kb_event(std::span<const std::uint8_t> json);

// From an already parsed value (WebSocket text carriers).
vh::Result<MouseKbEvent> read_mouse_kb_event(const vh::json::Value& value);

}  // namespace vh::protocol
