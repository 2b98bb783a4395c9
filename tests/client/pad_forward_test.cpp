// Pad forwarding against the program's own pad poller reading SDL's virtual
// joysticks, so SDL's mapping and update paths run as they would with a real
// pad; the clock of the forwarder is the test's.
#include "client/pad_forward.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "gamepads/pad_poller.hpp"
#include "reach/temp_dir.hpp"
#include "sdl_virtual_pads.hpp"

namespace vh::client {
namespace {

using namespace std::chrono_literals;
using gamepads::UniversalGamepadState;
namespace button = gamepads::button;

template <class F>
bool wait_for(F done, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(2ms);
    }
    return done();
}

std::vector<UniversalGamepadState> decoded(const std::vector<PadRecord>& records) {
    std::vector<UniversalGamepadState> out;
    for (const auto& r : records) out.push_back(*gamepads::decode_pad_wire(r));
    return out;
}

std::vector<uint8_t> slots_of(const std::vector<UniversalGamepadState>& records) {
    std::vector<uint8_t> out;
    for (const auto& r : records) out.push_back(r.slot);
    return out;
}

bool is_neutral(const UniversalGamepadState& r) {
    return r.buttons == 0 && r.lx == 0 && r.ly == 0 && r.rx == 0 && r.ry == 0 && r.lt == 0 &&
           r.rt == 0 && r.target_emulation != gamepads::emulation::release;
}

using testing::kGenericPadVid;
using testing::kXboxPadPid;
using testing::kXboxPadVid;
using testing::VirtualPad;

// A viewer's shared state and a real poller over SDL's virtual pads. Pads
// attached before start() are there from the poller's first cycle.
class PadRig : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!bus_.ok()) GTEST_SKIP() << bus_.error();
    }
    void TearDown() override {
        if (poller) poller->stop_and_wait();
    }

    VirtualPad& attach(uint16_t vid = kGenericPadVid, uint16_t pid = testing::kGenericPadPid) {
        VirtualPad& pad = bus_.attach(vid, pid);
        EXPECT_TRUE(pad.attached()) << bus_.error();
        return pad;
    }
    void detach(VirtualPad& pad) { bus_.detach(pad); }

    void start() {
        gamepads::PollerOptions o;
        const auto path = dir_.path() / "controller_profiles.json";
        o.profile_path = [path] { return path; };
        o.mapping_db = [] { return gamepads::MappingDb{}; };
        o.scan = [] { return gamepads::HidScanResult{}; };
        poller = gamepads::UniversalGamepadPoller::start(o);
    }

    // Waits until the poller has read what the test set on the pads.
    void settle(const std::function<bool(const std::vector<gamepads::DetectedController>&)>& ok) {
        ASSERT_TRUE(wait_for([&] { return ok(poller->snapshot()); }))
            << "the poller never showed the pads as set; rows: " << poller->snapshot().size();
    }
    void settle_rows(size_t n) {
        settle([n](const auto& rows) { return rows.size() == n; });
    }
    void settle_buttons(uint8_t slot, uint32_t buttons) {
        settle([=](const auto& rows) {
            return rows.size() > slot && rows[slot].state.buttons == buttons;
        });
    }

    std::vector<UniversalGamepadState> poll(ViewerClock::time_point now) {
        return decoded(poll_and_process_gamepads(*shared, poller.get(), state, now));
    }

    std::shared_ptr<ViewerShared> shared = make_viewer_shared().shared;
    std::shared_ptr<gamepads::UniversalGamepadPoller> poller;
    PadForwardState state;
    const ViewerClock::time_point t0 = ViewerClock::now();

  private:
    testing::VirtualPadBus bus_;  // outlives the poller, which is stopped first
    vh::test::TempDir dir_;
};

