#include "gamepads/virtual_pad_pool.hpp"

#include <algorithm>
#include <thread>

#include "gamepads/virtual_pad_loopback_bus.hpp"
#include "gamepads/virtual_pad_reports.hpp"
#include "util/thread.hpp"

namespace vh::virtual_pads {

using platform::VirtualPadType;

namespace {

constexpr char kConnectFailed[] = "ViGEmBus connect failed (is ViGEmBus 1.17+ installed?): ";
// The listener wakes this often to look at its stop flag even if no cancel came.
constexpr std::chrono::milliseconds kRumbleWait{100};

const char* type_word(VirtualPadType t) {
    return t == VirtualPadType::dualshock4 ? "DS4" : "Xbox360";
}

// One listener's loop. The Xbox 360 listener, like the driver's notification
// facility it stands for, goes on when the engine's queue is closed; the
// DualShock 4 listener ends then.
void listen(const std::shared_ptr<std::atomic<bool>>& stop,
            const std::shared_ptr<platform::VirtualPad>& pad, RumbleSender tx, uint8_t slot,
            bool end_when_closed) {
    while (!stop->load()) {
        platform::VirtualPadRumble r;
        const auto w = pad->wait_rumble(r, kRumbleWait);
        if (w == platform::RumbleWait::failed || w == platform::RumbleWait::cancelled) return;
        if (w == platform::RumbleWait::timeout) continue;
        if (stop->load()) return;
        const auto sent = tx.try_send(RumbleEvent{slot, r.large, r.small});
        if (sent.status == SendStatus::closed && end_when_closed) return;
    }
}

}  // namespace

RumbleListenerGuard::~RumbleListenerGuard() {
    if (stop) stop->store(true);
    if (pad) pad->cancel_rumble_wait();
}

void send_neutral_and_clear(VirtualPadSlot& slot) {
    slot.rumble_guard.reset();
    if (!slot.target) return;
    if (slot.target->pad) {
        if (slot.target->type == VirtualPadType::xbox360) {
            const auto r = xbox360_neutral_report();
            (void)slot.target->pad->send_report(r);
        } else {
            const auto r = ds4_neutral_report();
            (void)slot.target->pad->send_report(r);
        }
        slot.target->pad->unplug();
    }
    slot.target.reset();
}

Result<std::shared_ptr<VirtualPadPool>> VirtualPadPool::connect(
    std::optional<RumbleSender> rumble_sender) {
    return connect_with(open_configured_pad_bus(), std::move(rumble_sender));
}

Result<std::shared_ptr<VirtualPadPool>> VirtualPadPool::connect_with(
    Result<std::shared_ptr<platform::VirtualPadBus>> bus,
    std::optional<RumbleSender> rumble_sender) {
    if (!bus) return fail(kConnectFailed + bus.error());  // the sender is dropped here
    return std::make_shared<VirtualPadPool>(std::move(*bus), std::move(rumble_sender));
}

VirtualPadPool::~VirtualPadPool() {
    std::lock_guard lock(slots_mutex_);
    for (auto& s : slots_) send_neutral_and_clear(s);
}

void VirtualPadPool::start_listener(uint8_t slot, VirtualPadSlot& s) {
    const auto& pad = s.target->pad;
    // The bus refuses notifications for serial 0; without one there is no rumble.
    if (!pad || pad->serial() == 0) return;
    auto guard = std::make_unique<RumbleListenerGuard>();
    guard->stop = std::make_shared<std::atomic<bool>>(false);
    guard->pad = pad;
    auto body = [stop = guard->stop, pad, tx = *rumble_sender_, slot,
                 ds4 = s.target->type == VirtualPadType::dualshock4]() mutable {
        listen(stop, pad, std::move(tx), slot, ds4);
    };
    if (s.target->type == VirtualPadType::dualshock4) {
        auto t = try_spawn_named_thread("vellharbor-vigem-ds4-rumble-" + std::to_string(slot),
                                        std::move(body));
        if (!t) return;  // no listener: the pad works without rumble
        t->detach();
    } else {
        try {
            std::thread([body = std::move(body)]() mutable {
                try {
                    body();
                } catch (...) {
                }
            }).detach();
        } catch (const std::exception&) {
            return;
        }
    }
    s.rumble_guard = std::move(guard);
}

Status VirtualPadPool::plug(uint8_t slot, VirtualPadType type) {
    const bool ds4 = type == VirtualPadType::dualshock4;
    const uint16_t vid = ds4 ? 0x054C : 0x045E;
    const uint16_t pid = ds4 ? 0x05C4 : 0x028E;
    const std::string word = type_word(type);
    auto plugged = bus_->plug(type, vid, pid, rumble_sender_.has_value());
    if (!plugged) {
        return fail("ViGEm " + word + " plugin slot " + std::to_string(slot) +
                    " failed: " + plugged.error());
    }
    std::shared_ptr<platform::VirtualPad> pad = std::move(*plugged);
    if (auto ready = pad->wait_ready(); !ready) {
        pad->unplug();
        return fail("ViGEm " + word + " wait_ready slot " + std::to_string(slot) +
                    " failed: " + ready.error());
    }
    VirtualPadSlot& s = slots_[slot];
    if (s.target) send_neutral_and_clear(s);
    s.target = VirtualPadTarget{type, std::move(pad), vid, pid};
    if (rumble_sender_) start_listener(slot, s);
    return ok();
}

Status VirtualPadPool::submit_state(const gamepads::UniversalGamepadState& state) {
    const uint8_t slot = std::min<uint8_t>(state.slot, 3);
    std::lock_guard lock(slots_mutex_);
    VirtualPadSlot& s = slots_[slot];
    // 1 asks for a DualShock 4; every other value for an Xbox 360 pad.
    const VirtualPadType want = state.target_emulation == gamepads::emulation::dualshock4
                                    ? VirtualPadType::dualshock4
                                    : VirtualPadType::xbox360;
    if (s.target && s.target->type != want) send_neutral_and_clear(s);
    if (!s.target) {
        if (auto plugged = plug(slot, want); !plugged) return plugged;
    }
    if (want == VirtualPadType::xbox360) {
        const auto r = xbox360_report(state);
        if (auto sent = s.target->pad->send_report(r); !sent)
            return fail("ViGEm Xbox360 update failed: " + sent.error());
    } else {
        const auto r = ds4_report(state);
        if (auto sent = s.target->pad->send_report(r); !sent)
            return fail("ViGEm DS4 update failed: " + sent.error());
    }
    return ok();
}

void VirtualPadPool::unplug_all() {
    std::lock_guard lock(slots_mutex_);
    for (auto& s : slots_) send_neutral_and_clear(s);
}

std::vector<std::pair<uint8_t, std::string>> VirtualPadPool::active_slot_summary() {
    std::lock_guard lock(slots_mutex_);
    std::vector<std::pair<uint8_t, std::string>> out;
    for (uint8_t i = 0; i < 4; ++i) {
        if (!slots_[i].target) continue;
        out.emplace_back(i, slots_[i].target->type == VirtualPadType::dualshock4
                                ? "DualShock 4 Virtual"
                                : "Xbox 360 Virtual");
    }
    return out;
}

bool VirtualPadPool::hidhide_available() {
    return false;
}

}  // namespace vh::virtual_pads
