#pragma once
// Turning the system's cursor into a CursorShapePacket, and the host's
// change detector.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "host/cursor_shape.hpp"
#include "platform/cursor_xfixes.hpp"
#include "util/result.hpp"

namespace vh::host {

// The shape of the cursor `handle` (which must be showing), reduced to at
// most 64 x 64 pixels.
Result<CursorShapePacket> extract_cursor_shape(platform::CursorSource& source, uint64_t handle);

// A monochrome cursor: `mask_bgra` is the mask bitmap read as 32-bit pixels,
// width x full_height, the AND mask above the XOR mask; the blue byte of each
// pixel is its bit (128 or more is 1). Screen-inverting pixels, which a
// remote viewer cannot draw, become opaque white with a dark translucent
// border so they stay visible on any background. Full size; not reduced.
struct CursorPixels {
    std::vector<uint8_t> bgra;
    uint16_t width = 0;
    uint16_t height = 0;
};
Result<CursorPixels> cursor_from_monochrome_mask(std::span<const uint8_t> mask_bgra, uint16_t width,
                                                 uint16_t full_height);

// The standard arrow, drawn by us: the fallback when the cursor cannot be read.
CursorShapePacket standard_arrow_shape();

class HostCursorTracker {
  public:
    // Follows the cursor of $DISPLAY; without a display it behaves as a
    // machine without a mouse.
    HostCursorTracker();
    // Follows `source`; null behaves as a machine without a mouse.
    explicit HostCursorTracker(std::shared_ptr<platform::CursorSource> source);

    // A new shape when the cursor's visibility or identity changed since the
    // last call (the first call always yields one), else null.
    std::shared_ptr<const CursorShapePacket> poll_change();

  private:
    std::shared_ptr<platform::CursorSource> source_;
    std::optional<bool> last_visible_;
    uint64_t last_handle_ = 0;
    std::shared_ptr<const CursorShapePacket> last_shape_;
};

}  // namespace vh::host
