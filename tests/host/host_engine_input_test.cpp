// A viewer's mouse and keyboard on the host. The records the engine emits are
// checked on a recording layer; that nothing stays held, and that local input
// wins in exclusive mode, are checked on a private X server through XTest.
#include <gtest/gtest.h>

#include <thread>

#include "engine_fixture.hpp"
#include "eventually.hpp"
#include "private_display.hpp"
// Xlib's macros (None, Bool, Status) come after everything else.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace vh::host {
namespace {

using namespace std::chrono_literals;
using platform::InputRecord;
using platform::KeyInput;
using platform::MouseInput;
using testing::EngineTest;
using testing::eventually;
namespace mf = platform::mouse_flags;
namespace kf = platform::key_flags;

// A scan code of 0 stands for a viewer that sent none; the engine then fills in the usual one for
// the key.
protocol::MouseKbEvent key(uint16_t vk, bool down, uint16_t scan = 0, bool extended = false) {
    return protocol::Key{vk, scan, down, extended};
}
protocol::MouseKbEvent button(uint8_t b, bool down) {
    return protocol::MouseButton{b, down};
}

// Flattens the batches into one list in the order of injection and leaves out mouse records, so a
// test can count and index key records alone.
std::vector<KeyInput> keys_of(const std::vector<std::vector<InputRecord>>& batches) {
    std::vector<KeyInput> out;
    for (const auto& batch : batches)
        for (const auto& r : batch)
            if (const auto* k = std::get_if<KeyInput>(&r)) out.push_back(*k);
    return out;
}

bool same(const KeyInput& a, const KeyInput& b) {
    return a.vk == b.vk && a.scan == b.scan && a.flags == b.flags;
}

TEST(NormalizeKeyEvent, SidesAndExtendedKeys) {
    struct Case {
        uint16_t vk, scan;
        bool extended;
        input_host::NormalizedKey expected;
    };
    // For the generic Shift the scan code picks the side, 0x36 being the right one. For generic
    // Ctrl and Alt the extended flag does. A key that already names its side wins over a scan code
    // that disagrees: 0xA1 with 0x2A comes out with 0x36. Arrows and the keypad's divide key gain
    // the extended flag if the viewer left it out, while Enter keeps the flag it came with, since
    // that tells its two keys apart.
    for (const Case c : {Case{0x10, 0, false, {0xA0, 0x2A, false}},
                         {0x10, 0x36, false, {0xA1, 0x36, false}},
                         {0xA1, 0x2A, true, {0xA1, 0x36, false}},
                         {0x11, 0, true, {0xA3, 0x1D, true}},
                         {0x11, 0, false, {0xA2, 0x1D, false}},
                         {0x12, 0x38, true, {0xA5, 0x38, true}},
                         {0xA4, 0, false, {0xA4, 0x38, false}},
                         {0x25, 0x4B, false, {0x25, 0x4B, true}},
                         {0x6F, 0x35, false, {0x6F, 0x35, true}},
                         {0x41, 0x1E, false, {0x41, 0x1E, false}},
                         {0x0D, 0x1C, true, {0x0D, 0x1C, true}}}) {
        EXPECT_EQ(input_host::normalize_key_event(c.vk, c.scan, c.extended), c.expected)
            << std::hex << c.vk;
    }
}

TEST_F(EngineTest, KeysAreNormalisedAndAGenericReleaseLetsGoOfBothSides) {
    engine->apply_mouse_kb_for_peer(1, key(0x10, true));        // left Shift
    engine->apply_mouse_kb_for_peer(1, key(0xA1, true, 0x36));  // right Shift
    engine->apply_mouse_kb_for_peer(1, key(0x25, true, 0x4B));  // left arrow, sent unextended
    engine->apply_mouse_kb_for_peer(1, key(0x10, false));       // generic Shift up
    const auto keys = keys_of(injector->take());
    // Four events give five records, because the generic release lets go of the left and the right
    // Shift one after the other.
    ASSERT_EQ(keys.size(), 5u);
    EXPECT_TRUE(same(keys[0], {0xA0, 0x2A, 0}));
    EXPECT_TRUE(same(keys[1], {0xA1, 0x36, 0}));
    EXPECT_TRUE(same(keys[2], {0x25, 0x4B, kf::kExtendedKey}));
    EXPECT_TRUE(same(keys[3], {0xA0, 0x2A, kf::kKeyUp}));
    EXPECT_TRUE(same(keys[4], {0xA1, 0x36, kf::kKeyUp}));
    const auto held = input_host::held_inputs_of(1);
    // Only the arrow was never released. A Shift left in this set would be released again later,
    // or count as a held modifier.
    EXPECT_EQ(held.held_keys.size(), 1u);
    EXPECT_EQ(held.held_keys.count(0x25), 1u);
}

TEST_F(EngineTest, EventsNeedTheirRight) {
    // The second flag is the keyboard right and the third the mouse right. Each peer lacks one of
    // them and sends only what that one covers.
    engine->set_peer_permissions(2, {true, false, true});
    engine->apply_mouse_kb_for_peer(2, key(0x41, true, 0x1E));
    engine->set_peer_permissions(3, {true, true, false});
    engine->apply_mouse_kb_for_peer(3, protocol::MouseWheel{120, 0});
    engine->apply_mouse_kb_for_peer(3, protocol::MouseMoveRel{5, 5});
    EXPECT_TRUE(injector->take().empty());
    // A refused press must not be noted as held either, since the host never saw it go down.
    EXPECT_TRUE(input_host::held_inputs_of(2).empty());
}

TEST_F(EngineTest, AbsoluteMovesMapTheDisplayOntoTheVirtualDesktop) {
    struct Case {
        int32_t display_left;
        int32_t desktop_width;
        float x, y;
        int32_t dx, dy;
    };
    // Values outside 0 to 1 are clamped first. The fraction then picks a pixel of the display, and
    // that pixel is mapped to 0 to 65535 across the whole desktop. In the last case x = 0 is pixel
    // 1920 of a desktop 3840 wide: 1920 x 65535 / 3839 = 32776. Dividing by 3840 would give 32767
    // and miss the display's left edge.
    for (const Case c : {Case{0, 1920, 0.0f, 0.0f, 0, 0},
                         {0, 1920, 1.0f, 1.0f, 65535, 65535},
                         {0, 1920, 1.7f, -0.2f, 65535, 0},
                         {1920, 3840, 0.0f, 0.0f, 32776, 0}}) {
        engine->active_display->with([&](capture::DisplayInfo& d) { d.left = c.display_left; });
        injector->desktop = {0, 0, c.desktop_width, 1080};
        engine->apply_mouse_kb_for_peer(1, protocol::MouseMoveAbs{c.x, c.y});
        const auto batches = injector->take();
        ASSERT_EQ(batches.size(), 1u);
        const auto m = std::get<MouseInput>(batches[0][0]);
        EXPECT_EQ(m.dx, c.dx) << c.x;
        EXPECT_EQ(m.dy, c.dy) << c.y;
        EXPECT_EQ(m.flags, mf::kMove | mf::kVirtualDesk | mf::kAbsolute);
    }
    // Four events without a usable effect: a position that is not a number, a move by nothing, a
    // wheel turn of nothing and a button number that doesn't exist. None may reach the injector,
    // not even as an empty batch.
    engine->apply_mouse_kb_for_peer(1, protocol::MouseMoveAbs{std::nanf(""), 0.5f});
    engine->apply_mouse_kb_for_peer(1, protocol::MouseMoveRel{0, 0});
    engine->apply_mouse_kb_for_peer(1, protocol::MouseWheel{0, 0});
    engine->apply_mouse_kb_for_peer(1, button(5, true));
    EXPECT_TRUE(injector->take().empty());
}

TEST_F(EngineTest, ExclusiveInputDropsPressesAndMovesWhileTheLocalUserIsActive) {
    engine->config->with([](HostConfig& c) { c.exclusive_host_input = true; });
    // Pressed while the local user is still idle, so that there is a held button to release
    // further down.
    engine->apply_mouse_kb_for_peer(1, button(0, true));
    injector->take();
    // The local user moved the mouse 200 ms ago, long after our own injection.
    injector->set_last_input(platform::tick_count_ms() - 200);
    // Puts more than 33 ms between the press above and the local input set next. That input lies
    // 10 ms back, so about 40 ms after our injection, and can't be taken for its echo.
    std::this_thread::sleep_for(50ms);
    injector->set_last_input(platform::tick_count_ms() - 10);
    for (const auto& e : {protocol::MouseKbEvent{protocol::MouseMoveRel{3, 3}},
                          protocol::MouseKbEvent{protocol::MouseWheel{120, 0}},
                          key(0x41, true, 0x1E), button(1, true)})
        engine->apply_mouse_kb_for_peer(1, e);
    EXPECT_TRUE(injector->take().empty());
    // If this were dropped with the rest, the button would stay down on the host after the viewer
    // had let go of it.
    engine->apply_mouse_kb_for_peer(1, button(0, false));
    EXPECT_EQ(injector->take().size(), 1u) << "a release always passes";

    // Input that lies within 33 ms of our own injection is our own.
    injector->set_last_input(input_host::last_synthetic_tick() + 20);
    engine->apply_mouse_kb_for_peer(1, protocol::MouseMoveRel{3, 3});
    EXPECT_EQ(injector->take().size(), 1u);
}

// What a private X server shows of injected input.
class HeldInputOnX : public EngineTest {
  protected:
    void SetUp() override {
        VH_REQUIRE_PRIVATE_DISPLAY();
        EngineTest::SetUp();
        // Must follow EngineTest::SetUp, which installs the recording layer; this replaces it with
        // real XTest injection.
        input_host::set_injector_opener(
            [] { return platform::open_xtest_injector(vh::testing::private_display()); });
        // A connection of the test's own, used to look at the server's state and to play the local
        // user, apart from the one the engine injects through.
        x_ = XOpenDisplay(vh::testing::private_display().c_str());
        ASSERT_NE(x_, nullptr);
    }
    void TearDown() override {
        // The base class goes first: it releases what is still held, so the next test doesn't
        // start with a key or button down on the shared server.
        EngineTest::TearDown();
        if (x_) XCloseDisplay(x_);
    }

