// Failed X requests on connections the program did not open itself (SDL's,
// any library's) are recorded and never end the process: Xlib's own handler,
// which is what a fresh process starts with, would print and exit. Each test
// runs in a process of its own, so nothing installed a handler before.
#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_syswm.h>

#include "media/capture_xvfb.hpp"
#include "platform/sdl_init.hpp"
#include "platform/x11_connection.hpp"
// The request codes (X_SendEvent, X_MapWindow).
#include <X11/Xproto.h>

namespace vh::platform {
namespace {

// No window has this id on a fresh server: requests naming it fail with BadWindow.
constexpr Window kNoSuchWindow = 0x3fffff0;

// A client message sent to a window that is gone, as a wake-up sent to a
// just-closed popup is.
void send_to_missing_window(Display* d) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = kNoSuchWindow;
    e.xclient.format = 8;
    XSendEvent(d, kNoSuchWindow, False, NoEventMask, &e);
    XSync(d, False);
}

class XlibErrors : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!server.running()) GTEST_SKIP() << "Xvfb could not be started";
    }
    vh::test::PrivateXvfb server{320, 240};
};

TEST_F(XlibErrors, OnSdlsOwnConnectionTheyAreRecorded) {
    ASSERT_TRUE(sdl_init_subsystem(SdlSubsystem::video).ok());
    SDL_Window* window = SDL_CreateWindow("errors", 0, 0, 64, 64, SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    ASSERT_TRUE(SDL_GetWindowWMInfo(window, &info));
    ASSERT_EQ(info.subsystem, SDL_SYSWM_X11);

    const uint64_t before = x11_errors_on_other_connections().count;
    send_to_missing_window(info.info.x11.display);
    send_to_missing_window(info.info.x11.display);
    const X11OtherConnectionErrors after = x11_errors_on_other_connections();
    EXPECT_EQ(after.count, before + 2);
    EXPECT_EQ(after.last_code, BadWindow);
    EXPECT_EQ(after.last_request, X_SendEvent);

    SDL_DestroyWindow(window);
    sdl_quit_subsystem(SdlSubsystem::video);
}

TEST_F(XlibErrors, OnAnyOtherConnectionOpenedAfterXlibWasPreparedTheyAreRecorded) {
    prepare_xlib_threads();
    Display* library = XOpenDisplay(server.name().c_str());
    ASSERT_NE(library, nullptr);
    const uint64_t before = x11_errors_on_other_connections().count;
    XMapWindow(library, kNoSuchWindow);
    XSync(library, False);
    EXPECT_EQ(x11_errors_on_other_connections().count, before + 1);
    EXPECT_EQ(x11_errors_on_other_connections().last_request, X_MapWindow);
    XCloseDisplay(library);
}

}  // namespace
}  // namespace vh::platform
