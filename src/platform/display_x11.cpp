#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
// Xlib defines Status as a macro, which would hide vh::Status below.
#undef Status

#include "platform/display_x11.hpp"

#include <algorithm>
#include <mutex>
#include <unordered_map>

namespace vh::platform {
namespace {

// Xlib reports errors through one process-wide handler. Ours records the first error
// per connection while a trap is armed; errors on connections we did not open go to
// whichever handler was installed before ours.
struct ErrorRegistry {
    std::mutex lock;
    std::unordered_map<Display*, int> first_error;  // armed connections
    std::unordered_map<Display*, bool> broken;      // connections we opened
    XErrorHandler previous = nullptr;
};

ErrorRegistry& registry() {
    static ErrorRegistry* r = new ErrorRegistry;  // outlives every connection
    return *r;
}

int record_error(Display* display, XErrorEvent* event) {
    XErrorHandler forward = nullptr;
    {
        auto& r = registry();
        std::lock_guard guard(r.lock);
        auto it = r.first_error.find(display);
        if (it != r.first_error.end()) {
            if (it->second == 0) it->second = event->error_code;
            return 0;
        }
        if (r.broken.count(display)) return 0;  // ours, unarmed: the caller ignores it
        forward = r.previous;
    }
    return forward ? forward(display, event) : 0;
}

void mark_broken(Display* display, void*) {
    auto& r = registry();
    std::lock_guard guard(r.lock);
    r.broken[display] = true;
}

int quiet_io_error(Display*) {
    return 0;
}

void install_handlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        auto& r = registry();
        XErrorHandler previous = XSetErrorHandler(record_error);
        if (previous != record_error) r.previous = previous;
    });
}

}  // namespace

void X11DisplayCloser::operator()(Display* display) const {
    if (!display) return;
    XCloseDisplay(display);
    auto& r = registry();
    std::lock_guard guard(r.lock);
    r.first_error.erase(display);
    r.broken.erase(display);
}

Result<X11DisplayHandle> open_x11_display() {
    install_handlers();
    Display* display = XOpenDisplay(nullptr);
    if (!display) return fail("Cannot open the X display");
    {
        auto& r = registry();
        std::lock_guard guard(r.lock);
        r.broken[display] = false;
    }
    // Without this Xlib calls exit() when the server goes away.
    XSetIOErrorExitHandler(display, mark_broken, nullptr);
    static std::once_flag once;
    std::call_once(once, [] { XSetIOErrorHandler(quiet_io_error); });
    return X11DisplayHandle(display);
}

bool x11_connection_broken(Display* display) {
    auto& r = registry();
    std::lock_guard guard(r.lock);
    auto it = r.broken.find(display);
    return it != r.broken.end() && it->second;
}

X11ErrorTrap::X11ErrorTrap(Display* display) : display_(display) {
    auto& r = registry();
    std::lock_guard guard(r.lock);
    auto [it, inserted] = r.first_error.emplace(display, 0);
    // Nested traps share the outer record; remember it to restore on exit.
    saved_ = inserted ? -1 : it->second;
}

X11ErrorTrap::~X11ErrorTrap() {
    auto& r = registry();
    std::lock_guard guard(r.lock);
    if (saved_ < 0) {
        r.first_error.erase(display_);
    } else {
        auto it = r.first_error.find(display_);
        if (it != r.first_error.end() && it->second == 0) it->second = saved_;
    }
}

int X11ErrorTrap::sync_and_check() {
    if (!x11_connection_broken(display_)) XSync(display_, False);
    if (x11_connection_broken(display_)) return -1;
    return error_code();
}

int X11ErrorTrap::error_code() const {
    auto& r = registry();
    std::lock_guard guard(r.lock);
    if (auto b = r.broken.find(display_); b != r.broken.end() && b->second) return -1;
    auto it = r.first_error.find(display_);
    return it == r.first_error.end() ? 0 : it->second;
}

X11Screen query_x11_screen(Display* display) {
    X11Screen screen;
    X11ErrorTrap trap(display);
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
    auto connection = open_x11_display();
    if (!connection) return std::move(connection).take_error();
    return query_x11_screen(connection->get());
}

std::optional<X11Monitor> find_x11_monitor(Display* display, const std::string& name) {
    for (auto& monitor : query_x11_screen(display).monitors) {
        if (monitor.name == name) return monitor;
    }
    return std::nullopt;
}

}  // namespace vh::platform
