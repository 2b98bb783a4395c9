#include "platform/pad_sdl.hpp"

#include <SDL.h>

#include "platform/sdl_init.hpp"

#include <algorithm>

namespace vh::platform {

struct SdlPads::Open {
    int32_t instance_id = -1;
    SDL_GameController* controller = nullptr;
    ~Open() {
        if (controller) SDL_GameControllerClose(controller);
    }
};

Result<std::shared_ptr<SdlPads>> SdlPads::open(std::string_view mapping_text) {
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI, "0");
    SDL_SetHint(SDL_HINT_AUTO_UPDATE_JOYSTICKS, "0");
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    SDL_SetHint(SDL_HINT_GAMECONTROLLER_USE_BUTTON_LABELS, "0");
    // Through the shared lock: the window and the event pump start other
    // parts of SDL from other threads.
    if (!sdl_init_subsystem(SdlSubsystem::game_controller)) {
        return fail(std::string("SDL game controller init failed: ") + SDL_GetError());
    }
    // States are read directly; queued events would only pile up unread.
    SDL_GameControllerEventState(SDL_IGNORE);
    SDL_JoystickEventState(SDL_IGNORE);
    if (!mapping_text.empty() && mapping_text.size() < (1u << 30)) {
        SDL_RWops* rw =
            SDL_RWFromConstMem(mapping_text.data(), static_cast<int>(mapping_text.size()));
        if (rw) SDL_GameControllerAddMappingsFromRW(rw, 1);
    }
    return std::shared_ptr<SdlPads>(new SdlPads());
}

SdlPads::~SdlPads() {
    {
        std::lock_guard lock(mutex_);
        open_.clear();
    }
    sdl_quit_subsystem(SdlSubsystem::game_controller);
}

namespace {

float axis(SDL_GameController* c, SDL_GameControllerAxis a, bool invert) {
    const float v =
        std::clamp(static_cast<float>(SDL_GameControllerGetAxis(c, a)) / 32767.0f, -1.0f, 1.0f);
    return invert ? -v : v;
}

}  // namespace

std::vector<SdlPadSample> SdlPads::update() {
    SDL_GameControllerUpdate();
    std::lock_guard lock(mutex_);
    std::erase_if(open_,
                  [](const auto& o) { return !SDL_GameControllerGetAttached(o->controller); });

    std::vector<SdlPadSample> out;
    const int count = SDL_NumJoysticks();
    for (int i = 0; i < count; ++i) {
        if (!SDL_IsGameController(i)) continue;
        const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(i);
        auto it = std::find_if(open_.begin(), open_.end(),
                               [id](const auto& o) { return o->instance_id == id; });
        if (it == open_.end()) {
            SDL_GameController* c = SDL_GameControllerOpen(i);
            if (!c) continue;
            auto o = std::make_unique<Open>();
            o->instance_id = id;
            o->controller = c;
            open_.push_back(std::move(o));
            it = std::prev(open_.end());
        }
        SDL_GameController* c = (*it)->controller;
        SdlPadSample s;
        s.instance_id = id;
        const char* name = SDL_GameControllerName(c);
        s.name = name ? name : "";
        s.vid = SDL_GameControllerGetVendor(c);
        s.pid = SDL_GameControllerGetProduct(c);
        const SDL_GameControllerType type = SDL_GameControllerGetType(c);
        s.xbox = type == SDL_CONTROLLER_TYPE_XBOX360 || type == SDL_CONTROLLER_TYPE_XBOXONE;
        struct Map {
            SDL_GameControllerButton b;
            uint32_t bit;
        };
        static constexpr Map kButtons[] = {
            {SDL_CONTROLLER_BUTTON_A, sdl_button::a},
            {SDL_CONTROLLER_BUTTON_B, sdl_button::b},
            {SDL_CONTROLLER_BUTTON_X, sdl_button::x},
            {SDL_CONTROLLER_BUTTON_Y, sdl_button::y},
            {SDL_CONTROLLER_BUTTON_BACK, sdl_button::back},
            {SDL_CONTROLLER_BUTTON_GUIDE, sdl_button::guide},
            {SDL_CONTROLLER_BUTTON_START, sdl_button::start},
            {SDL_CONTROLLER_BUTTON_LEFTSTICK, sdl_button::left_stick},
            {SDL_CONTROLLER_BUTTON_RIGHTSTICK, sdl_button::right_stick},
            {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, sdl_button::left_shoulder},
            {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, sdl_button::right_shoulder},
            {SDL_CONTROLLER_BUTTON_DPAD_UP, sdl_button::dpad_up},
            {SDL_CONTROLLER_BUTTON_DPAD_DOWN, sdl_button::dpad_down},
            {SDL_CONTROLLER_BUTTON_DPAD_LEFT, sdl_button::dpad_left},
            {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, sdl_button::dpad_right},
        };
        for (const auto& m : kButtons) {
            if (SDL_GameControllerGetButton(c, m.b)) s.buttons |= m.bit;
        }
        // SDL reports Y downward.
        s.lx = axis(c, SDL_CONTROLLER_AXIS_LEFTX, false);
        s.ly = axis(c, SDL_CONTROLLER_AXIS_LEFTY, true);
        s.rx = axis(c, SDL_CONTROLLER_AXIS_RIGHTX, false);
        s.ry = axis(c, SDL_CONTROLLER_AXIS_RIGHTY, true);
        s.lt = std::max(0.0f, axis(c, SDL_CONTROLLER_AXIS_TRIGGERLEFT, false));
        s.rt = std::max(0.0f, axis(c, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, false));
        out.push_back(std::move(s));
    }
    return out;
}

bool SdlPads::rumble(int32_t instance_id, uint16_t low, uint16_t high) {
    std::lock_guard lock(mutex_);
    for (const auto& o : open_) {
        if (o->instance_id != instance_id) continue;
        // SDL caps one rumble at about 65 s; the pad keeps it up until the next call.
        return SDL_GameControllerRumble(o->controller, low, high, 0xFFFF) == 0;
    }
    return false;
}

}  // namespace vh::platform
