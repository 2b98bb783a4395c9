// BGRA to NV12 on the CPU, once per encoded frame, so it is vectorised: SSE2 always
// (part of x86-64), AVX2 where the processor has it. Every intermediate fits 16-bit
// lanes (luma sums stay below 56229 unsigned, chroma sums within +-28688 signed), so
// the vector forms give exactly the values of the scalar arithmetic. Large pictures
// are converted in chunks of row pairs on a few threads at once (codec_nv12_bands):
// a chunk's bytes depend only on its rows, never on the thread or the order.

#include <emmintrin.h>
#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string_view>

#include "media/capture_bilinear_lut.hpp"
#include "media/codec_nv12.hpp"

namespace vh::codec {

namespace {

using RowPairKernel = void (*)(const uint8_t* r0, const uint8_t* r1, uint8_t* y0, uint8_t* y1,
                               uint8_t* uv, size_t width);

// Blocks from column x (even) to the end of the row, one at a time.
void row_pair_tail(const uint8_t* r0, const uint8_t* r1, uint8_t* y0, uint8_t* y1, uint8_t* uv,
                   size_t x, size_t width) {
    for (; x + 1 < width; x += 2) {
        const uint8_t* a = r0 + x * 4;
        const uint8_t* c = r1 + x * 4;
        y0[x] = bt709_luma(a[2], a[1], a[0]);
        y0[x + 1] = bt709_luma(a[6], a[5], a[4]);
        y1[x] = bt709_luma(c[2], c[1], c[0]);
        y1[x + 1] = bt709_luma(c[6], c[5], c[4]);
        const int b = (a[0] + a[4] + c[0] + c[4] + 2) >> 2;
        const int g = (a[1] + a[5] + c[1] + c[5] + 2) >> 2;
        const int r = (a[2] + a[6] + c[2] + c[6] + 2) >> 2;
        uv[x] = bt709_cb(r, g, b);
        uv[x + 1] = bt709_cr(r, g, b);
    }
}

// ---- SSE2: 16 pixels of two rows per step -------------------------------------------

struct Channels128 {
    __m128i b, g, r;  // 8 pixels, 16-bit lanes
};

inline Channels128 split128(__m128i p0, __m128i p1) {
    const __m128i m = _mm_set1_epi32(0xFF);
    return {_mm_packs_epi32(_mm_and_si128(p0, m), _mm_and_si128(p1, m)),
            _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(p0, 8), m),
                            _mm_and_si128(_mm_srli_epi32(p1, 8), m)),
            _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(p0, 16), m),
                            _mm_and_si128(_mm_srli_epi32(p1, 16), m))};
}

inline __m128i luma128(const Channels128& c) {
    __m128i s = _mm_add_epi16(_mm_mullo_epi16(c.r, _mm_set1_epi16(47)),
                              _mm_mullo_epi16(c.g, _mm_set1_epi16(157)));
    s = _mm_add_epi16(s, _mm_add_epi16(_mm_slli_epi16(c.b, 4), _mm_set1_epi16(128)));
    return _mm_add_epi16(_mm_srli_epi16(s, 8), _mm_set1_epi16(16));
}

// Block averages of 8 blocks from the row sums of 16 pixels (two vectors of 8).
inline __m128i block_avg128(__m128i sum_lo, __m128i sum_hi) {
    const __m128i ones = _mm_set1_epi16(1);
    const __m128i two = _mm_set1_epi32(2);
    const __m128i lo = _mm_srli_epi32(_mm_add_epi32(_mm_madd_epi16(sum_lo, ones), two), 2);
    const __m128i hi = _mm_srli_epi32(_mm_add_epi32(_mm_madd_epi16(sum_hi, ones), two), 2);
    return _mm_packs_epi32(lo, hi);
}

inline __m128i chroma128(__m128i r, __m128i g, __m128i b, int kr, int kg, int kb) {
    __m128i s = _mm_add_epi16(_mm_mullo_epi16(r, _mm_set1_epi16(short(kr))),
                              _mm_mullo_epi16(g, _mm_set1_epi16(short(kg))));
    s = _mm_add_epi16(s, _mm_mullo_epi16(b, _mm_set1_epi16(short(kb))));
    s = _mm_add_epi16(s, _mm_set1_epi16(128));
    return _mm_add_epi16(_mm_srai_epi16(s, 8), _mm_set1_epi16(128));
}

