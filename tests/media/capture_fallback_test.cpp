// The capturer's fallback and recovery rules, on a real X server with forced
// back-end failures and a clock the test moves by hand.

#include <X11/Xatom.h>
#include <gtest/gtest.h>

#include "media/capture_desktop.hpp"
#include "media/capture_test_support.hpp"
#include "media/capture_xvfb.hpp"

namespace vh::capture {
namespace {

using namespace std::chrono_literals;

class CaptureFallback : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!x.running()) GTEST_SKIP() << "Xvfb could not be started";
        x.fill(0, 0, 1920, 1080, 0x123456);
    }
    DesktopCapturer make() {
        auto c = DesktopCapturer::create(0, clock.clock());
        EXPECT_TRUE(c.ok());
        return std::move(c).value();
    }
    // The label of one call, "" for no frame, "error: ..." for an error.
    static std::string call(DesktopCapturer& c, bool allow_repeat, bool want_cpu = true,
                            bool audio = false, uint32_t timeout_ms = 2) {
        auto got = c.capture_frame_ex(timeout_ms, allow_repeat, want_cpu, audio);
        if (!got.ok()) return "error: " + got.error();
        return got->has_value() ? std::string((*got)->method) : std::string();
    }

    test::FaultReset reset;
    platform::CaptureFaultInjection& faults = platform::capture_fault_injection();
    test::PrivateXvfb x{1920, 1080};
    test::FakeClock clock;
};

TEST_F(CaptureFallback, RecreationWaitsMoreThan1500Ms) {
    faults.fail_shm_open = true;
    auto c = make();
    EXPECT_FALSE(c.has_shm_slot());
    EXPECT_EQ(call(c, false), "GDI-Fallback");
    faults.fail_shm_open = false;
    clock.advance(1500ms);
    EXPECT_EQ(call(c, false), "GDI-Fallback");
    EXPECT_FALSE(c.has_shm_slot());
    clock.advance(1ms);
    EXPECT_EQ(call(c, false), "DXGI-DD");
    EXPECT_TRUE(c.has_shm_slot());
}

TEST_F(CaptureFallback, FailedRecreationWaitsAgain) {
    faults.fail_shm_open = true;
    auto c = make();
    clock.advance(1501ms);
    EXPECT_EQ(call(c, false), "GDI-Fallback");  // tried and failed at this instant
    faults.fail_shm_open = false;
    clock.advance(1500ms);
    EXPECT_EQ(call(c, false), "GDI-Fallback");
    clock.advance(1ms);
    EXPECT_EQ(call(c, false), "DXGI-DD");
}

TEST_F(CaptureFallback, LostDuplicationIsRedoneAndTheCallStillDelivers) {
    auto c = make();
    EXPECT_EQ(call(c, false), "DXGI-DD");
    faults.fail_shm_acquire = true;
    // The same call falls through to XGetImage instead of returning nothing.
    EXPECT_EQ(call(c, false), "GDI-Fallback");
    EXPECT_TRUE(c.has_shm_slot());
    faults.fail_shm_acquire = false;
    // The rebuilt duplication delivers the current picture on the next call.
    EXPECT_EQ(call(c, false), "DXGI-DD");
    EXPECT_EQ(call(c, false), "");
}

TEST_F(CaptureFallback, LostDuplicationThatCannotBeRedoneFallsBackUntilRecreated) {
    auto c = make();
    EXPECT_EQ(call(c, false), "DXGI-DD");
    faults.fail_shm_acquire = true;
    faults.fail_shm_reopen = true;
    EXPECT_EQ(call(c, false), "GDI-Fallback");
    EXPECT_FALSE(c.has_shm_slot());
    EXPECT_EQ(c.active_backend(), CaptureBackend::screen_read);
    faults.clear();
    clock.advance(1500ms);
    EXPECT_EQ(call(c, true), "GDI-Fallback");
    clock.advance(1ms);
    EXPECT_EQ(call(c, true), "DXGI-DD");
}

TEST_F(CaptureFallback, StalenessRecoveryWithSound) {
    auto c = make();
    EXPECT_EQ(call(c, false, true, true), "DXGI-DD");
    clock.advance(260ms);
    EXPECT_EQ(call(c, false, true, true), "");  // 260 ms is not stale yet
    clock.advance(1ms);
    EXPECT_EQ(call(c, false, true, true), "DXGI-DD-Recovered");
    // Stale again soon after, but a recovery ran less than 1.5 s ago.
    clock.advance(1000ms);
    EXPECT_EQ(call(c, false, true, true), "");
    clock.advance(500ms);
    EXPECT_EQ(call(c, false, true, true), "");  // exactly 1.5 s: not more than
    clock.advance(1ms);
    EXPECT_EQ(call(c, false, false, true), "DXGI-GPU-Recovered");
    // Without sound or a fullscreen window a stale duplication is left alone.
    clock.advance(5000ms);
    EXPECT_EQ(call(c, false, true, false), "");
    // With repeat allowed the picture is repeated instead.
    EXPECT_EQ(call(c, true, true, false), "DXGI-Cached");
}

TEST_F(CaptureFallback, FullscreenWindowCountsLikeSound) {
    struct Case {
        int x, y;
        unsigned w, h;
        bool fullscreen;
    };
    const Case cases[] = {
        {0, 0, 1920, 1080, true},
        {4, 4, 1920, 1080, true},   // up to 4 px off the corner still covers the display
        {5, 0, 1920, 1080, false},  // 5 px to the right does not
        {0, 0, 1919, 1080, false},  // narrower than the display
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << k.x << "," << k.y << " " << k.w << "x" << k.h);
        Window w = x.focus_window(k.x, k.y, k.w, k.h);
        auto c = make();
        EXPECT_EQ(call(c, false), "DXGI-DD");
        clock.advance(2000ms);
        EXPECT_EQ(call(c, false), k.fullscreen ? "DXGI-DD-Recovered" : "");
        XDestroyWindow(x.display(), w);
        XSync(x.display(), False);
    }
}

