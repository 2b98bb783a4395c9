// The video thread keeps the display awake: on a private Xvfb with a one-second
// screen saver time-out the saver starts on its own, but not while a
// suspension is held, and it starts again once the suspension is gone.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>
#undef Status

#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include "platform/display_awake.hpp"
#include "private_display.hpp"

namespace vh::platform {
namespace {

using std::chrono::milliseconds;

struct SaverProbe {
    Display* display = XOpenDisplay(testing::private_display().c_str());
    ~SaverProbe() {
        if (display) XCloseDisplay(display);
    }
    // The saver's state: ScreenSaverOff, ScreenSaverOn or ScreenSaverDisabled.
    int state() {
        XScreenSaverInfo* info = XScreenSaverAllocInfo();
        XScreenSaverQueryInfo(display, DefaultRootWindow(display), info);
        const int s = info->state;
        XFree(info);
        return s;
    }
    // Waits up to `limit` for the saver to start.
    bool starts_within(milliseconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            if (state() == ScreenSaverOn) return true;
            std::this_thread::sleep_for(milliseconds(50));
        }
        return false;
    }
    void reset() {
        XForceScreenSaver(display, ScreenSaverReset);
        XSync(display, False);
    }
};

TEST(DisplayAwake, SuspensionHoldsTheScreenSaverOffWhileItLives) {
    VH_REQUIRE_PRIVATE_DISPLAY();
    SaverProbe probe;
    ASSERT_NE(probe.display, nullptr);
    XSetScreenSaver(probe.display, 1, 0, DefaultBlanking, DefaultExposures);
    probe.reset();
    ASSERT_TRUE(probe.starts_within(milliseconds(5000))) << "the saver works on this server";

    probe.reset();
    std::optional<ScreenSaverSuspension> awake;
    awake.emplace();
    ASSERT_TRUE(awake->active());
    probe.reset();
    // Three time-outs in a row without the saver.
    EXPECT_FALSE(probe.starts_within(milliseconds(3000)));

    awake.reset();
    probe.reset();
    EXPECT_TRUE(probe.starts_within(milliseconds(5000))) << "the suspension ended with its owner";
}

TEST(DisplayAwake, WithoutADisplayNothingHappens) {
    const char* saved = std::getenv("DISPLAY");
    const std::string restore = saved ? saved : "";
    setenv("DISPLAY", ":59999", 1);
    {
        ScreenSaverSuspension awake;
        EXPECT_FALSE(awake.active());
    }
    if (saved) {
        setenv("DISPLAY", restore.c_str(), 1);
    } else {
        unsetenv("DISPLAY");
    }
}

}  // namespace
}  // namespace vh::platform
