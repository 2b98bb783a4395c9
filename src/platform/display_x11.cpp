#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
// Xlib defines Status as a macro, which would hide vh::Status below.
#undef Status

#include "platform/display_x11.hpp"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "platform/x11_connection.hpp"

namespace vh::platform {
namespace {

// The connection display lists are read on, kept for the life of the process.
//
// libXext keeps one process-wide record of the connections on which any
// extension was set up (for the Generic Event extension). It creates that
// record on first use and frees it when the last such connection closes, and
// neither step takes a lock. With a connection opened, set up for RandR and
// closed again for every list, threads listing displays at once (viewer
// sessions joining together) could free the record while another thread was
// still walking it, and the process crashed in XextFindDisplay. This
// connection, RandR set up on it, stays open, so from the first list on that
// count never falls to zero and the record is never freed; and a list no
// longer costs a connection.
struct ListingConnection {
    std::mutex mutex;  // one query at a time on the one connection
    std::optional<X11Connection> connection;
    std::string display_name;  // $DISPLAY when it was opened
};

ListingConnection& listing_connection() {
    // Never destroyed: a pool thread may still list displays while the process exits.
    static auto* listing = new ListingConnection;
    return *listing;
}

std::string display_variable() {
    const char* name = std::getenv("DISPLAY");
    return name ? name : "";
}

// query_x11_screen as a connection opened just now would answer it.
X11Screen query_screen_now(const X11Connection& connection) {
    X11Screen screen = query_x11_screen(connection);
    Display* display = connection.display();
    // The root size Xlib holds is the one from when the connection opened (this
    // connection never reads the events that would update it): ask the server.
    Window root_return = 0;
    int x = 0, y = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    if (!connection.lost() && XGetGeometry(display, connection.root(), &root_return, &x, &y, &width,
                                           &height, &border, &depth)) {
        screen.root_width = width;
        screen.root_height = height;
    }
    // Nothing is selected on this connection, yet the server sends a few events to
    // every client (a keyboard mapping change); drop them so the queue stays empty.
    while (!connection.lost() && XEventsQueued(display, QueuedAlready) > 0) {
        XEvent event;
        XNextEvent(display, &event);
    }
    return screen;
}

}  // namespace

X11Screen query_x11_screen(const X11Connection& connection) {
    X11Screen screen;
    if (connection.lost()) return screen;
    Display* display = connection.display();
    X11ErrorTrap trap(connection);
    const int number = DefaultScreen(display);
    const Window root = RootWindow(display, number);
    if (const char* vendor = ServerVendor(display)) screen.server_vendor = vendor;
    screen.root_width = static_cast<uint32_t>(std::max(DisplayWidth(display, number), 0));
    screen.root_height = static_cast<uint32_t>(std::max(DisplayHeight(display, number), 0));

    int event_base = 0, error_base = 0;
    if (!XRRQueryExtension(display, &event_base, &error_base)) return screen;
    int major = 0, minor = 0;
    XRRQueryVersion(display, &major, &minor);

    if (major > 1 || (major == 1 && minor >= 3)) {
        if (XRRProviderResources* providers = XRRGetProviderResources(display, root)) {
            XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, root);
            if (providers->nproviders > 0 && resources) {
                if (XRRProviderInfo* info =
                        XRRGetProviderInfo(display, resources, providers->providers[0])) {
                    if (info->name) screen.provider_name.assign(info->name, info->nameLen);
                    XRRFreeProviderInfo(info);
                }
            }
            if (resources) XRRFreeScreenResources(resources);
            XRRFreeProviderResources(providers);
        }
    }
    if (major > 1 || (major == 1 && minor >= 5)) {
        int count = 0;
        if (XRRMonitorInfo* monitors = XRRGetMonitors(display, root, True, &count)) {
            for (int i = 0; i < count; ++i) {
                const XRRMonitorInfo& m = monitors[i];
                X11Monitor monitor;
                if (char* name = XGetAtomName(display, m.name)) {
                    monitor.name = name;
                    XFree(name);
                }
                monitor.rect = X11Rect{m.x, m.y, static_cast<uint32_t>(std::max(m.width, 0)),
                                       static_cast<uint32_t>(std::max(m.height, 0))};
                monitor.randr_primary = m.primary != 0;
                screen.monitors.push_back(std::move(monitor));
            }
            XRRFreeMonitors(monitors);
        }
    }
    trap.sync_and_check();
    return screen;
}

Result<X11Screen> query_x11_screen() {
    ListingConnection& listing = listing_connection();
    std::lock_guard lock(listing.mutex);
    const std::string name = display_variable();
    if (listing.connection && !listing.connection->lost() && listing.display_name == name) {
        X11Screen screen = query_screen_now(*listing.connection);
        if (!listing.connection->lost()) return screen;
        // The server went away since the last list, or another one took its
        // place: a fresh connection tells which.
    }
    auto fresh = X11Connection::open(name);
    if (!fresh) return std::move(fresh).take_error();
    X11Screen screen = query_screen_now(*fresh);
    // The connection replaced closes only once RandR is set up on its successor,
    // so libXext's count of such connections (see ListingConnection) never falls
    // to zero on the way; when no successor opens, it stays, lost or not.
    std::optional<X11Connection> replaced = std::move(listing.connection);
    listing.connection.emplace(std::move(*fresh));
    listing.display_name = name;
    replaced.reset();
    return screen;
}

std::optional<X11Monitor> find_x11_monitor(const X11Connection& connection,
                                           const std::string& name) {
    for (auto& monitor : query_x11_screen(connection).monitors) {
        if (monitor.name == name) return monitor;
    }
    return std::nullopt;
}

}  // namespace vh::platform