TEST_F(PadRig, APadIsForwardedOnlyOnceItShowsUse) {
    VirtualPad& pad = attach();
    start();
    settle_rows(1);
    struct Case {
        const char* what;
        std::function<void()> set;
        std::function<bool(const UniversalGamepadState&)> read;  // the poller has it
        bool forwarded;
    };
    const Case cases[] = {
        {"left stick resting at 7000", [&] { pad.set_axis(SDL_CONTROLLER_AXIS_LEFTX, 7000); },
         [](const auto& s) { return s.lx == 7000; }, false},
        {"right stick at -7500 (up)", [&] { pad.set_axis(SDL_CONTROLLER_AXIS_RIGHTY, -7500); },
         [](const auto& s) { return s.ry >= 7499 && s.ry <= 7500; }, false},
        {"left trigger at 25", [&] { pad.set_axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT, -26214); },
         [](const auto& s) { return s.lt == 25; }, false},
        {"left stick past 7500", [&] { pad.set_axis(SDL_CONTROLLER_AXIS_LEFTX, 7600); },
         [](const auto& s) { return s.lx == 7600; }, true},
    };
    for (const auto& c : cases) {
        c.set();
        settle([&](const auto& rows) { return rows.size() == 1 && c.read(rows[0].state); });
        const auto sent = poll(t0);
        EXPECT_EQ(sent.size(), c.forwarded ? 1u : 0u) << c.what;
    }
    const auto rest = poller->snapshot()[0].state;
    EXPECT_EQ(rest.lt, 25);
    EXPECT_EQ(rest.device_kind, gamepads::device_kind::generic_hid);

    // From then on every change goes out in the next call, the same record
    // again only after the keep-alive period.
    pad.set_button(SDL_CONTROLLER_BUTTON_A, true);
    settle_buttons(0, button::south);
    auto sent = poll(t0 + 1ms);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].buttons, button::south);
    EXPECT_EQ(sent[0].lx, 7600);
    EXPECT_TRUE(poll(t0 + 250ms).empty());
    EXPECT_EQ(poll(t0 + 251ms).size(), 1u);
    EXPECT_TRUE(poll(t0 + 500ms).empty());
    EXPECT_EQ(poll(t0 + 501ms).size(), 1u);
}

TEST_F(PadRig, TriggersAndButtonsStartForwardingToo) {
    VirtualPad& a = attach();
    VirtualPad& b = attach();
    start();
    settle_rows(2);
    a.set_axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, -25958);  // rt 26
    b.set_button(SDL_CONTROLLER_BUTTON_DPAD_DOWN, true);
    settle([](const auto& rows) {
        return rows.size() == 2 && rows[0].state.rt == 26 && rows[1].state.buttons != 0;
    });
    const auto sent = poll(t0);
    EXPECT_EQ(slots_of(sent), (std::vector<uint8_t>{0, 1}));
    EXPECT_EQ(sent[0].rt, 26);
    EXPECT_EQ(sent[1].buttons, button::dpad_down);
}

TEST_F(PadRig, AnUnchangedActivePadIsResentEvery250ms) {
    VirtualPad& pad = attach();
    start();
    pad.set_button(SDL_CONTROLLER_BUTTON_B, true);
    settle_buttons(0, button::east);
    ASSERT_EQ(poll(t0).size(), 1u);
    for (auto at : {2ms, 100ms, 249ms}) EXPECT_TRUE(poll(t0 + at).empty()) << at.count();
    const auto again = poll(t0 + 250ms);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].buttons, button::east);
    EXPECT_TRUE(poll(t0 + 499ms).empty());
    EXPECT_EQ(poll(t0 + 500ms).size(), 1u);
}

