// Injected input read back from a private X server: pointer position through
// XQueryPointer, buttons and wheel clicks as events on a test window, keys
// through XQueryKeymap.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "platform/input_xtest.hpp"
#include "private_display.hpp"
// Xlib's macros (None, Bool, Status) come after everything else.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>

namespace vh::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace mf = mouse_flags;
namespace kf = key_flags;

bool eventually(const std::function<bool()>& condition) {
    const auto give_up = Clock::now() + 10s;
    while (Clock::now() < give_up) {
        if (condition()) return true;
        std::this_thread::sleep_for(2ms);
    }
    return condition();
}

class Injection : public ::testing::Test {
  protected:
    void SetUp() override {
        VH_REQUIRE_PRIVATE_DISPLAY();
        auto opened = open_xtest_injector(vh::testing::private_display());
        ASSERT_TRUE(opened) << opened.error();
        injector_ = std::move(opened).value();
        display_ = XOpenDisplay(vh::testing::private_display().c_str());
        ASSERT_NE(display_, nullptr);
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        attributes.event_mask = ButtonPressMask | ButtonReleaseMask | KeyPressMask | KeyReleaseMask;
        window_ = XCreateWindow(display_, DefaultRootWindow(display_), 0, 0, 1920, 1080, 0,
                                CopyFromParent, InputOutput, CopyFromParent,
                                CWOverrideRedirect | CWEventMask, &attributes);
        XMapRaised(display_, window_);
        XSync(display_, False);
        XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
        XSync(display_, False);
    }

    void TearDown() override {
        if (!display_) return;
        XDestroyWindow(display_, window_);
        XCloseDisplay(display_);
    }

    uint32_t send(std::initializer_list<InputRecord> records) {
        return injector_->send(std::vector<InputRecord>(records));
    }

    std::pair<int, int> pointer() {
        Window root, child;
        int rx = -1, ry = -1, wx, wy;
        unsigned mask;
        XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &rx, &ry, &wx, &wy,
                      &mask);
        return {rx, ry};
    }

    bool pointer_reaches(int x, int y) {
        return eventually([&] { return pointer() == std::pair{x, y}; });
    }

    bool key_down(KeySym keysym) {
        const KeyCode code = XKeysymToKeycode(display_, keysym);
        char keys[32];
        XQueryKeymap(display_, keys);
        return code != 0 && (keys[code / 8] >> (code % 8)) & 1;
    }

    // Button presses on the test window up to the closing left click, which
    // the caller sends last.
    std::vector<unsigned> presses_until_left_click() {
        std::vector<unsigned> seen;
        const auto give_up = Clock::now() + 10s;
        while (Clock::now() < give_up) {
            while (XPending(display_) > 0) {
                XEvent event;
                XNextEvent(display_, &event);
                if (event.type == ButtonRelease && event.xbutton.button == 1) return seen;
                if (event.type == ButtonPress) seen.push_back(event.xbutton.button);
            }
            std::this_thread::sleep_for(2ms);
        }
        ADD_FAILURE() << "closing click never arrived";
        return seen;
    }

    static MouseInput mouse(uint32_t flags, int32_t data = 0, int32_t dx = 0, int32_t dy = 0) {
        return MouseInput{dx, dy, data, flags};
    }
    static KeyInput key(uint16_t vk, uint16_t scan, uint32_t flags) { return {vk, scan, flags}; }

    std::shared_ptr<InputInjector> injector_;
    Display* display_ = nullptr;
    Window window_ = 0;
};

TEST_F(Injection, AbsoluteMovesSpanTheVirtualDesktop) {
    const VirtualDesktop desk = injector_->virtual_desktop();
    EXPECT_EQ(desk.x, 0);
    EXPECT_EQ(desk.y, 0);
    EXPECT_EQ(desk.width, 1920);
    EXPECT_EQ(desk.height, 1080);
    const struct {
        int32_t dx, dy;
        int x, y;
    } cases[] = {
        {0, 0, 0, 0},         {65535, 65535, 1919, 1079}, {32768, 16384, 960, 270},
        {70000, -5, 1919, 0}, {1, 65534, 0, 1079},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.dx << "," << c.dy);
        EXPECT_EQ(send({mouse(mf::kMove | mf::kAbsolute | mf::kVirtualDesk, 0, c.dx, c.dy)}), 1u);
        EXPECT_TRUE(pointer_reaches(c.x, c.y)) << pointer().first << "," << pointer().second;
    }
}

