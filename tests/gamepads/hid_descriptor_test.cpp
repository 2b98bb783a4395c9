#include "gamepads/hid_descriptor.hpp"
#include "gamepads/hid_report_parsers.hpp"

#include <gtest/gtest.h>

#include <random>

#include "hid_test_descriptors.hpp"

namespace vh::gamepads {
namespace {

using testing::DescriptorBuilder;

TEST(HidDescriptor, DualShock4Layout) {
    const auto desc = parse_hid_report_descriptor(testing::kDualShock4Descriptor);
    EXPECT_TRUE(desc.uses_report_ids);
    ASSERT_EQ(desc.collections.size(), 1u);
    auto layout = desc.gamepad_layout();
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->usage_page, 1);
    EXPECT_EQ(layout->usage, 5);
    EXPECT_EQ(layout->count_buttons(), 14u);
    EXPECT_EQ(layout->count_axes(), 6u);
    EXPECT_EQ(layout->input_report_length, 64u);  // 63 data bytes and the id byte
    EXPECT_EQ(layout->output_report_length, 32u);
    EXPECT_EQ(layout->feature_report_length, 37u);

    // A report 1 as hidraw hands it over: id byte first.
    std::vector<uint8_t> report(64, 0);
    report[0] = 0x01;
    report[1] = 0x10;  // X
    report[3] = 0xEE;  // Z
    report[5] = 0x28;  // hat 8 (centred), Cross (button 2)
    report[6] = 0x01;  // button 5
    report[8] = 0x99;  // Rx
    auto pressed = layout->pressed_buttons(report);
    ASSERT_TRUE(pressed);
    EXPECT_EQ(*pressed, (std::vector<uint16_t>{2, 5}));
    EXPECT_EQ(layout->usage_value(report, 0x30), 0x10u);
    EXPECT_EQ(layout->usage_value(report, 0x32), 0xEEu);
    EXPECT_EQ(layout->usage_value(report, 0x39), 8u);
    EXPECT_EQ(layout->usage_value(report, 0x33), 0x99u);
    EXPECT_FALSE(layout->usage_value(report, 0x36));
    // Report 5 is an output report: an input with that id is not this layout's.
    report[0] = 0x05;
    EXPECT_FALSE(layout->pressed_buttons(report));
    EXPECT_FALSE(layout->has_report(0x05));
}

TEST(HidDescriptor, UnnumberedReportsStartWithData) {
    const auto desc = parse_hid_report_descriptor(testing::kDragonRiseDescriptor);
    EXPECT_FALSE(desc.uses_report_ids);
    auto layout = desc.gamepad_layout();
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->usage, 4);
    EXPECT_EQ(layout->count_buttons(), 12u);
    EXPECT_EQ(layout->count_axes(), 5u);  // X, Y, Z, Z, Rz
    EXPECT_EQ(layout->input_report_length, 9u);
    const std::vector<uint8_t> report = {0x7F, 0x80, 0x11, 0x22, 0x33, 0x1F, 0x08, 0x00};
    EXPECT_EQ(layout->usage_value(report, 0x30), 0x7Fu);
    EXPECT_EQ(layout->usage_value(report, 0x32), 0x11u);  // the first Z wins
    EXPECT_EQ(layout->usage_value(report, 0x35), 0x33u);
    EXPECT_EQ(layout->usage_value(report, 0x39), 0x0Fu);
    auto pressed = layout->pressed_buttons(report);
    ASSERT_TRUE(pressed);
    EXPECT_EQ(*pressed, (std::vector<uint16_t>{1, 8}));
    auto caps = layout->stick_value_caps();
    ASSERT_EQ(caps.size(), 5u);  // X, Y, Z, Rz and the hat
    EXPECT_EQ(caps[0].usage, 0x30);
    EXPECT_EQ(caps[0].logical_max, 255);
    EXPECT_EQ(caps[4].usage, 0x39);
    EXPECT_EQ(caps[4].logical_max, 7);
    EXPECT_EQ(caps[4].bit_size, 4u);
    // A report too short for the axis fails to read it.
    EXPECT_FALSE(layout->usage_value(std::span<const uint8_t>(report.data(), 2), 0x35));
}