void row_pair_sse2(const uint8_t* r0, const uint8_t* r1, uint8_t* y0, uint8_t* y1, uint8_t* uv,
                   size_t width) {
    size_t x = 0;
    for (; x + 16 <= width; x += 16) {
        auto ld = [](const uint8_t* p) {
            return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        };
        const Channels128 a_lo = split128(ld(r0 + x * 4), ld(r0 + x * 4 + 16));
        const Channels128 a_hi = split128(ld(r0 + x * 4 + 32), ld(r0 + x * 4 + 48));
        const Channels128 c_lo = split128(ld(r1 + x * 4), ld(r1 + x * 4 + 16));
        const Channels128 c_hi = split128(ld(r1 + x * 4 + 32), ld(r1 + x * 4 + 48));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(y0 + x),
                         _mm_packus_epi16(luma128(a_lo), luma128(a_hi)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(y1 + x),
                         _mm_packus_epi16(luma128(c_lo), luma128(c_hi)));
        const __m128i b =
            block_avg128(_mm_add_epi16(a_lo.b, c_lo.b), _mm_add_epi16(a_hi.b, c_hi.b));
        const __m128i g =
            block_avg128(_mm_add_epi16(a_lo.g, c_lo.g), _mm_add_epi16(a_hi.g, c_hi.g));
        const __m128i r =
            block_avg128(_mm_add_epi16(a_lo.r, c_lo.r), _mm_add_epi16(a_hi.r, c_hi.r));
        const __m128i cb = chroma128(r, g, b, -26, -86, 112);
        const __m128i cr = chroma128(r, g, b, 112, -102, -10);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(uv + x),
                         _mm_or_si128(cb, _mm_slli_epi16(cr, 8)));
    }
    row_pair_tail(r0, r1, y0, y1, uv, x, width);
}

// ---- AVX2: 32 pixels of two rows per step ---------------------------------------------
// The 256-bit packs work inside 128-bit halves; one fixed 64-bit permutation after each
// pack puts the lanes back into pixel order.

#define VH_AVX2 __attribute__((target("avx2")))

struct Channels256 {
    __m256i b, g, r;  // 16 pixels, 16-bit lanes
};

VH_AVX2 inline __m256i order64(__m256i v) {
    return _mm256_permute4x64_epi64(v, 0xD8);
}

VH_AVX2 inline Channels256 split256(__m256i p0, __m256i p1) {
    const __m256i m = _mm256_set1_epi32(0xFF);
    return {order64(_mm256_packs_epi32(_mm256_and_si256(p0, m), _mm256_and_si256(p1, m))),
            order64(_mm256_packs_epi32(_mm256_and_si256(_mm256_srli_epi32(p0, 8), m),
                                       _mm256_and_si256(_mm256_srli_epi32(p1, 8), m))),
            order64(_mm256_packs_epi32(_mm256_and_si256(_mm256_srli_epi32(p0, 16), m),
                                       _mm256_and_si256(_mm256_srli_epi32(p1, 16), m)))};
}

VH_AVX2 inline __m256i luma256(const Channels256& c) {
    __m256i s = _mm256_add_epi16(_mm256_mullo_epi16(c.r, _mm256_set1_epi16(47)),
                                 _mm256_mullo_epi16(c.g, _mm256_set1_epi16(157)));
    s = _mm256_add_epi16(s, _mm256_add_epi16(_mm256_slli_epi16(c.b, 4), _mm256_set1_epi16(128)));
    return _mm256_add_epi16(_mm256_srli_epi16(s, 8), _mm256_set1_epi16(16));
}

VH_AVX2 inline __m256i block_avg256(__m256i sum_lo, __m256i sum_hi) {
    const __m256i ones = _mm256_set1_epi16(1);
    const __m256i two = _mm256_set1_epi32(2);
    const __m256i lo = _mm256_srli_epi32(_mm256_add_epi32(_mm256_madd_epi16(sum_lo, ones), two), 2);
    const __m256i hi = _mm256_srli_epi32(_mm256_add_epi32(_mm256_madd_epi16(sum_hi, ones), two), 2);
    return order64(_mm256_packs_epi32(lo, hi));
}

VH_AVX2 inline __m256i chroma256(__m256i r, __m256i g, __m256i b, int kr, int kg, int kb) {
    __m256i s = _mm256_add_epi16(_mm256_mullo_epi16(r, _mm256_set1_epi16(short(kr))),
                                 _mm256_mullo_epi16(g, _mm256_set1_epi16(short(kg))));
    s = _mm256_add_epi16(s, _mm256_mullo_epi16(b, _mm256_set1_epi16(short(kb))));
    s = _mm256_add_epi16(s, _mm256_set1_epi16(128));
    return _mm256_add_epi16(_mm256_srai_epi16(s, 8), _mm256_set1_epi16(128));
}

