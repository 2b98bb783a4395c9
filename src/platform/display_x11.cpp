#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
// Xlib defines Status as a macro, which would hide vh::Status below.
#undef Status

#include "platform/display_x11.hpp"

#include <algorithm>

#include "platform/x11_connection.hpp"

namespace vh::platform {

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
    auto connection = X11Connection::open();
    if (!connection) return std::move(connection).take_error();
    return query_x11_screen(*connection);
}

std::optional<X11Monitor> find_x11_monitor(const X11Connection& connection,
                                           const std::string& name) {
    for (auto& monitor : query_x11_screen(connection).monitors) {
        if (monitor.name == name) return monitor;
    }
    return std::nullopt;
}

}  // namespace vh::platform
