#include "platform/input_xtest.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/sync.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <mutex>

#include "platform/keymap_x11.hpp"
#include "platform/x11_connection.hpp"

namespace vh::platform {
namespace {

// A viewer's wheel delta is 16 bits wide, at most 273 notches; anything beyond
// this comes from a faulty sender and is not worth thousands of clicks.
constexpr int32_t kMaxWheelClicksPerRecord = 300;

// X core buttons: 1 left, 2 middle, 3 right, 4/5 wheel up/down, 6/7 wheel
// left/right, 8/9 back/forward (the side buttons X1/X2).
constexpr unsigned kButtonLeft = 1, kButtonMiddle = 2, kButtonRight = 3;
constexpr unsigned kWheelUp = 4, kWheelDown = 5, kWheelLeft = 6, kWheelRight = 7;
constexpr unsigned kButtonX1 = 8, kButtonX2 = 9;

// Partial wheel steps add up until they make a whole notch. A change of
// direction drops the remainder so that the first step back is not eaten.
struct WheelAccumulator {
    int32_t remainder = 0;

    int32_t take_notches(int32_t delta) {
        if (remainder != 0 && delta != 0 && (remainder > 0) != (delta > 0)) remainder = 0;
        const int64_t total = int64_t{remainder} + delta;
        int64_t notches = total / kWheelDelta;
        remainder = static_cast<int32_t>(total - notches * kWheelDelta);
        notches = std::clamp<int64_t>(notches, -kMaxWheelClicksPerRecord, kMaxWheelClicksPerRecord);
        return static_cast<int32_t>(notches);
    }
};

class XTestInjector final : public InputInjector {
  public:
    explicit XTestInjector(X11Connection connection) : x_(std::move(connection)) {
        find_idle_counter();
        evdev_keycodes_ = server_uses_evdev_keycodes();
        // Xlib's screen size is the one at connection time; the root window's
        // configure events keep ours current when the host changes resolution
        // (a game switching modes), or moves would stop short of the new edge.
        Display* d = x_.display();
        root_width_ = DisplayWidth(d, x_.screen());
        root_height_ = DisplayHeight(d, x_.screen());
        XSelectInput(d, x_.root(), StructureNotifyMask);
        XFlush(d);
    }

    uint32_t send(std::span<const InputRecord> records) override {
        std::lock_guard lock(mutex_);
        if (x_.lost()) return 0;
        uint32_t injected = 0;
        for (const InputRecord& record : records) {
            const bool ok = std::holds_alternative<MouseInput>(record)
                                ? inject_mouse(std::get<MouseInput>(record))
                                : inject_key(std::get<KeyInput>(record));
            if (ok) ++injected;
        }
        XFlush(x_.display());
        return x_.lost() ? 0 : injected;
    }

    VirtualDesktop virtual_desktop() override {
        std::lock_guard lock(mutex_);
        return desktop_locked();
    }

    std::optional<uint32_t> last_input_tick_ms() override {
        std::lock_guard lock(mutex_);
        if (!has_idle_counter_ || x_.lost()) return std::nullopt;
        XSyncValue value;
        if (!XSyncQueryCounter(x_.display(), idle_counter_, &value) || x_.lost()) {
            return std::nullopt;
        }
        const int64_t idle = (int64_t{XSyncValueHigh32(value)} << 32) | XSyncValueLow32(value);
        if (idle < 0) return std::nullopt;
        return static_cast<uint32_t>(tick_count_ms() - static_cast<uint32_t>(idle));
    }

  private:
    VirtualDesktop desktop_locked() {
        Display* d = x_.display();
        while (!x_.lost() && XPending(d) > 0) {
            XEvent event;
            XNextEvent(d, &event);
            if (event.type == ConfigureNotify && event.xconfigure.window == x_.root()) {
                root_width_ = event.xconfigure.width;
                root_height_ = event.xconfigure.height;
            }
        }
        return {0, 0, root_width_, root_height_};
    }

    bool inject_mouse(const MouseInput& m) {
        using namespace mouse_flags;
        Display* d = x_.display();
        bool ok = true;
        if (m.flags & kMove) {
            if (m.flags & kAbsolute) {
                // Both the virtual-desktop and the primary-monitor scale map to
                // the root window: X places every monitor inside it.
                const VirtualDesktop desk = desktop_locked();
                const auto scale = [](int32_t v, int32_t origin, int32_t size) {
                    const double t = std::clamp(v, 0, 65535) / 65535.0;
                    return origin + static_cast<int>(std::lround(t * (std::max(size, 1) - 1)));
                };
                ok &= XTestFakeMotionEvent(d, x_.screen(), scale(m.dx, desk.x, desk.width),
                                           scale(m.dy, desk.y, desk.height), CurrentTime) != 0;
            } else {
                ok &= XTestFakeRelativeMotionEvent(d, m.dx, m.dy, CurrentTime) != 0;
            }
        }
        const auto button = [&](uint32_t flag, unsigned number, bool press) {
            if (m.flags & flag) ok &= XTestFakeButtonEvent(d, number, press, CurrentTime) != 0;
        };
        button(kLeftDown, kButtonLeft, true);
        button(kLeftUp, kButtonLeft, false);
        button(kRightDown, kButtonRight, true);
        button(kRightUp, kButtonRight, false);
        button(kMiddleDown, kButtonMiddle, true);
        button(kMiddleUp, kButtonMiddle, false);
        if (m.flags & (kXDown | kXUp)) {
            const bool press = (m.flags & kXDown) != 0;
            if (m.mouse_data & 1) ok &= XTestFakeButtonEvent(d, kButtonX1, press, CurrentTime) != 0;
            if (m.mouse_data & 2) ok &= XTestFakeButtonEvent(d, kButtonX2, press, CurrentTime) != 0;
        }
        if (m.flags & kWheel) {
            ok &= click(vertical_.take_notches(m.mouse_data), kWheelUp, kWheelDown);
        } else if (m.flags & kHWheel) {
            ok &= click(horizontal_.take_notches(m.mouse_data), kWheelRight, kWheelLeft);
        }
        return ok;
    }

