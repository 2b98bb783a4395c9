#pragma once
// The X display: connections that never take the process down, and the monitor list.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/result.hpp"

typedef struct _XDisplay Display;

namespace vh::platform {

struct X11DisplayCloser {
    void operator()(Display* display) const;
};
// An open connection. Opening installs an error handler that records X errors
// instead of exiting, and an I/O-error exit handler that leaves the process
// running when the server goes away (the connection is unusable afterwards).
using X11DisplayHandle = std::unique_ptr<Display, X11DisplayCloser>;

// Opens $DISPLAY. Fails with a message when there is no X server to talk to.
Result<X11DisplayHandle> open_x11_display();

// Error trapping for one stretch of calls on one thread: construct, make the calls,
// then `sync_and_check()` waits for the server and says whether any failed.
class X11ErrorTrap {
  public:
    explicit X11ErrorTrap(Display* display);
    ~X11ErrorTrap();
    X11ErrorTrap(const X11ErrorTrap&) = delete;
    X11ErrorTrap& operator=(const X11ErrorTrap&) = delete;

    // XSync, then the first error code seen since construction (0: none).
    int sync_and_check();
    // The first error seen so far, without a round trip.
    int error_code() const;

  private:
    Display* display_;
    int saved_ = 0;
};

// True once the connection's transport failed (server gone or socket broken).
bool x11_connection_broken(Display* display);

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
X11Screen query_x11_screen(Display* display);
// Opens $DISPLAY, queries it and closes it again.
Result<X11Screen> query_x11_screen();

// The active monitor of that name, or nothing.
std::optional<X11Monitor> find_x11_monitor(Display* display, const std::string& name);

}  // namespace vh::platform
