#pragma once
// The index-and-weight table behind every CPU bilinear scaler (JPEG scaling and the
// BGRA-to-NV12 conversion), shared so that all of them sample the same source pixels.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vh::capture {

struct BilinearEntry {
    size_t i0 = 0;      // first source index
    size_t i1 = 0;      // second source index (i0 + 1, or i0 at the last pixel)
    uint32_t frac = 0;  // weight of i1 in 1/256 (i0 gets 256 - frac)
    bool operator==(const BilinearEntry&) const = default;
};

// One entry per destination index 0 .. dst_len - 1, sampling at pixel centres:
// pos = (src_len * 128 + i * src_len * 256) / dst_len - 128 (1/256 pixel), clamped to
// 0 .. (src_len - 1) * 256; i0 = pos / 256, i1 = min(i0 + 1, src_len - 1),
// frac = pos % 256 (0 at the last source pixel). Empty when either length is 0.
std::vector<BilinearEntry> build_bilinear_lut(size_t src_len, size_t dst_len);

}  // namespace vh::capture
