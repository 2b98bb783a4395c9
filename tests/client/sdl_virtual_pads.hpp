#pragma once
// SDL's virtual joysticks of the game-controller type as the local pads of a
// viewer: the program's pad poller reads them through SDL's own mapping and
// update paths, as it would read a real pad. Shared by the pad tests and the
// pad benchmarks; failures are returned as texts, not test assertions.

#include <SDL.h>

#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace vh::testing {

inline constexpr uint16_t kGenericPadVid = 0x2DC8;  // not Sony, Nintendo or Microsoft
inline constexpr uint16_t kGenericPadPid = 0x6001;
inline constexpr uint16_t kXboxPadVid = 0x045E, kXboxPadPid = 0x028E;

// One virtual pad; its rumble callback notes each level SDL hands the "device".
struct VirtualPad {
    int device_index = -1;
    SDL_Joystick* joystick = nullptr;
    SDL_GameController* controller = nullptr;
    std::mutex rumble_mutex;
    std::vector<std::pair<uint16_t, uint16_t>> rumbles;

    bool attached() const { return joystick != nullptr && controller != nullptr; }
    bool set_button(SDL_GameControllerButton b, bool down) {
        const auto bind = SDL_GameControllerGetBindForButton(controller, b);
        if (bind.bindType != SDL_CONTROLLER_BINDTYPE_BUTTON) return false;
        return SDL_JoystickSetVirtualButton(joystick, bind.value.button, down ? 1 : 0) == 0;
    }
    // Raw joystick value; SDL's mapping decides what the controller reads (a
    // trigger's whole range -32768..32767 becomes 0..32767).
    bool set_axis(SDL_GameControllerAxis a, Sint16 v) {
        const auto bind = SDL_GameControllerGetBindForAxis(controller, a);
        if (bind.bindType != SDL_CONTROLLER_BINDTYPE_AXIS) return false;
        return SDL_JoystickSetVirtualAxis(joystick, bind.value.axis, v) == 0;
    }
    std::vector<std::pair<uint16_t, uint16_t>> rumble_log() {
        std::lock_guard lock(rumble_mutex);
        return rumbles;
    }
};

// The game-controller subsystem for as long as the object lives, and the pads
// attached through it; each pad is detached when it goes or at the end.
class VirtualPadBus {
  public:
    VirtualPadBus() {
        // SDL's HID drivers stay off, as in the poller: virtual pads only.
        SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI, "0");
        if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) {
            error_ = std::string("SDL game controllers unavailable: ") + SDL_GetError();
        } else {
            up_ = true;
        }
    }
    ~VirtualPadBus() {
        for (auto& p : pads_) detach(p);
        if (up_) SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    }
    VirtualPadBus(const VirtualPadBus&) = delete;
    VirtualPadBus& operator=(const VirtualPadBus&) = delete;

    bool ok() const { return up_; }
    const std::string& error() const { return error_; }

    // A pad that is not attached() when SDL refused it (error() says why).
    VirtualPad& attach(uint16_t vid = kGenericPadVid, uint16_t pid = kGenericPadPid) {
        VirtualPad& pad = pads_.emplace_back();  // a list: SDL keeps the address
        SDL_VirtualJoystickDesc desc;
        SDL_zero(desc);
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        desc.naxes = SDL_CONTROLLER_AXIS_MAX;
        desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
        desc.vendor_id = vid;
        desc.product_id = pid;
        desc.name = vid == kXboxPadVid ? "Virtual Xbox" : "Virtual Pad";
        desc.userdata = &pad;
        desc.Rumble = [](void* userdata, Uint16 low, Uint16 high) {
            auto* p = static_cast<VirtualPad*>(userdata);
            std::lock_guard lock(p->rumble_mutex);
            p->rumbles.emplace_back(low, high);
            return 0;
        };
        pad.device_index = SDL_JoystickAttachVirtualEx(&desc);
        if (pad.device_index < 0) {
            error_ = std::string("no SDL virtual joysticks: ") + SDL_GetError();
            return pad;
        }
        pad.joystick = SDL_JoystickOpen(pad.device_index);
        pad.controller = SDL_GameControllerOpen(pad.device_index);
        if (!pad.attached()) error_ = SDL_GetError();
        return pad;
    }

    // The pad is unplugged: SDL reports it removed.
    void detach(VirtualPad& pad) {
        if (pad.device_index < 0) return;
        const SDL_JoystickID id = pad.joystick ? SDL_JoystickInstanceID(pad.joystick) : -1;
        if (pad.controller) SDL_GameControllerClose(pad.controller);
        if (pad.joystick) SDL_JoystickClose(pad.joystick);
        pad.controller = nullptr;
        pad.joystick = nullptr;
        for (int i = 0; i < SDL_NumJoysticks(); ++i) {
            if (SDL_JoystickGetDeviceInstanceID(i) == id) SDL_JoystickDetachVirtual(i);
        }
        pad.device_index = -1;
    }

  private:
    bool up_ = false;
    std::string error_;
    std::list<VirtualPad> pads_;
};

}  // namespace vh::testing
