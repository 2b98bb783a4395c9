#include "gamepads/hid_report_parsers.hpp"

#include <gtest/gtest.h>

#include <random>

#include "hid_test_descriptors.hpp"

namespace vh::gamepads {
namespace {

using testing::DescriptorBuilder;

std::vector<uint8_t> ds4_usb_report() {
    std::vector<uint8_t> r(64, 0);
    r[0] = 0x01;
    r[1] = r[2] = r[3] = r[4] = 128;
    r[5] = 0x08;  // hat centred
    return r;
}

TEST(SonySticks, ConversionTable) {
    EXPECT_EQ(sony_stick_x(128), 0);
    EXPECT_EQ(sony_stick_x(0), -32768);
    EXPECT_EQ(sony_stick_x(255), 32512);
    EXPECT_EQ(sony_stick_y(128), 0);
    EXPECT_EQ(sony_stick_y(0), 32767);
    EXPECT_EQ(sony_stick_y(255), -32512);
    EXPECT_EQ(sony_stick_y(127), 256);
}

TEST(HatTable, DirectionsAndCentre) {
    EXPECT_EQ(hat_to_dpad(0), button::dpad_up);
    EXPECT_EQ(hat_to_dpad(3), button::dpad_down | button::dpad_right);
    EXPECT_EQ(hat_to_dpad(7), button::dpad_up | button::dpad_left);
    EXPECT_EQ(hat_to_dpad(8), 0u);
    EXPECT_EQ(hat_to_dpad(15), 0u);
}

TEST(Ds4Parser, UsbReportWithBattery) {
    auto r = ds4_usb_report();
    r[1] = 255;   // LX
    r[2] = 0;     // LY up
    r[5] = 0x26;  // Cross + hat 6 (left)
    r[6] = 0x31;  // L1, Share, Options
    r[7] = 0x03;  // PS, touchpad
    r[8] = 10;
    r[9] = 200;
    r[30] = 0x1B;
    auto p = parse_ds4_hid_report(r, false);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->state.device_kind, 1);
    EXPECT_EQ(p->state.lx, 32512);
    EXPECT_EQ(p->state.ly, 32767);
    EXPECT_EQ(p->state.rx, 0);
    EXPECT_EQ(p->state.buttons, button::south | button::dpad_left | button::lb | button::back |
                                    button::start | button::guide | button::touchpad);
    EXPECT_EQ(p->state.lt, 10);
    EXPECT_EQ(p->state.rt, 200);
    EXPECT_EQ(p->battery, 100);  // cable bit, 110 capped
    r[30] = 0x07;
    EXPECT_EQ(parse_ds4_hid_report(r, false)->battery, 75);
    // The same short report over Bluetooth carries no battery.
    EXPECT_FALSE(parse_ds4_hid_report(r, true)->battery);
}

TEST(Ds4Parser, BluetoothFullReportAtBaseTwo) {
    std::vector<uint8_t> r(78, 0);
    r[0] = 0x11;
    r[3] = 0;  // LX at base 2 + 1
    r[4] = r[5] = r[6] = 128;
    r[7] = 0x88;  // Triangle, centred
    r[32] = 0x05;
    auto p = parse_ds4_hid_report(r, true);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->state.lx, -32768);
    EXPECT_EQ(p->state.buttons, button::north);
    EXPECT_EQ(p->battery, 55);
}

TEST(Ds4Parser, UnusableReports) {
    std::vector<uint8_t> r(64, 0);
    r[0] = 0x02;
    EXPECT_FALSE(parse_ds4_hid_report(r, false));
    r[0] = 0x11;
    EXPECT_FALSE(parse_ds4_hid_report(std::span(r.data(), 11), true));
    r[0] = 0x01;
    EXPECT_FALSE(parse_ds4_hid_report(std::span(r.data(), 9), false));
    EXPECT_TRUE(parse_ds4_hid_report(std::span(r.data(), 10), false));
    EXPECT_FALSE(parse_ds4_hid_report(std::span(r.data(), 10), false)->battery);
}

