// The virtual-key table: the scan codes Windows gives the keys the injection
// logic names, reverse lookups, and the table's own consistency.
#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "platform/keymap_x11.hpp"

namespace vh::platform {
namespace {

TEST(KeyTable, ScanCodesOfNamedKeys) {
    const std::pair<uint16_t, uint16_t> cases[] = {
        {0xA0, 0x002A}, {0xA1, 0x0036}, {0xA2, 0x001D}, {0xA3, 0xE01D}, {0xA4, 0x0038},
        {0xA5, 0xE038}, {0x5B, 0xE05B}, {0x5C, 0xE05C}, {0x5D, 0xE05D}, {0x21, 0xE049},
        {0x22, 0xE051}, {0x23, 0xE04F}, {0x24, 0xE047}, {0x25, 0xE04B}, {0x26, 0xE048},
        {0x27, 0xE04D}, {0x28, 0xE050}, {0x2D, 0xE052}, {0x2E, 0xE053}, {0x6F, 0xE035},
        {0x10, 0x002A}, {0x11, 0x001D}, {0x12, 0x0038}, {0x41, 0x001E}, {0x5A, 0x002C},
        {0x30, 0x000B}, {0x0D, 0x001C}, {0x1B, 0x0001}, {0x20, 0x0039}, {0x70, 0x003B},
        {0x7B, 0x0058}, {0x90, 0xE045}, {0x13, 0xE11D}, {0x00, 0x0000}, {0xFF, 0x0000},
    };
    for (const auto& [vk, scan] : cases) {
        EXPECT_EQ(scan_code_for_vk(vk), scan) << "vk 0x" << std::hex << vk;
    }
}

TEST(KeyTable, ReverseLookupsPreferSideSpecificKeys) {
    const struct {
        uint16_t scan;
        bool extended;
        uint16_t vk;
    } cases[] = {
        {0x2A, false, 0xA0}, {0x36, false, 0xA1}, {0x1D, false, 0xA2},
        {0x1D, true, 0xA3},  {0x38, false, 0xA4}, {0x38, true, 0xA5},
        {0x4B, true, 0x25},  {0x4B, false, 0x64}, {0x1C, true, 0x0D},
    };
    for (const auto& c : cases) {
        const KeyRow* row = find_key_by_scan(c.scan, c.extended);
        ASSERT_NE(row, nullptr) << std::hex << c.scan;
        EXPECT_EQ(row->vk, c.vk) << std::hex << c.scan;
    }
    EXPECT_EQ(find_key_by_vk(0x0D, true)->name, std::string("NumpadEnter"));
    EXPECT_EQ(find_key_by_vk(0x0D, false)->name, std::string("Enter"));
    EXPECT_EQ(find_key_by_vk(0x11, true)->vk, 0x11);
    EXPECT_EQ(find_key_by_vk(0x11, true)->scan_ex, 0xE01D);
    EXPECT_EQ(find_key_by_vk(0x25, false)->scan_ex, 0xE04B);  // one key only: flag ignored
    EXPECT_EQ(find_key_by_vk(0xE7), nullptr);
    EXPECT_EQ(find_key_by_scan(0x7F, false), nullptr);
}

TEST(KeyTable, RowsAreConsistent) {
    std::set<std::pair<uint16_t, uint16_t>> vk_scan;
    for (const KeyRow& row : all_key_rows()) {
        SCOPED_TRACE(row.name);
        EXPECT_TRUE(vk_scan.insert({row.vk, row.scan_ex}).second) << "duplicate row";
        // Below 0x59 the unprefixed set-1 codes are the Linux key codes.
        if ((row.scan_ex >> 8) == 0 && row.scan_ex <= 0x58) {
            EXPECT_EQ(row.evdev, row.scan_ex);
        }
        const KeyRow* by_keysym = find_key_by_keysym(row.keysym);
        ASSERT_NE(by_keysym, nullptr);
        EXPECT_EQ(by_keysym->keysym, row.keysym);
        const KeyRow* by_evdev = find_key_by_evdev(row.evdev);
        ASSERT_NE(by_evdev, nullptr);
        EXPECT_EQ(by_evdev->evdev, row.evdev);
        EXPECT_FALSE(by_evdev->vk >= 0x10 && by_evdev->vk <= 0x12) << "generic key won";
    }
}

}  // namespace
}  // namespace vh::platform
