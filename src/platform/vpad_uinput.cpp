#include "platform/vpad_uinput.hpp"

#include <fcntl.h>
#include <linux/uinput.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace vh::platform {

namespace {

std::string errno_text(int err) {
    return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

  private:
    int fd_;
};

struct AbsAxis {
    uint16_t code;
    int32_t min, max, fuzz, flat;
};

// The evdev layouts of the two pads, after the kernel's own drivers for them
// (xpad for the Xbox 360 pad, the Sony HID driver for the DualShock 4), so
// that games and SDL's mapping database see what they know.
struct PadLayout {
    const char* name;
    uint16_t version;
    std::vector<uint16_t> keys;
    std::vector<AbsAxis> axes;
};

const PadLayout& layout_of(VirtualPadType t) {
    static const PadLayout xbox{"Microsoft X-Box 360 pad",
                                0x0114,
                                {BTN_A, BTN_B, BTN_X, BTN_Y, BTN_TL, BTN_TR, BTN_SELECT, BTN_START,
                                 BTN_MODE, BTN_THUMBL, BTN_THUMBR},
                                {{ABS_X, -32768, 32767, 16, 128},
                                 {ABS_Y, -32768, 32767, 16, 128},
                                 {ABS_Z, 0, 255, 0, 0},
                                 {ABS_RX, -32768, 32767, 16, 128},
                                 {ABS_RY, -32768, 32767, 16, 128},
                                 {ABS_RZ, 0, 255, 0, 0},
                                 {ABS_HAT0X, -1, 1, 0, 0},
                                 {ABS_HAT0Y, -1, 1, 0, 0}}};
    static const PadLayout ds4{
        "Sony Computer Entertainment Wireless Controller",
        0x8111,
        {BTN_SOUTH, BTN_EAST, BTN_NORTH, BTN_WEST, BTN_TL, BTN_TR, BTN_TL2, BTN_TR2, BTN_SELECT,
         BTN_START, BTN_MODE, BTN_THUMBL, BTN_THUMBR, BTN_TRIGGER_HAPPY1},
        {{ABS_X, 0, 255, 0, 0},
         {ABS_Y, 0, 255, 0, 0},
         {ABS_Z, 0, 255, 0, 0},
         {ABS_RX, 0, 255, 0, 0},
         {ABS_RY, 0, 255, 0, 0},
         {ABS_RZ, 0, 255, 0, 0},
         {ABS_HAT0X, -1, 1, 0, 0},
         {ABS_HAT0Y, -1, 1, 0, 0}}};
    return t == VirtualPadType::xbox360 ? xbox : ds4;
}

using Event = UinputEvent;

void hat_axes(int dir, int32_t& x, int32_t& y) {
    static constexpr int8_t kX[8] = {0, 1, 1, 1, 0, -1, -1, -1};
    static constexpr int8_t kY[8] = {-1, -1, 0, 1, 1, 1, 0, -1};
    x = y = 0;
    if (dir >= 0 && dir < 8) {
        x = kX[dir];
        y = kY[dir];
    }
}

int16_t le16(std::span<const uint8_t> r, size_t at) {
    return static_cast<int16_t>(r[at] | (r[at + 1] << 8));
}

std::vector<Event> xbox_events(std::span<const uint8_t> r) {
    const uint16_t b = static_cast<uint16_t>(le16(r, 0));
    std::vector<Event> ev = {
        {EV_KEY, BTN_A, (b & 0x1000) != 0},      {EV_KEY, BTN_B, (b & 0x2000) != 0},
        {EV_KEY, BTN_X, (b & 0x4000) != 0},      {EV_KEY, BTN_Y, (b & 0x8000) != 0},
        {EV_KEY, BTN_TL, (b & 0x0100) != 0},     {EV_KEY, BTN_TR, (b & 0x0200) != 0},
        {EV_KEY, BTN_SELECT, (b & 0x0020) != 0}, {EV_KEY, BTN_START, (b & 0x0010) != 0},
        {EV_KEY, BTN_MODE, (b & 0x0400) != 0},   {EV_KEY, BTN_THUMBL, (b & 0x0040) != 0},
        {EV_KEY, BTN_THUMBR, (b & 0x0080) != 0},
    };
    const int32_t hx = ((b & 0x0008) ? 1 : 0) - ((b & 0x0004) ? 1 : 0);
    const int32_t hy = ((b & 0x0002) ? 1 : 0) - ((b & 0x0001) ? 1 : 0);
    // evdev's Y axes grow downward; the report's grow upward.
    ev.insert(ev.end(), {{EV_ABS, ABS_Z, r[2]},
                         {EV_ABS, ABS_RZ, r[3]},
                         {EV_ABS, ABS_X, le16(r, 4)},
                         {EV_ABS, ABS_Y, ~le16(r, 6)},
                         {EV_ABS, ABS_RX, le16(r, 8)},
                         {EV_ABS, ABS_RY, ~le16(r, 10)},
                         {EV_ABS, ABS_HAT0X, hx},
                         {EV_ABS, ABS_HAT0Y, hy}});
    return ev;
}

std::vector<Event> ds4_events(std::span<const uint8_t> r) {
    const uint16_t b = static_cast<uint16_t>(r[4] | (r[5] << 8));
    const uint8_t special = r[6];
    int32_t hx = 0, hy = 0;
    hat_axes(b & 0x0F, hx, hy);
    return {
        {EV_ABS, ABS_X, r[0]},
        {EV_ABS, ABS_Y, r[1]},
        {EV_ABS, ABS_RX, r[2]},
        {EV_ABS, ABS_RY, r[3]},
        {EV_ABS, ABS_Z, r[7]},
        {EV_ABS, ABS_RZ, r[8]},
        {EV_ABS, ABS_HAT0X, hx},
        {EV_ABS, ABS_HAT0Y, hy},
        {EV_KEY, BTN_WEST, (b & 0x0010) != 0},
        {EV_KEY, BTN_SOUTH, (b & 0x0020) != 0},
        {EV_KEY, BTN_EAST, (b & 0x0040) != 0},
        {EV_KEY, BTN_NORTH, (b & 0x0080) != 0},
        {EV_KEY, BTN_TL, (b & 0x0100) != 0},
        {EV_KEY, BTN_TR, (b & 0x0200) != 0},
        {EV_KEY, BTN_TL2, (b & 0x0400) != 0},
        {EV_KEY, BTN_TR2, (b & 0x0800) != 0},
        {EV_KEY, BTN_SELECT, (b & 0x1000) != 0},
        {EV_KEY, BTN_START, (b & 0x2000) != 0},
        {EV_KEY, BTN_THUMBL, (b & 0x4000) != 0},
        {EV_KEY, BTN_THUMBR, (b & 0x8000) != 0},
        {EV_KEY, BTN_MODE, (special & 0x01) != 0},
        {EV_KEY, BTN_TRIGGER_HAPPY1, (special & 0x02) != 0},
    };
}

class UinputPad final : public VirtualPad {
  public:
    UinputPad(int fd, int wake, VirtualPadType type, uint32_t serial)
        : fd_(fd), wake_(wake), type_(type), serial_(serial) {}
    ~UinputPad() override { unplug(); }

