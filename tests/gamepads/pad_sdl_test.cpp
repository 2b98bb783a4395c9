// The poller against real SDL game controllers: SDL's virtual joysticks stand in
// for pads, so SDL's own mapping and update paths run as they would with a pad.
#include <SDL.h>
#include <gtest/gtest.h>

#include <thread>

#include "gamepads/pad_poller.hpp"
#include "temp_dir.hpp"

namespace vh::gamepads {
namespace {

using namespace std::chrono;

template <class F>
bool wait_for(F done, milliseconds limit = seconds(10)) {
    const auto end = steady_clock::now() + limit;
    while (steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(milliseconds(2));
    }
    return done();
}

int attach_virtual_pad(uint16_t vid, uint16_t pid, const char* name) {
    SDL_VirtualJoystickDesc desc;
    SDL_zero(desc);
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    desc.vendor_id = vid;
    desc.product_id = pid;
    desc.name = name;
    return SDL_JoystickAttachVirtualEx(&desc);
}

// SDL maps a virtual pad through its mapping database (by the pad's ids), so the
// joystick input behind each controller input is looked up, not assumed.
void press(SDL_Joystick* js, SDL_GameControllerButtonBind bind, Sint16 axis_value) {
    switch (bind.bindType) {
        case SDL_CONTROLLER_BINDTYPE_BUTTON:
            SDL_JoystickSetVirtualButton(js, bind.value.button, 1);
            break;
        case SDL_CONTROLLER_BINDTYPE_AXIS:
            SDL_JoystickSetVirtualAxis(js, bind.value.axis, axis_value);
            break;
        case SDL_CONTROLLER_BINDTYPE_HAT:
            SDL_JoystickSetVirtualHat(js, bind.value.hat.hat,
                                      static_cast<Uint8>(bind.value.hat.hat_mask));
            break;
        default:
            break;
    }
}

struct VirtualPad {
    int index = -1;
    SDL_Joystick* joystick = nullptr;
    SDL_GameController* controller = nullptr;
    void button(SDL_GameControllerButton b) {
        press(joystick, SDL_GameControllerGetBindForButton(controller, b), 32767);
    }
    void axis(SDL_GameControllerAxis a, Sint16 v) {
        press(joystick, SDL_GameControllerGetBindForAxis(controller, a), v);
    }
};

TEST(PollerWithSdl, VirtualXboxAndOtherPads) {
    SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI, "0");
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0)
        GTEST_SKIP() << "SDL joystick subsystem unavailable: " << SDL_GetError();
    const int xbox_index = attach_virtual_pad(0x045E, 0x028E, "Virtual Xbox");
    const int other_index = attach_virtual_pad(0x2DC8, 0x6001, "Virtual Other");
    if (xbox_index < 0 || other_index < 0)
        GTEST_SKIP() << "no SDL virtual joysticks: " << SDL_GetError();
    VirtualPad xbox{xbox_index, SDL_JoystickOpen(xbox_index), SDL_GameControllerOpen(xbox_index)};
    VirtualPad other{other_index, SDL_JoystickOpen(other_index),
                     SDL_GameControllerOpen(other_index)};
    ASSERT_TRUE(xbox.joystick && other.joystick && xbox.controller && other.controller)
        << SDL_GetError();
    xbox.button(SDL_CONTROLLER_BUTTON_A);
    xbox.button(SDL_CONTROLLER_BUTTON_GUIDE);      // XInput never reports guide
    xbox.axis(SDL_CONTROLLER_AXIS_LEFTY, -32768);  // full up in SDL's terms
    xbox.axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767);
    other.button(SDL_CONTROLLER_BUTTON_GUIDE);
    other.button(SDL_CONTROLLER_BUTTON_DPAD_LEFT);
    other.axis(SDL_CONTROLLER_AXIS_RIGHTX, 16384);

    testing::TempDir dir;
    PollerOptions o;
    const auto path = dir.path() / "controller_profiles.json";
    o.profile_path = [path] { return path; };
    o.mapping_db = [] { return MappingDb{}; };
    o.scan = [] { return HidScanResult{}; };
    auto poller = UniversalGamepadPoller::start(o);
    const bool seen = wait_for([&] {
        auto rows = poller->snapshot();
        return rows.size() == 2 && rows[0].state.buttons != 0 && rows[1].state.buttons != 0;
    });
    auto rows = poller->snapshot();
    poller->stop_and_wait();
    for (auto* p : {&xbox, &other}) {
        SDL_GameControllerClose(p->controller);
        SDL_JoystickClose(p->joystick);
    }
    SDL_JoystickDetachVirtual(other_index);
    SDL_JoystickDetachVirtual(xbox_index);
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    ASSERT_TRUE(seen) << rows.size();

    EXPECT_EQ(rows[0].backend, "XInput-1.4");
    EXPECT_EQ(rows[0].name, "Xbox / XInput Controller #1");
    EXPECT_EQ(rows[0].state.buttons, button::south);
    EXPECT_EQ(rows[0].state.ly, 32767);
    EXPECT_EQ(rows[0].state.rt, 255);
    EXPECT_TRUE(rows[0].active_claimed);

    EXPECT_EQ(rows[1].backend, "WGI+SDL_GameControllerDB");
    EXPECT_EQ(rows[1].vid, 0x2DC8);
    EXPECT_EQ(rows[1].kind, 4);
    EXPECT_EQ(rows[1].state.buttons, button::guide | button::dpad_left);
    EXPECT_EQ(rows[1].state.rx, 16384);
}

}  // namespace
}  // namespace vh::gamepads
