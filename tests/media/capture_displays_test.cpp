/*
 * Checks how displays and encoding GPUs are listed. The display tests either feed hand-built
 * screens to displays_from_screen or start a PrivateXvfb, which points DISPLAY at itself so that
 * enumerate_displays and DesktopCapturer::create reach that server without being told its name.
 * DISPLAY belongs to the whole process, so changing it affects every thread that opens the default
 * display. Tests that need a server skip themselves when it does not start. The GPU tests check
 * whatever hardware the machine lists and, separately, the order of made-up render nodes.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "media/capture_desktop.hpp"
#include "media/capture_displays.hpp"
#include "media/capture_gpu.hpp"
#include "media/capture_xvfb.hpp"
#include "platform/display_x11.hpp"

namespace vh::capture {
namespace {

// The root size matters mainly when the monitor list is empty, because the standby record is then
// sized from it; tests with monitors can keep the defaults.
platform::X11Screen screen_with(std::vector<platform::X11Monitor> monitors, uint32_t w = 1920,
                                uint32_t h = 1080) {
    platform::X11Screen s;
    s.server_vendor = "The X.Org Foundation";
    s.root_width = w;
    s.root_height = h;
    s.monitors = std::move(monitors);
    return s;
}

TEST(DisplaysFromScreen, IdsPrimaryAndEmptyMonitors) {
    // An empty monitor gets no record and uses no id; RandR's primary flag is not
    // what makes a display primary, its position at the origin is.
    auto screen = screen_with({{"DP-1", {1920, 0, 1280, 1024}, true},
                               {"HDMI-1", {0, 0, 0, 1080}, false},
                               {"DP-2", {0, 0, 1920, 1080}, false}});
    screen.provider_name = "modesetting";
    const auto displays = displays_from_screen(screen);
    ASSERT_EQ(displays.size(), 2u);
    EXPECT_EQ(displays[0].id, 0u);
    // output_index is the position in the full monitor list, while id counts only the records
    // kept. The skipped HDMI-1 sits at position 1, so DP-2 gets id 1 but output_index 2.
    EXPECT_EQ(displays[0].output_index, 0u);
    EXPECT_EQ(displays[0].monitor_name, "DP-1");
    EXPECT_EQ(displays[0].left, 1920);
    EXPECT_FALSE(displays[0].is_primary);
    EXPECT_EQ(displays[0].gpu_name, "modesetting");
    EXPECT_EQ(displays[1].id, 1u);
    EXPECT_EQ(displays[1].output_index, 2u);
    EXPECT_TRUE(displays[1].is_primary);
    EXPECT_EQ(displays[1].width, 1920u);
    EXPECT_EQ(displays[1].height, 1080u);
}

// With no monitors there is still one record, placed at the origin and marked primary. Width and
// height are raised separately to at least 1280 and 720: 800x600 becomes 1280x720, 1024x900
// becomes 1280x900 with its height kept, and 2560x1440 stays as it is.
TEST(DisplaysFromScreen, StandbyRecordWhenNoMonitor) {
    struct Case {
        uint32_t root_w, root_h, want_w, want_h;
    };
    for (const auto& c :
         {Case{800, 600, 1280, 720}, Case{2560, 1440, 2560, 1440}, Case{1024, 900, 1280, 900}}) {
        const auto displays = displays_from_screen(screen_with({}, c.root_w, c.root_h));
        ASSERT_EQ(displays.size(), 1u);
        const auto& d = displays[0];
        EXPECT_EQ(d.id, 0u);
        EXPECT_EQ(d.gpu_name, "Primary Desktop (GDI)");
        EXPECT_EQ(d.monitor_name, "\\\\.\\DISPLAY1");
        EXPECT_EQ(d.vendor_id, 0u);
        EXPECT_EQ(d.left, 0);
        EXPECT_EQ(d.top, 0);
        EXPECT_EQ(d.width, c.want_w);
        EXPECT_EQ(d.height, c.want_h);
        EXPECT_TRUE(d.is_primary);
    }
}

TEST(EnumerateDisplays, XvfbMonitors) {
    test::PrivateXvfb x(1920, 1080);
    if (!x.running()) GTEST_SKIP() << "Xvfb could not be started";

    auto displays = enumerate_displays();
    ASSERT_EQ(displays.size(), 1u);
    EXPECT_EQ(displays[0].width, 1920u);
    EXPECT_EQ(displays[0].height, 1080u);
    EXPECT_TRUE(displays[0].is_primary);
    // The name depends on what the server reports, so the test asks only that there is one.
    EXPECT_FALSE(displays[0].gpu_name.empty());

    // The layout changes while the server runs, so the second listing must show the new monitors
    // and not a remembered list. RIGHT starts at y 100 and ends at 1000 + 920 = 1920 and 100 + 980
    // = 1080, exactly the corner of the root window.
    ASSERT_TRUE(x.set_monitors({{"LEFT", 0, 0, 1000, 1080}, {"RIGHT", 1000, 100, 920, 980}}));
    displays = enumerate_displays();
    ASSERT_EQ(displays.size(), 2u);
    EXPECT_EQ(displays[0].monitor_name, "LEFT");
    EXPECT_TRUE(displays[0].is_primary);
    EXPECT_EQ(displays[1].id, 1u);
    EXPECT_EQ(displays[1].monitor_name, "RIGHT");
    EXPECT_EQ(displays[1].left, 1000);
    EXPECT_EQ(displays[1].top, 100);
    EXPECT_EQ(displays[1].width, 920u);
    EXPECT_EQ(displays[1].height, 980u);
    EXPECT_FALSE(displays[1].is_primary);
}

// Viewer sessions joining together list the displays on several pool threads at
// once, while a session's capturer opens and closes its own connections. Listing
// on a connection opened and closed for each list crashed here within a few
// lists (libXext freed its per-process extension record under another thread).
TEST(EnumerateDisplays, ManyThreadsAtOnceBesideCapturersOpeningAndClosing) {
    test::PrivateXvfb x(640, 480);
    if (!x.running()) GTEST_SKIP() << "Xvfb could not be started";
    // Taken before any thread starts, so it is an undisturbed result to compare the concurrent
    // lists with.
    const auto expected = enumerate_displays();
    ASSERT_EQ(expected.size(), 1u);

    // Eight threads make 150 lists each, 1200 in all, while three others create 30 capturers
    // between them.
    constexpr int kListers = 8, kListsEach = 150, kCapturers = 3, kCapturersEach = 10;
    std::atomic<int> wrong_lists{0}, failed_capturers{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kListers; ++i) {
        threads.emplace_back([&] {
            for (int n = 0; n < kListsEach; ++n) {
                if (enumerate_displays() != expected) ++wrong_lists;
            }
        });
    }
    for (int i = 0; i < kCapturers; ++i) {
        threads.emplace_back([&] {
            for (int n = 0; n < kCapturersEach; ++n) {
                // The result is a temporary, so a capturer that was created is destroyed again
                // before the next round. That gives the repeated opening and closing the listers
                // have to survive.
                if (!DesktopCapturer::create(0).ok()) ++failed_capturers;
            }
        });
    }
    // The lambdas hold references to locals of this test, so every thread must end before those go
    // out of scope; the counters are final only after this too.
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong_lists.load(), 0);
    EXPECT_EQ(failed_capturers.load(), 0);
}

TEST(EnumerateDisplays, NoXServerGivesEmptyListAndNoCapturer) {
    const char* old = std::getenv("DISPLAY");
    // Copied because setenv may invalidate the string getenv returned. After this line old is only
    // compared with null, to tell an unset variable from an empty one.
    const std::string saved = old ? old : "";
    setenv("DISPLAY", ":65000", 1);  // no server listens there
    EXPECT_TRUE(enumerate_displays().empty());
    auto capturer = DesktopCapturer::create(0);
    ASSERT_FALSE(capturer.ok());
    EXPECT_EQ(capturer.error(), "No displays found");
    auto compositor_only = DesktopCapturer::new_compositor_only();
    EXPECT_FALSE(compositor_only.ok());
    // EXPECT_FALSE does not stop the test, so error() is read only once the result is known to
    // hold an error.
    if (!compositor_only.ok()) {
        EXPECT_EQ(compositor_only.error(), "No displays found");
    }
    if (old) {
        setenv("DISPLAY", saved.c_str(), 1);
    } else {
        unsetenv("DISPLAY");
    }
}

TEST(EncodeGpus, NoneWithoutRenderNodes) {
    // These machines have no GPU; where one with VAAPI H.264 encode exists, every
    // listed entry must be usable for encoding.
    for (const auto& gpu : enumerate_hardware_encode_gpus()) {
        EXPECT_TRUE(gpu.video_support);
        EXPECT_NE(gpu.vendor_id, 0x1414u);
        EXPECT_TRUE(gpu.device);
        // Searching backwards from position 0 can match only at the start, so this tests for the
        // path prefix.
        EXPECT_EQ(gpu.render_node.rfind("/dev/dri/renderD", 0), 0u);
    }
}

// The paths serve as labels, so the result can be compared as a plain list of names. The input is
// shuffled on purpose: intel comes first but must end up behind both nv nodes and amd, and qcom
// comes last but must move ahead of the two other nodes, whose vendor has no rank of its own.
TEST(EncodeGpus, CandidateOrder) {
    auto node = [](const char* path, uint32_t vendor, uint64_t memory) {
        platform::RenderNode n;
        n.path = path;
        n.vendor_id = vendor;
        n.dedicated_memory = memory;
        return n;
    };
    // NVIDIA before Intel whatever the memory; two NVIDIA by memory; equal keys keep
    // their order; Microsoft's node never appears.
    const auto ordered = order_render_nodes(
        {node("intel", 0x8086, 8u << 30), node("ms", 0x1414, 0), node("nv-small", 0x10DE, 4u << 30),
         node("other-a", 0x1AF4, 0), node("nv-big", 0x10DE, 12ull << 30), node("amd", 0x1002, 0),
         node("other-b", 0x1AF4, 0), node("qcom", 0x5143, 0)});
    std::vector<std::string> paths;
    for (const auto& n : ordered) paths.push_back(n.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"nv-big", "nv-small", "amd", "intel", "qcom",
                                               "other-a", "other-b"}));
}

}  // namespace
}  // namespace vh::capture