VH_AVX2 inline __m256i ld256(const uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

VH_AVX2 void row_pair_avx2(const uint8_t* r0, const uint8_t* r1, uint8_t* y0, uint8_t* y1,
                           uint8_t* uv, size_t width) {
    size_t x = 0;
    for (; x + 32 <= width; x += 32) {
        const Channels256 a_lo = split256(ld256(r0 + x * 4), ld256(r0 + x * 4 + 32));
        const Channels256 a_hi = split256(ld256(r0 + x * 4 + 64), ld256(r0 + x * 4 + 96));
        const Channels256 c_lo = split256(ld256(r1 + x * 4), ld256(r1 + x * 4 + 32));
        const Channels256 c_hi = split256(ld256(r1 + x * 4 + 64), ld256(r1 + x * 4 + 96));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(y0 + x),
                            order64(_mm256_packus_epi16(luma256(a_lo), luma256(a_hi))));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(y1 + x),
                            order64(_mm256_packus_epi16(luma256(c_lo), luma256(c_hi))));
        const __m256i b =
            block_avg256(_mm256_add_epi16(a_lo.b, c_lo.b), _mm256_add_epi16(a_hi.b, c_hi.b));
        const __m256i g =
            block_avg256(_mm256_add_epi16(a_lo.g, c_lo.g), _mm256_add_epi16(a_hi.g, c_hi.g));
        const __m256i r =
            block_avg256(_mm256_add_epi16(a_lo.r, c_lo.r), _mm256_add_epi16(a_hi.r, c_hi.r));
        const __m256i cb = chroma256(r, g, b, -26, -86, 112);
        const __m256i cr = chroma256(r, g, b, 112, -102, -10);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(uv + x),
                            _mm256_or_si256(cb, _mm256_slli_epi16(cr, 8)));
    }
    row_pair_sse2(r0 + x * 4, r1 + x * 4, y0 + x, y1 + x, uv + x, width - x);
}

struct Kernel {
    RowPairKernel fn;
    const char* name;
};

constexpr Kernel kSse2{row_pair_sse2, "sse2"};
constexpr Kernel kAvx2{row_pair_avx2, "avx2"};

bool has_avx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

std::atomic<const Kernel*>& kernel_slot() {
    static std::atomic<const Kernel*> slot{has_avx2() ? &kAvx2 : &kSse2};
    return slot;
}

const Kernel& kernel() {
    return *kernel_slot().load(std::memory_order_relaxed);
}

// ---- Bilinear sampling ----------------------------------------------------------------
// Per channel h = (p[i0] (256 - f) + p[i1] f + 128) >> 8. Two channels share one 32-bit
// word (B with R, G with A): each 16-bit half stays below 65409, so nothing carries
// between them and the packed form is exact.

inline uint32_t blend_pixel(uint32_t p0, uint32_t p1, uint32_t f) {
    const uint32_t nf = 256 - f;
    const uint32_t rb =
        (((p0 & 0x00FF00FFu) * nf + (p1 & 0x00FF00FFu) * f + 0x00800080u) >> 8) & 0x00FF00FFu;
    const uint32_t ga =
        ((((p0 >> 8) & 0x00FF00FFu) * nf + ((p1 >> 8) & 0x00FF00FFu) * f + 0x00800080u) >> 8) &
        0x00FF00FFu;
    return rb | (ga << 8);
}

// The column table unpacked for the vector pass: byte offsets of both source pixels
// and each pixel's two weights repeated for its four channels.
struct ColumnPlan {
    std::vector<uint32_t> off0, off1;
    std::vector<uint16_t> w0, w1;
    std::vector<capture::BilinearEntry> cols;
};

ColumnPlan plan_columns(std::vector<capture::BilinearEntry> cols) {
    ColumnPlan p;
    const size_t n = cols.size();
    p.off0.resize(n);
    p.off1.resize(n);
    p.w0.resize(n * 4);
    p.w1.resize(n * 4);
    for (size_t x = 0; x < n; ++x) {
        p.off0[x] = uint32_t(cols[x].i0 * 4);
        p.off1[x] = uint32_t(cols[x].i1 * 4);
        for (int c = 0; c < 4; ++c) {
            p.w0[x * 4 + c] = uint16_t(256 - cols[x].frac);
            p.w1[x * 4 + c] = uint16_t(cols[x].frac);
        }
    }
    p.cols = std::move(cols);
    return p;
}