TEST_F(PadRig, KeyboardPadTakesTheLowestFreeSlotAndMovesWhenAPadArrives) {
    VirtualPad& first = attach();
    VirtualPad& second = attach();
    start();
    first.set_button(SDL_CONTROLLER_BUTTON_A, true);
    second.set_button(SDL_CONTROLLER_BUTTON_A, true);
    settle([](const auto& rows) {
        return rows.size() == 2 && rows[0].state.buttons && rows[1].state.buttons;
    });
    shared->kbm_mapper.with([](KbmPad& p) {
        p.mapper.enabled = true;
        p.mapper.set_key(0x20, true);  // Space: south
    });
    auto sent = poll(t0);
    ASSERT_EQ(slots_of(sent), (std::vector<uint8_t>{0, 1, 2}));
    EXPECT_EQ(sent[2].device_kind, gamepads::device_kind::keyboard_mouse);
    EXPECT_EQ(sent[2].buttons, button::south);

    // A third pad takes slot 2: the keyboard pad moves to 3, and slot 2 is
    // not unplugged, since a pad uses it now.
    VirtualPad& third = attach();
    settle_rows(3);
    sent = poll(t0 + 10ms);
    ASSERT_EQ(slots_of(sent), (std::vector<uint8_t>{2, 3}));
    EXPECT_EQ(sent[0].device_kind, gamepads::device_kind::generic_hid);
    EXPECT_EQ(sent[0].buttons, 0u) << "slot 2 was active: the pad's resting record is sent";
    EXPECT_EQ(sent[1].device_kind, gamepads::device_kind::keyboard_mouse);

    // The third pad goes: the keyboard pad moves back to 2, slot 3 is
    // unplugged first, and slot 2 needs no neutral record of its own, since
    // the keyboard pad's record replaces it.
    detach(third);
    settle_rows(2);
    sent = poll(t0 + 20ms);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].slot, 3);
    EXPECT_EQ(sent[0].target_emulation, gamepads::emulation::release);
    EXPECT_EQ(sent[1].slot, 2);
    EXPECT_EQ(sent[1].device_kind, gamepads::device_kind::keyboard_mouse);

    // Switched off: its slot is unplugged once.
    shared->kbm_mapper.with([](KbmPad& p) { p.mapper.enabled = false; });
    sent = poll(t0 + 30ms);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].slot, 2);
    EXPECT_EQ(sent[0].target_emulation, gamepads::emulation::release);
    EXPECT_TRUE(poll(t0 + 40ms).empty());
}

TEST_F(PadRig, HudComboTogglesOncePerHoldAndPulsesThePad) {
    VirtualPad& pad = attach(kXboxPadVid, kXboxPadPid);
    start();
    const SDL_GameControllerButton combo[] = {
        SDL_CONTROLLER_BUTTON_BACK, SDL_CONTROLLER_BUTTON_START, SDL_CONTROLLER_BUTTON_LEFTSHOULDER,
        SDL_CONTROLLER_BUTTON_RIGHTSHOULDER};
    const auto hold = [&](bool down) {
        for (auto b : combo) pad.set_button(b, down);
        settle_buttons(0, down ? 0xF0u : 0u);
    };
    ASSERT_TRUE(shared->show_stats.load());
    hold(true);
    poll(t0);
    poll(t0 + 349ms);
    EXPECT_TRUE(shared->show_stats.load()) << "held 349 ms";
    EXPECT_FALSE(shared->toast.copy());
    poll(t0 + 350ms);
    EXPECT_FALSE(shared->show_stats.load());
    ASSERT_TRUE(shared->toast.copy());
    EXPECT_EQ(shared->toast.copy()->text, "HUD Tắt (Select+Start+L1+R1)");
    EXPECT_TRUE(shared->title_dirty.load());

    // The pad's motors: 90/140 (XInput's 0..65535 scale), then off.
    const std::pair<uint16_t, uint16_t> pulse{90 * 257, 140 * 257}, off{0, 0};
    ASSERT_TRUE(wait_for([&] {
        const auto log = pad.rumble_log();
        return std::find(log.begin(), log.end(), off) != log.end();
    })) << pad.rumble_log().size();
    const auto log = pad.rumble_log();
    const auto on_at = std::find(log.begin(), log.end(), pulse);
    ASSERT_NE(on_at, log.end());
    EXPECT_NE(std::find(on_at, log.end(), off), log.end()) << "the pulse ends after it began";

    // Still held: no second toggle.
    poll(t0 + 1000ms);
    poll(t0 + 2000ms);
    EXPECT_FALSE(shared->show_stats.load());

    // Released and held again: toggles back.
    hold(false);
    poll(t0 + 2100ms);
    hold(true);
    poll(t0 + 2200ms);
    poll(t0 + 2549ms);
    EXPECT_FALSE(shared->show_stats.load());
    poll(t0 + 2550ms);
    EXPECT_TRUE(shared->show_stats.load());
    EXPECT_EQ(shared->toast.copy()->text, "HUD Bật (Select+Start+L1+R1)");
}