TEST(HidDescriptor, ArrayButtonsRangesAndSecondCollection) {
    DescriptorBuilder b;
    // A keyboard collection first: a pad collection after it must still be found.
    b.usage_page(1)
        .usage(6)
        .collection(1)
        .report_id(1)
        .usage_page(7)
        .usage_min(0xE0)
        .usage_max(0xE7)
        .logical_min(0)
        .logical_max(1)
        .report_size(1)
        .report_count(8)
        .input(2)
        .end_collection();
    b.usage_page(1).usage(5).collection(1).report_id(2);
    // Two buttons reported as an array of indexes 1..16.
    b.usage_page(9)
        .usage_min(1)
        .usage_max(16)
        .logical_min(1)
        .logical_max(16)
        .report_size(8)
        .report_count(2)
        .input(0);
    b.usage_page(1)
        .usage_min(0x30)
        .usage_max(0x35)
        .logical_min16(-32767)
        .logical_max16(32767)
        .report_size(16)
        .report_count(6)
        .input(2);
    b.end_collection();
    const auto desc = parse_hid_report_descriptor(b.bytes);
    ASSERT_EQ(desc.collections.size(), 2u);
    auto layout = desc.gamepad_layout();
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->count_buttons(), 16u);
    EXPECT_EQ(layout->count_axes(), 6u);
    EXPECT_EQ(layout->stick_value_caps().size(), 6u);
    std::vector<uint8_t> report(15, 0);
    report[0] = 2;
    report[1] = 3;
    report[2] = 0;  // outside 1..16: no button
    report[3] = 0x01;
    report[4] = 0x80;  // X = 0x8001 = -32767 as signed
    report[13] = 0xFF;
    report[14] = 0x7F;  // Rz = 32767
    EXPECT_EQ(*layout->pressed_buttons(report), std::vector<uint16_t>{3});
    EXPECT_EQ(layout->usage_value(report, 0x30), 0x8001u);
    EXPECT_EQ(layout->usage_value(report, 0x35), 0x7FFFu);
    report[0] = 1;  // the keyboard's report
    EXPECT_FALSE(layout->usage_value(report, 0x30));
}

TEST(HidDescriptor, UsageSequenceAgreesWithUsageLookup) {
    // Single usages, ranges, an empty range (max below min) and more elements than
    // usages, where the last usage repeats.
    HidInputField f;
    f.usages = {{1, 0x30, 0x30, false},
                {1, 0x31, 0x33, true},
                {9, 5, 4, true},
                {9, 1, 4, true},
                {1, 0x39, 0x39, false}};
    HidUsageSequence sequence(f);
    for (uint32_t e = 0; e < 16; ++e) EXPECT_EQ(sequence.next(), f.usage_of(e)) << "element " << e;
    EXPECT_EQ(f.usage_count(), 9u);
    EXPECT_FALSE(HidUsageSequence(HidInputField{}).next());
}

TEST(HidDescriptor, ArrayIndexesSkipEmptyRanges) {
    DescriptorBuilder b;
    b.usage_page(1).usage(5).collection(1);
    // Array of button indexes 0..5 over the usages {button 7, (empty range), buttons 1..4, button
    // 9}.
    b.usage_page(9)
        .usage(7)
        .usage_min(5)
        .usage_max(4)
        .usage_min(1)
        .usage_max(4)
        .usage(9)
        .logical_min(0)
        .logical_max(5)
        .report_size(8)
        .report_count(3)
        .input(0);
    b.usage_page(1)
        .usage(0x30)
        .logical_min(0)
        .logical_max16(255)
        .report_size(8)
        .report_count(1)
        .input(2);
    b.end_collection();
    auto layout = parse_hid_report_descriptor(b.bytes).gamepad_layout();
    ASSERT_TRUE(layout);
    const std::vector<uint8_t> report = {0, 2, 5, 0x80};
    EXPECT_EQ(*layout->pressed_buttons(report), (std::vector<uint16_t>{7, 2, 9}));
}

