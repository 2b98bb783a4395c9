#include "media/capture_bilinear_lut.hpp"

#include <algorithm>

namespace vh::capture {

std::vector<BilinearEntry> build_bilinear_lut(size_t src_len, size_t dst_len) {
    std::vector<BilinearEntry> table;
    if (src_len == 0 || dst_len == 0) return table;
    table.reserve(dst_len);
    // Signed 64-bit: the centre offset of -128 makes the first positions negative,
    // and src_len * 256 * i must not wrap for large pictures.
    const int64_t src = static_cast<int64_t>(src_len);
    const int64_t dst = static_cast<int64_t>(dst_len);
    const int64_t max_pos = (src - 1) * 256;
    for (int64_t i = 0; i < dst; ++i) {
        int64_t pos = (src * 128 + i * src * 256) / dst - 128;
        pos = std::clamp<int64_t>(pos, 0, max_pos);
        BilinearEntry e;
        e.i0 = static_cast<size_t>(pos / 256);
        e.i1 = std::min(e.i0 + 1, src_len - 1);
        e.frac = e.i0 == src_len - 1 ? 0 : static_cast<uint32_t>(pos % 256);
        table.push_back(e);
    }
    return table;
}

}  // namespace vh::capture