TEST_F(PadRig, ReleaseRequestUnplugsTheForwardedSlotsOnly) {
    VirtualPad& a = attach();
    attach();
    VirtualPad& c = attach();
    start();
    a.set_button(SDL_CONTROLLER_BUTTON_X, true);
    c.set_button(SDL_CONTROLLER_BUTTON_Y, true);
    settle([](const auto& rows) {
        return rows.size() == 3 && rows[0].state.buttons && rows[2].state.buttons;
    });
    ASSERT_EQ(slots_of(poll(t0)), (std::vector<uint8_t>{0, 2}));
    a.set_button(SDL_CONTROLLER_BUTTON_X, false);
    c.set_button(SDL_CONTROLLER_BUTTON_Y, false);
    settle([](const auto& rows) {
        return rows.size() == 3 && !rows[0].state.buttons && !rows[2].state.buttons;
    });

    shared->force_pad_poll = true;
    const auto sent = poll(t0 + 5ms);
    EXPECT_FALSE(shared->force_pad_poll.load());
    ASSERT_EQ(slots_of(sent), (std::vector<uint8_t>{0, 2}));
    for (const auto& r : sent) {
        EXPECT_EQ(r.target_emulation, gamepads::emulation::release);
        EXPECT_EQ(r.device_kind, 0);
        EXPECT_EQ(r.buttons, 0u);
    }
    // The poller forgot its claims too, and resting pads stay unforwarded,
    // keep-alive or not.
    for (const auto& row : poller->snapshot()) EXPECT_FALSE(row.active_claimed) << row.slot;
    EXPECT_TRUE(poll(t0 + 10ms).empty());
    EXPECT_TRUE(poll(t0 + 1s).empty());

    c.set_button(SDL_CONTROLLER_BUTTON_Y, true);
    settle_buttons(2, button::north);
    EXPECT_EQ(slots_of(poll(t0 + 1001ms)), (std::vector<uint8_t>{2}));
}

TEST_F(PadRig, LosingFocusSendsOneNeutralRecordPerForwardedSlot) {
    VirtualPad& pad = attach();
    start();
    pad.set_button(SDL_CONTROLLER_BUTTON_A, true);
    pad.set_axis(SDL_CONTROLLER_AXIS_LEFTX, 20000);
    settle_buttons(0, button::south);
    ASSERT_EQ(poll(t0).size(), 1u);

    shared->window_focused = false;
    auto sent = poll(t0 + 2ms);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(is_neutral(sent[0]));
    EXPECT_EQ(sent[0].slot, 0);
    EXPECT_EQ(sent[0].device_kind, gamepads::device_kind::generic_hid);
    for (auto at : {4ms, 300ms, 2000ms}) EXPECT_TRUE(poll(t0 + at).empty()) << at.count();

    // Back in focus, the held button goes out again at once.
    shared->window_focused = true;
    sent = poll(t0 + 2001ms);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].buttons, button::south);

    // A profile that allows background input keeps forwarding.
    auto profile = poller->profile();
    profile.allow_background_input = true;
    ASSERT_TRUE(poller->save_profile(profile).ok());
    shared->window_focused = false;
    EXPECT_TRUE(poll(t0 + 2002ms).empty()) << "unchanged";
    EXPECT_EQ(poll(t0 + 2300ms).size(), 1u) << "keep-alive";
}

