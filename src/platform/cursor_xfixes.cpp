#include "platform/cursor_xfixes.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <algorithm>
#include <mutex>

#include "platform/x11_connection.hpp"

namespace vh::platform {
namespace {

struct XFreeDeleter {
    void operator()(void* p) const {
        if (p) XFree(p);
    }
};

// Hidden cursors on X11: X has no "hide the pointer" request an application
// could use and others could observe (XFixesHideCursor is invisible to other
// clients), so programs hide the pointer by showing a cursor whose pixels are
// all transparent. A cursor image without any pixel of non-zero alpha is
// therefore reported as hidden.
bool any_opaque_pixel(const std::vector<uint8_t>& bgra) {
    for (size_t i = 3; i < bgra.size(); i += 4) {
        if (bgra[i] != 0) return true;
    }
    return false;
}

class XFixesCursorSource final : public CursorSource {
  public:
    XFixesCursorSource(X11Connection connection, int event_base)
        : x_(std::move(connection)), event_base_(event_base) {
        XFixesSelectCursorInput(x_.display(), x_.root(), XFixesDisplayCursorNotifyMask);
        XFlush(x_.display());
    }

    std::optional<CursorState> current_cursor() override {
        std::lock_guard lock(mutex_);
        if (x_.lost()) return std::nullopt;
        // Cursor-change events tell us when to look again, so the image is
        // fetched only when another cursor is showing.
        bool changed = !cached_;
        while (XPending(x_.display()) > 0) {
            XEvent event;
            XNextEvent(x_.display(), &event);
            if (event.type == event_base_ + XFixesCursorNotify) changed = true;
        }
        if (changed && !refresh_locked()) return std::nullopt;
        if (!cached_) return std::nullopt;
        return CursorState{cached_visible_, cached_serial_};
    }

    bool mouse_present() override {
        // Every X server has a core pointer; there is one while the display lives.
        std::lock_guard lock(mutex_);
        return !x_.lost();
    }

    Result<CursorImage> read_cursor(uint64_t handle) override {
        std::lock_guard lock(mutex_);
        if (!cached_ || cached_serial_ != handle) {
            if (!refresh_locked()) return fail("XFixesGetCursorImage failed");
        }
        if (!cached_) return fail("XFixesGetCursorImage failed");
        if (cached_->bgra.empty()) return fail("Cursor image too large to read");
        return *cached_;
    }

  private:
    bool refresh_locked() {
        if (x_.lost()) return false;
        std::unique_ptr<XFixesCursorImage, XFreeDeleter> image(XFixesGetCursorImage(x_.display()));
        if (!image || x_.lost()) return false;
        if (image->width == 0 || image->height == 0 || image->width > kMaxCursorReadWidth ||
            image->height > kMaxCursorReadHeight) {
            // Showing, but not read: its serial is still recorded, so that the
            // tracker sees a new cursor (and falls back to the arrow) instead
            // of the previous cursor's image staying in place.
            cached_visible_ = true;
            cached_serial_ = image->cursor_serial;
            cached_ = CursorImage{};
            return true;
        }
        CursorImage out;
        out.width = image->width;
        out.height = image->height;
        out.hot_x = image->xhot;
        out.hot_y = image->yhot;
        const size_t count = size_t{image->width} * image->height;
        out.bgra.resize(count * 4);
        premultiplied_argb_to_bgra(image->pixels, count, out.bgra.data());
        cached_visible_ = any_opaque_pixel(out.bgra);
        cached_serial_ = image->cursor_serial;
        cached_ = std::move(out);
        return true;
    }

    std::mutex mutex_;
    X11Connection x_;
    int event_base_;
    std::optional<CursorImage> cached_;
    bool cached_visible_ = false;
    uint64_t cached_serial_ = 0;
};

}  // namespace

void premultiplied_argb_to_bgra(const unsigned long* argb, size_t count, uint8_t* bgra) {
    for (size_t i = 0; i < count; ++i) {
        const uint32_t p = static_cast<uint32_t>(argb[i]);
        const uint32_t a = p >> 24;
        uint8_t* out = bgra + i * 4;
        if (a == 0) {
            out[0] = out[1] = out[2] = out[3] = 0;
            continue;
        }
        const auto straight = [a](uint32_t c) {
            return static_cast<uint8_t>(std::min<uint32_t>(255, (c * 255 + a / 2) / a));
        };
        out[0] = straight(p & 0xFF);
        out[1] = straight((p >> 8) & 0xFF);
        out[2] = straight((p >> 16) & 0xFF);
        out[3] = static_cast<uint8_t>(a);
    }
}

Result<std::shared_ptr<CursorSource>> open_xfixes_cursor_source(const std::string& display_name) {
    auto connection = X11Connection::open(display_name);
    if (!connection) return std::move(connection).take_error();
    int event_base = 0, error_base = 0;
    if (!XFixesQueryExtension(connection->display(), &event_base, &error_base)) {
        return fail("The X server offers no XFixes extension");
    }
    int major = 4, minor = 0;
    XFixesQueryVersion(connection->display(), &major, &minor);
    if (major < 2) return fail("The X server's XFixes extension is too old for cursor images");
    return std::shared_ptr<CursorSource>(
        std::make_shared<XFixesCursorSource>(std::move(connection).value(), event_base));
}

}  // namespace vh::platform
