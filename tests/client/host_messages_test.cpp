// Rumble and rights from the host.
#include <gtest/gtest.h>

#include "client/host_messages.hpp"

namespace vh::client {
namespace {

// The span only points into the text, which must outlive it; the string literals used here do.
std::span<const uint8_t> bytes(std::string_view s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// An object may have its keys in any order, surrounding spaces and an unknown key, but a missing
// or repeated key, a fraction, a quoted number, a motor value of 300 or trailing text refuses it.
// The array form needs exactly three numbers.
TEST(HostMessages, RumbleAcceptsOnlyTheStrictForms) {
    const std::pair<const char*, bool> cases[] = {
        {R"({"slot":1,"large_motor":200,"small_motor":0,"extra":5})", true},
        {R"( {"small_motor":0,"slot":1,"large_motor":200} )", true},
        {"[1,200,0]", true},
        {R"({"slot":1,"large_motor":300,"small_motor":0})", false},
        {R"({"slot":1,"large_motor":20})", false},
        {R"({"slot":1,"slot":1,"large_motor":2,"small_motor":0})", false},
        {"[1,200]", false},
        {"[1,200,0,4]", false},
        {R"({"slot":1.5,"large_motor":2,"small_motor":0})", false},
        {R"({"slot":"1","large_motor":2,"small_motor":0})", false},
        {R"({"slot":1,"large_motor":2,"small_motor":0} x)", false},
        {"7", false},
    };
    for (const auto& [text, valid] : cases)
        EXPECT_EQ(apply_rumble_payload(nullptr, bytes(text)), valid) << text;
}

// All rights, none, and gamepad alone have sentences of their own. Other mixes list the allowed
// devices after a common prefix, joined by " + " in the order gamepad, keyboard, mouse.
TEST(HostMessages, PermissionToastTexts) {
    struct Row {
        bool g, k, m;
        const char* text;
    };
    const Row rows[] = {
        {true, true, true, "Chủ máy mở khóa Toàn quyền (Tay cầm + Chuột + Phím)"},
        {false, false, false, "Chủ máy tạm khóa điều khiển (Chỉ xem)"},
        {true, false, false, "Chủ máy bật Co-Op: Chỉ dùng Tay cầm (Khóa Chuột & Phím)"},
        {true, true, false, "Chủ máy cập nhật quyền: Chỉ Tay cầm + Bàn phím"},
        {false, false, true, "Chủ máy cập nhật quyền: Chỉ Chuột"},
        {false, true, true, "Chủ máy cập nhật quyền: Chỉ Bàn phím + Chuột"},
    };
    for (const Row& r : rows) EXPECT_EQ(permissions_toast_text(r.g, r.k, r.m), r.text);
}

// The steps share one state and must stay in this order, as each call is compared with the rights
// the previous one left.
TEST(HostMessages, RightsToastOnlyWhenTheyChange) {
    auto [shared, channels] = make_viewer_shared();
    apply_incoming_permissions(*shared, true, true, true, true);
    EXPECT_FALSE(shared->toast.copy());  // the rights a viewer starts with
    apply_incoming_permissions(*shared, true, true, false, true);
    ASSERT_TRUE(shared->toast.copy());
    EXPECT_EQ(shared->toast.copy()->text, "Chủ máy cập nhật quyền: Chỉ Tay cầm + Bàn phím");
    // Reading with exchange also clears the flag, so the later load shows whether the repeated
    // call set it again.
    EXPECT_TRUE(shared->title_dirty.exchange(false));
    shared->toast.set(std::nullopt);
    apply_incoming_permissions(*shared, true, true, false, true);
    EXPECT_FALSE(shared->toast.copy());
    EXPECT_FALSE(shared->title_dirty.load());
    // With the last argument false too, the rights change without a toast, yet all three are still
    // withdrawn.
    apply_incoming_permissions(*shared, false, false, false, false);
    EXPECT_FALSE(shared->toast.copy());
    EXPECT_FALSE(shared->allow_gamepad.load());
    EXPECT_FALSE(shared->allow_keyboard.load());
    EXPECT_FALSE(shared->allow_mouse.load());
}

}  // namespace
}  // namespace vh::client