TEST_F(PadRig, APadUnpluggedMidPressIsReleasedAtTheHostOnce) {
    VirtualPad& pad = attach();
    start();
    pad.set_button(SDL_CONTROLLER_BUTTON_A, true);
    settle_buttons(0, button::south);
    ASSERT_EQ(poll(t0).size(), 1u);

    detach(pad);
    settle_rows(0);
    auto sent = poll(t0 + 2ms);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(is_neutral(sent[0]));
    EXPECT_EQ(sent[0].slot, 0);
    EXPECT_EQ(sent[0].device_kind, gamepads::device_kind::generic_hid);
    for (auto at : {4ms, 300ms, 2000ms}) EXPECT_TRUE(poll(t0 + at).empty()) << at.count();

    // The slot is still forwarded: a returning pad is sent at once, even at rest.
    VirtualPad& back = attach();
    back.set_axis(SDL_CONTROLLER_AXIS_LEFTX, 3000);
    settle([](const auto& rows) { return rows.size() == 1 && rows[0].state.lx == 3000; });
    sent = poll(t0 + 3s);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].lx, 3000);
}

// The keyboard-and-mouse pad alone (no local pads at all): its keys, and the
// right stick that springs back after a burst of mouse motion.
TEST(KeyboardPad, KeysAndMouseBecomeOneRecordInSlotZero) {
    auto shared = make_viewer_shared().shared;
    PadForwardState state;
    const auto t0 = ViewerClock::now();
    struct Case {
        std::vector<uint16_t> keys;
        int16_t lx, ly;
        uint32_t buttons;
    };
    const Case cases[] = {
        {{0x41, 0x44}, -32767, 0, 0},            // A and D: A wins
        {{0x57, 0x53}, 0, 32767, 0},             // W and S: W wins
        {{0x11}, 0, 0, button::east},            // Ctrl
        {{0x09, 0x0D, 0x51, 0x45}, 0, 0, 0xF0},  // Tab Enter Q E
        {{0x25, 0x28, 0x10, 0x56}, 0, 0, 0x8000 | 0x4000 | button::ls | button::rs},
    };
    auto at = t0;
    for (const auto& c : cases) {
        shared->kbm_mapper.with([&](KbmPad& p) {
            p.mapper = gamepads::KbmToGamepadMapper::make();
            p.mapper.enabled = true;
            for (auto k : c.keys) p.mapper.set_key(k, true);
        });
        at += 1ms;
        auto sent = decoded(poll_and_process_gamepads(*shared, nullptr, state, at));
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].slot, 0);
        EXPECT_EQ(sent[0].device_kind, gamepads::device_kind::keyboard_mouse);
        EXPECT_EQ(sent[0].lx, c.lx);
        EXPECT_EQ(sent[0].ly, c.ly);
        EXPECT_EQ(sent[0].buttons, c.buttons);
    }

    shared->kbm_mapper.with([](KbmPad& p) {
        p.mapper = gamepads::KbmToGamepadMapper::make();
        p.mapper.enabled = true;
        p.mapper.left_button = true;
        p.mapper.add_mouse_delta(10, 0);
    });
    std::vector<int16_t> rx;
    for (int i = 0; i < 7; ++i) {
        at += 2ms;
        auto sent = decoded(poll_and_process_gamepads(*shared, nullptr, state, at));
        ASSERT_EQ(sent.size(), 1u) << i;
        EXPECT_EQ(sent[0].rt, 255);
        rx.push_back(sent[0].rx);
    }
    EXPECT_EQ(rx, (std::vector<int16_t>{18000, 9900, 5445, 2994, 1647, 905, 0}));
    EXPECT_TRUE(poll_and_process_gamepads(*shared, nullptr, state, at + 2ms).empty())
        << "at rest, unchanged";
}

}  // namespace
}  // namespace vh::client
