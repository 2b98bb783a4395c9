#include "platform/sdl_init.hpp"

#include <SDL.h>

#include "platform/x11_connection.hpp"
// Xlib's `Status` macro would rename our result type below.
#undef Status

#include <mutex>
#include <string>

namespace vh::platform {
namespace {

std::mutex& sdl_lock() {
    static std::mutex lock;
    return lock;
}

Uint32 flags_of(SdlSubsystem part) {
    switch (part) {
        case SdlSubsystem::video:
            return SDL_INIT_VIDEO;
        case SdlSubsystem::game_controller:
            return SDL_INIT_GAMECONTROLLER;
        case SdlSubsystem::events:
            break;
    }
    return SDL_INIT_EVENTS;
}

}  // namespace

void prepare_xlib_threads() {
    init_xlib_threads();  // one once for every way into Xlib
}

Status sdl_init_subsystem(SdlSubsystem part) {
    prepare_xlib_threads();
    std::lock_guard lock(sdl_lock());
    // The viewer installs no signal handlers of SDL's: Ctrl-C belongs to the process.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(flags_of(part)) != 0)
        return fail(std::string("SDL_InitSubSystem failed: ") + SDL_GetError());
    return ok();
}

void sdl_quit_subsystem(SdlSubsystem part) {
    std::lock_guard lock(sdl_lock());
    SDL_QuitSubSystem(flags_of(part));
}

}  // namespace vh::platform