TEST(HidDescriptor, EmptyFieldsAddNothingToReadingAReport) {
    const auto layout =
        parse_hid_report_descriptor(testing::many_empty_fields_descriptor()).gamepad_layout();
    ASSERT_TRUE(layout);
    ASSERT_EQ(layout->fields.size(), 2002u);
    EXPECT_EQ(layout->input_report_length, 12u);

    // The work of reading a report is what its prepared contents list: one run
    // of values and one button field, however many empty fields come first.
    ASSERT_EQ(layout->reports.size(), 1u);
    const HidReportContents& contents = layout->reports[0];
    EXPECT_EQ(contents.buttons.size(), 1u);
    ASSERT_EQ(contents.values.size(), 1u);
    EXPECT_EQ(contents.values[0].first, 0x30);
    EXPECT_EQ(contents.values[0].last, 0x39);
    EXPECT_EQ(contents.values[0].bit_offset, 0u);
    EXPECT_EQ(contents.values[0].bit_size, 8u);

    const std::vector<uint8_t> report = {0x10, 0x20, 0x30, 0x40, 0x50,       0x60,
                                         0x70, 0x80, 0x90, 0x02, 0b1000'0101};
    for (uint16_t usage = 0x30; usage <= 0x39; ++usage)
        EXPECT_EQ(layout->usage_value(report, usage), report[usage - 0x30]) << usage;
    EXPECT_FALSE(layout->usage_value(report, 0x3A));
    EXPECT_EQ(*layout->pressed_buttons(report), (std::vector<uint16_t>{1, 3, 8}));

    const HidGenericPad pad = make_generic_pad(*layout);
    const auto reading = parse_generic_hid_report(report, &pad);
    ASSERT_TRUE(reading);
    EXPECT_EQ(reading->state.buttons,
              button::south | button::west | button::start | button::dpad_right);
}

// usage_value's answer by its definition: the first element (fields in order,
// then elements) of a value field in the report's id that names the usage on
// the Generic Desktop page, read in full or not at all.
std::optional<uint32_t> usage_value_by_walk(const HidReportLayout& layout,
                                            std::span<const uint8_t> report, uint16_t usage) {
    if (layout.uses_report_ids && report.empty()) return std::nullopt;
    const uint8_t id = layout.uses_report_ids ? report[0] : 0;
    const auto data = layout.uses_report_ids ? report.subspan(1) : report;
    for (const HidInputField& f : layout.fields) {
        if (f.report_id != id || f.is_constant || f.is_button()) continue;
        for (uint32_t e = 0; e < std::min<uint32_t>(f.report_count, 4096); ++e) {
            if (f.usage_of(e) != std::make_pair(uint16_t{1}, usage)) continue;
            const uint64_t at = uint64_t{f.bit_offset} + uint64_t{e} * f.report_size;
            if (f.report_size == 0 || at + f.report_size > data.size() * 8) return std::nullopt;
            uint32_t v = 0;
            for (uint32_t j = 0; j < std::min<uint32_t>(f.report_size, 32); ++j)
                v |= uint32_t((data[(at + j) / 8] >> ((at + j) % 8)) & 1) << j;
            return v;
        }
    }
    return std::nullopt;
}

TEST(HidDescriptor, UsageValueAgreesWithAWalkOverEveryElement) {
    // Random pads whose fields mix single usages, ranges, empty ranges, other
    // pages, repeated usages, constant and zero-sized fields and report ids.
    std::mt19937 rng(23);
    auto pick = [&rng](uint32_t n) { return static_cast<uint8_t>(rng() % n); };
    for (int round = 0; round < 400; ++round) {
        DescriptorBuilder b;
        b.usage_page(1).usage(5).collection(1);
        const bool numbered = round % 2 == 1;
        for (int field = 0, fields = 1 + pick(8); field < fields; ++field) {
            if (numbered) b.report_id(static_cast<uint8_t>(1 + pick(2)));
            for (int entry = 0, entries = pick(5); entry < entries; ++entry) {
                const uint8_t page = pick(4) == 0 ? 9 : 1;
                const uint8_t lo = static_cast<uint8_t>(0x2E + pick(14));
                switch (pick(3)) {
                    case 0:  // a single usage with its page spelled out
                        b.item(0x08, {lo, 0x00, page, 0x00});
                        break;
                    case 1:  // a range, now and then an empty one
                        b.usage_page(page).usage_min(lo).usage_max(
                            static_cast<uint8_t>(lo + pick(6) - 1));
                        break;
                    default:
                        b.usage_page(page).usage(lo);
                        break;
                }
            }
            b.logical_min(0).logical_max16(255);
            b.report_size(pick(4) == 0 ? 0 : static_cast<uint8_t>(2 + pick(11)));
            b.report_count(pick(7));
            b.input(pick(5) == 0 ? 3 : 2);
        }
        b.end_collection();
        const auto layout = parse_hid_report_descriptor(b.bytes).gamepad_layout();
        ASSERT_TRUE(layout);
        for (int r = 0; r < 4; ++r) {
            std::vector<uint8_t> report(pick(24));
            for (auto& x : report) x = static_cast<uint8_t>(rng());
            if (numbered && !report.empty()) report[0] = pick(4);
            for (uint16_t usage = 0x2C; usage <= 0x3E; ++usage) {
                ASSERT_EQ(layout->usage_value(report, usage),
                          usage_value_by_walk(*layout, report, usage))
                    << "round " << round << ", usage " << usage;
            }
        }
    }
}

TEST(HidDescriptor, MaximumsWrittenWithoutSignBitBySize) {
    // 26 FF FF over a 16-bit axis means 65535, 25 FF over an 8-bit one 255.
    DescriptorBuilder b;
    b.usage_page(1).usage(5).collection(1);
    b.usage(0x30).logical_min16(0).logical_max16(-1).report_size(16).report_count(1).input(2);
    b.usage(0x31).logical_min(0).logical_max(-1).report_size(8).report_count(1).input(2);
    b.end_collection();
    const auto layout = parse_hid_report_descriptor(b.bytes).gamepad_layout();
    ASSERT_TRUE(layout);
    const auto caps = layout->stick_value_caps();
    ASSERT_EQ(caps.size(), 2u);
    EXPECT_EQ(caps[0].logical_max, 65535);
    EXPECT_EQ(caps[1].logical_max, 255);
    const HidGenericPad pad = make_generic_pad(*layout);
    auto p = parse_generic_hid_report(std::vector<uint8_t>{0xFF, 0xFF, 0x00}, &pad);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->state.lx, 32767);
    EXPECT_EQ(p->state.ly, 32767);  // 0 is full up
    p = parse_generic_hid_report(std::vector<uint8_t>{0x00, 0x80, 0x80}, &pad);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->state.lx, 0);
    EXPECT_EQ(p->state.ly, 0);
}

