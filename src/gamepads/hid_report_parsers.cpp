/*
 * Decodes single input reports into the common pad state, by fixed byte positions for the Sony and
 * Switch pads and by descriptor for the others. The Sony parsers choose a table of offsets by
 * report id, length and connection, and share one routine that reads through it. The generic
 * parser looks usages up in a prepared layout, scales them by their logical ranges and picks the
 * right stick and triggers from the axes the pad declares. Nothing is remembered between reports,
 * and a report with an unknown id or too few bytes for its format yields none.
 */
#include "gamepads/hid_report_parsers.hpp"

#include <algorithm>
#include <cmath>

namespace vh::gamepads {

namespace {

int16_t clamp16(int64_t v) {
    return static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767));
}

// The low four bits of `face` are a hat direction, the high four the face buttons: 0x28 is a
// centred hat with south pressed. `has_mute` keeps bit 0x04 of `third` from counting as a button
// on a pad without one.
uint32_t sony_buttons(uint8_t face, uint8_t second, uint8_t third, bool has_mute) {
    uint32_t b = hat_to_dpad(face & 0x0F);
    if (face & 0x10) b |= button::west;
    if (face & 0x20) b |= button::south;
    if (face & 0x40) b |= button::east;
    if (face & 0x80) b |= button::north;
    if (second & 0x01) b |= button::lb;
    if (second & 0x02) b |= button::rb;
    if (second & 0x10) b |= button::back;
    if (second & 0x20) b |= button::start;
    if (second & 0x40) b |= button::ls;
    if (second & 0x80) b |= button::rs;
    if (third & 0x01) b |= button::guide;
    if (third & 0x02) b |= button::touchpad;
    if (has_mute && (third & 0x04)) b |= button::mute;
    return b;
}

// The low four bits count tens of percent, so 15 gives 150; callers cap the result.
uint8_t sony_level(uint8_t b) {
    return static_cast<uint8_t>((b & 0x0F) * 10);
}

// One byte offset per field of the Sony layouts.
struct SonyLayout {
    // Offsets count from the start of the report, id byte included. sony_state reads them
    // unchecked, so a parser must first make sure the report reaches the highest one.
    size_t lx, ly, rx, ry, l2, r2, face, second, third;
};

UniversalGamepadState sony_state(std::span<const uint8_t> r, const SonyLayout& at, uint8_t kind,
                                 bool has_mute) {
    UniversalGamepadState s;
    s.device_kind = kind;
    s.lx = sony_stick_x(r[at.lx]);
    s.ly = sony_stick_y(r[at.ly]);
    s.rx = sony_stick_x(r[at.rx]);
    s.ry = sony_stick_y(r[at.ry]);
    s.lt = r[at.l2];
    s.rt = r[at.r2];
    s.buttons = sony_buttons(r[at.face], r[at.second], r[at.third], has_mute);
    return s;
}

// Takes a 12-bit value centred on 2048 and treats 1450 counts of travel as full deflection: 3498
// gives 32767. Sticks that travel further are clamped, as 4095 would give 46258, which does not
// fit 16 bits.
int16_t switch_axis(uint32_t raw) {
    const int32_t r = static_cast<int32_t>(raw) - 2048;
    if (r == 0) return 0;
    return clamp16(int64_t{r} * 32767 / 1450);
}

uint16_t le16(std::span<const uint8_t> r, size_t at) {
    return static_cast<uint16_t>(r[at] | (r[at + 1] << 8));
}

// Range rules shared by sticks and triggers: an empty or inverted logical range
// means the field's full unsigned bit range.
struct NormalisedRange {
    int64_t min;
    int64_t max;
    int64_t value;
};

