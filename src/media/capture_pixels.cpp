#include "media/capture_pixels.hpp"

#include <cstddef>
#include <cstring>

namespace vh::capture {

void copy_bgrx_to_bgra(const uint8_t* src, uint32_t src_stride, uint32_t width, uint32_t height,
                       uint8_t* dst) {
    const size_t row_bytes = static_cast<size_t>(width) * 4;
    const bool tight = src_stride == row_bytes;
    const size_t rows = tight ? 1 : height;
    const size_t pixels_per_pass = tight ? static_cast<size_t>(width) * height : width;
    for (size_t y = 0; y < rows; ++y) {
        const uint8_t* s = src + y * src_stride;
        uint8_t* d = dst + y * row_bytes;
        // Word-wise through memcpy so that the loop vectorises without aliasing casts.
        for (size_t x = 0; x < pixels_per_pass; ++x) {
            uint32_t px;
            std::memcpy(&px, s + x * 4, 4);
            px |= 0xFF000000u;
            std::memcpy(d + x * 4, &px, 4);
        }
    }
}

}  // namespace vh::capture
