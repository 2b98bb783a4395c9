// The capturer against a real X server: exact pixels, sizes, repeats and the
// damage-driven "no new frame" answer.

#include <gtest/gtest.h>

#include "media/capture_desktop.hpp"
#include "media/capture_test_support.hpp"
#include "media/capture_xvfb.hpp"

namespace vh::capture {
namespace {

using namespace std::chrono_literals;
using test::frame_block_is;

class CaptureOnXvfb : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!x.running()) GTEST_SKIP() << "Xvfb could not be started";
    }
    test::FaultReset faults;
    test::PrivateXvfb x{1920, 1080};
};

TEST_F(CaptureOnXvfb, FirstFrameHasTheScreenContent) {
    const auto pattern = test::test_pattern(1920, 1080, 1);
    x.put(0, 0, 1920, 1080, pattern);
    auto capturer = DesktopCapturer::create(0);
    ASSERT_TRUE(capturer.ok()) << capturer.error();
    EXPECT_TRUE(capturer->has_shm_slot());

    auto got = capturer->capture_frame_ex(5, false, true, false);
    ASSERT_TRUE(got.ok()) << got.error();
    ASSERT_TRUE(got->has_value());
    const CaptureResult& frame = **got;
    EXPECT_EQ(frame.method, "DXGI-DD");
    EXPECT_EQ(frame.width, 1920u);
    EXPECT_EQ(frame.height, 1080u);
    EXPECT_EQ(frame.stride(), 1920u * 4);
    EXPECT_TRUE(frame_block_is(frame, 0, 0, 1920, 1080, pattern));
}

TEST_F(CaptureOnXvfb, StaticScreenGivesNothingUntilItChanges) {
    x.fill(0, 0, 1920, 1080, 0x336699);
    auto capturer = DesktopCapturer::create(0);
    ASSERT_TRUE(capturer.ok());
    auto first = capturer->capture_frame_ex(5, false, true, false);
    ASSERT_TRUE(first.ok() && first->has_value());

    // Nothing drawn: no new frame, and without repeat nothing at all.
    for (int i = 0; i < 3; ++i) {
        auto none = capturer->capture_frame_ex(20, false, true, false);
        ASSERT_TRUE(none.ok());
        EXPECT_FALSE(none->has_value());
    }
    // With repeat the last picture comes back, labelled as a repeat.
    auto cached = capturer->capture_frame_ex(5, true, true, false);
    ASSERT_TRUE(cached.ok() && cached->has_value());
    EXPECT_EQ((*cached)->method, "DXGI-Cached");
    EXPECT_TRUE(frame_block_is(**cached, 100, 100, 1, 1, {0x336699}));
    auto gpu_cached = capturer->capture_frame_ex(5, true, false, false);
    ASSERT_TRUE(gpu_cached.ok() && gpu_cached->has_value());
    EXPECT_EQ((*gpu_cached)->method, "DXGI-GPU-Cached");

    // A change anywhere on the monitor is a new frame with the new pixels.
    const auto patch = test::test_pattern(37, 23, 2);
    x.put(500, 700, 37, 23, patch);
    auto changed = capturer->capture_frame_ex(200, false, false, false);
    ASSERT_TRUE(changed.ok());
    ASSERT_TRUE(changed->has_value());
    // GPU mode (want_cpu false) still delivers the frame in bgra.
    EXPECT_EQ((*changed)->method, "DXGI-GPU-ZeroCopy");
    EXPECT_TRUE(frame_block_is(**changed, 500, 700, 37, 23, patch));
    EXPECT_TRUE(frame_block_is(**changed, 499, 700, 1, 1, {0x336699}));

    auto after = capturer->capture_frame_ex(10, false, true, false);
    ASSERT_TRUE(after.ok());
    EXPECT_FALSE(after->has_value());
}

TEST_F(CaptureOnXvfb, DrawingInsideAWindowIsANewFrame) {
    // Applications draw into their own windows, not onto the root: that must count.
    x.fill(0, 0, 1920, 1080, 0x000000);
    Window w = x.focus_window(300, 200, 400, 300);
    auto capturer = DesktopCapturer::create(0);
    ASSERT_TRUE(capturer.ok());
    ASSERT_TRUE(capturer->capture_frame_ex(5, false, true, false)->has_value());
    auto none = capturer->capture_frame_ex(20, false, true, false);
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(none->has_value());

    GC gc = XCreateGC(x.display(), w, 0, nullptr);
    XSetForeground(x.display(), gc, 0xABCDEF);
    XFillRectangle(x.display(), w, gc, 10, 20, 30, 40);
    XFreeGC(x.display(), gc);
    XSync(x.display(), False);
    auto got = capturer->capture_frame_ex(200, false, true, false);
    ASSERT_TRUE(got.ok() && got->has_value());
    EXPECT_TRUE(frame_block_is(**got, 310, 220, 30, 40, std::vector<uint32_t>(1200, 0xABCDEF)));
    XDestroyWindow(x.display(), w);
}