    // XQueryKeymap fills 32 bytes with one bit for each of the 256 key codes. Key code 38, for
    // example, is bit 6 of byte 4.
    bool key_down(KeySym keysym) {
        char keys[32];
        XQueryKeymap(x_, keys);
        const KeyCode code = XKeysymToKeycode(x_, keysym);
        return (keys[code / 8] >> (code % 8)) & 1;
    }
    bool left_button_down() {
        Window root, child;
        int rx, ry, wx, wy;
        unsigned mask = 0;
        XQueryPointer(x_, DefaultRootWindow(x_), &root, &child, &rx, &ry, &wx, &wy, &mask);
        return mask & Button1Mask;
    }
    void press_key_and_button(uint64_t peer) {
        engine->apply_mouse_kb_for_peer(peer, button(0, true));
        engine->apply_mouse_kb_for_peer(peer, key(0x41, true, 0x1E));
        // Waits until the server shows both as down. Without this, a later check that they are up
        // could pass simply because the press had not arrived yet.
        ASSERT_TRUE(eventually([&] { return left_button_down() && key_down(XK_a); }));
    }

    Display* x_ = nullptr;
};

TEST_F(HeldInputOnX, WithdrawnRightsReleaseWhatTheyCovered) {
    press_key_and_button(1);
    // Takes the mouse right only. The button must come up without the viewer sending a release,
    // since its later events of that kind are refused.
    engine->set_peer_permissions(1, {true, true, false});
    EXPECT_TRUE(eventually([&] { return !left_button_down(); }));
    EXPECT_TRUE(key_down(XK_a)) << "the keyboard right stays, so does the key";
    engine->set_peer_permissions(1, {true, false, false});
    EXPECT_TRUE(eventually([&] { return !key_down(XK_a); }));
}

TEST_F(HeldInputOnX, APeerLeavingReleasesEverythingItHeld) {
    press_key_and_button(1);
    engine->on_peer_disconnected(1);
    EXPECT_TRUE(eventually([&] { return !left_button_down() && !key_down(XK_a); }));
}

TEST_F(HeldInputOnX, StoppingTheSessionReleasesEveryPeer) {
    press_key_and_button(1);
    // A second peer holds a modifier, so releasing only the first peer's input would leave Ctrl
    // down and fail the checks below.
    engine->apply_mouse_kb_for_peer(2, key(0xA2, true));  // left Ctrl
    ASSERT_TRUE(eventually([&] { return key_down(XK_Control_L); }));
    input_host::release_all_held_inputs();
    EXPECT_TRUE(eventually(
        [&] { return !left_button_down() && !key_down(XK_a) && !key_down(XK_Control_L); }));
    EXPECT_EQ(input_host::held_host_modifiers(), 0);
}

TEST_F(HeldInputOnX, ExclusiveModeLetsTheLocalUserWin) {
    engine->config->with([](HostConfig& c) { c.exclusive_host_input = true; });
    // The local user moves the mouse (XTest from the test's own connection),
    // well apart from anything this process injected before.
    std::this_thread::sleep_for(50ms);
    // XSync returns once the server has handled the motion, so the engine's check for local
    // activity can't run ahead of it.
    XTestFakeMotionEvent(x_, DefaultScreen(x_), 100, 100, CurrentTime);
    XSync(x_, False);
    engine->apply_mouse_kb_for_peer(1, protocol::MouseMoveAbs{1.0f, 1.0f});
    engine->apply_mouse_kb_for_peer(1, button(0, true));
    // That something doesn't happen can't be polled for, so this waits a fixed time in which an
    // injected press would have shown.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(left_button_down());

    std::this_thread::sleep_for(1600ms);  // the local user has gone idle
    // The earlier press was dropped and not queued, so it has to be sent again.
    engine->apply_mouse_kb_for_peer(1, button(0, true));
    EXPECT_TRUE(eventually([&] { return left_button_down(); }));
}

}  // namespace
}  // namespace vh::host