TEST(DualSenseParser, Layouts) {
    std::vector<uint8_t> bt(78, 0);
    bt[0] = 0x31;
    bt[2] = bt[3] = bt[4] = bt[5] = 128;
    bt[6] = 33;
    bt[9] = 0x18;   // Square, hat 8
    bt[11] = 0x04;  // mute
    bt[54] = 0x08;
    auto p = parse_dualsense_hid_report_ex(bt, true, 1);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->state.device_kind, 2);
    EXPECT_EQ(p->state.target_emulation, 1);
    EXPECT_EQ(p->state.buttons, button::west | button::mute);
    EXPECT_EQ(p->state.lt, 33);
    EXPECT_EQ(p->battery, 85);
    bt[54] = 0x0A;
    EXPECT_EQ(parse_dualsense_hid_report_ex(bt, true, 0)->battery, 100);

    std::vector<uint8_t> usb(64, 0);
    usb[0] = 0x01;
    usb[1] = usb[2] = usb[3] = usb[4] = 128;
    usb[5] = 77;    // L2
    usb[8] = 0x08;  // face at 8
    usb[9] = 0x02;  // R1
    usb[53] = 0x03;
    p = parse_dualsense_hid_report_ex(usb, false, 0);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->state.lt, 77);
    EXPECT_EQ(p->state.buttons, button::rb);
    EXPECT_EQ(p->battery, 35);
    EXPECT_FALSE(parse_dualsense_hid_report_ex(std::span(usb.data(), 10), false, 0));

    // Short Bluetooth report 0x01: face at 5, triggers at 8 and 9.
    std::vector<uint8_t> simple = {0x01, 128, 128, 128, 128, 0x28, 0, 0, 5, 6};
    p = parse_dualsense_hid_report_ex(simple, true, 0);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->state.buttons, button::south);
    EXPECT_EQ(p->state.lt, 5);
    EXPECT_EQ(p->state.rt, 6);
    EXPECT_FALSE(p->battery);
    bt.resize(11);
    EXPECT_FALSE(parse_dualsense_hid_report_ex(bt, true, 0));
}

std::vector<uint8_t> switch_full(uint16_t lx_raw, uint8_t battery) {
    std::vector<uint8_t> r(49, 0);
    r[0] = 0x30;
    r[2] = battery;
    const uint16_t centre = 2048;
    r[6] = static_cast<uint8_t>(lx_raw & 0xFF);
    r[7] = static_cast<uint8_t>(((lx_raw >> 8) & 0x0F) | ((centre & 0x0F) << 4));
    r[8] = static_cast<uint8_t>(centre >> 4);
    r[9] = static_cast<uint8_t>(centre & 0xFF);
    r[10] = static_cast<uint8_t>((centre >> 8) | ((centre & 0x0F) << 4));
    r[11] = static_cast<uint8_t>(centre >> 4);
    return r;
}

TEST(SwitchProParser, FullModeSticksAndBattery) {
    struct Case {
        uint16_t raw;
        int16_t lx;
    };
    for (auto c : {Case{2048, 0}, Case{3498, 32767}, Case{598, -32767}, Case{4095, 32767},
                   Case{2049, 22}, Case{0, -32768}}) {
        auto p = parse_switch_pro_hid_report(switch_full(c.raw, 0x90));
        ASSERT_TRUE(p);
        EXPECT_EQ(p->state.lx, c.lx) << c.raw;
        EXPECT_EQ(p->state.ly, 0);
        EXPECT_EQ(p->state.rx, 0);
    }
    struct Bat {
        uint8_t b, pct;
    };
    for (auto c : {Bat{0x90, 100}, Bat{0x81, 100}, Bat{0x40, 50}, Bat{0x10, 12}, Bat{0x00, 0}}) {
        EXPECT_EQ(parse_switch_pro_hid_report(switch_full(2048, c.b))->battery, c.pct) << int(c.b);
    }
    auto r = switch_full(2048, 0);
    r[3] = 0x04 | 0x80;  // B, ZR
    r[4] = 0x20;         // Capture
    r[5] = 0x02 | 0x40;  // up, L
    auto p = parse_switch_pro_hid_report(r);
    EXPECT_EQ(p->state.buttons, button::south | button::touchpad | button::dpad_up | button::lb);
    EXPECT_EQ(p->state.rt, 255);
    EXPECT_EQ(p->state.lt, 0);
    EXPECT_EQ(p->state.device_kind, 3);
}

TEST(SwitchProParser, SimpleModeAndRefusals) {
    std::vector<uint8_t> r = {0x3F, 0x41, 0x10, 0x02, 0x00, 0x80,
                              0x00, 0x00, 0xFF, 0xFF, 0x00, 0x80};
    auto p = parse_switch_pro_hid_report(r);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->state.buttons, button::south | button::guide | button::dpad_right);
    EXPECT_EQ(p->state.lt, 255);
    EXPECT_EQ(p->state.lx, 0);
    EXPECT_EQ(p->state.ly, 32767);  // 0 is full up, capped
    EXPECT_EQ(p->state.rx, 32767);
    EXPECT_EQ(p->state.ry, 0);
    EXPECT_FALSE(p->battery);
    EXPECT_FALSE(parse_switch_pro_hid_report(std::span(r.data(), 11)));
    r[0] = 0x21;
    EXPECT_FALSE(parse_switch_pro_hid_report(r));
}

