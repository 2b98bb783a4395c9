#pragma once
// One process-wide way into SDL's subsystems.
//
// SDL_Init and SDL_InitSubSystem keep reference counts that are not safe to
// change from two threads at once, and the window, the frame event and the
// pad poller start their parts from different threads; every start goes
// through one lock here. Xlib must be made thread-safe before the first X
// connection opens (SDL's video subsystem, the clipboard and the cursor
// readers all open one), so the first call also runs XInitThreads (the same
// once as X11Connection::open).

#include "util/result.hpp"

namespace vh::platform {

enum class SdlSubsystem { events, video, game_controller };

// Starts the subsystem (counted by SDL; each success is matched by
// sdl_quit_subsystem). Fails with SDL's own message.
Status sdl_init_subsystem(SdlSubsystem part);
void sdl_quit_subsystem(SdlSubsystem part);

// XInitThreads, once per process, before anything else talks to Xlib.
void prepare_xlib_threads();

}  // namespace vh::platform
