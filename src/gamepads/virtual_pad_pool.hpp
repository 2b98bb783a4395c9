#pragma once
// The host's four virtual pads: plugging, keeping or replacing each slot's pad
// by the emulation a state asks for, its reports, and the rumble listeners
// whose events go back to the host engine.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gamepads/gamepad_state.hpp"
#include "platform/vpad_uinput.hpp"
#include "util/channel_mpsc.hpp"
#include "util/result.hpp"

namespace vh::virtual_pads {

// [virtual slot 0..3, large motor, small motor], from a listener to the engine.
struct RumbleEvent {
    uint8_t slot = 0;
    uint8_t large = 0;
    uint8_t small = 0;
    bool operator==(const RumbleEvent&) const = default;
};
using RumbleSender = Sender<RumbleEvent>;

// Stops one slot's rumble listener: dropping it sets the stop flag and wakes the
// listener's wait, without waiting for the thread.
struct RumbleListenerGuard {
    std::shared_ptr<std::atomic<bool>> stop;
    std::shared_ptr<platform::VirtualPad> pad;
    ~RumbleListenerGuard();
};

struct VirtualPadTarget {
    platform::VirtualPadType type = platform::VirtualPadType::xbox360;
    std::shared_ptr<platform::VirtualPad> pad;
    uint16_t vid = 0;
    uint16_t pid = 0;
};

struct VirtualPadSlot {
    std::optional<VirtualPadTarget> target;
    // Present while a listener runs for the slot's pad.
    std::unique_ptr<RumbleListenerGuard> rumble_guard;
};

// Empties a slot: stops its listener, sends the neutral report, unplugs. The
// caller holds the pool's slot lock. Failures are ignored.
void send_neutral_and_clear(VirtualPadSlot& slot);

class VirtualPadPool {
  public:
    // Connects to the machine's virtual-pad bus (/dev/uinput), or to the
    // in-process bus when VELLHARBOR_VIRTUAL_PAD_BUS=loopback asks for it.
    static Result<std::shared_ptr<VirtualPadPool>> connect(
        std::optional<RumbleSender> rumble_sender);
    // The same over a given bus, or the bus's connection failure.
    static Result<std::shared_ptr<VirtualPadPool>> connect_with(
        Result<std::shared_ptr<platform::VirtualPadBus>> bus,
        std::optional<RumbleSender> rumble_sender);

    ~VirtualPadPool();
    VirtualPadPool(const VirtualPadPool&) = delete;
    VirtualPadPool& operator=(const VirtualPadPool&) = delete;

    // One pad update for slot min(state.slot, 3).
    Status submit_state(const gamepads::UniversalGamepadState& state);
    void unplug_all();
    // (slot, "Xbox 360 Virtual" / "DualShock 4 Virtual") for each occupied slot.
    std::vector<std::pair<uint8_t, std::string>> active_slot_summary();
    // HidHide is a Windows tool: never available here.
    static bool hidhide_available();

    // For the engine's own slot clearing: runs f(slots) under the slot lock.
    template <class F>
    void with_slots(F&& f) {
        std::lock_guard lock(slots_mutex_);
        f(slots_);
    }

    explicit VirtualPadPool(std::shared_ptr<platform::VirtualPadBus> bus,
                            std::optional<RumbleSender> rumble_sender)
        : bus_(std::move(bus)), rumble_sender_(std::move(rumble_sender)) {}

  private:
    Status plug(uint8_t slot, platform::VirtualPadType type);
    void start_listener(uint8_t slot, VirtualPadSlot& s);

    std::shared_ptr<platform::VirtualPadBus> bus_;
    std::mutex slots_mutex_;
    std::array<VirtualPadSlot, 4> slots_;
    std::optional<RumbleSender> rumble_sender_;
};

}  // namespace vh::virtual_pads