// Shrinks the private display's screen and gives it back afterwards, so the
// other tests still see 1920 x 1080.
class ScreenResize {
  public:
    ScreenResize(Display* display, int width, int height) : display_(display) {
        const Window root = DefaultRootWindow(display_);
        resources_ = XRRGetScreenResources(display_, root);
        if (!resources_ || resources_->ncrtc < 1) return;
        crtc_ = XRRGetCrtcInfo(display_, resources_, resources_->crtcs[0]);
        if (!crtc_) return;
        // The screen cannot be smaller than the monitor on it: switch it off first.
        XRRSetCrtcConfig(display_, resources_, resources_->crtcs[0], CurrentTime, 0, 0, None,
                         RR_Rotate_0, nullptr, 0);
        XRRSetScreenSize(display_, root, width, height, width / 4, height / 4);
        XSync(display_, False);
        resized_ = true;
    }
    ~ScreenResize() {
        if (resized_) {
            XRRSetScreenSize(display_, DefaultRootWindow(display_), 1920, 1080, 508, 286);
            XRRSetCrtcConfig(display_, resources_, resources_->crtcs[0], CurrentTime, crtc_->x,
                             crtc_->y, crtc_->mode, crtc_->rotation, crtc_->outputs,
                             crtc_->noutput);
            XSync(display_, False);
        }
        if (crtc_) XRRFreeCrtcInfo(crtc_);
        if (resources_) XRRFreeScreenResources(resources_);
    }
    bool resized() const { return resized_; }

  private:
    Display* display_;
    XRRScreenResources* resources_ = nullptr;
    XRRCrtcInfo* crtc_ = nullptr;
    bool resized_ = false;
};

TEST_F(Injection, AbsoluteMovesFollowAScreenResize) {
    {
        ScreenResize smaller(display_, 1280, 720);
        ASSERT_TRUE(smaller.resized()) << "the test server cannot change its screen size";
        EXPECT_TRUE(eventually([&] {
            const VirtualDesktop desk = injector_->virtual_desktop();
            return desk.width == 1280 && desk.height == 720;
        }));
        send({mouse(mf::kMove | mf::kAbsolute | mf::kVirtualDesk, 0, 32768, 32768)});
        EXPECT_TRUE(pointer_reaches(640, 360)) << pointer().first << "," << pointer().second;
    }
    EXPECT_TRUE(eventually([&] { return injector_->virtual_desktop().width == 1920; }));
    send({mouse(mf::kMove | mf::kAbsolute | mf::kVirtualDesk, 0, 65535, 65535)});
    EXPECT_TRUE(pointer_reaches(1919, 1079)) << pointer().first << "," << pointer().second;
}

TEST_F(Injection, RelativeMovesAreNotAccelerated) {
    send({mouse(mf::kMove | mf::kAbsolute | mf::kVirtualDesk, 0, 32768, 32768)});
    ASSERT_TRUE(pointer_reaches(960, 540));
    send({mouse(mf::kMove | mf::kMoveNoCoalesce, 0, 10, -7)});
    EXPECT_TRUE(pointer_reaches(970, 533));
    send({mouse(mf::kMove, 0, 300, 200)});
    EXPECT_TRUE(pointer_reaches(1270, 733)) << pointer().first << "," << pointer().second;
    send({mouse(mf::kMove, 0, 0, 0)});  // nothing moves, still counts as injected
    EXPECT_TRUE(pointer_reaches(1270, 733));
}

