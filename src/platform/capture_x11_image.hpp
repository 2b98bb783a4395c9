#pragma once
// Private to the X11 capture facility: picture formats its copy loops understand.

#include <X11/Xlib.h>

namespace vh::platform {

// 32 bits per pixel, little-endian B, G, R in the low three bytes. Every common
// depth-24/32 TrueColor visual is this.
inline bool is_bgrx_image(const XImage* image) {
    return image && image->bits_per_pixel == 32 && image->byte_order == LSBFirst &&
           image->red_mask == 0xFF0000 && image->green_mask == 0xFF00 && image->blue_mask == 0xFF;
}

}  // namespace vh::platform