namespace vh::host {
namespace {

// Clipboard text from peers, on the clipboard of a private X server.
class RemoteClipboard : public EngineTest {
  protected:
    void SetUp() override {
        VH_REQUIRE_PRIVATE_DISPLAY();
        // Set before the engine is created, so that its clipboard opens on the private server and
        // not on the desktop of whoever runs the tests.
        setenv("DISPLAY", vh::testing::private_display().c_str(), 1);
        EngineTest::SetUp();
    }
};

TEST_F(RemoteClipboard, NeedsSyncAndTheKeyboardRightAndIsBroadcastOnce) {
    // The private display outlives each test: start from a text of this test's
    // own, so what an earlier test left there is not taken for a write.
    const std::string before = "before the refused texts";
    ASSERT_TRUE(engine->clipboard->with([&](ClipboardWatcher& w) { return w.write_text(before); }));
    auto web = engine->peer_control_tx.subscribe();
    // Each refused text fails for one reason alone: peer 2 lacks the keyboard right while sync is
    // on, and peer 3 has its default rights while sync is off.
    engine->set_peer_permissions(2, {true, false, true});
    engine->apply_remote_clipboard(2, "from a peer without keyboard");
    engine->config->with([](HostConfig& c) { c.allow_clipboard_sync = false; });
    engine->apply_remote_clipboard(3, "while sync is off");
    engine->config->with([](HostConfig& c) { c.allow_clipboard_sync = true; });
    // Empties the subscription, so that the next message received belongs to the accepted text
    // below.
    while (web.try_recv()) {
    }
    // Reads the clipboard itself: the starting text must still be there after both refusals.
    EXPECT_EQ(
        engine->clipboard->with([](ClipboardWatcher& w) { return w.read_unicode_text_raw(); }),
        std::optional<std::string>(before));

    // Sent twice on purpose: the first is written and broadcast with the sender's id, 3, and the
    // second finds the same text already in place.
    engine->apply_remote_clipboard(3, "xin chào");
    engine->apply_remote_clipboard(3, "xin chào");
    auto message = web.try_recv();
    ASSERT_TRUE(message);
    EXPECT_EQ(std::get<PeerControlClipboard>(*message), (PeerControlClipboard{"xin chào", 3}));
    EXPECT_FALSE(web.try_recv()) << "the same text again is neither written nor sent";
    EXPECT_EQ(
        engine->clipboard->with([](ClipboardWatcher& w) { return w.read_unicode_text_raw(); }),
        std::optional<std::string>("xin chào"));
}

}  // namespace
}  // namespace vh::host