TEST_F(Injection, FiveButtonsBecomeXButtons) {
    send({mouse(mf::kMove | mf::kAbsolute, 0, 30000, 30000)});
    const uint32_t injected = send({
        mouse(mf::kLeftDown),
        mouse(mf::kLeftUp),
        mouse(mf::kRightDown),
        mouse(mf::kRightUp),
        mouse(mf::kMiddleDown),
        mouse(mf::kMiddleUp),
        mouse(mf::kXDown, 1),
        mouse(mf::kXUp, 1),
        mouse(mf::kXDown, 2),
        mouse(mf::kXUp, 2),
    });
    EXPECT_EQ(injected, 10u);
    // A press of 1 arrives first; the release of it ends the collection, so
    // the left button is checked by a separate closing click.
    std::vector<unsigned> seen = presses_until_left_click();
    EXPECT_EQ(seen, std::vector<unsigned>{1});
    send({mouse(mf::kLeftDown), mouse(mf::kLeftUp)});
    seen = presses_until_left_click();
    EXPECT_EQ(seen, (std::vector<unsigned>{3, 2, 8, 9, 1}));
}

TEST_F(Injection, WheelStepsOf120AccumulatePartialSteps) {
    send({mouse(mf::kMove | mf::kAbsolute, 0, 30000, 30000)});
    EXPECT_EQ(send({
                  mouse(mf::kWheel, 120),    // one notch up
                  mouse(mf::kWheel, -240),   // two down
                  mouse(mf::kWheel, 60),     // half a notch: nothing yet
                  mouse(mf::kWheel, 60),     // now one up
                  mouse(mf::kHWheel, 120),   // right
                  mouse(mf::kHWheel, -120),  // left
                  mouse(mf::kWheel, 60),     // half up, then a full notch down:
                  mouse(mf::kWheel, -120),   // the half is dropped, one down
                  mouse(mf::kHWheel, 30),    // a quarter: nothing
                  mouse(mf::kLeftDown),
                  mouse(mf::kLeftUp),
              }),
              11u);
    EXPECT_EQ(presses_until_left_click(), (std::vector<unsigned>{4, 5, 5, 4, 7, 6, 5, 1}));
}

TEST_F(Injection, NamedVirtualKeysPressTheirKeys) {
    const struct {
        uint16_t vk;
        uint32_t flags;
        KeySym keysym;
    } cases[] = {
        {0xA0, 0, XK_Shift_L},
        {0xA1, 0, XK_Shift_R},
        {0xA2, 0, XK_Control_L},
        {0xA3, kf::kExtendedKey, XK_Control_R},
        {0xA4, 0, XK_Alt_L},
        {0xA5, kf::kExtendedKey, XK_Alt_R},
        {0x5B, kf::kExtendedKey, XK_Super_L},
        {0x5C, kf::kExtendedKey, XK_Super_R},
        {0x5D, kf::kExtendedKey, XK_Menu},
        {0x21, kf::kExtendedKey, XK_Prior},
        {0x22, kf::kExtendedKey, XK_Next},
        {0x23, kf::kExtendedKey, XK_End},
        {0x24, kf::kExtendedKey, XK_Home},
        {0x25, kf::kExtendedKey, XK_Left},
        {0x26, 0, XK_Up},
        {0x27, 0, XK_Right},
        {0x28, 0, XK_Down},
        {0x2D, 0, XK_Insert},
        {0x2E, 0, XK_Delete},
        {0x6F, kf::kExtendedKey, XK_KP_Divide},
        {0x10, 0, XK_Shift_L},
        {0x11, 0, XK_Control_L},
        {0x11, kf::kExtendedKey, XK_Control_R},
        {0x12, 0, XK_Alt_L},
        {0x12, kf::kExtendedKey, XK_Alt_R},
        {0x41, 0, XK_a},
        {0x5A, 0, XK_z},
        {0x31, 0, XK_1},
        {0x0D, 0, XK_Return},
        {0x0D, kf::kExtendedKey, XK_KP_Enter},
        {0x1B, 0, XK_Escape},
        {0x70, 0, XK_F1},
        {0x60, 0, XK_KP_0},
        {0x20, 0, XK_space},
        {0xBA, 0, XK_semicolon},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "vk 0x" << std::hex << c.vk << " flags " << c.flags);
        ASSERT_NE(XKeysymToKeycode(display_, c.keysym), 0) << "the test server lacks the key";
        EXPECT_EQ(send({key(c.vk, 0, c.flags)}), 1u);
        EXPECT_TRUE(eventually([&] { return key_down(c.keysym); }));
        EXPECT_EQ(send({key(c.vk, 0, c.flags | kf::kKeyUp)}), 1u);
        EXPECT_TRUE(eventually([&] { return !key_down(c.keysym); }));
    }
}