void scale_row_horizontal(const uint8_t* src_row, const ColumnPlan& plan, uint8_t* out) {
    const size_t n = plan.cols.size();
    const __m128i zero = _mm_setzero_si128();
    const __m128i half = _mm_set1_epi16(128);
    auto px = [&](uint32_t off) {
        int32_t v;
        std::memcpy(&v, src_row + off, 4);
        return v;
    };
    size_t x = 0;
    // Four output pixels per step: gather, widen to 16 bits, weigh, narrow. Each
    // weighted sum stays below 65409, so 16-bit lanes hold it exactly.
    for (; x + 4 <= n; x += 4) {
        const __m128i a = _mm_set_epi32(px(plan.off0[x + 3]), px(plan.off0[x + 2]),
                                        px(plan.off0[x + 1]), px(plan.off0[x]));
        const __m128i b = _mm_set_epi32(px(plan.off1[x + 3]), px(plan.off1[x + 2]),
                                        px(plan.off1[x + 1]), px(plan.off1[x]));
        auto wt = [&](const std::vector<uint16_t>& w, size_t i) {
            return _mm_loadu_si128(reinterpret_cast<const __m128i*>(w.data() + i));
        };
        __m128i lo = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(a, zero), wt(plan.w0, x * 4)),
                                   _mm_mullo_epi16(_mm_unpacklo_epi8(b, zero), wt(plan.w1, x * 4)));
        __m128i hi =
            _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(a, zero), wt(plan.w0, x * 4 + 8)),
                          _mm_mullo_epi16(_mm_unpackhi_epi8(b, zero), wt(plan.w1, x * 4 + 8)));
        lo = _mm_srli_epi16(_mm_add_epi16(lo, half), 8);
        hi = _mm_srli_epi16(_mm_add_epi16(hi, half), 8);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x * 4), _mm_packus_epi16(lo, hi));
    }
    for (; x < n; ++x) {
        uint32_t p0, p1;
        std::memcpy(&p0, src_row + plan.off0[x], 4);
        std::memcpy(&p1, src_row + plan.off1[x], 4);
        const uint32_t f = plan.cols[x].frac;
        const uint32_t v = f == 0 ? p0 : blend_pixel(p0, p1, f);
        std::memcpy(out + x * 4, &v, 4);
    }
}

// v = (h0 (256 - f) + h1 f + 128) >> 8 on every byte of two rows.
void blend_rows(const uint8_t* h0, const uint8_t* h1, uint32_t f, uint8_t* out, size_t bytes) {
    const __m128i w0 = _mm_set1_epi16(short(256 - f));
    const __m128i w1 = _mm_set1_epi16(short(f));
    const __m128i half = _mm_set1_epi16(128);
    const __m128i zero = _mm_setzero_si128();
    size_t i = 0;
    for (; i + 16 <= bytes; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h0 + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h1 + i));
        auto mix = [&](__m128i x, __m128i y) {
            __m128i s = _mm_add_epi16(_mm_mullo_epi16(x, w0), _mm_mullo_epi16(y, w1));
            return _mm_srli_epi16(_mm_add_epi16(s, half), 8);
        };
        const __m128i lo = mix(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero));
        const __m128i hi = mix(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(lo, hi));
    }
    for (; i < bytes; ++i) out[i] = uint8_t((h0[i] * (256 - f) + h1[i] * f + 128) >> 8);
}

// One scaled conversion: the source, the tables and the NV12 output of width x height.
struct ScaledPicture {
    const uint8_t* bgra;
    uint32_t in_width;
    uint32_t width, height;
    const ColumnPlan* cols;
    const std::vector<capture::BilinearEntry>* rows;
    uint8_t* nv12;
};

