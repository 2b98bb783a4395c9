// The viewer's input rules that need no window: the key messages SDL's keys
// become, the side-specific codes, the keys immersive mode captures, the
// hotkeys' arithmetic, the pad type rule, the quick menu's rows and the
// hotkey guide's text.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "client/hotkey_guide.hpp"
#include "client/quick_menu.hpp"
#include "client/viewer_hotkeys.hpp"
#include "client/viewer_input.hpp"
#include "client/viewer_keys.hpp"
#include "platform/keymap_x11.hpp"

namespace vh::client {
namespace {

// SDL scancodes (USB HID usages) of the keys below.
constexpr uint16_t kScA = 4, kScUp = 82, kScKpEnter = 88, kScPause = 72, kScKp7 = 95,
                   kScKpDecimal = 99, kScNumLock = 83, kScLCtrl = 224, kScLShift = 225,
                   kScLAlt = 226, kScLGui = 227, kScRCtrl = 228, kScRShift = 229, kScRAlt = 230,
                   kScF4 = 61, kScReturn = 40, kScRGui = 231;

// Both stages of a key are checked per row: scancode and Num Lock state to a key message, then
// message to the code that is sent. The message has one generic code for both sides of a modifier,
// so the side comes from the rest: Shift by scan code (0x36 gives 0xA1, 0x2A gives 0xA0), Ctrl and
// Alt by the extended flag, because their two sides share scan codes 0x1D and 0x38.
TEST(ViewerKeys, MessagesAndSentCodesOfLocalKeys) {
    struct Case {
        const char* name;
        uint16_t scancode;
        bool num_lock;
        KeyMessage message;
        SentKey sent;
    } cases[] = {
        {"right Shift", kScRShift, true, {0x10, 0x36, false}, {0xA1, false}},
        {"left Shift", kScLShift, true, {0x10, 0x2A, false}, {0xA0, false}},
        {"left Ctrl", kScLCtrl, true, {0x11, 0x1D, false}, {0xA2, false}},
        {"right Ctrl", kScRCtrl, true, {0x11, 0x1D, true}, {0xA3, true}},
        {"left Alt", kScLAlt, true, {0x12, 0x38, false}, {0xA4, false}},
        {"right Alt", kScRAlt, true, {0x12, 0x38, true}, {0xA5, true}},
        {"left Windows", kScLGui, true, {0x5B, 0x5B, true}, {0x5B, true}},
        {"right Windows", kScRGui, true, {0x5C, 0x5C, true}, {0x5C, true}},
        {"A", kScA, true, {0x41, 0x1E, false}, {0x41, false}},
        {"Up", kScUp, true, {0x26, 0x48, true}, {0x26, true}},
        {"Enter", kScReturn, true, {0x0D, 0x1C, false}, {0x0D, false}},
        {"keypad Enter", kScKpEnter, true, {0x0D, 0x1C, true}, {0x0D, true}},
        {"Pause", kScPause, true, {0x13, 0x45, false}, {0x13, false}},
        {"Num Lock", kScNumLock, true, {0x90, 0x45, true}, {0x90, true}},
        {"F4", kScF4, true, {0x73, 0x3E, false}, {0x73, false}},
        {"keypad 7", kScKp7, true, {0x67, 0x47, false}, {0x67, false}},
        {"keypad 7 without Num Lock", kScKp7, false, {0x24, 0x47, false}, {0x24, false}},
        {"keypad . without Num Lock", kScKpDecimal, false, {0x2E, 0x53, false}, {0x2E, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Num Lock changes the virtual key of a keypad key and leaves its scan code alone: keypad
        // 7 is 0x67 with it and 0x24 without, both with scan code 0x47 and not extended.
        const auto message = key_message_for_scancode(c.scancode, c.num_lock);
        // Fatal on purpose, since the next line dereferences the optional.
        ASSERT_TRUE(message);
        EXPECT_EQ(*message, c.message);
        EXPECT_EQ(sent_key_for(*message), c.sent);
    }
    // Scancodes without a key give an empty result, not a message filled with zeros.
    EXPECT_FALSE(key_message_for_scancode(0, true));
    EXPECT_FALSE(key_message_for_scancode(0x1FF, true));
}

TEST(ViewerKeys, EveryScancodeNamesOneRow) {
    std::set<uint16_t> seen;
    for (const platform::KeyRow& row : platform::all_key_rows()) {
        // Zero marks a row that SDL cannot reach by scancode, so such rows are kept out of the
        // uniqueness check, where they would collide with one another.
        if (row.sdl_scancode == 0) {
            // Only the generic modifiers and Clear share a key with another row.
            EXPECT_TRUE((row.vk >= 0x10 && row.vk <= 0x12) || row.vk == 0x0C) << row.name;
            continue;
        }
        // The second member of insert's result is false for a scancode seen before, which names
        // the duplicate row.
        EXPECT_TRUE(seen.insert(row.sdl_scancode).second) << row.name;
        // Addresses are compared, so the lookup has to return the table's own row and not an equal
        // copy or an earlier row with the same scancode.
        EXPECT_EQ(platform::find_key_by_sdl_scancode(row.sdl_scancode), &row) << row.name;
    }
}

// The eight rows are the eight combinations of Ctrl, Alt and Shift. With all three held nothing is
// captured, which leaves the viewer's own hotkeys working. Otherwise both Windows keys are
// captured whatever is held, while Esc and Tab also need Alt.
TEST(ViewerKeys, ImmersiveCaptureTable) {
    struct Case {
        bool ctrl, alt, shift;
        bool windows, esc, tab, f4, z;
    } cases[] = {
        {true, true, false, true, true, true, false, false},
        {true, true, true, false, false, false, false, false},
        {true, false, false, true, false, false, false, false},
        {true, false, true, true, false, false, false, false},
        {false, true, false, true, true, true, false, false},
        {false, true, true, true, true, true, false, false},
        {false, false, false, true, false, false, false, false},
        {false, false, true, true, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "ctrl " << c.ctrl << " alt " << c.alt << " shift " << c.shift);
        EXPECT_EQ(immersive_captures(kVkLWin, c.ctrl, c.alt, c.shift), c.windows);
        EXPECT_EQ(immersive_captures(kVkRWin, c.ctrl, c.alt, c.shift), c.windows);
        EXPECT_EQ(immersive_captures(kVkEscape, c.ctrl, c.alt, c.shift), c.esc);
        EXPECT_EQ(immersive_captures(kVkTab, c.ctrl, c.alt, c.shift), c.tab);
        EXPECT_EQ(immersive_captures(kVkF4, c.ctrl, c.alt, c.shift), c.f4);
        // Z is expected to stay uncaptured in every row, so Ctrl+Alt+Z can still release the mouse
        // and keyboard while immersive mode is on.
        EXPECT_EQ(immersive_captures('Z', c.ctrl, c.alt, c.shift), c.z);
    }
}

// A step is 5000 kbps and the result is held between 4000 and 100000. So 97000 goes up to 100000
// instead of 102000, and 8000 goes down to 4000 instead of 3000. Stepping down from 3000 raises it
// to the floor; a plain unsigned subtraction there would wrap to a huge rate.
TEST(ViewerHotkeyRules, BitrateSteps) {
    const struct {
        uint32_t from;
        bool up;
        uint32_t to;
    } cases[] = {{25000, true, 30000},  {97000, true, 100000}, {100000, true, 100000},
                 {8000, false, 4000},   {4000, false, 4000},   {3000, false, 4000},
                 {25000, false, 20000}, {0, true, 5000}};
    for (const auto& c : cases)
        EXPECT_EQ(bitrate_after_step(c.from, c.up), c.to) << c.from << (c.up ? " up" : " down");
}

TEST(ViewerHotkeyRules, SharpnessCycle) {
    // The cycle is 0.2, 0.45, 0.75, 0 and back to 0.2, so four steps from here visit each setting
    // once and end at the start.
    float s = 0.2f;
    std::vector<int> percents;
    for (int i = 0; i < 4; ++i) {
        s = next_sharpness(s);
        // Rounding to whole percents keeps float error out of the comparison; truncation could
        // turn a value just under 45 into 44.
        percents.push_back(int(std::lround(s * 100)));
    }
    EXPECT_EQ(percents, (std::vector<int>{45, 75, 0, 20}));
    // Values between the settings are accepted too. 0.04 moves up to 0.2, but 0.6 wraps to 0 and
    // does not stop at 0.75.
    EXPECT_FLOAT_EQ(next_sharpness(0.04f), 0.2f);
    EXPECT_FLOAT_EQ(next_sharpness(0.6f), 0.0f);
}

// Fills in just the slot and the emulated type; the other fields keep their defaults.
gamepads::DetectedController pad(uint8_t slot, uint8_t emulation) {
    gamepads::DetectedController row;
    row.slot = slot;
    row.target_emulation = emulation;
    return row;
}

// A plan is the new type followed by the slots that get it. The first row's type is flipped and
// applied to every listed slot: with types 1 and 0 in slots 1 and 2, both become 0. The slot 0
// type matters when there are no rows. An enabled keyboard and mouse pad adds the lowest free slot
// at the end, as in {0, 2, 1}, and adds nothing when the four slots are taken.
TEST(ViewerHotkeyRules, PadTypeToggle) {
    struct Case {
        const char* name;
        std::vector<gamepads::DetectedController> rows;
        uint8_t slot0;
        bool kbm;
        PadTypeChange want;
    } cases[] = {
        {"no pad, Xbox 360", {}, 0, false, {1, {0}}},
        {"no pad, DualShock 4", {}, 1, false, {0, {0}}},
        {"no pad, kbm pad on", {}, 0, true, {1, {0}}},
        {"first row decides", {pad(1, 1), pad(2, 0)}, 0, false, {0, {1, 2}}},
        {"kbm pad takes the lowest free slot", {pad(0, 0), pad(2, 0)}, 0, true, {1, {0, 2, 1}}},
        {"kbm pad with slot 0 free", {pad(1, 0)}, 1, true, {1, {1, 0}}},
        {"all four taken",
         {pad(0, 0), pad(1, 0), pad(2, 0), pad(3, 0)},
         0,
         true,
         {1, {0, 1, 2, 3}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(plan_pad_type_toggle(c.rows, c.slot0, c.kbm), c.want) << c.name;
}

// One notch is 120 units. A tiny turn such as 0.004 (0.48 units) becomes 0, and 300 notches would
// be 36000, so the result stops at the int16_t limits. NaN has to be caught before the conversion,
// as casting it to an integer is undefined.
TEST(ViewerWheel, NotchesToUnits) {
    const std::pair<float, int16_t> cases[] = {
        {1.0f, 120},     {-1.0f, -120},   {0.5f, 60},        {0.004f, 0}, {0.1f, 12},
        {250.0f, 30000}, {300.0f, 32767}, {-300.0f, -32768}, {NAN, 0},
    };
    for (const auto& [notches, units] : cases) EXPECT_EQ(wheel_units(notches), units) << notches;
}

// Keeps the zeros between the groups, so a comparison checks the grouping as well as the order.
std::vector<int> ids(const std::vector<platform::PopupMenuItem>& m) {
    std::vector<int> out;
    for (const auto& item : m) out.push_back(item.id);
    return out;
}

// The result points into the caller's vector, so that vector must outlive it. The tests below
// dereference it at once and therefore ask only for ids they expect in the menu.
const platform::PopupMenuItem* find(const std::vector<platform::PopupMenuItem>& m, int id) {
    for (const auto& item : m)
        if (item.id == id) return &item;
    return nullptr;
}

TEST(QuickMenuRows, OneDisplayHasNoDisplayItem) {
    QuickMenuState s;
    const auto m = build_quick_menu(s);
    // Ids are not positions: 115 stands between 110 and 111. Item 116, which switches the display,
    // is missing because the default state has a single display.
    EXPECT_EQ(ids(m), (std::vector<int>{101, 0, 102, 103, 0,   104, 105, 0,   106, 107,
                                        108, 0, 109, 110, 115, 111, 112, 113, 0,   114}));
    EXPECT_EQ(find(m, 101)->text, "Chuyển sang Toàn màn hình (F11)");
    EXPECT_EQ(find(m, 106)->text, "Đổi Tay cầm -> PS4 DualShock 4 (đang là Xbox 360)");
    // The ampersand is doubled in the item text because popup_menu_label turns a pair into one and
    // drops a single one.
    EXPECT_EQ(find(m, 115)->text, "Chế độ Nhập vai Immersive (Gửi Win && Alt+Tab · Ctrl+Shift+I)");
    EXPECT_EQ(find(m, 114)->text, "Ngắt kết nối && Đóng (Alt+F4)");
    // Defaults: smooth VSync and the HUD on, nothing else.
    std::set<int> checked;
    for (const auto& item : m)
        if (item.checked) checked.insert(item.id);
    EXPECT_EQ(checked, (std::set<int>{109, 112}));
}

TEST(QuickMenuRows, ThreeDisplaysAndCheckMarks) {
    QuickMenuState s;
    s.display_count = 3;
    s.display_index = 2;
    s.fullscreen = true;
    s.fps_mouse = true;
    s.audio_muted = true;
    s.smooth_vsync = false;
    s.show_stats = false;
    s.immersive = true;
    s.kbm_enabled = true;
    s.pad_emulation = 1;
    const auto m = build_quick_menu(s);
    // The display item comes second, straight after the full screen item. Stopping here on a
    // mismatch keeps the next checks from judging another row.
    ASSERT_EQ(m[1].id, 116);
    // Indexes count from 0 and the text from 1: index 2 of 3 is shown as #3/3, and the next one
    // wraps to index 0, shown as #1.
    EXPECT_EQ(m[1].text, "Đổi sang Màn hình Host #1 (đang xem #3/3)");
    EXPECT_FALSE(m[1].checked);
    EXPECT_EQ(find(m, 101)->text, "Thoát Toàn màn hình (F11)");
    EXPECT_EQ(find(m, 106)->text, "Đổi Tay cầm -> Xbox 360 (đang là PS4 DS4)");
    std::set<int> checked;
    for (const auto& item : m)
        if (item.checked) checked.insert(item.id);
    // A set ignores menu order. 109 and 112, checked by default, are gone because smooth VSync and
    // the statistics were switched off above.
    EXPECT_EQ(checked, (std::set<int>{101, 108, 110, 115, 111}));
}

TEST(QuickMenuRows, LabelsShowOneAmpersand) {
    EXPECT_EQ(platform::popup_menu_label("Ngắt kết nối && Đóng (Alt+F4)"),
              "Ngắt kết nối & Đóng (Alt+F4)");
    EXPECT_EQ(platform::popup_menu_label("&File"), "File");
    // Pairs are read from the left: four ampersands give two, and the unpaired one at the end
    // disappears.
    EXPECT_EQ(platform::popup_menu_label("a &&&& b&"), "a && b");
}

TEST(HotkeyGuide, TwentyOneLinesWithoutFinalLineFeed) {
    const std::string text = hotkey_guide_text();
    std::vector<std::string> lines;
    size_t start = 0;
    // Every pass takes the text up to a line feed; what follows the last one is added after the
    // loop, which is why a final line feed would show up as a 22nd, empty line.
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(text.substr(start, nl - start));
    lines.push_back(text.substr(start));
    ASSERT_EQ(lines.size(), 21u);
    EXPECT_EQ(lines[0], "Phím tắt điều khiển nhanh VellHarbor Native Client v2.3.0:");
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[2],
              "• Ctrl+Alt+Shift+N : Mở Menu nhanh Dorvex (Chế độ, Tay cầm, Gửi File, Đổi Màn "
              "hình, Nhập vai)");
    // The 5 Mbps named here has to agree with the 5000 kbps step of bitrate_after_step.
    EXPECT_EQ(lines[16], "• Ctrl+Alt+Shift+Up/Down : Tăng / giảm Bitrate ±5 Mbps (0 ms)");
    EXPECT_EQ(lines[20], "• Ctrl+Alt+Shift+H : Mở bảng hướng dẫn này");
    EXPECT_NE(text.back(), '\n');
    EXPECT_EQ(kHotkeyGuideCaption, "VellHarbor v2.3.0 — Phím Tắt & Menu Nhanh");
}

}  // namespace
}  // namespace vh::client
