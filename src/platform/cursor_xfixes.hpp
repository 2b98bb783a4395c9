#pragma once
// The host's mouse cursor as an image: which cursor is showing and its pixels.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace vh::platform {

// Straight (not premultiplied) alpha, rows top to bottom, bytes B, G, R, A.
struct CursorImage {
    std::vector<uint8_t> bgra;
    uint16_t width = 0;
    uint16_t height = 0;
    uint16_t hot_x = 0;
    uint16_t hot_y = 0;
};

struct CursorState {
    bool visible = false;
    uint64_t handle = 0;  // changes whenever another cursor is shown
};

// The largest cursor bitmap read; anything bigger is refused before allocation.
inline constexpr int kMaxCursorReadWidth = 1024;
inline constexpr int kMaxCursorReadHeight = 2048;

class CursorSource {
  public:
    virtual ~CursorSource() = default;

    // The cursor showing now; none when the system cannot tell.
    virtual std::optional<CursorState> current_cursor() = 0;

    // Whether a pointing device is present at all.
    virtual bool mouse_present() = 0;

    // The image of the cursor `handle`, which must be the one showing.
    virtual Result<CursorImage> read_cursor(uint64_t handle) = 0;
};

// Reads the cursor of `display_name` (or $DISPLAY) through XFixes; fails
// without a display or without the XFixes extension.
Result<std::shared_ptr<CursorSource>> open_xfixes_cursor_source(
    const std::string& display_name = {});

// Premultiplied ARGB words (as XFixes delivers them, one per `unsigned long`)
// into straight BGRA bytes.
void premultiplied_argb_to_bgra(const unsigned long* argb, size_t count, uint8_t* bgra);

}  // namespace vh::platform