    bool click(int32_t notches, unsigned positive, unsigned negative) {
        const unsigned number = notches > 0 ? positive : negative;
        bool ok = true;
        for (int32_t i = 0; i < std::abs(notches); ++i) {
            ok &= XTestFakeButtonEvent(x_.display(), number, True, CurrentTime) != 0;
            ok &= XTestFakeButtonEvent(x_.display(), number, False, CurrentTime) != 0;
        }
        return ok;
    }

    bool inject_key(const KeyInput& k) {
        using namespace key_flags;
        if (k.flags & kUnicode) return false;
        const bool extended = (k.flags & kExtendedKey) != 0;
        const KeyRow* row = nullptr;
        if (!(k.flags & kScanCode)) row = find_key_by_vk(k.vk, extended);
        if (!row && k.scan != 0) row = find_key_by_scan(k.scan, extended);
        if (!row) return false;
        const KeyCode code = keycode_for(*row);
        if (code == 0) return false;
        return XTestFakeKeyEvent(x_.display(), code, !(k.flags & kKeyUp), CurrentTime) != 0;
    }

    // The keysym decides the key, so the host's keymap is honoured; a key whose
    // keysym the keymap lacks (Alt_R on a layout that puts AltGr there) falls
    // back to its physical position where the server numbers keys like evdev.
    KeyCode keycode_for(const KeyRow& row) {
        Display* d = x_.display();
        KeyCode code = XKeysymToKeycode(d, row.keysym);
        if (code != 0 || !evdev_keycodes_) return code;
        int min_code = 0, max_code = 0;
        XDisplayKeycodes(d, &min_code, &max_code);
        const int physical = row.evdev + 8;
        return (physical >= min_code && physical <= max_code) ? static_cast<KeyCode>(physical) : 0;
    }

    void find_idle_counter() {
        int event_base = 0, error_base = 0, major = 0, minor = 0;
        Display* d = x_.display();
        if (!XSyncQueryExtension(d, &event_base, &error_base) ||
            !XSyncInitialize(d, &major, &minor)) {
            return;
        }
        int count = 0;
        XSyncSystemCounter* counters = XSyncListSystemCounters(d, &count);
        for (int i = 0; counters && i < count; ++i) {
            if (std::strcmp(counters[i].name, "IDLETIME") == 0) {
                idle_counter_ = counters[i].counter;
                has_idle_counter_ = true;
            }
        }
        if (counters) XSyncFreeSystemCounterList(counters);
    }

    bool server_uses_evdev_keycodes() {
        Display* d = x_.display();
        XkbDescPtr desc = XkbGetMap(d, 0, XkbUseCoreKbd);
        if (!desc) return false;
        bool evdev = false;
        if (XkbGetNames(d, XkbKeycodesNameMask, desc) == Success && desc->names &&
            desc->names->keycodes != None) {
            if (char* name = XGetAtomName(d, desc->names->keycodes)) {
                evdev = std::strncmp(name, "evdev", 5) == 0;
                XFree(name);
            }
        }
        XkbFreeKeyboard(desc, 0, True);
        return evdev;
    }

    std::mutex mutex_;
    X11Connection x_;
    WheelAccumulator vertical_;
    WheelAccumulator horizontal_;
    int32_t root_width_ = 0;
    int32_t root_height_ = 0;
    XSyncCounter idle_counter_ = 0;
    bool has_idle_counter_ = false;
    bool evdev_keycodes_ = false;
};

}  // namespace

uint32_t tick_count_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t ms = uint64_t(now.tv_sec) * 1000u + uint64_t(now.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}

Result<std::shared_ptr<InputInjector>> open_xtest_injector(const std::string& display_name) {
    auto connection = X11Connection::open(display_name);
    if (!connection) return std::move(connection).take_error();
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(connection->display(), &event_base, &error_base, &major, &minor)) {
        return fail("The X server offers no XTest extension");
    }
    return std::shared_ptr<InputInjector>(
        std::make_shared<XTestInjector>(std::move(connection).value()));
}

}  // namespace vh::platform
