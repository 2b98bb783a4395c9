#pragma once
// Virtual game pads: the bus that plugs them and the pads themselves, with the
// force-feedback path through which games rumble them. The Linux bus is
// /dev/uinput: each virtual pad is a uinput device with a real pad's ids,
// buttons, axes, hat and rumble. The interface lets the pad pool run against a
// test bus where the machine has no uinput.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace vh::platform {

enum class VirtualPadType : uint8_t { xbox360, dualshock4 };

struct VirtualPadRumble {
    uint8_t large = 0;  // strong, low-frequency motor
    uint8_t small = 0;  // weak, high-frequency motor
};

enum class RumbleWait { rumble, timeout, cancelled, failed };

class VirtualPad {
  public:
    virtual ~VirtualPad() = default;
    // The bus's number for the plugged pad; never 0.
    virtual uint32_t serial() const = 0;
    virtual Status wait_ready() = 0;
    // The 12-byte Xbox 360 report or the 9-byte DualShock 4 report.
    virtual Status send_report(std::span<const uint8_t> report) = 0;
    virtual void unplug() = 0;
    // Waits for the next motor change a game asks for (only on pads plugged
    // with force feedback).
    virtual RumbleWait wait_rumble(VirtualPadRumble& out, std::chrono::milliseconds timeout) = 0;
    // Wakes a wait_rumble in progress, which returns `cancelled`.
    virtual void cancel_rumble_wait() = 0;
};

class VirtualPadBus {
  public:
    virtual ~VirtualPadBus() = default;
    // Creates and plugs one pad.
    virtual Result<std::shared_ptr<VirtualPad>> plug(VirtualPadType type, uint16_t vid,
                                                     uint16_t pid, bool force_feedback) = 0;
};

// The evdev events one report becomes on a uinput pad (without the closing
// SYN_REPORT); empty for a report of the wrong size.
struct UinputEvent {
    uint16_t type = 0;
    uint16_t code = 0;
    int32_t value = 0;
};
std::vector<UinputEvent> uinput_events_for_report(VirtualPadType type,
                                                  std::span<const uint8_t> report);

// The rumble effects a game has uploaded to one virtual pad and the one that
// plays. Each call gives the motor levels when they change. An effect with a
// length ends by itself, as on a real pad's driver: a game that plays a short
// rumble and never stops it must not leave the remote pad rumbling.
class UinputRumbleEffects {
  public:
    using Clock = std::chrono::steady_clock;
    std::optional<VirtualPadRumble> upload(int id, VirtualPadRumble levels,
                                           std::chrono::milliseconds length,
                                           std::chrono::milliseconds delay, Clock::time_point now);
    std::optional<VirtualPadRumble> erase(int id);
    // `count` is the event's repeat count; 0 stops the effect.
    std::optional<VirtualPadRumble> play(int id, int32_t count, Clock::time_point now);
    // Ends a timed effect whose time is up.
    std::optional<VirtualPadRumble> expire(Clock::time_point now);
    // When the playing effect runs out, if it has a length.
    std::optional<Clock::time_point> deadline() const { return deadline_; }

  private:
    struct Effect {
        VirtualPadRumble levels;
        std::chrono::milliseconds length{0};
        std::chrono::milliseconds delay{0};
    };
    void arm(const Effect& e, Clock::time_point now);
    std::map<int, Effect> effects_;
    int playing_ = -1;
    int32_t count_ = 0;
    std::optional<Clock::time_point> deadline_;
};

// The uinput bus; fails with the reason when /dev/uinput cannot be opened.
Result<std::shared_ptr<VirtualPadBus>> open_uinput_bus(std::string device = "/dev/uinput");

}  // namespace vh::platform
