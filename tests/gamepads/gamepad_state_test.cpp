/*
 * Pins down the two encodings of a pad state, the 18-byte wire record and the JSON object, along
 * with the button names. The wire tests encode sample(), whose values expose swapped bytes or a
 * lost sign. Slot limits differ by path: clamp_wire_slot caps a wire slot at 3, while the JSON
 * reader leaves a slot of 9 as it is.
 */
#include "gamepads/gamepad_state.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace vh::gamepads {
namespace {

UniversalGamepadState sample() {
    UniversalGamepadState s;
    s.slot = 2;
    s.device_kind = device_kind::dualsense;
    s.target_emulation = emulation::dualshock4;
    s.buttons = button::south | button::dpad_right | button::mute;
    s.lx = -32768;
    s.ly = 32767;
    s.rx = 1234;
    s.ry = -1;
    s.lt = 7;
    s.rt = 255;
    return s;
}

TEST(PadWire, LayoutIsLittleEndianAtFixedOffsets) {
    const PadWire w = encode_pad_wire(sample());
    // Slot, kind, target and a reserved zero come first, then buttons 0x11001 as 01 10 01 00, the
    // four axes at two bytes each (1234 = 0x04D2 gives D2 04), and the two triggers.
    const std::vector<uint8_t> expected = {2,    2,    1,    0,    0x01, 0x10, 0x01, 0x00, 0x00,
                                           0x80, 0xFF, 0x7F, 0xD2, 0x04, 0xFF, 0xFF, 7,    255};
    EXPECT_EQ(std::vector<uint8_t>(w.begin(), w.end()), expected);
}

TEST(PadWire, RoundTripsAndIgnoresReservedByteAndTail) {
    PadWire w = encode_pad_wire(sample());
    w[3] = 0xAB;
    std::vector<uint8_t> longer(w.begin(), w.end());
    longer.push_back(0x55);
    longer.push_back(0x66);
    auto back = decode_pad_wire(longer);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, sample());
}

TEST(PadWire, ShortRecordIsDropped) {
    const PadWire w = encode_pad_wire(sample());
    EXPECT_FALSE(decode_pad_wire(std::span<const uint8_t>(w.data(), 17)));
    EXPECT_FALSE(decode_pad_wire({}));
}

TEST(PadWire, ReceiverClampsSlot) {
    EXPECT_EQ(clamp_wire_slot(200), 3);
    EXPECT_EQ(clamp_wire_slot(2), 2);
    EXPECT_EQ(clamp_wire_slot(3), 3);
}

// The release request is the value 0xFF in the target byte, so it needs no field of its own.
TEST(PadWire, ReleaseRequestSurvivesTheWire) {
    auto s = neutral_state(1, device_kind::xinput, emulation::release);
    auto back = decode_pad_wire(encode_pad_wire(s));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->target_emulation, 0xFF);
    EXPECT_EQ(back->buttons, 0u);
}

// Blanks and tabs are cut at the ends but not inside a name, and unknown names give nullopt. "lt"
// is refused because the triggers are value fields, not button bits.
TEST(ButtonNames, ExactNamesAfterTrimAndLowerCase) {
    struct Case {
        const char* text;
        std::optional<uint32_t> bit;
    };
    const Case cases[] = {
        {"south", 0x1},           {"SOUTH", 0x1},           {" south\t", 0x1},
        {"dpad_right", 0x10000},  {"Mute", 0x1000},         {"touchpad", 0x800},
        {"", std::nullopt},       {"   ", std::nullopt},    {"dpad-up", std::nullopt},
        {"select", std::nullopt}, {"a", std::nullopt},      {"cross", std::nullopt},
        {"lt", std::nullopt},     {"so uth", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(button_name_to_bit(c.text), c.bit) << '"' << c.text << '"';
    uint32_t all = 0;
    for (const auto& n : kButtonNames) {
        EXPECT_EQ(button_name_to_bit(n.name), n.bit);
        all |= n.bit;
    }
    // Fails if the name table lacks a bit of button::all or holds one outside it.
    EXPECT_EQ(all, button::all);
}

}  // namespace
}  // namespace vh::gamepads

namespace vh::gamepads {
namespace {

TEST(PadJson, WritesTenKeysInOrderAndReadsBack) {
    UniversalGamepadState s;
    s.slot = 1;
    s.buttons = 0x10001;
    s.lx = -32768;
    s.rt = 255;
    const std::string text = state_to_json(s);
    // Compared as text, so key order and the absence of spaces count; 0x10001 appears in decimal
    // as 65537.
    EXPECT_EQ(text, R"({"slot":1,"device_kind":0,"target_emulation":0,"buttons":65537,"lx":-32768,)"
                    R"("ly":0,"rx":0,"ry":0,"lt":0,"rt":255})");
    auto back = parse_state_json(text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, s);
}

TEST(PadJson, ReaderRules) {
    // Nine of the ten keys; the cases built on it add rt or leave it out.
    const std::string base =
        R"("slot":9,"device_kind":1,"target_emulation":255,"buttons":3,"lx":1,"ly":2,"rx":3,"ry":4,"lt":5)";
    auto extra = parse_state_json("{" + base + R"(,"rt":6,"extra":[1,{"x":2}]})");
    ASSERT_TRUE(extra) << extra.error();
    EXPECT_EQ(extra->slot, 9);  // not clamped here
    EXPECT_EQ(extra->rt, 6);
    EXPECT_FALSE(parse_state_json("{" + base + "}"));                   // no rt
    EXPECT_FALSE(parse_state_json("{" + base + R"(,"rt":6,"rt":6})"));  // repeated
    EXPECT_FALSE(parse_state_json("{" + base + R"(,"rt":256})"));       // u8 range
    EXPECT_FALSE(parse_state_json("{" + base + R"(,"rt":1.0})"));       // not an integer
    EXPECT_FALSE(parse_state_json("{" + base + R"(,"rt":null})"));
    // 40000 would fit 16 unsigned bits but exceeds the signed maximum of 32767, so it must be
    // refused, not wrapped to -25536.
    auto lx = parse_state_json(R"({"slot":0,"device_kind":0,"target_emulation":0,"buttons":0,)"
                               R"("lx":40000,"ly":0,"rx":0,"ry":0,"lt":0,"rt":0})");
    EXPECT_FALSE(lx);
    // Slot 9 passed above because it fits a byte; 256 does not.
    EXPECT_FALSE(parse_state_json(R"({"slot":256,"device_kind":0,"target_emulation":0,"buttons":0,)"
                                  R"("lx":0,"ly":0,"rx":0,"ry":0,"lt":0,"rt":0})"));
    EXPECT_FALSE(parse_state_json("[1,2"));
}

}  // namespace
}  // namespace vh::gamepads