TEST_F(CaptureFallback, WindowManagersActiveWindowIsTheForegroundWindow) {
    // With a window manager the active window is named on the root window, whatever
    // holds the keyboard focus.
    Window small = x.focus_window(100, 100, 200, 200);
    Window big = x.focus_window(0, 0, 1920, 1080);
    XSetInputFocus(x.display(), small, RevertToPointerRoot, CurrentTime);
    const Atom active = XInternAtom(x.display(), "_NET_ACTIVE_WINDOW", False);
    for (Window named : {big, small}) {
        const unsigned long value = named;
        XChangeProperty(x.display(), x.root(), active, XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&value), 1);
        XSync(x.display(), False);
        auto c = make();
        EXPECT_EQ(call(c, false), "DXGI-DD");
        clock.advance(2000ms);
        EXPECT_EQ(call(c, false), named == big ? "DXGI-DD-Recovered" : "");
    }
}

TEST_F(CaptureFallback, GuardWindowWhenRecoveryFindsNothing) {
    Window w = x.focus_window(0, 0, 1920, 1080);
    auto c = make();
    EXPECT_EQ(call(c, false, true, true), "DXGI-DD");
    // The duplication stops delivering; re-doing it does not help, and the second slot
    // cannot start on X11, so XGetImage carries the picture for 1.2 s.
    faults.stall_shm = true;
    clock.advance(300ms);
    EXPECT_EQ(call(c, false, true, true), "GDI-FullscreenGuard");
    EXPECT_TRUE(c.has_shm_slot());
    clock.advance(1199ms);
    EXPECT_EQ(call(c, false, true, true), "GDI-FullscreenGuard");
    // Inside the window but without sound: no guard frame.
    EXPECT_EQ(call(c, false, true, false), "");
    clock.advance(1ms);
    EXPECT_EQ(call(c, false, true, true), "");  // the window has closed (strictly before)
    // The next recovery (more than 1.5 s after the last) opens it again.
    clock.advance(301ms);
    EXPECT_EQ(call(c, false, true, true), "GDI-FullscreenGuard");
    // A new frame from the duplication ends the window at once.
    faults.stall_shm = false;
    x.fill(0, 0, 10, 10, 0xFFFFFF);
    EXPECT_EQ(call(c, false, true, true, 200), "DXGI-DD");
    EXPECT_EQ(call(c, false, true, true), "");
    XDestroyWindow(x.display(), w);
}

TEST_F(CaptureFallback, FailedRebuildDuringRecoveryKeepsTheDuplication) {
    Window w = x.focus_window(0, 0, 1920, 1080);
    auto c = make();
    EXPECT_EQ(call(c, false, true, true), "DXGI-DD");
    faults.stall_shm = true;
    faults.fail_shm_reopen = true;
    clock.advance(300ms);
    EXPECT_EQ(call(c, false, true, true), "GDI-FullscreenGuard");
    // Only a successful rebuild replaces the duplication: the old one still answers
    // (nothing new), so the guard goes on instead of the slot being dropped.
    clock.advance(100ms);
    EXPECT_EQ(call(c, false, true, true), "GDI-FullscreenGuard");
    EXPECT_TRUE(c.has_shm_slot());
    faults.clear();
    XDestroyWindow(x.display(), w);
    XSync(x.display(), False);
    EXPECT_EQ(call(c, false, true, true, 200), "DXGI-DD");
}

TEST_F(CaptureFallback, SoundWithoutFullscreenOpensNoGuard) {
    auto c = make();
    EXPECT_EQ(call(c, false, true, true), "DXGI-DD");
    faults.stall_shm = true;
    clock.advance(300ms);
    EXPECT_EQ(call(c, false, true, true), "");
    // The recovery rebuilt the duplication, which held the last picture; the repeat
    // must still show it.
    auto repeat = c.capture_frame_ex(2, true, true, true);
    ASSERT_TRUE(repeat.ok() && repeat->has_value());
    EXPECT_EQ((*repeat)->method, "DXGI-Cached");
    EXPECT_EQ((*repeat)->width, 1920u);
    EXPECT_TRUE(test::frame_block_is(**repeat, 0, 0, 1920, 1080,
                                     std::vector<uint32_t>(1920 * 1080, 0x123456)));
}

TEST_F(CaptureFallback, FirstCaptureWithoutAFrameUsesXGetImage) {
    faults.stall_shm = true;
    auto c = make();
    EXPECT_EQ(call(c, false), "");
    auto got = c.capture_frame_ex(2, true, true, false);
    ASSERT_TRUE(got.ok() && got->has_value());
    EXPECT_EQ((*got)->method, "GDI-Init");
    EXPECT_TRUE(test::frame_block_is(**got, 1000, 500, 1, 1, {0x123456}));
    // Now a frame exists: repeats come from the buffer.
    EXPECT_EQ(call(c, true), "DXGI-Cached");
}

TEST_F(CaptureFallback, FirstCaptureFailingIsAnError) {
    faults.stall_shm = true;
    faults.fail_screen_read = true;
    auto c = make();
    EXPECT_EQ(call(c, true), "error: GDI BitBlt/GetDIBits failed");
}

}  // namespace
}  // namespace vh::capture
