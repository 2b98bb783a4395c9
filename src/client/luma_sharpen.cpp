#include "client/luma_sharpen.hpp"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <vector>

#include "client/viewer_shader.hpp"
#include "platform/thread_priority.hpp"
#include "util/thread.hpp"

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

// One row of luma in those units, with a copy of the first and last value
// on either side (units[0] is column -1), so the sharpening loop has no
// edge cases: the texture's clamped edges.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target_clones("avx2", "default")))
#endif
void row_units(const uint8_t* __restrict row, float* __restrict units, size_t width) {
    for (size_t x = 0; x < width; ++x)
        units[x + 1] = clamp_to(float(int(row[x])) - 16.0f, 0.0f, kLumaSpan);
    units[0] = units[1];
    units[width + 1] = units[width];
}

// One row's changes in units (bytes): `up`, `mid` and `down` are the units
// of the original rows above, at and below (the row itself at the picture's
// top and bottom); `k` is the shader's peak times strength. GCC
// vectorises the loop (the file's flags let it keep sqrt, min and max in
// vector registers).
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target_clones("avx2", "default")))
#endif
void row_changes(const float* __restrict up, const float* __restrict mid,
                 const float* __restrict down, float* __restrict changes, size_t width,
                 float k) {
    for (size_t x = 0; x < width; ++x) {
        const float le = mid[x + 1];
        const float lb = up[x + 1], ld = mid[x], lf = mid[x + 2], lh = down[x + 1];
        const float mn = min_of(min_of(min_of(lb, ld), min_of(lf, lh)), le);
        const float mx = max_of(max_of(max_of(lb, ld), max_of(lf, lh)), le);
        // The shader's amp = sqrt(clamp(a / b, 0, 1)), w = amp * k and
        // sharp = (le + sum * w) / (1 + 4 * w) = le + w * (sum - 4 * le) / (1 + 4 * w),
        // with one division and one root instead of two divisions and a
        // root: q = amp * b = sqrt(a * b), and w / (1 + 4 * w) = k * q / (b + 4 * k * q).
        // a / b lies in 0..1 without the clamp (a <= mn <= mx, and b is the
        // floor only where mx, a whole unit, is 0, which makes a 0).
        const float a = min_of(mn, kLumaSpan - mx);
        const float b = max_of(mx, 0.0001f * kLumaSpan);
        const float kq = k * std::sqrt(a * b);
        const float change = kq * ((lb + ld + lf + lh) - 4.0f * le) / (b + 4.0f * kq);
        changes[x] = clamp_to(le + change, 0.0f, kLumaSpan) - le;
    }
}

// The row's bytes moved by their changes, rounded to the nearest byte. A
// loop of its own, so the one above works on floats alone (eight to a
// register, none spilled).
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target_clones("avx2", "default")))
#endif
void move_row(uint8_t* __restrict row, const float* __restrict changes, size_t width) {
    for (size_t x = 0; x < width; ++x) {
        const float moved = clamp_to(float(int(row[x])) + changes[x], 0.0f, 255.0f);
        row[x] = uint8_t(int(moved + 0.5f));
    }
}

// Rows [y0, y1) of the plane, in place. `before` and `after` are the units
// of the original rows y0 - 1 and y1, taken before any band was written, or
// null at the picture's top and bottom, where the band's own edge row stands
// in (the texture's clamped edge). The band reads no other row outside it.
void sharpen_band(uint8_t* luma, size_t stride, uint32_t width, uint32_t y0, uint32_t y1,
                  const float* before, const float* after, float k, std::vector<float>& scratch) {
    const size_t padded = size_t(width) + 2;
    scratch.resize(padded * 3 + width);
    float* above = scratch.data();
    float* mid = above + padded;
    float* below = mid + padded;
    float* const changes = below + padded;
    row_units(luma + size_t(y0) * stride, mid, width);
    for (uint32_t y = y0; y < y1; ++y) {
        uint8_t* row = luma + size_t(y) * stride;
        const float* up = y > y0 ? above : before ? before : mid;
        const float* down = after ? after : mid;
        if (y + 1 < y1) {
            row_units(row + stride, below, width);
            down = below;
        }
        row_changes(up, mid, down, changes, width, k);
        move_row(row, changes, width);
        // The row below becomes the middle one, the middle one the row above.
        float* const spare = above;
        above = mid;
        mid = below;
        below = spare;
    }
}

// One more thread for the lower half of a large picture: the pass sits
// between decoding and the window, so it adds its whole time to the
// picture's latency unless it is split. Started on first use and kept for
// the process (never joined: it only ever waits for work).
struct BandHelper {
    std::mutex busy;  // one picture at a time; a second caller works alone
    std::mutex lock;
    std::condition_variable wake;
    std::function<void()> job;
    bool done = true;

    void run() {
        platform::MediaThreadPriority priority;  // the decode thread's
        std::unique_lock held(lock);
        for (;;) {
            wake.wait(held, [&] { return bool(job); });
            auto work = std::exchange(job, nullptr);
            held.unlock();
            work();
            held.lock();
            done = true;
            wake.notify_all();
        }
    }
    void start(std::function<void()> work) {
        std::lock_guard held(lock);
        job = std::move(work);
        done = false;
        wake.notify_all();
    }
    void finish() {
        std::unique_lock held(lock);
        wake.wait(held, [&] { return done; });
    }
};

BandHelper* band_helper() {
    static BandHelper* helper = [] {
        auto* made = new BandHelper;
        auto thread = try_spawn_named_thread("vellharbor-sharpen", [made] { made->run(); });
        if (!thread) {
            delete made;
            return static_cast<BandHelper*>(nullptr);
        }
        thread->detach();
        return made;
    }();
    return helper;
}

// Below this many rows one thread does the picture: the hand-off costs more
// than half the pass.
constexpr uint32_t kSplitRows = 256;

}  // namespace

void sharpen_luma_plane(uint8_t* luma, size_t stride, uint32_t width, uint32_t height,
                        float sharpness) {
    if (!luma || width == 0 || height == 0 || !sharpening_on(sharpness, 1.0f, 1.0f)) return;
    const float s = std::clamp(sharpness, 0.0f, 1.0f);
    const float k = -1.0f / (8.0f - 3.0f * s) * s;
    thread_local std::vector<float> scratch;
    BandHelper* helper = height >= kSplitRows ? band_helper() : nullptr;
    std::unique_lock<std::mutex> turn;
    if (helper) turn = std::unique_lock(helper->busy, std::try_to_lock);
    if (!turn.owns_lock()) {
        sharpen_band(luma, stride, width, 0, height, nullptr, nullptr, k, scratch);
        return;
    }
    // The two rows on either side of the split, taken before either half
    // writes a row.
    const uint32_t split = height / 2;
    const size_t padded = size_t(width) + 2;
    thread_local std::vector<float> edges;
    edges.resize(padded * 2);
    float* const last_of_top = edges.data();
    float* const first_of_bottom = last_of_top + padded;
    row_units(luma + size_t(split - 1) * stride, last_of_top, width);
    row_units(luma + size_t(split) * stride, first_of_bottom, width);
    // Sized here, so the helper allocates nothing and cannot fail.
    thread_local std::vector<float> helper_scratch;
    std::vector<float>& bottom_scratch = helper_scratch;
    bottom_scratch.resize(padded * 3 + width);
    helper->start([&] {
        sharpen_band(luma, stride, width, split, height, last_of_top, nullptr, k, bottom_scratch);
    });
    sharpen_band(luma, stride, width, 0, split, nullptr, first_of_bottom, k, scratch);
    helper->finish();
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