// Brings a raw value and its range into 64-bit numbers that can be subtracted without overflow.
// The returned min is always below max, which the callers' divisions rely on.
NormalisedRange normalise(uint32_t raw, const HidValueCap& cap) {
    int64_t mn = cap.logical_min;
    int64_t mx = cap.logical_max;
    int64_t v = raw;
    if (mn >= mx) {
        // The substitute range uses at most 16 bits: an 8-bit field declared 0..0 becomes 0..255,
        // and a 32-bit one becomes 0..65535 with the upper bits dropped.
        uint32_t n = cap.bit_size == 0 ? 1 : std::min<uint32_t>(cap.bit_size, 16);
        mx = (int64_t{1} << n) - 1;
        v = raw & static_cast<uint32_t>(mx);
        mn = 0;
    }
    if (mn < 0 && cap.bit_size > 0 && cap.bit_size < 32) {
        // A negative minimum means the field is signed, but the raw bits arrive without sign
        // extension. For 8 bits, 0xFF has the sign bit set and becomes 255 - 256 = -1.
        const int64_t sign = int64_t{1} << (cap.bit_size - 1);
        v &= (int64_t{1} << cap.bit_size) - 1;
        if (v & sign) v -= int64_t{1} << cap.bit_size;
    } else if (mn < 0) {
        // With 32 bits, or no known size, the whole word is taken as a signed number.
        v = static_cast<int32_t>(raw);
    }
    return {mn, mx, v};
}

// The result points into `caps` and is valid only as long as that vector is unchanged.
const HidValueCap* find_cap(const std::vector<HidValueCap>& caps, uint16_t usage) {
    for (const auto& c : caps) {
        if (c.usage == usage) return &c;
    }
    return nullptr;
}

}  // namespace

// Directions run clockwise from up in steps of 45 degrees, so odd values set two bits.
uint32_t hat_to_dpad(uint32_t d) {
    switch (d) {
        case 0:
            return button::dpad_up;
        case 1:
            return button::dpad_up | button::dpad_right;
        case 2:
            return button::dpad_right;
        case 3:
            return button::dpad_down | button::dpad_right;
        case 4:
            return button::dpad_down;
        case 5:
            return button::dpad_down | button::dpad_left;
        case 6:
            return button::dpad_left;
        case 7:
            return button::dpad_up | button::dpad_left;
        default:
            return 0;
    }
}

// 0 gives -32768, 128 gives 0 and 255 gives 32512.
int16_t sony_stick_x(uint8_t b) {
    return static_cast<int16_t>((int32_t{b} - 128) * 256);
}

int16_t sony_stick_y(uint8_t b) {
    if (b == 128) return 0;
    // A raw 0 would give 32768, one more than an int16_t holds, hence the cap; 255 gives -32512.
    return static_cast<int16_t>(std::min<int32_t>(32768 - 256 * int32_t{b}, 32767));
}

std::optional<HidPadReading> parse_ds4_hid_report(std::span<const uint8_t> r, bool bluetooth) {
    if (r.size() < 10) return std::nullopt;
    size_t o = 0;
    std::optional<size_t> battery_at;
    if (r[0] == 0x11) {
        if (r.size() < 12) return std::nullopt;
        // This report has two more bytes ahead of the sticks, so every offset moves by two. The
        // highest one read is then 11, which is why 12 bytes are required.
        o = 2;
        if (r.size() >= 33) battery_at = 32;
    } else if (r[0] == 0x01) {
        // Over Bluetooth a 0x01 report is taken to carry no battery level, whatever its length.
        if (!bluetooth && r.size() >= 31) battery_at = 30;
    } else {
        return std::nullopt;
    }
    // The initialisers follow the member order of SonyLayout, not the byte order: the triggers
    // come after the three button bytes in the report.
    const SonyLayout at{o + 1, o + 2, o + 3, o + 4, o + 8, o + 9, o + 5, o + 6, o + 7};
    HidPadReading out{sony_state(r, at, device_kind::dualshock4, false), std::nullopt};
    if (battery_at) {
        const uint8_t b = r[*battery_at];
        const uint8_t level = sony_level(b);
        // Bit 0x10 selects the scale. A nibble of 7 gives 70 when it is set and 75 when it is
        // clear; both end at 100.
        out.battery = (b & 0x10) ? std::min<uint8_t>(level, 100)
                                 : static_cast<uint8_t>(std::min<uint8_t>(level, 95) + 5);
    }
    return out;
}

