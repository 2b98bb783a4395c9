#include "client/luma_sharpen.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "client/viewer_shader.hpp"

namespace vh::client {
namespace {

// The shader works on luma in 0..1, clamp((Y / 255 - 16 / 255) * 255 / 219).
// Here luma is in units of one byte step, clamp(Y - 16, 0, 219): the same
// values times 219, so every ratio below is the shader's, the 0.0001 floor
// becomes 0.0219, and a change of d in the shader's units is d * 219 bytes,
// which is one byte per unit here.
constexpr float kLumaSpan = 219.0f;

// By value: std::min, std::max and std::clamp return references, and GCC
// keeps the choice between two addresses as a branch, which stops the loop
// below from vectorising.
inline float min_of(float a, float b) {
    return b < a ? b : a;
}
inline float max_of(float a, float b) {
    return a < b ? b : a;
}
inline float clamp_to(float v, float lo, float hi) {
    return min_of(max_of(v, lo), hi);
}

// One row. `mid` holds the row's original bytes with one copy of its first
// and last byte on either side (mid[0] is column -1), so the loop has no
// edge cases and GCC vectorises it (the file is built without errno for
// sqrt); `up` and `down` are the original rows above and below (the row
// itself at the picture's edges). `k` is the shader's peak times strength.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target_clones("avx2", "default")))
#endif
void sharpen_row(const uint8_t* __restrict up, const uint8_t* __restrict mid,
                 const uint8_t* __restrict down, uint8_t* __restrict out, uint32_t width,
                 float k) {
    for (size_t x = 0; x < width; ++x) {
        const float yc = float(int(mid[x + 1]));
        auto unit = [](uint8_t y) { return clamp_to(float(int(y)) - 16.0f, 0.0f, kLumaSpan); };
        const float le = clamp_to(yc - 16.0f, 0.0f, kLumaSpan);
        const float lb = unit(up[x]), ld = unit(mid[x]), lf = unit(mid[x + 2]), lh = unit(down[x]);
        const float mn = min_of(min_of(min_of(lb, ld), min_of(lf, lh)), le);
        const float mx = max_of(max_of(max_of(lb, ld), max_of(lf, lh)), le);
        const float amp = std::sqrt(
            clamp_to(min_of(mn, kLumaSpan - mx) / max_of(mx, 0.0001f * kLumaSpan), 0.0f, 1.0f));
        const float w = amp * k;
        const float sharp =
            clamp_to((le + (lb + ld + lf + lh) * w) / (1.0f + 4.0f * w), 0.0f, kLumaSpan);
        const float moved = clamp_to(yc + (sharp - le), 0.0f, 255.0f);
        out[x] = uint8_t(int(moved + 0.5f));
    }
}

}  // namespace

void sharpen_luma_plane(uint8_t* luma, size_t stride, uint32_t width, uint32_t height,
                        float sharpness) {
    if (!luma || width == 0 || height == 0 || !sharpening_on(sharpness, 1.0f, 1.0f)) return;
    const float s = std::clamp(sharpness, 0.0f, 1.0f);
    const float k = -1.0f / (8.0f - 3.0f * s) * s;
    // The original of the row above and of the row being written: the plane
    // is sharpened in place, and row y + 1 is still original when row y is
    // written.
    thread_local std::vector<uint8_t> rows;
    rows.resize(size_t(width) * 2 + 2);
    uint8_t* above = rows.data();
    uint8_t* mid = rows.data() + width;  // width + 2 bytes: padded
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* row = luma + size_t(y) * stride;
        std::memcpy(mid + 1, row, width);
        mid[0] = row[0];
        mid[width + 1] = row[width - 1];
        const uint8_t* up = y == 0 ? mid + 1 : above;
        const uint8_t* down = y + 1 < height ? row + stride : mid + 1;
        sharpen_row(up, mid, down, row, width, k);
        std::memcpy(above, mid + 1, width);
    }
}

bool renderer_is_software(std::string_view gl_renderer) {
    for (std::string_view name : {"llvmpipe", "softpipe", "swrast"})
        if (gl_renderer.find(name) != std::string_view::npos) return true;
    return false;
}

std::optional<bool> sharpen_on_cpu_override() {
    const char* value = std::getenv("VELLHARBOR_SHARPEN_ON_CPU");
    if (!value) return std::nullopt;
    const std::string_view v(value);
    if (v == "1") return true;
    if (v == "0") return false;
    return std::nullopt;
}

bool sharpen_on_cpu_for(std::string_view gl_renderer) {
    if (auto forced = sharpen_on_cpu_override()) return *forced;
    return renderer_is_software(gl_renderer);
}

bool cpu_sharpening_fits(float viewport_w, float viewport_h, uint32_t texture_w,
                         uint32_t texture_h) {
    return uint32_t(std::max(1.0f, viewport_w)) == texture_w &&
           uint32_t(std::max(1.0f, viewport_h)) == texture_h;
}

}  // namespace vh::client
