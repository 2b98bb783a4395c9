// The window title: toast prefix, status form, help form, statistics line.
#include <gtest/gtest.h>

#include "client/viewer_title.hpp"

namespace vh::client {
namespace {

using namespace std::chrono_literals;

TitleInputs stats() {
    TitleInputs in;
    in.transport_label = "UDP+FEC";
    in.back_width = 1344;
    in.back_height = 751;
    in.fps = 59.94f;
    in.rtt_ms = 3.4f;
    in.decode_ms = 1.25f;
    in.codec_label = "H.264 1920x1080";
    in.sharpness = 0.2f;
    in.bitrate_kbps = 25000;
    in.host_cursor_known = true;
    return in;
}

TEST(ViewerTitle, StatisticsLine) {
    EXPECT_EQ(format_viewer_title(stats()),
              "VellHarbor [UDP+FEC · 1344x751]  |  59.9 FPS · RTT 3ms · Dec 1.2ms · H.264 "
              "1920x1080 · CAS 20% · 25 Mbps · FEC +0 · Pad:Xbox360 [VSYNC]  (Ctrl+Alt+Shift+N: "
              "Menu)");
}

TEST(ViewerTitle, FieldsAndTags) {
    struct Row {
        const char* name;
        std::function<void(TitleInputs&)> change;
        const char* contains;
    };
    const Row rows[] = {
        {"sharpness 0.45", [](auto& i) { i.sharpness = 0.45f; }, "CAS 45%"},
        {"negative sharpness", [](auto& i) { i.sharpness = -0.3f; }, "CAS 0%"},
        {"25999 kbps", [](auto& i) { i.bitrate_kbps = 25999; }, "· 25 Mbps"},
        {"DualShock", [](auto& i) { i.pad_emulation = 1; }, "Pad:DS4"},
        {"fast", [](auto& i) { i.smooth_vsync = false; }, "Pad:Xbox360 [FAST]"},
        {"tearing", [](auto& i) { i.smooth_vsync = false, i.tearing_supported = true; },
         "Pad:Xbox360 [VRR]"},
        {"fps mouse", [](auto& i) { i.relative_mouse_active = true; }, "[VSYNC] [FPS-MOUSE]"},
        {"cursor hidden", [](auto& i) { i.cursor_mode = 1; }, " [CUR:HIDE]"},
        {"cursor shown", [](auto& i) { i.cursor_mode = 2; }, " [CUR:SHOW]"},
        {"no host cursor yet", [](auto& i) { i.host_cursor_known = false; }, " [CUR:AUTO-HIDE]"},
        {"shapeless host cursor", [](auto& i) { i.host_cursor_shapeless = true; },
         " [CUR:AUTO-HIDE]"},
        {"kbm pad", [](auto& i) { i.kbm_enabled = true; }, " [KBM->PAD]"},
        {"immersive", [](auto& i) { i.immersive = true; }, " [IMMERSIVE]"},
        {"mouse locked", [](auto& i) { i.allow_mouse = false; }, " [KHÓA CHUỘT]"},
        {"keyboard locked", [](auto& i) { i.allow_keyboard = false; }, " [KHÓA PHÍM]"},
        {"pad only", [](auto& i) { i.allow_keyboard = i.allow_mouse = false; }, " [CHỈ TAY CẦM]"},
        {"view only", [](auto& i) { i.allow_keyboard = i.allow_mouse = i.allow_gamepad = false; },
         " [CHỈ XEM]"},
    };
    for (const Row& r : rows) {
        TitleInputs in = stats();
        r.change(in);
        EXPECT_NE(format_viewer_title(in).find(r.contains), std::string::npos)
            << r.name << ": " << format_viewer_title(in);
    }
    // A visible host cursor with an image carries no cursor tag.
    EXPECT_EQ(format_viewer_title(stats()).find("[CUR"), std::string::npos);
}

TEST(ViewerTitle, StatusAndHelpForms) {
    TitleInputs in = stats();
    in.status_text = "Connecting...";
    EXPECT_EQ(format_viewer_title(in), "VellHarbor Native [UDP+FEC]  |  Connecting...");
    in.status_text.clear();
    in.show_stats = false;
    in.toast.emplace(1, 'x');
    EXPECT_EQ(format_viewer_title(in),
              "[★ x]  |  VellHarbor Native Client (Ctrl+Alt+Shift+H: Help)");
}

TEST(ViewerTitle, ToastLastsTwoSecondsOnTheClock) {
    auto [shared, channels] = make_viewer_shared();
    shared->status_text.set("");
    const auto t0 = ViewerClock::now();
    set_toast(*shared, "Hello", t0);
    EXPECT_TRUE(shared->title_dirty.load());
    const std::string at_1900 = compose_viewer_title(*shared, 100, 100, false, t0 + 1900ms);
    EXPECT_EQ(at_1900.rfind("[★ Hello]  |  VellHarbor [", 0), 0u) << at_1900;
    const std::string at_2000 = compose_viewer_title(*shared, 100, 100, false, t0 + 2000ms);
    EXPECT_EQ(at_2000.rfind("VellHarbor [", 0), 0u) << at_2000;
    EXPECT_FALSE(shared->toast.copy());  // removed, not only hidden
}

TEST(ViewerTitle, StatusClearedByTheFirstPictureGivesTheStatistics) {
    auto [shared, channels] = make_viewer_shared();
    shared->transport_label.set("VellCode ABCD-EFGH");
    const auto now = ViewerClock::now();
    EXPECT_EQ(compose_viewer_title(*shared, 1, 1, false, now),
              "VellHarbor Native [VellCode ABCD-EFGH]  |  Connecting...");
    shared->status_text.set("");
    EXPECT_EQ(compose_viewer_title(*shared, 1, 1, false, now).rfind("VellHarbor [VellCode", 0), 0u);
}

}  // namespace
}  // namespace vh::client
