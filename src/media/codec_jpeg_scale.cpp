// The JPEG mode's bilinear scaler. The four-tap formula factors exactly into a
// horizontal pass without rounding, h = p0 (256 - fx) + p1 fx (at most 65280, so it
// fits 16 bits), and a vertical pass (h0 (256 - fy) + h1 fy + 32768) >> 16 in 32 bits;
// the vector form computes exactly that, and rows shared by neighbouring output rows
// are computed once.

#include <emmintrin.h>

#include <cstring>

#include "media/capture_bilinear_lut.hpp"
#include "media/codec_jpeg.hpp"

namespace vh::codec {

namespace reference {

// Resizes a tightly packed four-channel picture to width x height, once as a plain per-pixel form
// and once as a vectorised form that gives the same bytes. The plain form weighs four source
// pixels directly. The vector form asks a two-row cache for the source rows each output row needs,
// fills misses with the horizontal pass and blends the two cached rows with the vertical pass.
// Both take source indices and fractions out of 256 from the same tables.
void scale_bgra_bilinear(const uint8_t* src, uint32_t src_width, uint32_t src_height, uint8_t* out,
                         uint32_t width, uint32_t height) {
    const auto cols = capture::build_bilinear_lut(src_width, width);
    const auto rows = capture::build_bilinear_lut(src_height, height);
    const size_t pitch = size_t(src_width) * 4;
    for (size_t y = 0; y < height; ++y) {
        const auto& r = rows[y];
        const uint8_t* row0 = src + r.i0 * pitch;
        const uint8_t* row1 = src + r.i1 * pitch;
        const uint32_t fy = r.frac;
        uint8_t* o = out + y * size_t(width) * 4;
        for (size_t x = 0; x < width; ++x) {
            const auto& c = cols[x];
            const uint32_t fx = c.frac;
            // The four weights sum to 65536. With fx = 64 and fy = 128 they are 24576, 8192, 24576
            // and 8192, so pixels 10, 50 over 30, 70 give 1966080, and 30 after rounding.
            const uint32_t w00 = (256 - fx) * (256 - fy), w10 = fx * (256 - fy);
            const uint32_t w01 = (256 - fx) * fy, w11 = fx * fy;
            const uint8_t* p00 = row0 + c.i0 * 4;
            const uint8_t* p10 = row0 + c.i1 * 4;
            const uint8_t* p01 = row1 + c.i0 * 4;
            const uint8_t* p11 = row1 + c.i1 * 4;
            for (int ch = 0; ch < 4; ++ch)
                o[x * 4 + ch] = uint8_t(
                    (p00[ch] * w00 + p10[ch] * w10 + p01[ch] * w01 + p11[ch] * w11 + 32768) >> 16);
        }
    }
}

}  // namespace reference

namespace {

// h for every channel of one source row: width x 4 values of 16 bits.
void horizontal(const uint8_t* row, const std::vector<capture::BilinearEntry>& cols,
                const std::vector<uint16_t>& w0, const std::vector<uint16_t>& w1, uint16_t* out) {
    const size_t n = cols.size();
    const __m128i zero = _mm_setzero_si128();
    // Copies exactly four bytes, so the last pixel of a row is read without touching bytes past
    // it, and no alignment is needed.
    auto px = [&](size_t i) {
        int32_t v;
        std::memcpy(&v, row + i * 4, 4);
        return v;
    };
    size_t x = 0;
    for (; x + 4 <= n; x += 4) {
        // _mm_set_epi32 takes the highest lane first, hence the descending order; output pixel x
        // lands in the lowest lane.
        const __m128i a = _mm_set_epi32(px(cols[x + 3].i0), px(cols[x + 2].i0), px(cols[x + 1].i0),
                                        px(cols[x].i0));
        const __m128i b = _mm_set_epi32(px(cols[x + 3].i1), px(cols[x + 2].i1), px(cols[x + 1].i1),
                                        px(cols[x].i1));
        auto wt = [&](const std::vector<uint16_t>& w, size_t i) {
            return _mm_loadu_si128(reinterpret_cast<const __m128i*>(w.data() + i));
        };
        // The low 16 bits of a product are the same signed or unsigned, and the weights of a pixel
        // sum to 256, so the sum peaks at 255 x 256 = 65280 without wrapping.
        const __m128i lo =
            _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(a, zero), wt(w0, x * 4)),
                          _mm_mullo_epi16(_mm_unpacklo_epi8(b, zero), wt(w1, x * 4)));
        const __m128i hi =
            _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(a, zero), wt(w0, x * 4 + 8)),
                          _mm_mullo_epi16(_mm_unpackhi_epi8(b, zero), wt(w1, x * 4 + 8)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x * 4), lo);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x * 4 + 8), hi);
    }
    for (; x < n; ++x) {
        const uint32_t f = cols[x].frac;
        for (int ch = 0; ch < 4; ++ch)
            out[x * 4 + ch] =
                uint16_t(row[cols[x].i0 * 4 + ch] * (256 - f) + row[cols[x].i1 * 4 + ch] * f);
    }
}