TEST(GenericParser, NormalisationTable) {
    const HidValueCap byte_axis{0x30, 0, 255, 8};
    EXPECT_EQ(generic_stick_value(128, byte_axis, false), 0);
    EXPECT_EQ(generic_stick_value(0, byte_axis, false), -32767);
    EXPECT_EQ(generic_stick_value(0, byte_axis, true), 32767);
    EXPECT_EQ(generic_stick_value(255, byte_axis, false), 32639);
    const HidValueCap signed_axis{0x30, -127, 127, 8};
    EXPECT_EQ(generic_stick_value(0, signed_axis, false), 0);
    EXPECT_EQ(generic_stick_value(0x81, signed_axis, false), -32767);  // -127 sign-extended
    EXPECT_EQ(generic_stick_value(127, signed_axis, false), 32767);
    // An empty range means the field's full bit range.
    const HidValueCap empty_range{0x30, 0, 0, 10};
    EXPECT_EQ(generic_stick_value(512, empty_range, false), 0);
    EXPECT_EQ(generic_stick_value(1023 | 0x400, empty_range, false), 32735);
    const HidValueCap trigger{0x32, 0, 1023, 10};
    EXPECT_EQ(generic_trigger_value(0, trigger), 0);
    EXPECT_EQ(generic_trigger_value(1023, trigger), 255);
    EXPECT_EQ(generic_trigger_value(512, trigger), 128);
    EXPECT_EQ(generic_trigger_value(5000, trigger), 255);
}

TEST(GenericParser, RightStickChoiceByCapabilities) {
    // X, Y, Rx, Ry, Z, Rz as bytes, a hat 0..7 and 16 buttons, report id 3.
    DescriptorBuilder full;
    full.usage_page(1).usage(5).collection(1).report_id(3);
    full.usage(0x30).usage(0x31).usage(0x33).usage(0x34).usage(0x32).usage(0x35);
    full.logical_min(0).item(0x24, {0xFF, 0x00}).report_size(8).report_count(6).input(2);
    full.usage(0x39).logical_min(0).logical_max(7).report_size(4).report_count(1).input(0x42);
    full.report_size(4).report_count(1).input(1);
    full.usage_page(9)
        .usage_min(1)
        .usage_max(16)
        .logical_min(0)
        .logical_max(1)
        .report_size(1)
        .report_count(16)
        .input(2);
    full.end_collection();
    const HidGenericPad pad =
        make_generic_pad(*parse_hid_report_descriptor(full.bytes).gamepad_layout());
    std::vector<uint8_t> r = {3, 128, 0, 255, 128, 0, 255, 0x02, 0x01, 0x90};
    auto p = parse_generic_hid_report(r, &pad);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->state.device_kind, 4);
    EXPECT_EQ(p->state.lx, 0);
    EXPECT_EQ(p->state.ly, 32767);
    EXPECT_EQ(p->state.rx, 32639);
    EXPECT_EQ(p->state.ry, 0);
    EXPECT_EQ(p->state.lt, 0);
    EXPECT_EQ(p->state.rt, 255);
    // Hat 2 = right; button 1 = south, 13 = dpad_up, 16 = dpad_right.
    EXPECT_EQ(p->state.buttons, button::dpad_right | button::south | button::dpad_up);
    EXPECT_FALSE(p->battery);
    // A report of an id this collection does not have is not the pad's.
    r[0] = 4;
    EXPECT_FALSE(parse_generic_hid_report(r, &pad));
    EXPECT_FALSE(parse_generic_hid_report(r, nullptr));

    // Only X, Y, Z, Rz: right stick from Z/Rz, triggers 0 (the DragonRise pad).
    const HidGenericPad dragon = make_generic_pad(
        *parse_hid_report_descriptor(testing::kDragonRiseDescriptor).gamepad_layout());
    const std::vector<uint8_t> d = {0x80, 0x80, 0xFF, 0x00, 0x00, 0x08, 0x00, 0x00};
    p = parse_generic_hid_report(d, &dragon);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->state.rx, 32639);
    EXPECT_EQ(p->state.ry, 32767);
    EXPECT_EQ(p->state.lt, 0);
    EXPECT_EQ(p->state.rt, 0);
    EXPECT_EQ(p->state.buttons, 0u);  // hat 8: centred
}

TEST(Parsers, AnyBytesAreSafe) {
    const HidGenericPad pad = make_generic_pad(
        *parse_hid_report_descriptor(testing::kDualShock4Descriptor).gamepad_layout());
    std::mt19937 rng(11);
    for (int round = 0; round < 5000; ++round) {
        std::vector<uint8_t> r(rng() % 90);
        for (auto& x : r) x = static_cast<uint8_t>(rng());
        if (!r.empty() && round % 2)
            r[0] = static_cast<uint8_t>(std::array{0x01, 0x11, 0x31, 0x30, 0x3F}[rng() % 5]);
        for (auto res : {parse_ds4_hid_report(r, round % 3 == 0),
                         parse_dualsense_hid_report_ex(r, round % 3 == 1, 0),
                         parse_switch_pro_hid_report(r), parse_generic_hid_report(r, &pad)}) {
            if (!res) continue;
            EXPECT_EQ(res->state.buttons & ~button::all, 0u);
            if (res->battery) {
                EXPECT_LE(*res->battery, 100);
            }
        }
    }
}

}  // namespace
}  // namespace vh::gamepads
