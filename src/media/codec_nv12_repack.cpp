// Copies of decoder output into tight NV12 pictures. Missing source data never fails
// the copy: it shows as mid-grey, so a short or odd buffer costs a grey stripe rather
// than a dropped frame or a read past the end.

#include <emmintrin.h>

#include <cstring>
#include <mutex>
#include <thread>

#include "media/codec_nv12.hpp"
#include "media/codec_nv12_bands.hpp"

namespace vh::codec {

namespace {

inline size_t even(size_t v) {
    return v & ~size_t(1);
}

// a + b <= limit without overflow.
inline bool fits(size_t a, size_t b, size_t limit) {
    return a <= limit && b <= limit - a;
}

// a * b + c, or SIZE_MAX when it does not fit (and then never fits a buffer).
inline size_t offset_of(size_t a, size_t b, size_t c = 0) {
    size_t m = 0, r = 0;
    if (__builtin_mul_overflow(a, b, &m) || __builtin_add_overflow(m, c, &r)) return SIZE_MAX;
    return r;
}

}  // namespace

void repack_nv12_into(const uint8_t* src, size_t src_len, size_t stride, size_t plane_height,
                      uint32_t crop_x, uint32_t crop_y, uint32_t crop_width, uint32_t crop_height,
                      std::vector<uint8_t>& out) {
    const size_t w = even(crop_width);
    const size_t h = even(crop_height);
    const size_t luma_size = w * h;
    const size_t chroma_rows = crop_height / 2;
    const size_t chroma_size = chroma_rows * w;
    const size_t total = luma_size + chroma_size;
    out.clear();
    out.reserve(total);
    const size_t chroma_start = offset_of(stride, offset_of(1, plane_height, crop_y / 2));
    const size_t x0 = even(crop_x);
    const size_t y0 = even(crop_y);

    if (crop_x < 2) {
        if (stride == w && crop_y < 2 && plane_height == h && src_len >= total) {
            out.assign(src, src + total);
            return;
        }
        out.assign(total, 128);
        if (stride == w) {
            const size_t luma_off = offset_of(stride, y0);
            if (fits(luma_off, luma_size, src_len))
                std::memcpy(out.data(), src + luma_off, luma_size);
            if (fits(chroma_start, chroma_size, src_len))
                std::memcpy(out.data() + luma_size, src + chroma_start, chroma_size);
            return;
        }
    } else {
        out.assign(total, 128);
    }

    for (size_t r = 0; r < h; ++r) {
        const size_t off = offset_of(stride, y0 + r, x0);
        if (fits(off, w, src_len)) std::memcpy(out.data() + r * w, src + off, w);
    }
    if (crop_height >= 2) {
        for (size_t k = 0; k < chroma_rows; ++k) {
            const size_t off = offset_of(k, stride, offset_of(1, chroma_start, x0));
            if (fits(off, w, src_len)) std::memcpy(out.data() + luma_size + k * w, src + off, w);
        }
    }
}

namespace {

// Interleaves n Cb and n Cr bytes into 2n bytes Cb, Cr, Cb, Cr...
void interleave_uv(const uint8_t* u, const uint8_t* v, uint8_t* out, size_t n) {
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), _mm_unpacklo_epi8(a, b));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i + 16), _mm_unpackhi_epi8(a, b));
    }
    for (; i < n; ++i) {
        out[2 * i] = u[i];
        out[2 * i + 1] = v[i];
    }
}

// A decoded picture is copied while the viewer waits for it, and one thread leaves
// most of the memory bandwidth unused. Decoders share one set of helpers, made with
// the first large picture; a decoder that finds them busy with another picture
// copies alone.
struct SharedCopyHelpers {
    std::mutex in_use;
    Nv12BandWorkers workers{nv12_helper_threads(std::thread::hardware_concurrency())};
};

SharedCopyHelpers& shared_copy_helpers() {
    static SharedCopyHelpers helpers;
    return helpers;
}

// Output row pairs (two luma rows and their chroma row) per chunk a thread takes.
constexpr size_t kCopyRowPairsPerChunk = 16;
// Below this a picture is copied before a helper would have woken up.
constexpr size_t kMinSharedCopyBytes = 640 * 360 * 3 / 2;

// A picture whose planes hold the whole crop.
struct CoveredCopy {
    const I420Planes* src;
    size_t w, x0, y0, cx, cy, cw;
    uint8_t* luma;
    uint8_t* chroma;
};

void copy_row_pairs(const CoveredCopy& c, size_t first, size_t end) {
    const I420Planes& s = *c.src;
    for (size_t k = first; k < end; ++k) {
        for (size_t r = 2 * k; r < 2 * k + 2; ++r)
            std::memcpy(c.luma + r * c.w, s.y + (c.y0 + r) * s.y_stride + c.x0, c.w);
        interleave_uv(s.u + (c.cy + k) * s.u_stride + c.cx, s.v + (c.cy + k) * s.v_stride + c.cx,
                      c.chroma + k * c.w, c.cw);
    }
}

void copy_covered(CoveredCopy copy, size_t row_pairs, size_t bytes) {
    if (bytes >= kMinSharedCopyBytes) {
        SharedCopyHelpers& helpers = shared_copy_helpers();
        std::unique_lock lock(helpers.in_use, std::try_to_lock);
        if (lock.owns_lock()) {
            helpers.workers.run(
                row_pairs, kCopyRowPairsPerChunk,
                [](void* c, size_t first, size_t end, unsigned) {
                    copy_row_pairs(*static_cast<const CoveredCopy*>(c), first, end);
                },
                &copy);
            return;
        }
    }
    copy_row_pairs(copy, 0, row_pairs);
}

}  // namespace

void pack_i420_into_nv12(const I420Planes& src, uint32_t crop_x, uint32_t crop_y,
                         uint32_t crop_width, uint32_t crop_height, std::vector<uint8_t>& out) {
    const size_t w = even(crop_width);
    const size_t h = even(crop_height);
    const size_t luma_size = w * h;
    const size_t chroma_rows = crop_height / 2;
    const size_t total = luma_size + chroma_rows * w;
    const size_t x0 = even(crop_x);
    const size_t y0 = even(crop_y);
    const size_t cx = x0 / 2, cy = y0 / 2, cw = w / 2;
    const bool luma_cols = src.y && fits(x0, w, src.luma_width);
    const bool chroma_cols = src.u && src.v && fits(cx, cw, src.chroma_width);
    // A decoder's picture normally covers the whole crop; then every byte is written
    // from it and the grey fill, a pass over the whole picture, is skipped. h / 2 row
    // pairs are all the chroma rows too, h being the crop height cleared to even.
    const bool covered = luma_cols && chroma_cols && fits(y0, h, src.luma_rows) &&
                         fits(cy, chroma_rows, src.chroma_rows);
    if (covered) {
        out.resize(total);
        copy_covered({&src, w, x0, y0, cx, cy, cw, out.data(), out.data() + luma_size}, h / 2,
                     total);
        return;
    }
    out.assign(total, 128);
    for (size_t r = 0; r < h && luma_cols && y0 + r < src.luma_rows; ++r)
        std::memcpy(out.data() + r * w, src.y + (y0 + r) * src.y_stride + x0, w);
    for (size_t k = 0; k < chroma_rows && chroma_cols && cy + k < src.chroma_rows; ++k)
        interleave_uv(src.u + (cy + k) * src.u_stride + cx, src.v + (cy + k) * src.v_stride + cx,
                      out.data() + luma_size + k * w, cw);
}

}  // namespace vh::codec