std::optional<HidPadReading> parse_dualsense_hid_report_ex(std::span<const uint8_t> r,
                                                           bool bluetooth,
                                                           uint8_t target_emulation) {
    if (r.size() < 10) return std::nullopt;
    SonyLayout at{};
    std::optional<size_t> battery_at;
    if (r[0] == 0x31) {
        if (r.size() < 12) return std::nullopt;
        // One extra byte follows the id here, so each offset is one higher than in the USB layout
        // below.
        at = {2, 3, 4, 5, 6, 7, 9, 10, 11};
        if (r.size() >= 55) battery_at = 54;
    } else if (r[0] == 0x01 && bluetooth) {
        // The id 0x01 stands for two layouts, and only the connection tells them apart. Over
        // Bluetooth the triggers follow the buttons, as on the DualShock 4, and the first length
        // check already covers offset 9.
        at = {1, 2, 3, 4, 8, 9, 5, 6, 7};
    } else if (r[0] == 0x01) {
        if (r.size() < 11) return std::nullopt;
        // Over USB the triggers precede the buttons and byte 7 is skipped, so the report must
        // reach offset 10.
        at = {1, 2, 3, 4, 5, 6, 8, 9, 10};
        if (r.size() >= 54) battery_at = 53;
    } else {
        return std::nullopt;
    }
    HidPadReading out{sony_state(r, at, device_kind::dualsense, true), std::nullopt};
    out.state.target_emulation = target_emulation;
    if (battery_at) {
        // Capping at 95 before adding 5 keeps the result within 5..100: a nibble of 8 gives 85,
        // and 10 or more gives 100.
        out.battery = static_cast<uint8_t>(std::min<uint8_t>(sony_level(r[*battery_at]), 95) + 5);
    }
    return out;
}

