#include "gamepads/virtual_pad_loopback_bus.hpp"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>

namespace vh::virtual_pads {

using platform::RumbleWait;
using platform::VirtualPadRumble;

struct LoopbackPadBus::Shared {
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<LoopbackPadRecord> pads;
    std::vector<std::deque<VirtualPadRumble>> rumble;  // by position in `pads`
    std::vector<bool> cancelled;
    uint32_t next_serial = 1;
};

namespace {

class LoopbackPad final : public platform::VirtualPad {
  public:
    LoopbackPad(std::shared_ptr<LoopbackPadBus::Shared> shared, std::size_t index, uint32_t serial)
        : shared_(std::move(shared)), index_(index), serial_(serial) {}
    ~LoopbackPad() override { unplug(); }

    uint32_t serial() const override { return serial_; }
    Status wait_ready() override { return ok(); }
    Status send_report(std::span<const uint8_t> report) override {
        std::lock_guard lock(shared_->mutex);
        auto& pad = shared_->pads[index_];
        if (!pad.plugged) return fail("the loopback pad is unplugged");
        pad.last_report.assign(report.begin(), report.end());
        return ok();
    }
    void unplug() override {
        std::lock_guard lock(shared_->mutex);
        shared_->pads[index_].plugged = false;
        shared_->cancelled[index_] = true;
        shared_->changed.notify_all();
    }
    RumbleWait wait_rumble(VirtualPadRumble& out, std::chrono::milliseconds timeout) override {
        std::unique_lock lock(shared_->mutex);
        // The pad's queue is looked up afresh after every wake: a plug while
        // this waits grows the table and moves the queues elsewhere.
        const auto queue = [this]() -> std::deque<VirtualPadRumble>& {
            return shared_->rumble[index_];
        };
        const bool woke = shared_->changed.wait_for(
            lock, timeout, [&] { return shared_->cancelled[index_] || !queue().empty(); });
        if (shared_->cancelled[index_]) return RumbleWait::cancelled;
        if (!woke) return RumbleWait::timeout;
        out = queue().front();
        queue().pop_front();
        return RumbleWait::rumble;
    }
    void cancel_rumble_wait() override {
        std::lock_guard lock(shared_->mutex);
        shared_->cancelled[index_] = true;
        shared_->changed.notify_all();
    }

  private:
    std::shared_ptr<LoopbackPadBus::Shared> shared_;
    std::size_t index_;
    uint32_t serial_;
};

std::optional<std::string> environment_value(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

}  // namespace

PadBusChoice pad_bus_choice_from(const std::optional<std::string>& value, bool* ignored) {
    if (ignored) *ignored = false;
    if (!value || value->empty()) return PadBusChoice::system;
    if (*value == kPadBusLoopback) return PadBusChoice::loopback;
    if (ignored) *ignored = true;
    return PadBusChoice::system;
}

PadBusChoice configured_pad_bus() {
    const auto value = environment_value(kPadBusSetting);
    bool ignored = false;
    const PadBusChoice choice = pad_bus_choice_from(value, &ignored);
    if (ignored) {
        static std::once_flag reported;
        std::call_once(reported, [&] {
            std::fprintf(stderr, "%s: value '%s' ignored (only \"%s\" is known)\n", kPadBusSetting,
                         value->c_str(), kPadBusLoopback);
        });
    }
    return choice;
}

LoopbackPadBus::LoopbackPadBus() : shared_(std::make_shared<Shared>()) {}
LoopbackPadBus::~LoopbackPadBus() = default;

Result<std::shared_ptr<platform::VirtualPad>> LoopbackPadBus::plug(platform::VirtualPadType type,
                                                                   uint16_t vid, uint16_t pid,
                                                                   bool force_feedback) {
    std::lock_guard lock(shared_->mutex);
    LoopbackPadRecord record;
    record.serial = shared_->next_serial++;
    record.type = type;
    record.vid = vid;
    record.pid = pid;
    record.force_feedback = force_feedback;
    record.plugged = true;
    const std::size_t index = shared_->pads.size();
    shared_->pads.push_back(record);
    shared_->rumble.emplace_back();
    shared_->cancelled.push_back(false);
    return std::shared_ptr<platform::VirtualPad>(
        std::make_shared<LoopbackPad>(shared_, index, record.serial));
}

std::vector<LoopbackPadRecord> LoopbackPadBus::pads() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->pads;
}

bool LoopbackPadBus::play_rumble(uint32_t serial, uint8_t large, uint8_t small) {
    std::lock_guard lock(shared_->mutex);
    for (std::size_t i = 0; i < shared_->pads.size(); ++i) {
        const auto& pad = shared_->pads[i];
        if (pad.serial != serial) continue;
        if (!pad.plugged || !pad.force_feedback) return false;
        shared_->rumble[i].push_back({large, small});
        shared_->changed.notify_all();
        return true;
    }
    return false;
}

Result<std::shared_ptr<platform::VirtualPadBus>> open_configured_pad_bus() {
    if (configured_pad_bus() == PadBusChoice::loopback)
        return std::shared_ptr<platform::VirtualPadBus>(std::make_shared<LoopbackPadBus>());
    return platform::open_uinput_bus();
}

}  // namespace vh::virtual_pads