TEST(HidDescriptor, GarbageNeverCrashes) {
    std::mt19937 rng(7);
    for (int round = 0; round < 2000; ++round) {
        std::vector<uint8_t> bytes(rng() % 200);
        for (auto& x : bytes) x = static_cast<uint8_t>(rng());
        if (round % 3 == 0 && bytes.size() > 4) {
            bytes[0] = 0x05, bytes[1] = 0x01, bytes[2] = 0x09, bytes[3] = 0x05;
        }
        const auto desc = parse_hid_report_descriptor(bytes);
        for (size_t c = 0; c < desc.collections.size(); ++c) {
            const auto layout = desc.layout_of(c);
            (void)layout.count_buttons();
            (void)layout.count_axes();
            std::vector<uint8_t> report(rng() % 64);
            for (auto& x : report) x = static_cast<uint8_t>(rng());
            (void)layout.pressed_buttons(report);
            (void)layout.usage_value(report, 0x30);
        }
    }
    // Truncated in the middle of an item.
    const std::vector<uint8_t> cut(testing::kDualShock4Descriptor.begin(),
                                   testing::kDualShock4Descriptor.begin() + 19);
    EXPECT_LE(parse_hid_report_descriptor(cut).inputs.size(), 1u);
}

}  // namespace
}  // namespace vh::gamepads
