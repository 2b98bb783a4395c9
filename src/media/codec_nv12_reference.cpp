// One pixel at a time, written as plainly as the arithmetic reads, so that the
// vectorised conversion has something obviously right to be compared with. The
// attribute keeps the compiler from vectorising it, so benchmarks see the scalar cost.

#include <algorithm>

#include "media/capture_bilinear_lut.hpp"
#include "media/codec_nv12.hpp"

namespace vh::codec::reference {

namespace {

struct Rgb {
    int r = 0, g = 0, b = 0;
};

void write_block(const Rgb px[4], uint8_t* y0, uint8_t* y1, uint8_t* uv, bool clamp) {
    auto luma = [&](const Rgb& p) {
        int y = bt709_luma(p.r, p.g, p.b);
        return static_cast<uint8_t>(clamp ? std::clamp(y, 16, 235) : y);
    };
    y0[0] = luma(px[0]);
    y0[1] = luma(px[1]);
    y1[0] = luma(px[2]);
    y1[1] = luma(px[3]);
    const int r = (px[0].r + px[1].r + px[2].r + px[3].r + 2) >> 2;
    const int g = (px[0].g + px[1].g + px[2].g + px[3].g + 2) >> 2;
    const int b = (px[0].b + px[1].b + px[2].b + px[3].b + 2) >> 2;
    int cb = bt709_cb(r, g, b);
    int cr = bt709_cr(r, g, b);
    if (clamp) {
        cb = std::clamp(cb, 16, 240);
        cr = std::clamp(cr, 16, 240);
    }
    uv[0] = static_cast<uint8_t>(cb);
    uv[1] = static_cast<uint8_t>(cr);
}

}  // namespace

__attribute__((optimize("no-tree-vectorize"))) void bgra_to_nv12_direct(const uint8_t* bgra,
                                                                        uint32_t width,
                                                                        uint32_t height,
                                                                        uint8_t* nv12) {
    const size_t w = width;
    uint8_t* chroma = nv12 + w * height;
    for (size_t j = 0; j < height / 2; ++j) {
        for (size_t i = 0; i < w / 2; ++i) {
            Rgb px[4];
            const size_t xs[4] = {2 * i, 2 * i + 1, 2 * i, 2 * i + 1};
            const size_t ys[4] = {2 * j, 2 * j, 2 * j + 1, 2 * j + 1};
            for (int k = 0; k < 4; ++k) {
                const uint8_t* p = bgra + (ys[k] * w + xs[k]) * 4;
                px[k] = Rgb{p[2], p[1], p[0]};
            }
            write_block(px, nv12 + 2 * j * w + 2 * i, nv12 + (2 * j + 1) * w + 2 * i,
                        chroma + j * w + 2 * i, false);
        }
    }
}

__attribute__((optimize("no-tree-vectorize"))) void bgra_to_nv12_scaled(
    const uint8_t* bgra, uint32_t in_width, uint32_t in_height, uint32_t width, uint32_t height,
    uint8_t* nv12) {
    const auto cols = capture::build_bilinear_lut(in_width, width);
    const auto rows = capture::build_bilinear_lut(in_height, height);
    const size_t iw = in_width;
    auto sample = [&](size_t x, size_t y) {
        const auto& c = cols[x];
        const auto& r = rows[y];
        int out[3];
        for (int ch = 0; ch < 3; ++ch) {
            auto at = [&](size_t sx, size_t sy) { return int(bgra[(sy * iw + sx) * 4 + ch]); };
            const int fx = int(c.frac), fy = int(r.frac);
            const int h0 = (at(c.i0, r.i0) * (256 - fx) + at(c.i1, r.i0) * fx + 128) >> 8;
            const int h1 = (at(c.i0, r.i1) * (256 - fx) + at(c.i1, r.i1) * fx + 128) >> 8;
            out[ch] = (h0 * (256 - fy) + h1 * fy + 128) >> 8;
        }
        return Rgb{out[2], out[1], out[0]};
    };
    const size_t w = width;
    uint8_t* chroma = nv12 + w * height;
    for (size_t j = 0; j < height / 2; ++j) {
        for (size_t i = 0; i < w / 2; ++i) {
            const Rgb px[4] = {sample(2 * i, 2 * j), sample(2 * i + 1, 2 * j),
                               sample(2 * i, 2 * j + 1), sample(2 * i + 1, 2 * j + 1)};
            write_block(px, nv12 + 2 * j * w + 2 * i, nv12 + (2 * j + 1) * w + 2 * i,
                        chroma + j * w + 2 * i, true);
        }
    }
}

}  // namespace vh::codec::reference