std::optional<HidPadReading> parse_switch_pro_hid_report(std::span<const uint8_t> r) {
    // Both formats below read up to byte 11.
    if (r.size() < 12) return std::nullopt;
    UniversalGamepadState s;
    s.device_kind = device_kind::switch_pro;
    if (r[0] == 0x30) {
        const uint8_t b3 = r[3], b4 = r[4], b5 = r[5];
        uint32_t b = 0;
        // Face buttons are mapped by their place on the pad, not by the letters printed on them.
        if (b3 & 0x04) b |= button::south;
        if (b3 & 0x08) b |= button::east;
        if (b3 & 0x01) b |= button::west;
        if (b3 & 0x02) b |= button::north;
        if (b3 & 0x40) b |= button::rb;
        // The trigger is a plain switch on this pad, so it reads either 0 or 255.
        s.rt = (b3 & 0x80) ? 255 : 0;
        if (b4 & 0x01) b |= button::back;
        if (b4 & 0x02) b |= button::start;
        if (b4 & 0x04) b |= button::rs;
        if (b4 & 0x08) b |= button::ls;
        if (b4 & 0x10) b |= button::guide;
        if (b4 & 0x20) b |= button::touchpad;
        if (b5 & 0x01) b |= button::dpad_down;
        if (b5 & 0x02) b |= button::dpad_up;
        if (b5 & 0x04) b |= button::dpad_right;
        if (b5 & 0x08) b |= button::dpad_left;
        if (b5 & 0x40) b |= button::lb;
        s.lt = (b5 & 0x80) ? 255 : 0;
        s.buttons = b;
        // Two 12-bit values share three bytes: 34 82 7F in hex gives X = 0x234 and Y = 0x7F8. Y is
        // not inverted here, unlike in the 0x3F format.
        s.lx = switch_axis(r[6] | ((r[7] & 0x0F) << 8));
        s.ly = switch_axis((r[7] >> 4) | (r[8] << 4));
        s.rx = switch_axis(r[9] | ((r[10] & 0x0F) << 8));
        s.ry = switch_axis((r[10] >> 4) | (r[11] << 4));
        const uint8_t bat = r[2];
        // The high four bits count eighths of a full charge: 0x60 gives 6 and so 75 percent. From
        // 0x90 up the lowest of these bits is dropped, so 0x90 counts as 8, and the cap holds
        // larger values at 100.
        const uint32_t n = bat >= 0x90 ? (bat >> 4) & 0x0E : bat >> 4;
        return HidPadReading{s, static_cast<uint8_t>(std::min<uint32_t>((n * 100) >> 3, 100))};
    }
    // The simpler format has a hat, its own button bit order and 16-bit sticks centred on 32768,
    // with no battery level.
    if (r[0] == 0x3F) {
        const uint8_t b1 = r[1], b2 = r[2];
        uint32_t b = hat_to_dpad(r[3] & 0x0F);
        if (b1 & 0x01) b |= button::south;
        if (b1 & 0x02) b |= button::east;
        if (b1 & 0x04) b |= button::west;
        if (b1 & 0x08) b |= button::north;
        if (b1 & 0x10) b |= button::lb;
        if (b1 & 0x20) b |= button::rb;
        s.lt = (b1 & 0x40) ? 255 : 0;
        s.rt = (b1 & 0x80) ? 255 : 0;
        if (b2 & 0x01) b |= button::back;
        if (b2 & 0x02) b |= button::start;
        if (b2 & 0x04) b |= button::ls;
        if (b2 & 0x08) b |= button::rs;
        if (b2 & 0x10) b |= button::guide;
        if (b2 & 0x20) b |= button::touchpad;
        s.buttons = b;
        auto x = [&](size_t at) { return static_cast<int16_t>(int32_t{le16(r, at)} - 32768); };
        auto y = [&](size_t at) {
            return static_cast<int16_t>(std::min<int32_t>(32768 - int32_t{le16(r, at)}, 32767));
        };
        s.lx = x(4);
        s.ly = y(6);
        s.rx = x(8);
        s.ry = y(10);
        return HidPadReading{s, std::nullopt};
    }
    return std::nullopt;
}

HidGenericPad make_generic_pad(HidReportLayout layout) {
    HidGenericPad pad;
    // The capabilities must be taken before the layout is moved away.
    pad.value_caps = layout.stick_value_caps();
    pad.layout = std::move(layout);
    return pad;
}

int16_t generic_stick_value(uint32_t raw, const HidValueCap& cap, bool inverted) {
    const auto n = normalise(raw, cap);
    // These full-width ranges have their centre at the upper middle value, 128 for 0..255, where
    // the plain midpoint would give 127 and a resting stick would show a slight deflection.
    const bool power_of_two =
        n.min == 0 && (n.max == 255 || n.max == 1023 || n.max == 4095 || n.max == 65535);
    // Division toward zero, as the integer centre of an odd range is meant.
    const int64_t centre = power_of_two ? (n.max + 1) / 2 : (n.min + n.max) / 2;
    if (n.value == centre) return 0;
    const double half = static_cast<double>(n.max - n.min) / 2.0;
    if (half <= 0) return 0;
    // The two sides of the centre can differ in length: for 0..255, raw 0 gives -128 / 127.5,
    // which the clamp turns into -1.
    const double f = std::clamp(static_cast<double>(n.value - centre) / half, -1.0, 1.0);
    return clamp16(static_cast<int64_t>(std::round(f * (inverted ? -32767.0 : 32767.0))));
}