// (h0 (256 - fy) + h1 fy + 32768) >> 16 for n values.
void vertical(const uint16_t* h0, const uint16_t* h1, uint32_t fy, uint8_t* out, size_t n) {
    const __m128i a = _mm_set1_epi16(short(256 - fy));
    const __m128i b = _mm_set1_epi16(short(fy));
    const __m128i round = _mm_set1_epi32(32768);
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        __m128i res[2];
        for (int half = 0; half < 2; ++half) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h0 + i + half * 8));
            const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h1 + i + half * 8));
            // 16 x 16 -> 32-bit products from their low and high halves.
            const __m128i xl = _mm_mullo_epi16(x, a), xh = _mm_mulhi_epu16(x, a);
            const __m128i yl = _mm_mullo_epi16(y, b), yh = _mm_mulhi_epu16(y, b);
            __m128i s0 = _mm_add_epi32(_mm_unpacklo_epi16(xl, xh), _mm_unpacklo_epi16(yl, yh));
            __m128i s1 = _mm_add_epi32(_mm_unpackhi_epi16(xl, xh), _mm_unpackhi_epi16(yl, yh));
            s0 = _mm_srli_epi32(_mm_add_epi32(s0, round), 16);
            s1 = _mm_srli_epi32(_mm_add_epi32(s1, round), 16);
            // The shifted sums are at most 255, so neither this pack nor the one to bytes
            // saturates.
            res[half] = _mm_packs_epi32(s0, s1);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(res[0], res[1]));
    }
    // Handles the 4, 8 or 12 values left when width is not a multiple of four; width 5 gives n =
    // 20, 16 by vector and 4 here.
    for (; i < n; ++i) out[i] = uint8_t((h0[i] * (256 - fy) + h1[i] * fy + 32768) >> 16);
}

}  // namespace

void scale_bgra_bilinear(const uint8_t* src, uint32_t src_width, uint32_t src_height, uint8_t* out,
                         uint32_t width, uint32_t height) {
    const auto cols = capture::build_bilinear_lut(src_width, width);
    const auto rows = capture::build_bilinear_lut(src_height, height);
    const size_t n = size_t(width) * 4;
    std::vector<uint16_t> w0(n), w1(n);
    for (size_t x = 0; x < width; ++x)
        for (int ch = 0; ch < 4; ++ch) {
            w0[x * 4 + ch] = uint16_t(256 - cols[x].frac);
            w1[x * 4 + ch] = uint16_t(cols[x].frac);
        }
    // Two cached horizontal rows, tagged with their source row.
    std::vector<uint16_t> cache(n * 2);
    // SIZE_MAX marks an empty slot, as no source row has that index.
    size_t tag[2] = {SIZE_MAX, SIZE_MAX};
    const size_t pitch = size_t(src_width) * 4;
    auto row_of = [&](size_t sy, size_t keep) -> const uint16_t* {
        for (int s = 0; s < 2; ++s)
            if (tag[s] == sy) return cache.data() + s * n;
        // Overwrites the slot that does not hold `keep`; otherwise computing the second row could
        // destroy the first before they are blended. With rows 2 and 3 cached, an output row
        // needing 3 and 4 finds 3 in slot 1 and puts 4 in slot 0.
        const int slot = tag[0] == keep ? 1 : 0;
        tag[slot] = sy;
        horizontal(src + sy * pitch, cols, w0, w1, cache.data() + slot * n);
        return cache.data() + slot * n;
    };
    for (size_t y = 0; y < height; ++y) {
        const auto& r = rows[y];
        const uint16_t* h0 = row_of(r.i0, r.i1);
        // When both indices are equal this finds the row just fetched, and h0 and h1 point to the
        // same values.
        const uint16_t* h1 = row_of(r.i1, r.i0);
        vertical(h0, h1, r.frac, out + y * n, n);
    }
}

}  // namespace vh::codec
