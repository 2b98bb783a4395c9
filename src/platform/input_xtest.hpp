#pragma once
// Synthetic mouse and keyboard input on the local desktop.
//
// Batches are written as the records of the Windows input model (mouse records
// with MOUSEEVENTF_* flags, keyboard records with a virtual key, a scan code
// and KEYEVENTF_* flags), because that is what viewers send and what the
// injection logic reasons about; the X implementation translates each record
// into XTest requests on one display connection and flushes once per batch.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "util/result.hpp"

namespace vh::platform {

namespace mouse_flags {
inline constexpr uint32_t kMove = 0x0001;
inline constexpr uint32_t kLeftDown = 0x0002;
inline constexpr uint32_t kLeftUp = 0x0004;
inline constexpr uint32_t kRightDown = 0x0008;
inline constexpr uint32_t kRightUp = 0x0010;
inline constexpr uint32_t kMiddleDown = 0x0020;
inline constexpr uint32_t kMiddleUp = 0x0040;
inline constexpr uint32_t kXDown = 0x0080;  // mouse_data 1 (X1) or 2 (X2)
inline constexpr uint32_t kXUp = 0x0100;
inline constexpr uint32_t kWheel = 0x0800;  // mouse_data in 120ths of a notch, + away from the user
inline constexpr uint32_t kHWheel = 0x1000;  // mouse_data in 120ths of a notch, + to the right
inline constexpr uint32_t kMoveNoCoalesce = 0x2000;
inline constexpr uint32_t kVirtualDesk = 0x4000;
inline constexpr uint32_t kAbsolute = 0x8000;  // dx, dy on the 0..65535 scale
}  // namespace mouse_flags

namespace key_flags {
inline constexpr uint32_t kExtendedKey = 0x0001;
inline constexpr uint32_t kKeyUp = 0x0002;
inline constexpr uint32_t kUnicode = 0x0004;   // not supported: such records are skipped
inline constexpr uint32_t kScanCode = 0x0008;  // the scan code alone names the key
}  // namespace key_flags

inline constexpr int32_t kWheelDelta = 120;

struct MouseInput {
    int32_t dx = 0;
    int32_t dy = 0;
    int32_t mouse_data = 0;
    uint32_t flags = 0;
};

struct KeyInput {
    uint16_t vk = 0;
    uint16_t scan = 0;
    uint32_t flags = 0;
};

using InputRecord = std::variant<MouseInput, KeyInput>;

// The rectangle the absolute 0..65535 scale spans, in desktop pixels.
struct VirtualDesktop {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
};

// Thread-safe: several threads may send batches; each batch goes in as one unit.
class InputInjector {
  public:
    virtual ~InputInjector() = default;

    // Injects the records in order and returns how many went in; 0 means
    // nothing was injected (the display is gone). Unknown keys are skipped.
    virtual uint32_t send(std::span<const InputRecord> records) = 0;

    virtual VirtualDesktop virtual_desktop() = 0;

    // When the session last saw input (local or injected), on the clock of
    // `tick_count_ms`; none when the server cannot tell.
    virtual std::optional<uint32_t> last_input_tick_ms() = 0;
};

// Milliseconds of a monotonic clock, modulo 2^32.
uint32_t tick_count_ms();

// The XTest injector on `display_name` (or $DISPLAY). Fails without a display
// or without the XTest extension.
Result<std::shared_ptr<InputInjector>> open_xtest_injector(const std::string& display_name = {});

}  // namespace vh::platform
