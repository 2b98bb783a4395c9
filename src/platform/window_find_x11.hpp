#pragma once
// Whether a program's window is open on the X display, by its WM_CLASS class
// alone (the way one finds another program's window by its class name).

#include <string_view>

namespace vh::platform {

// True when a top-level window of $DISPLAY carries `window_class` as the class
// part of its WM_CLASS. A window manager's frame windows are looked through to
// the client window inside. False when no display can be opened.
bool x11_top_level_window_exists(std::string_view window_class);

}  // namespace vh::platform
