#include "gamepads/gamepad_state.hpp"

namespace vh::gamepads {

const std::array<ButtonName, 17> kButtonNames = {{
    {"south", button::south},
    {"east", button::east},
    {"west", button::west},
    {"north", button::north},
    {"lb", button::lb},
    {"rb", button::rb},
    {"back", button::back},
    {"start", button::start},
    {"ls", button::ls},
    {"rs", button::rs},
    {"guide", button::guide},
    {"touchpad", button::touchpad},
    {"mute", button::mute},
    {"dpad_up", button::dpad_up},
    {"dpad_down", button::dpad_down},
    {"dpad_left", button::dpad_left},
    {"dpad_right", button::dpad_right},
}};

UniversalGamepadState neutral_state(uint8_t slot, uint8_t device_kind, uint8_t target_emulation) {
    UniversalGamepadState s;
    s.slot = slot;
    s.device_kind = device_kind;
    s.target_emulation = target_emulation;
    return s;
}

namespace {
bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
}  // namespace

std::optional<uint32_t> button_name_to_bit(std::string_view name) {
    while (!name.empty() && is_blank(name.front())) name.remove_prefix(1);
    while (!name.empty() && is_blank(name.back())) name.remove_suffix(1);
    if (name.empty() || name.size() > 16) return std::nullopt;
    std::string lowered(name);
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    for (const auto& entry : kButtonNames) {
        if (entry.name == lowered) return entry.bit;
    }
    return std::nullopt;
}

namespace {
void put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
uint16_t get16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
}  // namespace

PadWire encode_pad_wire(const UniversalGamepadState& s) {
    PadWire w{};
    w[0] = s.slot;
    w[1] = s.device_kind;
    w[2] = s.target_emulation;
    w[3] = 0;
    w[4] = static_cast<uint8_t>(s.buttons);
    w[5] = static_cast<uint8_t>(s.buttons >> 8);
    w[6] = static_cast<uint8_t>(s.buttons >> 16);
    w[7] = static_cast<uint8_t>(s.buttons >> 24);
    put16(&w[8], static_cast<uint16_t>(s.lx));
    put16(&w[10], static_cast<uint16_t>(s.ly));
    put16(&w[12], static_cast<uint16_t>(s.rx));
    put16(&w[14], static_cast<uint16_t>(s.ry));
    w[16] = s.lt;
    w[17] = s.rt;
    return w;
}

std::optional<UniversalGamepadState> decode_pad_wire(std::span<const uint8_t> b) {
    if (b.size() < kPadWireSize) return std::nullopt;
    UniversalGamepadState s;
    s.slot = b[0];
    s.device_kind = b[1];
    s.target_emulation = b[2];
    s.buttons = static_cast<uint32_t>(b[4]) | (static_cast<uint32_t>(b[5]) << 8) |
                (static_cast<uint32_t>(b[6]) << 16) | (static_cast<uint32_t>(b[7]) << 24);
    s.lx = static_cast<int16_t>(get16(&b[8]));
    s.ly = static_cast<int16_t>(get16(&b[10]));
    s.rx = static_cast<int16_t>(get16(&b[12]));
    s.ry = static_cast<int16_t>(get16(&b[14]));
    s.lt = b[16];
    s.rt = b[17];
    return s;
}

}  // namespace vh::gamepads
