#pragma once
// Synthetic pictures for the codec tests.

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace vh::codec::testing {

// A smooth diagonal gradient with a bright square that moves with the frame number:
// content a real encoder handles the way it handles a desktop.
inline std::vector<uint8_t> moving_pattern(uint32_t w, uint32_t h, uint32_t frame) {
    std::vector<uint8_t> px(size_t(w) * h * 4);
    const uint32_t box = std::min(w, h) / 4;
    const uint32_t bx = (frame * 7) % (w - box), by = (frame * 3) % (h - box);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = px.data() + (size_t(y) * w + x) * 4;
            const bool in_box = x >= bx && x < bx + box && y >= by && y < by + box;
            p[0] = uint8_t(in_box ? 240 : (x * 255) / w);
            p[1] = uint8_t(in_box ? 220 : (y * 255) / h);
            p[2] = uint8_t(in_box ? 30 : ((x + y + frame * 4) * 255) / (w + h));
            p[3] = 255;
        }
    }
    return px;
}

// Fresh noise every frame: the encoder cannot predict it, so its output size follows
// the bitrate it was given.
inline std::vector<uint8_t> noise_picture(uint32_t w, uint32_t h, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> px(size_t(w) * h * 4);
    for (auto& b : px) b = uint8_t(rng());
    return px;
}

inline double luma_psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b,
                        size_t luma_bytes) {
    double se = 0;
    for (size_t i = 0; i < luma_bytes; ++i) {
        const double d = double(a[i]) - double(b[i]);
        se += d * d;
    }
    const double mse = se / double(luma_bytes);
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace vh::codec::testing
