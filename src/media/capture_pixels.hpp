#pragma once
// Copying captured pictures into the capturer's tight BGRA buffer.

#include <cstdint>

namespace vh::capture {

// Copies `height` rows of `width` B, G, R, X pixels (`src_stride` bytes apart) into
// `dst` as tightly packed B, G, R, A with A = 255: X servers leave the fourth byte
// undefined, while every consumer of a capture expects an opaque picture.
void copy_bgrx_to_bgra(const uint8_t* src, uint32_t src_stride, uint32_t width, uint32_t height,
                       uint8_t* dst);

}  // namespace vh::capture
