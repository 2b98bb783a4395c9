#pragma once
// A virtual-pad bus inside the process, for machines without /dev/uinput
// (containers, CI): the pool plugs, updates, unplugs and listens for rumble on
// it exactly as on the real bus, but no device appears to the system and no
// game can see the pads. Chosen only on request:
//
//   VELLHARBOR_VIRTUAL_PAD_BUS=loopback
//
// Unset or empty, the machine's bus is used. Any other value is ignored (the
// machine's bus stays) and reported once on standard error.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/vpad_uinput.hpp"
#include "util/result.hpp"

namespace vh::virtual_pads {

inline constexpr const char* kPadBusSetting = "VELLHARBOR_VIRTUAL_PAD_BUS";
inline constexpr const char* kPadBusLoopback = "loopback";

enum class PadBusChoice { system, loopback };

// The choice a value of the setting makes (nullopt: unset); `ignored` is set
// for a value that is neither empty nor "loopback".
PadBusChoice pad_bus_choice_from(const std::optional<std::string>& value, bool* ignored = nullptr);

// The setting as the process environment holds it now.
PadBusChoice configured_pad_bus();

// One pad as the loopback bus keeps it.
struct LoopbackPadRecord {
    uint32_t serial = 0;
    platform::VirtualPadType type = platform::VirtualPadType::xbox360;
    uint16_t vid = 0;
    uint16_t pid = 0;
    bool force_feedback = false;
    bool plugged = false;
    std::vector<uint8_t> last_report;
};

// The bus. Thread-safe; pads stay valid while anyone holds them.
class LoopbackPadBus final : public platform::VirtualPadBus {
  public:
    LoopbackPadBus();
    ~LoopbackPadBus() override;
    Result<std::shared_ptr<platform::VirtualPad>> plug(platform::VirtualPadType type, uint16_t vid,
                                                       uint16_t pid, bool force_feedback) override;

    // Every pad plugged so far, unplugged ones included, in plug order.
    std::vector<LoopbackPadRecord> pads() const;
    // What a game would do: set the motors of a plugged pad with force
    // feedback. False when there is no such pad.
    bool play_rumble(uint32_t serial, uint8_t large, uint8_t small);

    struct Shared;

  private:
    std::shared_ptr<Shared> shared_;
};

// The bus the configured setting selects: the loopback bus, or the
// machine's (/dev/uinput), with its failure when it cannot be opened.
Result<std::shared_ptr<platform::VirtualPadBus>> open_configured_pad_bus();

}  // namespace vh::virtual_pads