    uint32_t serial() const override { return serial_; }
    Status wait_ready() override { return ok(); }  // created means ready

    Status send_report(std::span<const uint8_t> report) override {
        const size_t want = type_ == VirtualPadType::xbox360 ? 12 : 9;
        if (report.size() != want)
            return fail("report of " + std::to_string(report.size()) + " bytes");
        std::vector<Event> events =
            type_ == VirtualPadType::xbox360 ? xbox_events(report) : ds4_events(report);
        events.push_back({EV_SYN, SYN_REPORT, 0});
        std::vector<input_event> raw(events.size());
        for (size_t i = 0; i < events.size(); ++i) {
            std::memset(&raw[i], 0, sizeof raw[i]);
            raw[i].type = events[i].type;
            raw[i].code = events[i].code;
            raw[i].value = events[i].value;
        }
        std::lock_guard lock(write_mutex_);
        if (unplugged_) return fail("pad unplugged");
        const ssize_t n = ::write(fd_.get(), raw.data(), raw.size() * sizeof(input_event));
        if (n < 0) return fail(errno_text(errno));
        return ok();
    }

    void unplug() override {
        std::lock_guard lock(write_mutex_);
        if (unplugged_) return;
        unplugged_ = true;
        ::ioctl(fd_.get(), UI_DEV_DESTROY);
        cancel_rumble_wait();
    }

