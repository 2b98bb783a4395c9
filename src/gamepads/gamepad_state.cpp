#include "gamepads/gamepad_state.hpp"

#include "util/unicode.hpp"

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

std::optional<uint32_t> button_name_to_bit(std::string_view name) {
    name = trim_white_space(name);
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

void write_state_json(json::Writer& w, const UniversalGamepadState& s) {
    w.begin_object();
    w.field("slot", s.slot).field("device_kind", s.device_kind);
    w.field("target_emulation", s.target_emulation).field("buttons", s.buttons);
    w.field("lx", s.lx).field("ly", s.ly).field("rx", s.rx).field("ry", s.ry);
    w.field("lt", s.lt).field("rt", s.rt);
    w.end_object();
}

std::string state_to_json(const UniversalGamepadState& s) {
    json::Writer w;
    write_state_json(w, s);
    return std::move(w).take();
}

Result<UniversalGamepadState> read_state_json(const json::Value& v) {
    auto f = json::Fields::open(
        v, "struct UniversalGamepadState",
        {"slot", "device_kind", "target_emulation", "buttons", "lx", "ly", "rx", "ry", "lt", "rt"});
    if (!f) return std::move(f).take_error();
    UniversalGamepadState s;
    Status failed;
    auto take = [&](std::string_view name, auto& field) {
        if (!failed) return;
        using T = std::decay_t<decltype(field)>;
        auto r = f->required(name, json::read_integer<T>);
        if (!r) {
            failed = std::move(r).take_error();
            return;
        }
        field = *r;
    };
    take("slot", s.slot);
    take("device_kind", s.device_kind);
    take("target_emulation", s.target_emulation);
    take("buttons", s.buttons);
    take("lx", s.lx);
    take("ly", s.ly);
    take("rx", s.rx);
    take("ry", s.ry);
    take("lt", s.lt);
    take("rt", s.rt);
    if (!failed) return std::move(failed).take_error();
    return s;
}

Result<UniversalGamepadState> parse_state_json(std::string_view text) {
    auto v = json::parse_strict(text);
    if (!v) return std::move(v).take_error();
    return read_state_json(*v);
}

}  // namespace vh::gamepads
