// The window procedure on a real window (a private Xvfb, Mesa's OpenGL),
// fed the events SDL would give it: what reaches the input channel for keys,
// buttons, motion and the wheel, what the hotkeys do, the immersive capture,
// drops, and the releases kept when the channel is full.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "client/input_coalesce.hpp"
#include "client/quick_menu.hpp"
#include "client/viewer_hotkeys.hpp"
#include "client/viewer_input.hpp"
#include "client/viewer_window.hpp"
#include "gamepads/pad_poller.hpp"
#include "platform/sdl_init.hpp"
#include "private_display.hpp"

namespace vh::client {
namespace {

using platform::KeyboardState;
using platform::WindowEvent;
using protocol::Key;
using protocol::MouseButton;
using protocol::MouseKbEvent;
using protocol::MouseMoveAbs;
using protocol::MouseMoveRel;
using protocol::MouseWheel;

// SDL scancodes of the keys used here.
constexpr uint16_t kScA = 4, kScG = 10, kScI = 12, kScK = 14, kScQ = 20, kScS = 22, kScZ = 29,
                   kSc3 = 32, kScTab = 43, kScF4 = 61, kScF11 = 68, kScDown = 81, kScUp = 82,
                   kScLCtrl = 224, kScLShift = 225, kScLAlt = 226, kScLGui = 227, kScRCtrl = 228,
                   kScRShift = 229, kScRAlt = 230;

// Sets the general flags plus the left side of Ctrl and Shift; no side is set for Alt. Tests that
// need a right-hand modifier fill in the state themselves.
KeyboardState mods(bool ctrl, bool alt, bool shift) {
    KeyboardState k;
    k.ctrl = k.left_ctrl = ctrl;
    k.alt = alt;
    k.shift = k.left_shift = shift;
    k.num_lock = true;
    return k;
}
// No modifier is held, but Num Lock is still on, as in every state made by mods.
const KeyboardState kNone = mods(false, false, false);
const KeyboardState kCtrlAltShift = mods(true, true, true);

// Gives each test a real window with its own shared state, channels and context. Events are handed
// straight to handle_viewer_event on the test's thread, so whatever they cause is in the channels
// or in ctx as soon as the call returns. The helpers below build the events and drain the
// channels.
class WindowProcedure : public ::testing::Test {
  protected:
    void SetUp() override {
        VH_REQUIRE_PRIVATE_DISPLAY();
        // The display must be chosen before the window is created, because that is when the
        // connection to the X server is made.
        setenv("DISPLAY", vh::testing::private_display().c_str(), 1);
        platform::prepare_xlib_threads();
        platform::GlWindowOptions o;
        o.title = "input test";
        o.width = 1280;
        o.height = 720;
        platform::GlWindowStep step;
        auto made = platform::GlWindow::create(o, &step);
        // A skip leaves SetUp here with window and shared still null. The test body is not run,
        // but TearDown is, so it must cope with a half-built fixture.
        if (!made) GTEST_SKIP() << "no window here (" << made.error() << ")";
        window = std::move(*made);
        auto [s, c] = make_viewer_shared();
        shared = s;
        channels = std::make_unique<ViewerChannels>(std::move(c));
        // The picture covers the whole client area, so positions turn into simple fractions: x =
        // 640 of 1280 is 0.5. Tests about bars set another viewport.
        shared->viewport.set(Viewport{0, 0, 1280, 720});
        ctx.shared = shared;
        ctx.audio_muted = std::make_shared<std::atomic<bool>>(false);
        // The capture uses globals such as IMMERSIVE_ACTIVE, which outlast a test. TearDown has to
        // undo this, or the next test would start with state from a window that is gone.
        install_immersive_capture(*window, *shared);
    }
    void TearDown() override {
        remove_immersive_capture();
        // Only a test that starts a poller sets this pointer; the poller is stopped before the
        // fixture's members are destroyed.
        if (poller) poller->stop_and_wait();
    }

    void event(WindowEvent e) { handle_viewer_event(*window, ctx, e); }
    // The modifier state is what the keyboard claims at that moment. It is not derived from
    // earlier calls of key, so a test can describe a modifier whose release was never reported.
    void key(uint16_t scancode, bool down, KeyboardState keys = kNone) {
        WindowEvent e;
        e.kind = down ? WindowEvent::Kind::key_down : WindowEvent::Kind::key_up;
        e.scancode = scancode;
        e.keys = keys;
        event(e);
    }
    // A press and release with the modifiers held (as a hotkey is typed).
    void tap(uint16_t scancode, KeyboardState keys) {
        // The modifiers exist only in the event's state. They are not pressed as keys themselves,
        // so they do not enter held_keys and need no release.
        key(scancode, true, keys);
        key(scancode, false, keys);
    }
    // Number 0 is the left button and 2 the middle one. The default position is the centre of the
    // 1280 x 720 window.
    void button(uint8_t n, bool down, int x = 640, int y = 360) {
        WindowEvent e;
        e.kind = down ? WindowEvent::Kind::button_down : WindowEvent::Kind::button_up;
        e.button = n;
        e.x = x;
        e.y = y;
        event(e);
    }
    // Both the position and the movement are given, since the viewer sends one or the other
    // depending on relative mode.
    void motion(int x, int y, int dx, int dy) {
        WindowEvent e;
        e.kind = WindowEvent::Kind::mouse_motion;
        e.x = x;
        e.y = y;
        e.dx = dx;
        e.dy = dy;
        event(e);
    }
    void simple(WindowEvent::Kind kind) {
        WindowEvent e;
        e.kind = kind;
        event(e);
    }
    // Takes everything out of the input channel in the order it was sent. Calling it and ignoring
    // the result is how tests throw away the events of their preparation.
    std::vector<MouseKbEvent> sent() {
        std::vector<MouseKbEvent> out;
        while (auto e = channels->input_rx.try_recv()) out.push_back(*e);
        return out;
    }
    // Drains in the same way, so a second call returns only the updates sent since the first.
    std::vector<protocol::LiveConfigUpdate> live() {
        std::vector<protocol::LiveConfigUpdate> out;
        while (auto e = channels->live_config_rx.try_recv()) out.push_back(*e);
        return out;
    }
    // An absent toast and an empty text look the same here; tests that care about the difference
    // ask shared->toast directly.
    std::string toast() {
        auto t = shared->toast.copy();
        return t ? t->text : std::string();
    }
    bool mapper_on() {
        return shared->kbm_mapper.with([](KbmPad& p) { return p.mapper.enabled; });
    }