    RumbleWait wait_rumble(VirtualPadRumble& out, std::chrono::milliseconds timeout) override {
        const auto now = UinputRumbleEffects::Clock::now();
        if (auto ended = effects_.expire(now)) {
            out = *ended;
            return RumbleWait::rumble;
        }
        if (auto at = effects_.deadline()) {
            // Wake when the playing effect runs out, rounded up to whole ms.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*at - now);
            timeout = std::min(timeout, left);
        }
        pollfd fds[2] = {{fd_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
        const int r = ::poll(fds, 2, static_cast<int>(timeout.count()));
        if (r < 0) return errno == EINTR ? RumbleWait::timeout : RumbleWait::failed;
        if (fds[1].revents & POLLIN) {
            uint64_t v;
            (void)!::read(wake_.get(), &v, sizeof v);
            return RumbleWait::cancelled;
        }
        if (r == 0) {
            if (auto ended = effects_.expire(UinputRumbleEffects::Clock::now())) {
                out = *ended;
                return RumbleWait::rumble;
            }
            return RumbleWait::timeout;
        }
        if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return RumbleWait::failed;
        input_event ev;
        const ssize_t n = ::read(fd_.get(), &ev, sizeof ev);
        if (n != sizeof ev)
            return n < 0 && errno == EAGAIN ? RumbleWait::timeout : RumbleWait::failed;
        return handle(ev, out) ? RumbleWait::rumble : RumbleWait::timeout;
    }

    void cancel_rumble_wait() override {
        const uint64_t one = 1;
        (void)!::write(wake_.get(), &one, sizeof one);
    }

  private:
    // Uploads and erasures must be answered, or the game's call hangs.
    bool handle(const input_event& ev, VirtualPadRumble& out) {
        if (ev.type == EV_UINPUT && ev.code == UI_FF_UPLOAD) {
            uinput_ff_upload up;
            std::memset(&up, 0, sizeof up);
            up.request_id = static_cast<uint32_t>(ev.value);
            if (::ioctl(fd_.get(), UI_BEGIN_FF_UPLOAD, &up) != 0) return false;
            up.retval = 0;
            std::optional<VirtualPadRumble> changed;
            if (up.effect.type == FF_RUMBLE) {
                changed =
                    effects_.upload(up.effect.id,
                                    {static_cast<uint8_t>(up.effect.u.rumble.strong_magnitude >> 8),
                                     static_cast<uint8_t>(up.effect.u.rumble.weak_magnitude >> 8)},
                                    std::chrono::milliseconds(up.effect.replay.length),
                                    std::chrono::milliseconds(up.effect.replay.delay),
                                    UinputRumbleEffects::Clock::now());
            } else {
                up.retval = -EINVAL;
            }
            ::ioctl(fd_.get(), UI_END_FF_UPLOAD, &up);
            if (changed) out = *changed;
            return changed.has_value();
        }
        if (ev.type == EV_UINPUT && ev.code == UI_FF_ERASE) {
            uinput_ff_erase er;
            std::memset(&er, 0, sizeof er);
            er.request_id = static_cast<uint32_t>(ev.value);
            if (::ioctl(fd_.get(), UI_BEGIN_FF_ERASE, &er) != 0) return false;
            const auto changed = effects_.erase(static_cast<int>(er.effect_id));
            er.retval = 0;
            ::ioctl(fd_.get(), UI_END_FF_ERASE, &er);
            if (changed) out = *changed;
            return changed.has_value();
        }
        if (ev.type == EV_FF && ev.code < FF_GAIN) {
            const auto changed =
                effects_.play(ev.code, ev.value, UinputRumbleEffects::Clock::now());
            if (changed) out = *changed;
            return changed.has_value();
        }
        return false;
    }

    Fd fd_;
    Fd wake_;
    VirtualPadType type_;
    uint32_t serial_;
    std::mutex write_mutex_;
    bool unplugged_ = false;
    // Only the listener thread touches the effects.
    UinputRumbleEffects effects_;
};

class UinputBus final : public VirtualPadBus {
  public:
    explicit UinputBus(std::string device) : device_(std::move(device)) {}

    Result<std::shared_ptr<VirtualPad>> plug(VirtualPadType type, uint16_t vid, uint16_t pid,
                                             bool force_feedback) override {
        const int raw = ::open(device_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (raw < 0) return fail("cannot open " + device_ + ": " + errno_text(errno));
        Fd owner(raw);  // closes the device on every failure below
        const PadLayout& layout = layout_of(type);
        auto set = [&](unsigned long req, int v) { return ::ioctl(raw, req, v) == 0; };
        bool good =
            set(UI_SET_EVBIT, EV_KEY) && set(UI_SET_EVBIT, EV_ABS) && set(UI_SET_EVBIT, EV_SYN);
        for (uint16_t k : layout.keys) good = good && set(UI_SET_KEYBIT, k);
        for (const auto& a : layout.axes) {
            good = good && set(UI_SET_ABSBIT, a.code);
            uinput_abs_setup abs;
            std::memset(&abs, 0, sizeof abs);
            abs.code = a.code;
            abs.absinfo.minimum = a.min;
            abs.absinfo.maximum = a.max;
            abs.absinfo.fuzz = a.fuzz;
            abs.absinfo.flat = a.flat;
            good = good && ::ioctl(raw, UI_ABS_SETUP, &abs) == 0;
        }
        if (force_feedback) good = good && set(UI_SET_EVBIT, EV_FF) && set(UI_SET_FFBIT, FF_RUMBLE);
        uinput_setup setup;
        std::memset(&setup, 0, sizeof setup);
        setup.id.bustype = BUS_USB;
        setup.id.vendor = vid;
        setup.id.product = pid;
        setup.id.version = layout.version;
        std::strncpy(setup.name, layout.name, UINPUT_MAX_NAME_SIZE - 1);
        setup.ff_effects_max = force_feedback ? 16 : 0;
        good = good && ::ioctl(raw, UI_DEV_SETUP, &setup) == 0 && ::ioctl(raw, UI_DEV_CREATE) == 0;
        if (!good) return fail("uinput device setup failed: " + errno_text(errno));
        const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake < 0) {
            ::ioctl(raw, UI_DEV_DESTROY);
            return fail("eventfd failed: " + errno_text(errno));
        }
        owner.release();
        return std::shared_ptr<VirtualPad>(
            std::make_shared<UinputPad>(raw, wake, type, ++next_serial_));
    }

  private:
    std::string device_;
    std::atomic<uint32_t> next_serial_{0};
};

}  // namespace

void UinputRumbleEffects::arm(const Effect& e, Clock::time_point now) {
    if (e.length.count() > 0)
        deadline_ = now + e.delay + e.length * std::max<int32_t>(count_, 1);
    else
        deadline_.reset();
}

std::optional<VirtualPadRumble> UinputRumbleEffects::upload(int id, VirtualPadRumble levels,
                                                            std::chrono::milliseconds length,
                                                            std::chrono::milliseconds delay,
                                                            Clock::time_point now) {
    effects_[id] = {levels, length, delay};
    if (playing_ != id) return std::nullopt;
    // Changing a playing effect restarts it, as the kernel's own drivers do.
    arm(effects_[id], now);
    return levels;
}

std::optional<VirtualPadRumble> UinputRumbleEffects::erase(int id) {
    effects_.erase(id);
    if (playing_ != id) return std::nullopt;
    playing_ = -1;
    deadline_.reset();
    return VirtualPadRumble{};
}

std::optional<VirtualPadRumble> UinputRumbleEffects::play(int id, int32_t count,
                                                          Clock::time_point now) {
    auto it = effects_.find(id);
    if (count > 0 && it != effects_.end()) {
        playing_ = id;
        count_ = count;
        arm(it->second, now);
        return it->second.levels;
    }
    if (count <= 0 && playing_ == id) {
        playing_ = -1;
        deadline_.reset();
        return VirtualPadRumble{};
    }
    return std::nullopt;
}

std::optional<VirtualPadRumble> UinputRumbleEffects::expire(Clock::time_point now) {
    if (playing_ < 0 || !deadline_ || now < *deadline_) return std::nullopt;
    playing_ = -1;
    deadline_.reset();
    return VirtualPadRumble{};
}

std::vector<UinputEvent> uinput_events_for_report(VirtualPadType type,
                                                  std::span<const uint8_t> report) {
    if (type == VirtualPadType::xbox360)
        return report.size() == 12 ? xbox_events(report) : std::vector<Event>{};
    return report.size() == 9 ? ds4_events(report) : std::vector<Event>{};
}

Result<std::shared_ptr<VirtualPadBus>> open_uinput_bus(std::string device) {
    // Each pad opens the device itself; connecting checks that it can.
    const int fd = ::open(device.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return fail("cannot open " + device + ": " + errno_text(errno) +
                    "; virtual pads need the uinput kernel module and write access to it");
    }
    ::close(fd);
    return std::shared_ptr<VirtualPadBus>(std::make_shared<UinputBus>(std::move(device)));
}

}  // namespace vh::platform
