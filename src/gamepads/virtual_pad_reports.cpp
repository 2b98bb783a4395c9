#include "gamepads/virtual_pad_reports.hpp"

namespace vh::virtual_pads {

namespace button = gamepads::button;

namespace {

void put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

uint8_t ds4_x(int16_t v) {
    return static_cast<uint8_t>((static_cast<uint16_t>(v) >> 8) ^ 0x80);
}
uint8_t ds4_y(int16_t v) {
    return static_cast<uint8_t>(127 - (v >> 8));
}

}  // namespace

Xbox360Report xbox360_report(const gamepads::UniversalGamepadState& s) {
    struct Map {
        uint32_t from;
        uint16_t to;
    };
    static constexpr Map kMap[] = {
        {button::south, 0x1000},     {button::east, 0x2000},      {button::west, 0x4000},
        {button::north, 0x8000},     {button::lb, 0x0100},        {button::rb, 0x0200},
        {button::back, 0x0020},      {button::start, 0x0010},     {button::ls, 0x0040},
        {button::rs, 0x0080},        {button::guide, 0x0400},     {button::dpad_up, 0x0001},
        {button::dpad_down, 0x0002}, {button::dpad_left, 0x0004}, {button::dpad_right, 0x0008},
    };
    uint16_t b = 0;
    for (const auto& m : kMap) {
        if (s.buttons & m.from) b |= m.to;
    }
    Xbox360Report r{};
    put16(&r[0], b);
    r[2] = s.lt;
    r[3] = s.rt;
    put16(&r[4], static_cast<uint16_t>(s.lx));
    put16(&r[6], static_cast<uint16_t>(s.ly));
    put16(&r[8], static_cast<uint16_t>(s.rx));
    put16(&r[10], static_cast<uint16_t>(s.ry));
    return r;
}

uint8_t ds4_hat(uint32_t b) {
    const bool up = b & button::dpad_up, down = b & button::dpad_down;
    const bool left = b & button::dpad_left, right = b & button::dpad_right;
    if ((up && down) || (left && right)) return 8;
    if (up) return right ? 1 : left ? 7 : 0;
    if (down) return right ? 3 : left ? 5 : 4;
    if (right) return 2;
    if (left) return 6;
    return 8;
}

Ds4Report ds4_report(const gamepads::UniversalGamepadState& s) {
    struct Map {
        uint32_t from;
        uint16_t to;
    };
    static constexpr Map kMap[] = {
        {button::west, 0x0010},  {button::south, 0x0020}, {button::east, 0x0040},
        {button::north, 0x0080}, {button::lb, 0x0100},    {button::rb, 0x0200},
        {button::back, 0x1000},  {button::start, 0x2000}, {button::ls, 0x4000},
        {button::rs, 0x8000},
    };
    uint16_t b = ds4_hat(s.buttons);
    for (const auto& m : kMap) {
        if (s.buttons & m.from) b |= m.to;
    }
    if (s.lt >= 21) b |= 0x0400;
    if (s.rt >= 21) b |= 0x0800;
    uint8_t special = 0;
    if (s.buttons & button::guide) special |= 0x01;
    if (s.buttons & button::touchpad) special |= 0x02;
    Ds4Report r{};
    r[0] = ds4_x(s.lx);
    r[1] = ds4_y(s.ly);
    r[2] = ds4_x(s.rx);
    r[3] = ds4_y(s.ry);
    put16(&r[4], b);
    r[6] = special;
    r[7] = s.lt;
    r[8] = s.rt;
    return r;
}

Xbox360Report xbox360_neutral_report() {
    return {};
}

Ds4Report ds4_neutral_report() {
    return {128, 127, 128, 127, 0x08, 0x00, 0, 0, 0};
}

}  // namespace vh::virtual_pads
