#include "platform/window_find_x11.hpp"

#include "platform/x11_connection.hpp"

#include <X11/Xutil.h>

#include <string>
#include <vector>

namespace vh::platform {
namespace {

bool has_class(Display* display, Window window, std::string_view wanted) {
    XClassHint hint{};
    // A window destroyed meanwhile only fails this call (our connection
    // records the error instead of ending the process).
    if (XGetClassHint(display, window, &hint) == 0) return false;
    const bool match = hint.res_class != nullptr && wanted == hint.res_class;
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    return match;
}

// The root's children, or those of one window; empty on failure.
std::vector<Window> children_of(Display* display, Window window) {
    Window root_return = 0;
    Window parent_return = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, window, &root_return, &parent_return, &children, &count) == 0) {
        return {};
    }
    std::vector<Window> out(children, children + count);
    if (children) XFree(children);
    return out;
}

}  // namespace

bool x11_top_level_window_exists(std::string_view window_class) {
    auto connection = X11Connection::open();
    if (!connection) return false;
    Display* display = connection->display();
    for (const Window top : children_of(display, connection->root())) {
        if (has_class(display, top, window_class)) return true;
        // A reparenting window manager puts the client one or two levels down.
        for (const Window inner : children_of(display, top)) {
            if (has_class(display, inner, window_class)) return true;
            for (const Window client : children_of(display, inner)) {
                if (has_class(display, client, window_class)) return true;
            }
        }
    }
    return false;
}

}  // namespace vh::platform