TEST_F(CaptureOnXvfb, PointerMovesAreNoNewFrame) {
    auto capturer = DesktopCapturer::create(0);
    ASSERT_TRUE(capturer.ok());
    ASSERT_TRUE(capturer->capture_frame_ex(5, false, true, false)->has_value());
    for (int i = 0; i < 5; ++i) {
        XWarpPointer(x.display(), None, x.root(), 0, 0, 0, 0, 100 + 50 * i, 100 + 30 * i);
        XSync(x.display(), False);
        auto got = capturer->capture_frame_ex(10, false, true, false);
        ASSERT_TRUE(got.ok());
        EXPECT_FALSE(got->has_value());
    }
}

TEST_F(CaptureOnXvfb, SecondMonitorCapturesItsOwnRectangle) {
    ASSERT_TRUE(x.set_monitors({{"A", 0, 0, 960, 1080}, {"B", 960, 200, 960, 880}}));
    const auto pattern = test::test_pattern(960, 880, 3);
    x.fill(0, 0, 1920, 1080, 0x000000);
    x.put(960, 200, 960, 880, pattern);
    auto capturer = DesktopCapturer::create(1);
    ASSERT_TRUE(capturer.ok());
    EXPECT_EQ(capturer->display().monitor_name, "B");
    auto got = capturer->capture_frame_ex(5, false, true, false);
    ASSERT_TRUE(got.ok() && got->has_value());
    EXPECT_EQ((*got)->width, 960u);
    EXPECT_EQ((*got)->height, 880u);
    EXPECT_TRUE(frame_block_is(**got, 0, 0, 960, 880, pattern));

    // Drawing on the other monitor is no change for this one.
    x.fill(10, 10, 300, 300, 0xFF0000);
    auto none = capturer->capture_frame_ex(30, false, true, false);
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(none->has_value());
    // Drawing across both is.
    x.fill(900, 300, 100, 10, 0x00FF00);
    auto changed = capturer->capture_frame_ex(200, false, true, false);
    ASSERT_TRUE(changed.ok() && changed->has_value());
    EXPECT_TRUE(frame_block_is(**changed, 0, 100, 40, 10, std::vector<uint32_t>(400, 0x00FF00)));

    // An out-of-range index takes the first display.
    auto first = DesktopCapturer::create(7);
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(first->display().monitor_name, "A");
}

// Only the rows a change touched are read again; every frame must still be the
// whole current picture, on a monitor at the top of the screen and one lower down.
TEST_F(CaptureOnXvfb, ScatteredChangesKeepTheWholePictureRight) {
    struct Case {
        test::PrivateXvfb::Monitor monitor;
        size_t index;
    };
    const Case cases[] = {{{"A", 0, 0, 1920, 1080}, 0}, {{"B", 640, 300, 1280, 700}, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.monitor.name);
        std::vector<test::PrivateXvfb::Monitor> monitors = {c.monitor};
        if (c.index == 1) monitors.insert(monitors.begin(), {"A", 0, 0, 640, 300});
        ASSERT_TRUE(x.set_monitors(monitors));
        const unsigned w = c.monitor.w, h = c.monitor.h;
        std::vector<uint32_t> screen = test::test_pattern(w, h, 11);
        x.put(c.monitor.x, c.monitor.y, w, h, screen);
        auto capturer = DesktopCapturer::create(c.index);
        ASSERT_TRUE(capturer.ok()) << capturer.error();
        ASSERT_TRUE(capturer->capture_frame_ex(5, false, true, false)->has_value());

        uint32_t seed = 12;
        auto next = [&seed](uint32_t below) {
            seed = seed * 1103515245u + 12345u;
            return (seed >> 8) % below;
        };
        for (int step = 0; step < 24; ++step) {
            // One to five patches: near each other, far apart, on the first and last
            // rows, across the monitor's edge.
            const uint32_t patches = 1 + next(5);
            for (uint32_t p = 0; p < patches; ++p) {
                const unsigned pw = 1 + next(300), ph = 1 + next(step % 4 == 0 ? 400 : 40);
                const int px = static_cast<int>(next(w + 40)) - 20;
                const int py = static_cast<int>(next(h + 40)) - 20;
                const auto patch = test::test_pattern(pw, ph, 100 + step * 8 + p);
                x.put(c.monitor.x + px, c.monitor.y + py, pw, ph, patch);
                for (unsigned yy = 0; yy < ph; ++yy) {
                    for (unsigned xx = 0; xx < pw; ++xx) {
                        const int64_t sx = px + int64_t{xx}, sy = py + int64_t{yy};
                        if (sx < 0 || sy < 0 || sx >= w || sy >= h) continue;
                        screen[static_cast<size_t>(sy) * w + sx] = patch[size_t{yy} * pw + xx];
                    }
                }
            }
            auto got = capturer->capture_frame_ex(200, false, true, false);
            ASSERT_TRUE(got.ok()) << got.error();
            if (!got->has_value()) continue;  // every patch fell on the other monitor
            ASSERT_TRUE(frame_block_is(**got, 0, 0, w, h, screen)) << "step " << step;
        }
    }
}

