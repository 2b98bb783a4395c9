// The window's dealings with X11 itself, beyond what SDL offers: the class
// a window is known by, and what the running window and compositing managers
// announce.
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
// Xlib's `Status` macro would rename our result type.
#undef Status

#include <string>

#include "platform/window_sdl_gl_internal.hpp"

namespace vh::platform {

// Both halves of WM_CLASS get the same string; an empty name leaves whatever class the window
// already has.
void set_x11_class(SDL_Window* window, const std::string& name) {
    if (name.empty()) return;
    SDL_SysWMinfo info;
    // SDL reads the version from the struct to learn which layout the caller was built with, so it
    // must be filled in before the query.
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
    XClassHint* hint = XAllocClassHint();
    if (!hint) return;
    // XClassHint takes non-const char pointers, hence the copy. It has to live until XSetClassHint
    // has written the property; XFree then releases only the struct, not the strings.
    std::string copy = name;
    hint->res_name = copy.data();
    hint->res_class = copy.data();
    XSetClassHint(info.info.x11.display, info.info.x11.window, hint);
    XFree(hint);
    XFlush(info.info.x11.display);
}

bool wm_offers_fullscreen(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
    Display* d = info.info.x11.display;
    const Window root = DefaultRootWindow(d);
    // With only-if-exists set, a name that no client has interned yet comes back as 0. Nobody can
    // have announced full screen then, and the answer is false without reading a property.
    const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", True);
    const Atom supported = XInternAtom(d, "_NET_SUPPORTED", True);
    const Atom fullscreen = XInternAtom(d, "_NET_WM_STATE_FULLSCREEN", True);
    if (check == 0 || supported == 0 || fullscreen == 0) return false;
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    // Only the presence of a window id on the root counts here; its value is not used.
    if (XGetWindowProperty(d, root, check, 0, 1, False, XA_WINDOW, &type, &format, &items, &after,
                           &data) != Success ||
        !data || items == 0) {
        if (data) XFree(data);
        return false;
    }
    XFree(data);
    // Reset so that the XFree at the end cannot free the first property's buffer again if the
    // second read leaves the pointer untouched.
    data = nullptr;
    bool found = false;
    if (XGetWindowProperty(d, root, supported, 0, 4096, False, XA_ATOM, &type, &format, &items,
                           &after, &data) == Success &&
        data) {
        // Xlib hands out 32-bit property items as an array of long, 8 bytes each on 64-bit Linux,
        // which is also the size of Atom.
        const Atom* atoms = reinterpret_cast<const Atom*>(data);
        for (unsigned long i = 0; i < items && !found; ++i) found = atoms[i] == fullscreen;
    }
    if (data) XFree(data);
    return found;
}

bool set_x11_title(SDL_Window* window, const std::string& utf8) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
    Display* d = info.info.x11.display;
    const ::Window w = info.info.x11.window;
    // What window managers show: _NET_WM_NAME, UTF-8 as it is.
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False),
                    XInternAtom(d, "UTF8_STRING", False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(utf8.data()), int(utf8.size()));
    // WM_NAME for older readers, converted from UTF-8 without the locale.
    char* list[] = {const_cast<char*>(utf8.c_str())};
    XTextProperty text{};
    // A positive result counts characters that could not be converted; the text is still usable,
    // so only negative results skip WM_NAME.
    if (Xutf8TextListToTextProperty(d, list, 1, XStdICCTextStyle, &text) >= Success) {
        XSetWMName(d, w, &text);
        if (text.value) XFree(text.value);
    }
    XFlush(d);
    return true;
}

std::optional<std::pair<int, int>> query_x11_pointer(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return std::nullopt;
    Display* d = info.info.x11.display;
    ::Window root = 0, child = 0;
    int x = 0, y = 0, wx = 0, wy = 0;
    unsigned int mask = 0;
    // Asked relative to the root window, so x and y are screen coordinates and wx and wy merely
    // repeat them.
    if (!XQueryPointer(d, DefaultRootWindow(d), &root, &child, &x, &y, &wx, &wy, &mask))
        return std::nullopt;  // on another screen
    return std::pair{x, y};
}

bool GlWindow::compositing_manager_running() const {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(s_->window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
    Display* display = info.info.x11.display;
    // The selection is named per screen: screen 0 gives _NET_WM_CM_S0.
    const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display));
    const Atom selection = XInternAtom(display, name.c_str(), False);
    return selection != None && XGetSelectionOwner(display, selection) != None;
}

}  // namespace vh::platform
