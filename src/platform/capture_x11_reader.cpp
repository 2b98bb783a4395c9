#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// Xlib defines Status as a macro, which would hide vh::Status below.
#undef Status

#include "platform/capture_x11.hpp"

#include <algorithm>
#include <cstring>

#include "platform/capture_x11_image.hpp"
#include "platform/x11_connection.hpp"

namespace vh::platform {

namespace {
constexpr size_t kBandBytes = 1024 * 1024;
}

struct ScreenReader {
    X11Connection connection;
    Atom net_active_window = None;
    Atom net_wm_window_type = None;
    Atom net_wm_window_type_desktop = None;
};

void ScreenReaderDeleter::operator()(ScreenReader* reader) const {
    delete reader;
}

Result<ScreenReaderPtr> open_screen_reader() {
    auto connection = X11Connection::open();
    if (!connection) return std::move(connection).take_error();
    ScreenReaderPtr reader(new ScreenReader{std::move(*connection)});
    Display* d = reader->connection.display();
    reader->net_active_window = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    reader->net_wm_window_type = XInternAtom(d, "_NET_WM_WINDOW_TYPE", False);
    reader->net_wm_window_type_desktop = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DESKTOP", False);
    return reader;
}

bool screen_reader_broken(const ScreenReader& reader) {
    return reader.connection.lost();
}

Status read_screen_rect(ScreenReader& reader, X11Rect rect, std::vector<uint8_t>& out) {
    if (capture_fault_injection().fail_screen_read) return fail("XGetImage failed");
    if (rect.width < 1 || rect.height < 1 || rect.width > kMaxCaptureDimension ||
        rect.height > kMaxCaptureDimension) {
        return fail("Invalid display dimensions");
    }
    if (reader.connection.lost()) return fail("X connection lost");
    Display* d = reader.connection.display();
    const int number = DefaultScreen(d);
    const int64_t root_w = DisplayWidth(d, number);
    const int64_t root_h = DisplayHeight(d, number);
    // XGetImage refuses any rectangle reaching outside the root window, so read the
    // part that lies on the screen and leave the rest black.
    const int64_t x0 = std::max<int64_t>(rect.x, 0);
    const int64_t y0 = std::max<int64_t>(rect.y, 0);
    const int64_t x1 = std::min<int64_t>(int64_t{rect.x} + rect.width, root_w);
    const int64_t y1 = std::min<int64_t>(int64_t{rect.y} + rect.height, root_h);

    // Read in bands of rows: one reply for a whole 1080p screen is an 8 MB buffer that
    // the allocator maps and unmaps on every call, and the page faults cost several
    // times the copy itself. A change landing between two bands can show as a tear in
    // that one frame; the shared-memory path reads the monitor in one piece.
    const size_t row_bytes = static_cast<size_t>(rect.width) * 4;
    std::vector<XImage*> bands;
    auto free_bands = [&] {
        for (XImage* band : bands) XDestroyImage(band);
    };
    if (x1 > x0 && y1 > y0) {
        const int64_t band_rows = std::max<int64_t>(
            1, static_cast<int64_t>(kBandBytes / (static_cast<size_t>(x1 - x0) * 4)));
        X11ErrorTrap trap(reader.connection);
        for (int64_t y = y0; y < y1; y += band_rows) {
            const int64_t rows = std::min(band_rows, y1 - y);
            XImage* band = XGetImage(d, DefaultRootWindow(d), static_cast<int>(x0),
                                     static_cast<int>(y), static_cast<unsigned>(x1 - x0),
                                     static_cast<unsigned>(rows), AllPlanes, ZPixmap);
            if (!band || trap.error_code() != 0) {
                if (band) XDestroyImage(band);
                free_bands();
                return fail("XGetImage failed");
            }
            bands.push_back(band);
            if (!is_bgrx_image(band)) {
                free_bands();
                return fail("Unsupported X visual for capture");
            }
        }
    }

    out.resize(row_bytes * rect.height);
    const bool whole = !bands.empty() && x0 == rect.x && y0 == rect.y && x1 - x0 == rect.width &&
                       y1 - y0 == rect.height;
    if (!whole) {
        uint32_t* px = reinterpret_cast<uint32_t*>(out.data());
        std::fill(px, px + static_cast<size_t>(rect.width) * rect.height, 0xFF000000u);
    }
    int64_t y = y0;
    const size_t w = static_cast<size_t>(std::max<int64_t>(x1 - x0, 0));
    for (XImage* band : bands) {
        for (int row = 0; row < band->height; ++row, ++y) {
            const auto* src =
                reinterpret_cast<const uint32_t*>(band->data + row * band->bytes_per_line);
            auto* dst =
                reinterpret_cast<uint32_t*>(out.data() + (y - rect.y) * row_bytes) + (x0 - rect.x);
            for (size_t x = 0; x < w; ++x) dst[x] = src[x] | 0xFF000000u;
        }
    }
    free_bands();
    return ok();
}

namespace {

// The direct child of the root that contains `window` (the frame a window manager
// adds, or the window itself without one).
Window top_level_of(Display* d, Window window) {
    const Window root = DefaultRootWindow(d);
    for (int depth = 0; depth < 64 && window != None && window != root; ++depth) {
        Window root_return = None, parent = None;
        Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(d, window, &root_return, &parent, &children, &count)) return None;
        if (children) XFree(children);
        if (parent == root) return window;
        window = parent;
    }
    return None;
}

Window active_window(ScreenReader& reader) {
    Display* d = reader.connection.display();
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    Window active = None;
    if (XGetWindowProperty(d, DefaultRootWindow(d), reader.net_active_window, 0, 1, False,
                           XA_WINDOW, &type, &format, &count, &after, &data) == Success) {
        if (type == XA_WINDOW && format == 32 && count == 1 && data) {
            active = static_cast<Window>(*reinterpret_cast<unsigned long*>(data));
        }
    }
    if (data) XFree(data);
    if (active != None) return active;
    Window focus = None;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    if (focus == PointerRoot) return None;
    return focus;
}

bool is_desktop_window(ScreenReader& reader, Window window) {
    Display* d = reader.connection.display();
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool desktop = false;
    if (XGetWindowProperty(d, window, reader.net_wm_window_type, 0, 16, False, XA_ATOM, &type,
                           &format, &count, &after, &data) == Success &&
        type == XA_ATOM && format == 32 && data) {
        const auto* atoms = reinterpret_cast<const unsigned long*>(data);
        for (unsigned long i = 0; i < count; ++i) {
            if (atoms[i] == reader.net_wm_window_type_desktop) desktop = true;
        }
    }
    if (data) XFree(data);
    return desktop;
}

}  // namespace