TEST_F(CaptureOnXvfb, MonitorResizeIsPickedUpByRedoingTheDuplication) {
    ASSERT_TRUE(x.set_monitors({{"M", 0, 0, 1920, 1080}}));
    auto capturer = DesktopCapturer::create(0);
    ASSERT_TRUE(capturer.ok());
    ASSERT_TRUE(capturer->capture_frame_ex(5, false, true, false)->has_value());

    ASSERT_TRUE(x.set_monitors({{"M", 100, 50, 1280, 720}}));
    const auto pattern = test::test_pattern(1280, 720, 4);
    x.put(100, 50, 1280, 720, pattern);
    // X announces no monitor change; the duplication notices within a quarter second,
    // ends, falls through to XGetImage at the old size once, and the rebuilt
    // duplication delivers the new size.
    std::optional<CaptureResult> frame;
    const auto give_up = std::chrono::steady_clock::now() + 3s;
    while (!(frame && frame->width == 1280) && std::chrono::steady_clock::now() < give_up) {
        auto got = capturer->capture_frame_ex(50, false, true, false);
        ASSERT_TRUE(got.ok()) << got.error();
        if (got->has_value()) frame = **got;
    }
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->method, "DXGI-DD");
    EXPECT_EQ(frame->width, 1280u);
    EXPECT_EQ(frame->height, 720u);
    EXPECT_EQ(capturer->display().width, 1280u);
    EXPECT_TRUE(frame_block_is(*frame, 0, 0, 1280, 720, pattern));
}

TEST_F(CaptureOnXvfb, XGetImageSlotReadsTheSamePixels) {
    platform::capture_fault_injection().fail_shm_open = true;
    const auto pattern = test::test_pattern(1920, 1080, 5);
    x.put(0, 0, 1920, 1080, pattern);
    auto capturer = DesktopCapturer::create(0);
    ASSERT_TRUE(capturer.ok());
    EXPECT_FALSE(capturer->has_shm_slot());
    EXPECT_EQ(capturer->active_backend(), CaptureBackend::screen_read);
    auto got = capturer->capture_frame_ex(5, false, true, false);
    ASSERT_TRUE(got.ok() && got->has_value());
    EXPECT_EQ((*got)->method, "GDI-Fallback");
    EXPECT_TRUE(frame_block_is(**got, 0, 0, 1920, 1080, pattern));
}

TEST_F(CaptureOnXvfb, FailedFinalCaptureIsAnErrorNotABlankFrame) {
    auto& faults = platform::capture_fault_injection();
    faults.fail_shm_open = true;
    faults.fail_screen_read = true;
    auto capturer = DesktopCapturer::create(0);
    ASSERT_TRUE(capturer.ok());
    for (bool allow_repeat : {false, true}) {
        auto got = capturer->capture_frame_ex(5, allow_repeat, true, false);
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(got.error(), "GDI BitBlt/GetDIBits failed");
    }
}

TEST_F(CaptureOnXvfb, ServerGoingAwayIsAnErrorNotAnExit) {
    auto capturer = DesktopCapturer::create(0);
    ASSERT_TRUE(capturer.ok());
    ASSERT_TRUE(capturer->capture_frame_ex(5, false, true, false)->has_value());
    // Xlib's default reaction to a lost server is to end the process. Here every call
    // answers: nothing new, or the final capture's error.
    x.kill_server();
    bool saw_error = false;
    for (int i = 0; i < 4; ++i) {
        auto got = capturer->capture_frame_ex(5, false, true, false);
        if (!got.ok())
            saw_error = true;
        else
            EXPECT_FALSE(got->has_value());
    }
    EXPECT_TRUE(saw_error);
    EXPECT_TRUE(enumerate_displays().empty());
}

TEST_F(CaptureOnXvfb, CompositorSlotIsUnsupported) {
    auto only = DesktopCapturer::new_compositor_only();
    ASSERT_FALSE(only.ok());
    EXPECT_EQ(only.error(), "Windows.Graphics.Capture is not supported on this OS build");
}

}  // namespace
}  // namespace vh::capture