// Bilinear sampling of output row pairs [first_pair, end_pair) into NV12, with four
// rows of `rows` (room for 4 x width x 4 bytes) as this thread's scratch. Each call
// starts with an empty row cache, so bands can be converted in any order and on any
// thread and still give the same bytes.
void scale_row_pairs(const ScaledPicture& pic, size_t first_pair, size_t end_pair, uint8_t* rows) {
    const ColumnPlan& cols = *pic.cols;
    const size_t row_bytes = size_t(pic.width) * 4;
    // Two cached horizontally scaled source rows plus the two vertically blended rows.
    uint8_t* cache[2] = {rows, rows + row_bytes};
    size_t cached[2] = {SIZE_MAX, SIZE_MAX};
    uint8_t* blended[2] = {rows + 2 * row_bytes, rows + 3 * row_bytes};
    size_t next_slot = 0;

    auto scaled_source_row = [&](size_t sy, size_t keep) -> const uint8_t* {
        for (int s = 0; s < 2; ++s)
            if (cached[s] == sy) return cache[s];
        // Evict the slot that does not hold the row the caller still needs.
        size_t slot = next_slot;
        if (cached[slot] == keep) slot ^= 1;
        next_slot = slot ^ 1;
        cached[slot] = sy;
        scale_row_horizontal(pic.bgra + sy * size_t(pic.in_width) * 4, cols, cache[slot]);
        return cache[slot];
    };
    auto output_row = [&](size_t y, int which) -> const uint8_t* {
        const auto& r = (*pic.rows)[y];
        const uint8_t* h0 = scaled_source_row(r.i0, SIZE_MAX);
        if (r.frac == 0) return h0;
        const uint8_t* h1 = scaled_source_row(r.i1, r.i0);
        h0 = scaled_source_row(r.i0, r.i1);
        blend_rows(h0, h1, r.frac, blended[which], row_bytes);
        return blended[which];
    };

    const size_t w = pic.width;
    uint8_t* nv12 = pic.nv12;
    uint8_t* chroma = nv12 + w * pic.height;
    const RowPairKernel k = kernel().fn;
    for (size_t j = first_pair; j < end_pair; ++j) {
        const uint8_t* top = output_row(2 * j, 0);
        // The top row may live in a cache slot that the bottom row's sampling reuses.
        if (top != blended[0]) {
            std::memcpy(blended[0], top, row_bytes);
            top = blended[0];
        }
        const uint8_t* bottom = output_row(2 * j + 1, 1);
        k(top, bottom, nv12 + 2 * j * w, nv12 + (2 * j + 1) * w, chroma + j * w, w);
    }
}

struct DirectPicture {
    const uint8_t* bgra;
    size_t width, height;
    uint8_t* nv12;
};

void direct_row_pairs(const DirectPicture& pic, size_t first_pair, size_t end_pair) {
    const size_t w = pic.width;
    uint8_t* chroma = pic.nv12 + w * pic.height;
    const RowPairKernel k = kernel().fn;
    for (size_t j = first_pair; j < end_pair; ++j) {
        const uint8_t* r0 = pic.bgra + 2 * j * w * 4;
        k(r0, r0 + w * 4, pic.nv12 + 2 * j * w, pic.nv12 + (2 * j + 1) * w, chroma + j * w, w);
    }
}

// Row pairs per chunk that one thread takes at a time: small enough that the
// threads finish close together, large enough that taking one costs nothing.
constexpr size_t kRowPairsPerChunk = 8;
// Below this many pixels a picture converts faster than helpers wake up.
constexpr uint64_t kMinBandedPixels = 160 * 120;

Nv12BandWorkers* band_workers(Nv12ScaleScratch& scratch, uint64_t pixels, size_t row_pairs) {
    if (scratch.helper_threads == 0 || pixels < kMinBandedPixels || row_pairs <= kRowPairsPerChunk)
        return nullptr;
    if (!scratch.workers || scratch.workers->helpers_asked() != scratch.helper_threads)
        scratch.workers = std::make_unique<Nv12BandWorkers>(scratch.helper_threads);
    return scratch.workers.get();
}

void bgra_to_nv12_scaled(const uint8_t* bgra, uint32_t in_width, uint32_t in_height, uint32_t width,
                         uint32_t height, uint8_t* nv12, Nv12ScaleScratch& scratch) {
    const ColumnPlan cols = plan_columns(capture::build_bilinear_lut(in_width, width));
    const auto rows = capture::build_bilinear_lut(in_height, height);
    const ScaledPicture pic{bgra, in_width, width, height, &cols, &rows, nv12};
    const size_t scratch_bytes = size_t(width) * 4 * 4;
    const size_t pairs = height / 2;
    Nv12BandWorkers* workers = band_workers(scratch, uint64_t(width) * height, pairs);
    if (!workers) {
        scratch.rows.resize(scratch_bytes);
        scale_row_pairs(pic, 0, pairs, scratch.rows.data());
        return;
    }
    scratch.rows.resize(scratch_bytes * workers->participants());
    struct Job {
        const ScaledPicture* pic;
        uint8_t* rows;
        size_t scratch_bytes;
    } job{&pic, scratch.rows.data(), scratch_bytes};
    workers->run(
        pairs, kRowPairsPerChunk,
        [](void* c, size_t first, size_t end, unsigned who) {
            const Job& j = *static_cast<const Job*>(c);
            scale_row_pairs(*j.pic, first, end, j.rows + who * j.scratch_bytes);
        },
        &job);
}