bool foreground_window_covers(ScreenReader& reader, X11Rect rect) {
    if (reader.connection.lost()) return false;
    Display* d = reader.connection.display();
    X11ErrorTrap trap(reader.connection);
    const Window root = DefaultRootWindow(d);
    const Window window = active_window(reader);
    if (window == None || window == root || trap.error_code() != 0) return false;
    if (is_desktop_window(reader, window)) return false;
    const Window top = top_level_of(d, window);
    if (top == None || trap.error_code() != 0) return false;
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(d, top, &attributes) || trap.error_code() != 0) return false;
    if (attributes.map_state != IsViewable) return false;
    int left = 0, top_edge = 0;
    Window child = None;
    if (!XTranslateCoordinates(d, top, root, 0, 0, &left, &top_edge, &child)) return false;
    if (trap.error_code() != 0) return false;
    // The frame's border counts as part of the window, as it does on screen.
    left -= attributes.border_width;
    top_edge -= attributes.border_width;
    const int64_t width = std::max(attributes.width + 2 * attributes.border_width, 0);
    const int64_t height = std::max(attributes.height + 2 * attributes.border_width, 0);
    return width >= rect.width && height >= rect.height && left <= int64_t{rect.x} + 4 &&
           top_edge <= int64_t{rect.y} + 4;
}

}  // namespace vh::platform