TEST_F(Injection, RepeatedPressesOfAHeldKeyAreNotDoubled) {
    // The server repeats held keys itself (Windows does not for injected
    // keys); a viewer's own repeated presses of a held key must not add
    // presses on top, or holding a key would type at double rate.
    const KeyCode code = XKeysymToKeycode(display_, XK_b);
    XSync(display_, False);
    while (XPending(display_) > 0) {
        XEvent stale;
        XNextEvent(display_, &stale);
    }
    EXPECT_EQ(send({key(0x42, 0, 0), key(0x42, 0, 0), key(0x42, 0, 0), key(0x42, 0, kf::kKeyUp)}),
              4u);
    int presses = 0;
    bool released = false;
    const auto give_up = Clock::now() + 10s;
    while (!released && Clock::now() < give_up) {
        while (!released && XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type == KeyPress && event.xkey.keycode == code) ++presses;
            if (event.type == KeyRelease && event.xkey.keycode == code) released = true;
        }
        std::this_thread::sleep_for(2ms);
    }
    ASSERT_TRUE(released);
    EXPECT_EQ(presses, 1);
    // Released, the key presses again.
    send({key(0x42, 0, 0)});
    EXPECT_TRUE(eventually([&] { return key_down(XK_b); }));
    send({key(0x42, 0, kf::kKeyUp)});
    EXPECT_TRUE(eventually([&] { return !key_down(XK_b); }));
}

TEST_F(Injection, ScanCodesNameKeysTheTableKnowsAndOthersAreSkipped) {
    // Virtual key 0 with a scan code: the scan code decides.
    EXPECT_EQ(send({key(0, 0x1E, 0)}), 1u);
    EXPECT_TRUE(eventually([&] { return key_down(XK_a); }));
    EXPECT_EQ(send({key(0xFF, 0x1E, kf::kScanCode | kf::kKeyUp)}), 1u);
    EXPECT_TRUE(eventually([&] { return !key_down(XK_a); }));

    // Unknown keys and Unicode records inject nothing; the rest of the batch goes in.
    EXPECT_EQ(send({key(0xE7, 0, 0), key(0x42, 0, kf::kUnicode), key(0x42, 0, 0),
                    key(0x42, 0, kf::kKeyUp)}),
              2u);
    EXPECT_EQ(send({}), 0u);
}

TEST_F(Injection, LastInputTickFollowsInjectedInput) {
    auto age = [&]() -> std::optional<uint32_t> {
        auto last = injector_->last_input_tick_ms();
        if (!last) return std::nullopt;
        return tick_count_ms() - *last;
    };
    ASSERT_TRUE(age().has_value()) << "the server offers no IDLETIME counter";
    std::this_thread::sleep_for(600ms);
    const uint32_t quiet = *age();
    EXPECT_GE(quiet, 500u);  // nobody else touches this private display
    send({mouse(mf::kMove, 0, 1, 1)});
    EXPECT_TRUE(eventually([&] { return *age() < quiet; }));
}

TEST(InjectionWithoutDisplay, OpenFails) {
    auto opened = open_xtest_injector(":65002");
    ASSERT_FALSE(opened);
    EXPECT_NE(opened.error().find(":65002"), std::string::npos);
}

}  // namespace
}  // namespace vh::platform