// Row pairs [first, first + count) of the picture, laid end to end so that the
// helpers can share them out like the pairs of a whole picture.
struct PairRun {
    size_t first = 0;
    size_t count = 0;
};
struct DirectRuns {
    DirectPicture pic;
    std::span<const PairRun> runs;
};

void direct_runs(const DirectRuns& job, size_t first, size_t end) {
    size_t at = 0;  // the first item of the run being looked at
    for (const PairRun& run : job.runs) {
        const size_t lo = std::max(first, at), hi = std::min(end, at + run.count);
        if (lo < hi) direct_row_pairs(job.pic, run.first + (lo - at), run.first + (hi - at));
        at += run.count;
        if (at >= end) break;
    }
}

// Converts the pairs of `runs` (`total` pairs in all), on the helpers when there
// are enough of them.
void direct_pair_runs(const DirectPicture& pic, std::span<const PairRun> runs, size_t total,
                      Nv12ScaleScratch& scratch) {
    DirectRuns job{pic, runs};
    Nv12BandWorkers* workers = band_workers(scratch, uint64_t(pic.width) * total * 2, total);
    if (!workers) {
        direct_runs(job, 0, total);
        return;
    }
    workers->run(
        total, kRowPairsPerChunk,
        [](void* c, size_t first, size_t end, unsigned) {
            direct_runs(*static_cast<const DirectRuns*>(c), first, end);
        },
        &job);
}

void bgra_to_nv12_direct_banded(const uint8_t* bgra, uint32_t width, uint32_t height, uint8_t* nv12,
                                Nv12ScaleScratch& scratch) {
    const PairRun whole{0, height / 2};
    direct_pair_runs(DirectPicture{bgra, width, height, nv12}, {&whole, 1}, whole.count, scratch);
}

}  // namespace

const char* nv12_kernel_name() {
    return kernel().name;
}

bool use_nv12_kernel(std::string_view name) {
    if (name == "sse2") {
        kernel_slot().store(&kSse2);
        return true;
    }
    if (name == "avx2" && has_avx2()) {
        kernel_slot().store(&kAvx2);
        return true;
    }
    return false;
}

void bgra_to_nv12_direct(const uint8_t* bgra, uint32_t width, uint32_t height, uint8_t* nv12) {
    direct_row_pairs(DirectPicture{bgra, width, height, nv12}, 0, height / 2);
}

void convert_bgra_rows_to_nv12(std::span<const uint8_t> bgra, uint32_t width, uint32_t height,
                               std::span<const capture::RowRange> rows, std::vector<uint8_t>& nv12,
                               Nv12ScaleScratch& scratch) {
    const size_t pairs = height / 2;
    if (width < 2 || height < 2 || bgra.size() < size_t(width) * height * 4 ||
        nv12.size() < size_t(width) * height * 3 / 2)
        return;
    // A changed row changes its pair's chroma too; neighbouring ranges that share a
    // pair convert it once.
    std::vector<PairRun> runs;
    size_t total = 0;
    for (const capture::RowRange& r : rows) {
        size_t first = r.first / 2;
        const size_t end = std::min(pairs, (size_t(r.first) + r.count + 1) / 2);
        if (!runs.empty()) first = std::max(first, runs.back().first + runs.back().count);
        if (first >= end) continue;
        runs.push_back({first, end - first});
        total += end - first;
    }
    direct_pair_runs(DirectPicture{bgra.data(), width, height, nv12.data()}, runs, total, scratch);
}

void convert_bgra_to_nv12(std::span<const uint8_t> bgra, uint32_t in_width, uint32_t in_height,
                          uint32_t width, uint32_t height, std::vector<uint8_t>& out,
                          Nv12ScaleScratch& scratch) {
    const size_t total = size_t(width) * height * 3 / 2;
    out.resize(total, 128);
    if (width < 2 || height < 2 || in_width == 0 || in_height == 0 ||
        bgra.size() < size_t(in_width) * in_height * 4)
        return;
    if (in_width == width && in_height == height) {
        bgra_to_nv12_direct_banded(bgra.data(), width, height, out.data(), scratch);
    } else {
        bgra_to_nv12_scaled(bgra.data(), in_width, in_height, width, height, out.data(), scratch);
    }
}

}  // namespace vh::codec