    // Members are destroyed in reverse order, so the window goes last, after the poller, context
    // and channels that were used with it.
    std::unique_ptr<platform::GlWindow> window;
    std::shared_ptr<ViewerShared> shared;
    std::unique_ptr<ViewerChannels> channels;
    // Holds what has to survive from one event to the next, such as held keys, captured buttons
    // and waiting releases.
    WindowUserCtx ctx;
    std::shared_ptr<gamepads::UniversalGamepadPoller> poller;
};

TEST_F(WindowProcedure, ModifierKeysAreSentSideSpecific) {
    struct Case {
        const char* name;
        uint16_t scancode;
        Key down;
    } cases[] = {
        {"right Shift is not extended", kScRShift, {0xA1, 0x36, true, false}},
        {"left Shift", kScLShift, {0xA0, 0x2A, true, false}},
        {"right Ctrl is extended", kScRCtrl, {0xA3, 0x1D, true, true}},
        {"left Ctrl", kScLCtrl, {0xA2, 0x1D, true, false}},
        {"right Alt is extended", kScRAlt, {0xA5, 0x38, true, true}},
        {"left Alt", kScLAlt, {0xA4, 0x38, true, false}},
        {"a letter", kScA, {0x41, 0x1E, true, false}},
        {"an extended arrow", kScUp, {0x26, 0x48, true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        key(c.scancode, true);
        // The key is recorded under its side-specific code, 0xA1 and not 0x10 for right Shift.
        // That is what lets the release, or a later loss of focus, name the right side.
        ASSERT_EQ(ctx.held_keys.count(c.down.vk), 1u);
        key(c.scancode, false);
        // A release repeats the scan code and extended flag of its press and differs in the down
        // flag alone.
        Key up = c.down;
        up.down = false;
        EXPECT_EQ(sent(), (std::vector<MouseKbEvent>{c.down, up}));
        EXPECT_TRUE(ctx.held_keys.empty());
    }
}

// Holding a key sends its press again for every repeat, yet one release is enough to end it.
TEST_F(WindowProcedure, AutoRepeatsArePressesAgain) {
    key(kScA, true);
    key(kScA, true);  // repeat
    key(kScA, false);
    EXPECT_EQ(sent(),
              (std::vector<MouseKbEvent>{Key{0x41, 0x1E, true, false}, Key{0x41, 0x1E, true, false},
                                         Key{0x41, 0x1E, false, false}}));
}

TEST_F(WindowProcedure, ReleasesTheKeyboardMayNotReportAreRepaired) {
    // AltGr: left Ctrl plus right Alt, and no Ctrl release before the Alt release.
    KeyboardState ctrl_down = kNone;
    // The general flag and the left one are set together, as a keyboard with left Ctrl down would
    // report them.
    ctrl_down.ctrl = ctrl_down.left_ctrl = true;
    key(kScLCtrl, true);
    key(kScRAlt, true, ctrl_down);
    // This state says that left Ctrl is up while 0xA2 is still in held_keys. The handler sends the
    // release the event is about first, then the missing one; without it the host would keep Ctrl
    // down.
    key(kScRAlt, false, kNone);  // left Ctrl no longer physically down
    EXPECT_EQ(sent(), (std::vector<MouseKbEvent>{
                          Key{0xA2, 0x1D, true, false}, Key{0xA5, 0x38, true, true},
                          Key{0xA5, 0x38, false, true}, Key{0xA2, 0x1D, false, false}}));
    EXPECT_TRUE(ctx.held_keys.empty());

    // A right Alt released while left Ctrl really is down keeps the Ctrl.
    key(kScLCtrl, true);
    key(kScRAlt, true, ctrl_down);
    // The same release, but now the state still shows left Ctrl, so nothing is repaired.
    key(kScRAlt, false, ctrl_down);
    (void)sent();
    EXPECT_EQ(ctx.held_keys.count(0xA2), 1u);
    // Lets go of Ctrl so that the Shift cases start with no key held.
    key(kScLCtrl, false);
    (void)sent();

    // Both Shifts held and released one after the other: one release each.
    KeyboardState both = kNone;
    both.shift = both.left_shift = both.right_shift = true;
    // While one Shift goes up, the state must still show the other as down; otherwise the repair
    // would release both at once.
    KeyboardState right_only = kNone;
    right_only.shift = right_only.right_shift = true;
    key(kScLShift, true);
    key(kScRShift, true, both);
    key(kScLShift, false, right_only);
    key(kScRShift, false, kNone);
    EXPECT_EQ(sent(), (std::vector<MouseKbEvent>{
                          Key{0xA0, 0x2A, true, false}, Key{0xA1, 0x36, true, false},
                          Key{0xA0, 0x2A, false, false}, Key{0xA1, 0x36, false, false}}));

    // Both held, and the left one's release never reported.
    key(kScLShift, true);
    key(kScRShift, true, both);
    // No Shift is down any more according to this state, but 0xA0 is still recorded. Its release
    // follows that of right Shift, the key the event is about.
    key(kScRShift, false, kNone);
    EXPECT_EQ(sent(), (std::vector<MouseKbEvent>{
                          Key{0xA0, 0x2A, true, false}, Key{0xA1, 0x36, true, false},
                          Key{0xA1, 0x36, false, false}, Key{0xA0, 0x2A, false, false}}));
    EXPECT_TRUE(ctx.held_keys.empty());
}

TEST_F(WindowProcedure, FocusLossReleasesHeldKeysAndButtons) {
    key(kScA, true);
    button(0, true);
    button(3, true);
    (void)sent();
    // Once the focus is gone the viewer may not see the real releases, so whatever the host
    // believes to be down is let go now.
    simple(WindowEvent::Kind::focus_lost);
    const auto released = sent();
    // Buttons come first, in rising order, then keys. Unlike a click, these button releases carry
    // no position.
    EXPECT_EQ(released, (std::vector<MouseKbEvent>{MouseButton{0, false}, MouseButton{3, false},
                                                   Key{0x41, 0x1E, false, false}}));
    EXPECT_EQ(ctx.captured_buttons, 0);
    EXPECT_TRUE(ctx.held_keys.empty());
    EXPECT_FALSE(shared->window_focused.load());
    // A second loss has nothing left to release.
    simple(WindowEvent::Kind::focus_lost);
    EXPECT_TRUE(sent().empty());
}

TEST_F(WindowProcedure, ClicksSendTheirPositionFirstClampedToTheVideo) {
    // A 4:3 picture in the middle of a 1280 x 720 client: bars left and right;
    // a 16:9 picture in 1280 x 1024: bars above and below.
    shared->viewport.set(Viewport{0, 152, 1280, 720});
    // The picture spans y = 152 to 872. For this press 40 - 152 is negative and becomes 0, and the
    // release at 1000 is past the bottom and becomes 1. x is 320 / 1280 = 0.25, and 512 gives (512
    // - 152) / 720 = 0.5.
    button(0, true, 320, 40);     // in the bar above the video
    button(0, false, 320, 1000);  // in the bar below
    button(1, true, 640, 512);
    EXPECT_EQ(sent(), (std::vector<MouseKbEvent>{MouseMoveAbs{0.25f, 0.0f}, MouseButton{0, true},
                                                 MouseMoveAbs{0.25f, 1.0f}, MouseButton{0, false},
                                                 MouseMoveAbs{0.5f, 0.5f}, MouseButton{1, true}}));
    // A double click arrives as one more press.
    button(1, false, 640, 512);
    button(1, true, 640, 512);
    const auto again = sent();
    // A position and a release, then a position and a press. The size is fatal because the last
    // element is read next.
    ASSERT_EQ(again.size(), 4u);
    EXPECT_EQ(again[3], MouseKbEvent(MouseButton{1, true}));
    // Bit n stands for button n. Button 0 was released, so bit 1 alone is left.
    EXPECT_EQ(ctx.captured_buttons, 0b10);
}

TEST_F(WindowProcedure, RelativeModeSendsMotionAndNoPositions) {
    ctx.fps_mouse = true;
    // Setting the flag in ctx is not enough; this call brings shared->relative_mouse_active into
    // line with it.
    sync_relative_clip_state(*window, ctx);
    EXPECT_TRUE(shared->relative_mouse_active.load());
    // The movement of (0, 0) should send nothing, so four events give three moves. The position
    // stays at (10, 10) and plays no part.
    for (auto [dx, dy] : {std::pair{1, 0}, {2, 0}, {3, -1}, {0, 0}}) motion(10, 10, dx, dy);
    button(0, true);
    const auto got = sent();
    EXPECT_EQ(got, (std::vector<MouseKbEvent>{MouseMoveRel{1, 0}, MouseMoveRel{2, 0},
                                              MouseMoveRel{3, -1}, MouseButton{0, true}}));
    // The moves add up to 1 + 2 + 3 = 6 and 0 + 0 - 1 = -1, and the sum stays ahead of the press
    // so that the click lands where the pointer had come to.
    EXPECT_EQ(coalesce_mouse_kb_events(got),
              (std::vector<MouseKbEvent>{MouseMoveRel{6, -1}, MouseButton{0, true}}));
    // Ctrl+Alt+Shift+M leaves it.
    tap(0x10 /* M */, kCtrlAltShift);
    EXPECT_FALSE(ctx.fps_mouse);
    EXPECT_FALSE(shared->relative_mouse_active.load());
    EXPECT_EQ(toast(), "FPS Mouse: OFF");
    (void)sent();
    motion(100, 100, 5, 5);
    EXPECT_EQ(sent().size(), 1u);  // an absolute position again
}

TEST_F(WindowProcedure, ThePadMapperTakesKeysAndMostButtons) {
    // With the mapper on, the keyboard and most buttons drive a virtual pad, and the host must not
    // receive them as keys and clicks as well.
    shared->kbm_mapper.with([](KbmPad& p) { p.mapper.enabled = true; });
    key(kScA, true);
    button(2, true);
    button(2, false);
    button(0, true);
    button(4, true);
    motion(0, 0, 0, 0);
    const auto got = sent();
    // Positions still go out; the middle and left buttons and the key do not.
    std::vector<MouseKbEvent> buttons_and_keys;
    // Positions are filtered out so that the comparison does not depend on how many of them the
    // clicks and the motion produced.
    for (const auto& e : got)
        if (!std::holds_alternative<MouseMoveAbs>(e)) buttons_and_keys.push_back(e);
    EXPECT_EQ(buttons_and_keys, (std::vector<MouseKbEvent>{MouseButton{4, true}}));
    shared->kbm_mapper.with([](KbmPad& p) {
        // The mapper notes keys by virtual key code, here 0x41 for A.
        EXPECT_TRUE(p.mapper.held(0x41));
        EXPECT_TRUE(p.mapper.left_button);
    });
    // Releasing everything clears the mapper's flags and sends the extra button.
    simple(WindowEvent::Kind::focus_lost);
    // Button 4 is the only press the host saw, so it is the only one released there. The A key and
    // the left button are cleared inside the mapper.
    EXPECT_EQ(sent(), (std::vector<MouseKbEvent>{MouseButton{4, false}}));
    shared->kbm_mapper.with([](KbmPad& p) {
        EXPECT_FALSE(p.mapper.held(0x41));
        EXPECT_FALSE(p.mapper.left_button);
    });
}

TEST_F(WindowProcedure, WheelStepsAddUpSaturated) {
    for (int i = 0; i < 2; ++i) {
        WindowEvent e;
        e.kind = WindowEvent::Kind::wheel;
        // 250 notches times 120 units is 30000, which still fits in an int16_t; two of them do
        // not.
        e.wheel_y = 250.0f;  // 30000 units
        event(e);
    }
    WindowEvent sideways;
    sideways.kind = WindowEvent::Kind::wheel;
    // Half a notch sideways is -0.5 * 120 = -60 and goes in the second field of MouseWheel.
    sideways.wheel_x = -0.5f;
    event(sideways);
    const auto got = sent();
    EXPECT_EQ(got, (std::vector<MouseKbEvent>{MouseWheel{30000, 0}, MouseWheel{30000, 0},
                                              MouseWheel{0, -60}}));
    // Merging joins both axes in one event. The vertical sum of 60000 stops at 32767; a wrapped
    // value would turn the scroll the other way.
    EXPECT_EQ(coalesce_mouse_kb_events(got), (std::vector<MouseKbEvent>{MouseWheel{32767, -60}}));
}

TEST_F(WindowProcedure, ReleasesWaitWhenTheChannelIsFull) {
    key(kScA, true);
    button(1, true);
    (void)sent();
    // The transport falls behind: the channel fills up.
    while (shared->input_tx.try_send(MouseMoveRel{1, 1})) {
    }
    // A lost release would leave the key or button down on the host, so those that find no room
    // are kept in ctx.pending_releases for a later try.
    simple(WindowEvent::Kind::focus_lost);  // both releases find no room
    EXPECT_EQ(ctx.pending_releases.size(), 2u);
    // Letting a new press through now could overtake the waiting releases. Dropping it costs one
    // keystroke and keeps the order.
    key(kScQ, true);  // a press while releases wait: dropped
    EXPECT_EQ(ctx.pending_releases.size(), 2u);
    // The transport drains the channel; the next pass sends the waiting releases first.
    auto drained = sent();
    // The channel held moves and nothing else: neither a waiting release nor the dropped press got
    // in.
    EXPECT_EQ(drained.size(), kInputChannelCapacity);
    // Any later event gives the waiting releases their chance. They leave in their old order,
    // button before key, and ahead of the release of Q, which is sent although its press was
    // dropped.
    key(kScQ, false);
    EXPECT_TRUE(ctx.pending_releases.empty());
    EXPECT_EQ(sent(),
              (std::vector<MouseKbEvent>{MouseButton{1, false}, Key{0x41, 0x1E, false, false},
                                         Key{0x51, 0x10, false, false}}));
    // Moves and presses that find the channel full are simply dropped.
    while (shared->input_tx.try_send(MouseMoveRel{1, 1})) {
    }
    key(kScQ, true);
    motion(5, 5, 0, 0);
    EXPECT_TRUE(ctx.pending_releases.empty());
}

// The rows share one fixture and run from top to bottom, so some depend on the one before: F11 is
// switched on and then off, and so are immersive mode and the keyboard and mouse pad. Moving a row
// can break its neighbour.
TEST_F(WindowProcedure, HotkeysAsATable) {
    struct Case {
        const char* name;
        std::function<void()> setup;
        std::vector<std::pair<uint16_t, KeyboardState>> taps;
        std::string toast;
        std::vector<protocol::LiveConfigUpdate> live;
        std::function<void()> check;
    };
    auto bitrate = [](uint32_t kbps) {
        // One field is set and the rest keep their defaults, so the equality check also shows that
        // a bitrate change asks for nothing else.
        protocol::LiveConfigUpdate u;
        u.bitrate_kbps = kbps;
        return u;
    };
    protocol::LiveConfigUpdate display2;
    // Hotkey 3 means display index 2, as displays are numbered from 0 on the wire. The new picture
    // needs a keyframe to start from.
    display2.display_id = 2;
    display2.request_keyframe = true;
    const KeyboardState ctrl_shift = mods(true, false, true), ctrl_alt = mods(true, true, false);
    const Case cases[] = {
        {"bitrate up from 25000",
         [] {},
         {{kScUp, kCtrlAltShift}},
         "Bitrate: 30 Mbps",
         {bitrate(30000)},
         [&] { EXPECT_EQ(shared->bitrate_kbps.load(), 30000u); }},
        {"bitrate up from 97000",
         [&] { shared->bitrate_kbps = 97000; },
         {{kScUp, kCtrlAltShift}},
         "Bitrate: 100 Mbps",
         {bitrate(100000)},
         [] {}},
        {"bitrate down from 8000",
         [&] { shared->bitrate_kbps = 8000; },
         {{kScDown, kCtrlAltShift}},
         "Bitrate: 4 Mbps",
         {bitrate(4000)},
         [] {}},
        {"bitrate down from 4000",
         [&] { shared->bitrate_kbps = 4000; },
         {{kScDown, kCtrlAltShift}},
         "Bitrate: 4 Mbps",
         {bitrate(4000)},
         [] {}},
        {"sharpness four times",
         [] {},
         {{kScS, kCtrlAltShift},
          {kScS, kCtrlAltShift},
          {kScS, kCtrlAltShift},
          {kScS, kCtrlAltShift}},
         "CAS Sharpen: 20%",
         {},
         [&] {
             // Four presses go through 45, 75 and 0 percent back to 20. The value ends at 0.2
             // again, so this flag is what records that the user chose it by hand.
             EXPECT_TRUE(shared->manual_sharpness.load());
             EXPECT_FLOAT_EQ(shared->color_params.copy().sharpness, 0.2f);
         }},
        {"display 3",
         [] {},
         {{kSc3, kCtrlAltShift}},
         "Đổi sang Màn hình Host #3",
         {display2},
         [&] { EXPECT_EQ(shared->display_index.load(), 2u); }},
        {"F11 with Shift",
         [] {},
         {{kScF11, mods(false, false, true)}},
         "Fullscreen: ON",
         {},
         [&] { EXPECT_TRUE(ctx.fullscreen); }},
        {"F11 again, alone",
         [] {},
         {{kScF11, kNone}},
         "Fullscreen: OFF",
         {},
         [&] { EXPECT_FALSE(ctx.fullscreen); }},
        {"Ctrl+Shift+I",
         [] {},
         {{kScI, ctrl_shift}},
         "Immersive Mode: BẬT (Gửi Win & Alt+Tab sang Host)",
         {},
         [&] { EXPECT_TRUE(IMMERSIVE_ACTIVE.load()); }},
        {"Ctrl+Alt+Shift+K",
         [] {},
         {{kScK, kCtrlAltShift}},
         "Immersive Mode: TẮT",
         {},
         [&] { EXPECT_FALSE(shared->immersive.load()); }},
        {"Ctrl+Alt+Z",
         [&] {
             // The viewer's state and the capture's global flag are both switched on, because the
             // hotkey has to clear both.
             shared->immersive = true;
             IMMERSIVE_ACTIVE = true;
         },
         {{kScZ, ctrl_alt}},
         "Đã nhả chuột & phím về máy khách (Ctrl+Alt+Z)",
         {},
         [&] {
             EXPECT_FALSE(shared->immersive.load());
             EXPECT_FALSE(IMMERSIVE_ACTIVE.load());
         }},
        {"stats",
         [] {},
         {{kScI, kCtrlAltShift}},
         "Stats: OFF",
         {},
         [&] { EXPECT_FALSE(shared->show_stats.load()); }},
        {"audio",
         [] {},
         {{kScA, kCtrlAltShift}},
         "Audio: Muted",
         {},
         [&] { EXPECT_TRUE(ctx.audio_muted->load()); }},
        {"kbm pad",
         [] {},
         {{0x13 /* P */, kCtrlAltShift}},
         "KBM -> Pad: ON",
         {},
         [&] { EXPECT_TRUE(mapper_on()); }},
        {"kbm pad off",
         [] {},
         {{0x13 /* P */, kCtrlAltShift}},
         "KBM -> Pad: OFF",
         {},
         [&] { EXPECT_FALSE(mapper_on()); }},
        {"cursor mode",
         [] {},
         {{0x12 /* O */, kCtrlAltShift}},
         "Cursor: Hide",
         {},
         [&] { EXPECT_EQ(shared->cursor_mode.load(), 1u); }},
        {"vsync",
         [] {},
         {{0x19 /* V */, kCtrlAltShift}},
         "VSync: TẮT (VRR / Ultra-Low-Latency)",
         {},
         [&] { EXPECT_FALSE(shared->smooth_vsync.load()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.setup();
        // A row gives the scancode and the modifiers of every tap; the modifiers are not sent as
        // keys of their own.
        for (const auto& [scancode, keys] : c.taps) tap(scancode, keys);
        EXPECT_EQ(toast(), c.toast);
        // The channel is emptied for every row, so an empty list means that this command sent no
        // update.
        EXPECT_EQ(live(), c.live);
        // A command's press never reaches the host (its release does, as
        // every release does).
        for (const auto& e : sent()) {
            // Other event kinds are passed over, because a command may be followed by mouse events
            // that have nothing to do with the key.
            if (const auto* k = std::get_if<Key>(&e)) {
                EXPECT_FALSE(k->down) << "forwarded 0x" << std::hex << k->vk;
            }
        }
        c.check();
    }
}

TEST_F(WindowProcedure, TheThreeFourForms) {
    // Ctrl+Alt+Shift+F4: Shift and Ctrl released at the host, then F4.
    key(kScLCtrl, true);
    key(kScLAlt, true, mods(true, false, false));
    key(kScLShift, true, mods(true, true, false));
    (void)sent();
    // The host has to see a plain Alt+F4, so Shift and Ctrl go up before F4 is pressed. F4's own
    // release follows at once, without waiting for the user's finger.
    key(kScF4, true, kCtrlAltShift);
    EXPECT_EQ(sent(), (std::vector<MouseKbEvent>{
                          Key{0xA0, 0x2A, false, false}, Key{0xA2, 0x1D, false, false},
                          Key{0x73, 0x3E, true, false}, Key{0x73, 0x3E, false, false}}));
    key(kScF4, false, mods(false, true, false));
    (void)sent();
    EXPECT_EQ(toast(), "Sent Alt+F4 to Host");
    // Alt was not released at the host, so its record has to stay; closing the viewer uses it at
    // the end of this test.
    EXPECT_EQ(ctx.held_keys.count(0xA4), 1u);  // the host keeps Alt down
    EXPECT_FALSE(shared->stop.load());

    // Alt+Shift+F4 is an ordinary F4.
    key(kScF4, true, mods(false, true, true));
    // With Shift held as well, the press goes to the host like any other key and the viewer stays
    // open.
    EXPECT_EQ(sent(), (std::vector<MouseKbEvent>{Key{0x73, 0x3E, true, false}}));
    key(kScF4, false, mods(false, true, true));
    (void)sent();

    // Alt+F4 closes the viewer: a close request, and F4 is not sent.
    key(kScF4, true, mods(false, true, false));
    EXPECT_TRUE(sent().empty());
    bool closed = false;
    // The close request goes through the window's event queue and may not be there on the first
    // look, so the queue is read up to 50 times.
    for (int i = 0; i < 50 && !closed; ++i) {
        while (auto e = window->poll_event(nullptr)) {
            if (e->kind == WindowEvent::Kind::close) {
                closed = true;
                // Nothing but the test delivers events, so the request must be handed to the
                // handler, which then sets stop and releases the held keys.
                event(*e);
            }
        }
    }
    EXPECT_TRUE(closed);
    EXPECT_TRUE(shared->stop.load());
    // Closing released what was still held (the Alt key).
    EXPECT_EQ(sent(), (std::vector<MouseKbEvent>{Key{0xA4, 0x38, false, false}}));
}

TEST_F(WindowProcedure, PadTypeWithNoPadSwitchesSlotZero) {
    // The process id keeps test runs that go on at the same time out of each other's directory.
    const auto dir =
        std::filesystem::path(::testing::TempDir()) / ("vh-pad-" + std::to_string(::getpid()));
    gamepads::PollerOptions o;
    const auto profile = dir / "controller_profiles.json";
    // The profile path, the mapping database and the device scan are replaced, and the controller
    // library is turned off, so real pads and settings on the machine cannot change the result.
    o.profile_path = [profile] { return profile; };
    o.mapping_db = [] { return gamepads::MappingDb{}; };
    o.scan = [] { return gamepads::HidScanResult{}; };
    o.use_game_controller_library = false;
    poller = gamepads::UniversalGamepadPoller::start(std::move(o));
    // The command reaches the slots through this pointer; the fixture's own copy is the one
    // TearDown uses to stop the poller.
    ctx.pad_poller = poller;
    // No pad is found, so slot 0 is the one that changes, from type 0 to 1, as in the first row of
    // the PadTypeToggle table.
    tap(kScG, kCtrlAltShift);
    EXPECT_EQ(poller->slot_emulation()[0], 1);
    EXPECT_EQ(shared->pad_emulation.load(), 1u);
    EXPECT_EQ(toast(), "Tay cầm: PS4 DualShock 4");
    EXPECT_TRUE(live().empty());  // the type travels in the pad records
    // X runs the same command as G, so a second press turns the type back to 0.
    tap(0x1B /* X */, kCtrlAltShift);
    EXPECT_EQ(poller->slot_emulation()[0], 0);
    EXPECT_EQ(toast(), "Tay cầm: Xbox 360 (XInput)");
    std::filesystem::remove_all(dir);
}

// Holding the three modifiers does not swallow a key by itself. Q has no command, so its press and
// release both go to the host and no toast appears.
TEST_F(WindowProcedure, OtherKeysWithCtrlAltShiftAreForwarded) {
    tap(kScQ, kCtrlAltShift);
    EXPECT_EQ(sent(), (std::vector<MouseKbEvent>{Key{0x51, 0x10, true, false},
                                                 Key{0x51, 0x10, false, false}}));
    EXPECT_FALSE(shared->toast.copy());
}

TEST_F(WindowProcedure, ImmersiveCaptureSendsSystemKeysAndFocusLossReleasesThem) {
    shared->immersive = true;
    // Set next to shared->immersive because the capture is switched by this global.
    IMMERSIVE_ACTIVE = true;
    key(kScLGui, true);
    key(kScLAlt, true);
    key(kScTab, true, mods(false, true, false));
    EXPECT_EQ(sent(),
              (std::vector<MouseKbEvent>{Key{0x5B, 0x5B, true, true}, Key{0xA4, 0x38, true, false},
                                         Key{0x09, 0x0F, true, false}}));
    // The mark remembers that the press went round the normal key path. The release must take the
    // same way, even if the pad mapper has been turned on in between.
    EXPECT_TRUE(ctx.held_keys.at(0x5B).from_capture);
    // Ctrl+Alt+Shift+K still reaches the commands; F4 with Alt is not captured.
    EXPECT_FALSE(immersive_captures(0x4B, true, true, true));
    // Even with the pad mapper on, captured keys go to the host, and so do their releases.
    shared->kbm_mapper.with([](KbmPad& p) { p.mapper.enabled = true; });
    simple(WindowEvent::Kind::focus_lost);
    auto released = sent();
    // The order of the releases is not part of the test, so they are sorted by key code. std::get
    // throws if anything but a key is among them.
    std::sort(released.begin(), released.end(), [](const auto& a, const auto& b) {
        return std::get<Key>(a).vk < std::get<Key>(b).vk;
    });
    EXPECT_EQ(released, (std::vector<MouseKbEvent>{Key{0x09, 0x0F, false, false},
                                                   Key{0x5B, 0x5B, false, true}}));
    // Unfocused, the capture passes keys on.
    EXPECT_FALSE(capture_immersive_key(*window, ctx, {0x5B, 0x5B, true}, true, kNone));
    // With no sender the key is still swallowed, and still recorded.
    simple(WindowEvent::Kind::focus_gained);
    // Removing the capture takes its sender away. The window and the flag are then put back by
    // hand, which leaves a capture that is active but has nowhere to send.
    remove_immersive_capture();
    IMMERSIVE_WINDOW = window.get();
    IMMERSIVE_ACTIVE = true;
    // True means that the key is taken and must not be handled again as an ordinary one. False, as
    // in the unfocused case above, leaves it to the normal path.
    EXPECT_TRUE(capture_immersive_key(*window, ctx, {0x5B, 0x5B, true}, true, kNone));
    EXPECT_TRUE(sent().empty());
    // The record is kept even though nothing was sent, so the key still counts as held when its
    // release or a loss of focus comes.
    EXPECT_EQ(ctx.held_keys.count(0x5B), 1u);
}

TEST_F(WindowProcedure, DropsUploadRegularFilesOnly) {
    const auto dir =
        std::filesystem::path(::testing::TempDir()) / ("vh-drop-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "folder");
    std::ofstream(dir / "one.txt") << "1";
    std::ofstream(dir / "two.bin") << "22";
    // The link leads to a regular file and is still refused, so the check looks at the link itself
    // and does not follow it.
    std::filesystem::create_symlink(dir / "one.txt", dir / "link.txt");
    const std::vector<std::filesystem::path> names = {
        dir / "folder", dir / "one.txt", dir / "link.txt", dir / "missing", dir / "two.bin"};
    // The folder, the link and the missing path drop out; the remaining files keep the order in
    // which they were given.
    EXPECT_EQ(regular_files_only(names),
              (std::vector<std::filesystem::path>{dir / "one.txt", dir / "two.bin"}));

    // Through the window: no host endpoint yet, so the upload says to wait.
    simple(WindowEvent::Kind::drop_begin);
    // The paths arrive one event at a time and are gathered in ctx.dropped. Nothing is uploaded
    // until the drop is complete.
    for (const auto& n : names) {
        WindowEvent e;
        e.kind = WindowEvent::Kind::drop_file;
        e.path = n.string();
        event(e);
    }
    simple(WindowEvent::Kind::drop_complete);
    EXPECT_EQ(toast(), "Đợi kết nối xong trước khi gửi file");
    // The list is emptied even though the upload could not start, so these files cannot turn up in
    // the next drop.
    EXPECT_TRUE(ctx.dropped.empty());
    // A drop of a folder alone uploads nothing and says nothing.
    shared->toast.set(std::nullopt);
    simple(WindowEvent::Kind::drop_begin);
    WindowEvent folder;
    folder.kind = WindowEvent::Kind::drop_file;
    folder.path = (dir / "folder").string();
    event(folder);
    simple(WindowEvent::Kind::drop_complete);
    // The toast was cleared above, so a value here could only come from this drop. With no file
    // left after filtering, the upload is not even tried.
    EXPECT_FALSE(shared->toast.copy());
    std::filesystem::remove_all(dir);
}

TEST_F(WindowProcedure, QuickMenuChoicesAsATable) {
    // Both codec choices also ask for a keyframe, since the decoder cannot carry on from a picture
    // made by the other codec.
    auto codec = [](uint8_t c, bool jpeg444) {
        protocol::LiveConfigUpdate u;
        u.codec = c;
        u.jpeg_444 = jpeg444;
        u.request_keyframe = true;
        return u;
    };
    protocol::LiveConfigUpdate first_display;
    // From index 2 of 3 displays the next one wraps round to 0.
    first_display.display_id = 0;
    first_display.request_keyframe = true;
    struct Case {
        const char* name;
        int id;
        // Changes the copy of the state that the menu was built from, not the live values. A
        // toggle sets the opposite of what the menu showed: a row with kbm_enabled true expects
        // the pad to be switched off.
        std::function<void(QuickMenuState&)> state;
        std::string toast;
        std::vector<protocol::LiveConfigUpdate> live;
        std::function<void()> check;
    };
    const Case cases[] = {
        {"next display of three",
         116,
         [](QuickMenuState& s) {
             s.display_count = 3;
             s.display_index = 2;
         },
         "Đổi sang Màn hình Host #1",
         {first_display},
         [&] { EXPECT_EQ(shared->display_index.load(), 0u); }},
        {"H.264",
         104,
         [](QuickMenuState&) {},
         "Chuyển sang Chế độ Gaming H.264",
         {codec(1, false)},
         [] {}},
        {"4:4:4",
         105,
         [](QuickMenuState&) {},
         "Chuyển sang Chế độ Làm việc 4:4:4",
         {codec(2, true)},
         [] {}},
        {"pad type from Xbox 360",
         106,
         [](QuickMenuState& s) { s.pad_emulation = 0; },
         "Tay cầm: PS4 DualShock 4",
         {},
         [&] { EXPECT_EQ(shared->pad_emulation.load(), 1u); }},
        {"release virtual pads",
         107,
         [](QuickMenuState&) {},
         "Đã nhả tay cầm ảo khỏi máy chủ",
         {},
         [&] { EXPECT_TRUE(shared->force_pad_poll.exchange(false)); }},
        {"kbm pad on",
         108,
         [](QuickMenuState&) {},
         "KBM -> Pad: BẬT",
         {},
         [&] { EXPECT_TRUE(mapper_on()); }},
        {"kbm pad off",
         108,
         [](QuickMenuState& s) { s.kbm_enabled = true; },
         "KBM -> Pad: TẮT",
         {},
         [&] { EXPECT_FALSE(mapper_on()); }},
        {"vsync off",
         109,
         [](QuickMenuState& s) { s.smooth_vsync = true; },
         "VSync: TẮT (VRR)",
         {},
         [&] { EXPECT_FALSE(shared->smooth_vsync.load()); }},
        {"vsync on",
         109,
         [](QuickMenuState& s) { s.smooth_vsync = false; },
         "Smooth VSync: BẬT",
         {},
         [&] { EXPECT_TRUE(shared->smooth_vsync.load()); }},
        {"immersive on",
         115,
         [](QuickMenuState&) {},
         "Immersive Mode: BẬT (Gửi Win & Alt+Tab sang Host)",
         {},
         [&] {
             // The menu item has to switch on both the viewer's state and the capture's flag, just
             // as the hotkeys do.
             EXPECT_TRUE(shared->immersive.load());
             EXPECT_TRUE(IMMERSIVE_ACTIVE.load());
         }},
        {"mute",
         111,
         [](QuickMenuState&) {},
         "Âm thanh: Đã tắt",
         {},
         [&] { EXPECT_TRUE(ctx.audio_muted->load()); }},
        {"HUD hidden",
         112,
         [](QuickMenuState& s) { s.show_stats = true; },
         "HUD Thông số: ẨN",
         {},
         [&] { EXPECT_FALSE(shared->show_stats.load()); }},
        {"full screen",
         101,
         [](QuickMenuState&) {},
         "Toàn màn hình: BẬT",
         {},
         [&] { EXPECT_TRUE(ctx.fullscreen); }},
        {"windowed",
         101,
         [](QuickMenuState&) {},
         "Chế độ Cửa sổ",
         {},
         [&] { EXPECT_FALSE(ctx.fullscreen); }},
        {"dismissed", 0, [](QuickMenuState&) {}, "", {}, [] {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for every row, so the row with id 0 can show that a dismissed menu leaves no
        // toast behind.
        shared->toast.set(std::nullopt);
        // The snapshot is taken afresh for every row and includes what earlier rows changed. The
        // two rows with id 101 rely on that order: the first enters full screen and the second
        // leaves it.
        QuickMenuState state = read_quick_menu_state(ctx);
        c.state(state);
        act_on_quick_menu_choice(*window, ctx, c.id, state);
        EXPECT_EQ(toast(), c.toast);
        // Most choices act on the viewer alone and expect an empty list; the display and the two
        // codec rows expect one update.
        EXPECT_EQ(live(), c.live);
        c.check();
    }
}

TEST_F(WindowProcedure, QuickMenuRelativeMouseItem) {
    // Opened in relative mode: the item is checked, and choosing it leaves the mode off.
    ctx.fps_mouse = true;
    // Turns the mode on for real, so that leaving it below has something to undo.
    sync_relative_clip_state(*window, ctx);
    QuickMenuState state = read_quick_menu_state(ctx);
    // The order matters: the snapshot was read first and still says that the mode was on. Read
    // after this call, it would show the item unchecked.
    leave_relative_mode(*window, ctx);  // as opening the menu does
    bool checked = false;
    for (const auto& item : build_quick_menu(state))
        if (item.id == 110) checked = item.checked;
    EXPECT_TRUE(checked);
    // The new value is the opposite of the snapshot, so the mode stays off. Flipping the live
    // flag, which is already off, would turn it on again, against the check mark the user saw.
    act_on_quick_menu_choice(*window, ctx, 110, state);
    EXPECT_FALSE(ctx.fps_mouse);
    EXPECT_FALSE(shared->relative_mouse_active.load());
    EXPECT_EQ(toast(), "FPS Mouse: TẮT");
    // Opened outside it: choosing the item turns it on.
    state = read_quick_menu_state(ctx);
    // The snapshot now says off, so the same item turns the mode on and makes it active at once.
    act_on_quick_menu_choice(*window, ctx, 110, state);
    EXPECT_TRUE(ctx.fps_mouse);
    EXPECT_TRUE(shared->relative_mouse_active.load());
    EXPECT_EQ(toast(), "FPS Mouse: BẬT");
}

TEST_F(WindowProcedure, LeavingFullScreenRestoresAtLeast960By540) {
    ctx.fullscreen = true;
    // The saved size is below the minimum in both directions, so 800 becomes 960 and 450 becomes
    // 540.
    ctx.windowed_rect = {40, 30, 800, 450};
    // The toggle goes by ctx.fullscreen, so the window need not have been in full screen for the
    // restore to run.
    toggle_fullscreen(*window, ctx);
    EXPECT_FALSE(ctx.fullscreen);
    platform::WindowRect r;
    // The X server applies a new size in its own time. The loop looks up to 100 times, 10 ms
    // apart, which is about a second, and stops as soon as the size is right.
    for (int i = 0; i < 100; ++i) {
        // Events are read and thrown away so that the window takes note of the size change before
        // it is asked for its rectangle.
        while (window->poll_event(nullptr)) {
        }
        r = window->window_rect();
        if (r.width == 960 && r.height == 540) break;
        usleep(10000);
    }
    // These checks run after a timeout too, so a size that never arrived is reported with the last
    // one seen.
    EXPECT_EQ(r.width, 960);
    EXPECT_EQ(r.height, 540);
}

}  // namespace
}  // namespace vh::client
