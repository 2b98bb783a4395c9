#pragma once
// Where the picture goes in the window and which pointer the window shows.

#include <cstdint>

#include "client/viewer_shared.hpp"

namespace vh::client {

// The video's rectangle in a client area of cw x ch, bars left and right or
// above and below; a zero input counts as 1.
Viewport compute_letterbox_viewport(uint32_t client_width, uint32_t client_height,
                                    uint32_t video_width, uint32_t video_height);

enum class PointerChoice { none, arrow, host };

struct PointerState {
    bool relative_mode = false;
    uint32_t cursor_mode = 0;  // 0 automatic, 1 hide, 2 show
    bool host_cursor_known = false;
    bool host_cursor_visible = true;
    bool host_cursor_shapeless = false;
};

// The pointer for a client point: none in relative mode; over the video, by
// the cursor mode and the host's cursor; the arrow over the bars.
PointerChoice cursor_for_client_point(const PointerState& state, const Viewport& viewport, float x,
                                      float y);

}  // namespace vh::client
