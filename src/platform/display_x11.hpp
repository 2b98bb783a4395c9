#pragma once
// The X display's screen and monitor list.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace vh::platform {

// Connections, and the handlers that keep a lost server or a failed request from
// ending the process, belong to x11_connection.hpp. That header pulls in Xlib,
// which the program's own modules must not see; hence only a declaration here.
class X11Connection;

struct X11Rect {
    int32_t x = 0;
    int32_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    bool operator==(const X11Rect&) const = default;
};

struct X11Monitor {
    std::string name;  // RandR monitor name, such as "DP-1"
    X11Rect rect;
    bool randr_primary = false;
};

struct X11Screen {
    std::string server_vendor;  // ServerVendor()
    std::string provider_name;  // first RandR provider's name, empty when none
    uint32_t root_width = 0;
    uint32_t root_height = 0;
    std::vector<X11Monitor> monitors;  // active RandR monitors, in server order
};

// The default screen of a connection.
X11Screen query_x11_screen(const X11Connection& connection);
// The default screen of $DISPLAY, queried on a connection kept open for these
// lists (one query at a time; reopened when the server was lost or $DISPLAY
// names another one). Fails with the connection's text when $DISPLAY cannot be
// opened. Any thread may call it.
Result<X11Screen> query_x11_screen();

// The active monitor of that name, or nothing.
std::optional<X11Monitor> find_x11_monitor(const X11Connection& connection,
                                           const std::string& name);

}  // namespace vh::platform