uint8_t generic_trigger_value(uint32_t raw, const HidValueCap& cap) {
    const auto n = normalise(raw, cap);
    if (n.max - n.min < 1) return 0;
    // Values outside the declared range are held at its ends. For 0..1023, raw 512 gives 128.
    const double t = std::clamp(
        static_cast<double>(n.value - n.min) / static_cast<double>(n.max - n.min), 0.0, 1.0);
    return static_cast<uint8_t>(std::round(t * 255.0));
}

std::optional<HidPadReading> parse_generic_hid_report(std::span<const uint8_t> r,
                                                      const HidGenericPad* device) {
    if (device == nullptr) return std::nullopt;
    const HidReportLayout& layout = device->layout;
    // hidraw hands over the reports of every collection of the device; a report
    // that is not the pad collection's would otherwise read as a released pad.
    if (layout.uses_report_ids && (r.empty() || !layout.has_report(r[0]))) return std::nullopt;

    UniversalGamepadState s;
    s.device_kind = device_kind::generic_hid;
    if (auto pressed = layout.pressed_buttons(r, 32)) {
        for (uint16_t usage : *pressed) {
            // Usages 1 to 12 go straight to bits 0 to 11, so usage 3 sets bit 2; this ties the
            // numbering of the button constants to the usage order. Usages above 16 are ignored.
            if (usage >= 1 && usage <= 12)
                s.buttons |= uint32_t{1} << (usage - 1);
            else if (usage == 13)
                s.buttons |= button::dpad_up;
            else if (usage == 14)
                s.buttons |= button::dpad_down;
            else if (usage == 15)
                s.buttons |= button::dpad_left;
            else if (usage == 16)
                s.buttons |= button::dpad_right;
        }
    }
    // Gives none if the pad does not declare the usage or this report does not hold it; sticks and
    // triggers then read as 0.
    auto read = [&](uint16_t usage) -> std::optional<std::pair<uint32_t, const HidValueCap*>> {
        const HidValueCap* cap = find_cap(device->value_caps, usage);
        if (!cap) return std::nullopt;
        auto v = layout.usage_value(r, usage);
        if (!v) return std::nullopt;
        return std::make_pair(*v, cap);
    };
    auto stick = [&](uint16_t usage, bool inverted) -> int16_t {
        auto v = read(usage);
        return v ? generic_stick_value(v->first, *v->second, inverted) : 0;
    };
    auto trigger = [&](uint16_t usage) -> uint8_t {
        auto v = read(usage);
        return v ? generic_trigger_value(v->first, *v->second) : 0;
    };
    // Asks what the pad declares, not what this report holds, so the choice of axes below stays
    // the same from report to report.
    auto has = [&](uint16_t usage) { return find_cap(device->value_caps, usage) != nullptr; };

    s.lx = stick(0x30, false);
    s.ly = stick(0x31, true);
    // With both Rx (0x33) and Ry (0x34) present, they are the right stick, which leaves Z (0x32)
    // and Rz (0x35) as triggers.
    if (has(0x33) && has(0x34)) {
        s.rx = stick(0x33, false);
        s.ry = stick(0x34, true);
        s.lt = trigger(0x32);
        s.rt = trigger(0x35);
    } else if (has(0x32) && has(0x35)) {
        // Without that pair, Z and Rz are the right stick and the analogue triggers stay 0.
        s.rx = stick(0x32, false);
        s.ry = stick(0x35, true);
    } else {
        s.rx = stick(0x32, false);
        s.ry = stick(0x33, true);
    }
    if (auto hat = read(0x39)) {
        // Hats may count from 0 or from 1. With a logical minimum of 1, raw 1 becomes direction 0
        // (up), and a resting 0 becomes -1 and is ignored.
        const int64_t d = int64_t{hat->first} - hat->second->logical_min;
        if (d >= 0 && d <= 7) s.buttons |= hat_to_dpad(static_cast<uint32_t>(d));
    }
    return HidPadReading{s, std::nullopt};
}

}  // namespace vh::gamepads
