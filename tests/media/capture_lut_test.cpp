/*
 * Checks the tables build_bilinear_lut makes for scaling one axis from src to dst pixels. Each
 * entry names two neighbouring source pixels and the weight of the second in 1/256 steps. Small
 * tables are compared whole, larger ones by their limits and a few entries.
 */
#include <gtest/gtest.h>

#include "media/capture_bilinear_lut.hpp"

namespace vh::capture {
namespace {

struct LutCase {
    size_t src, dst;
    std::vector<BilinearEntry> want;
};

TEST(BilinearLut, KnownTables) {
    // For 2 -> 4 the positions are (256 + 512 i) / 4 - 128 = -64, 64, 192 and 320. The first is
    // held at 0, and the last, past the final pixel, becomes {1, 1, 0}.
    const std::vector<LutCase> cases = {
        {4, 2, {{0, 1, 128}, {2, 3, 128}}},
        {2, 4, {{0, 1, 0}, {0, 1, 64}, {0, 1, 192}, {1, 1, 0}}},
        {1, 3, {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}},
        {3, 3, {{0, 1, 0}, {1, 2, 0}, {2, 2, 0}}},
        {5, 1, {{2, 3, 0}}},
        // 3 -> 2: positions 384 / 2 - 128 = 64 and (384 + 768) / 2 - 128 = 448
        {3, 2, {{0, 1, 64}, {1, 2, 192}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(build_bilinear_lut(c.src, c.dst), c.want) << c.src << " -> " << c.dst;
    }
}

TEST(BilinearLut, DownscaleTableStaysInsideTheSource) {
    for (auto [src, dst] : {std::pair<size_t, size_t>{1920, 1280}, {1080, 720}, {7, 640}}) {
        const auto table = build_bilinear_lut(src, dst);
        ASSERT_EQ(table.size(), dst);
        for (size_t i = 0; i < dst; ++i) {
            ASSERT_LT(table[i].i1, src);
            ASSERT_LE(table[i].i0, table[i].i1);
            ASSERT_LT(table[i].frac, 256u);
            if (i > 0) {
                // Pixel and fraction joined into one position, which must never move backwards.
                ASSERT_GE(table[i].i0 * 256 + table[i].frac,
                          table[i - 1].i0 * 256 + table[i - 1].frac);
            }
        }
    }
    // 1920 -> 1280: pos = (245760 + i * 491520) / 1280 - 128 = 64 + 384 i.
    const auto table = build_bilinear_lut(1920, 1280);
    EXPECT_EQ(table[0], (BilinearEntry{0, 1, 64}));
    EXPECT_EQ(table[1], (BilinearEntry{1, 2, 192}));
    // 64 + 384 * 1279 = 491200 = 1918 * 256 + 192.
    EXPECT_EQ(table[1279], (BilinearEntry{1918, 1919, 192}));
}

TEST(BilinearLut, ZeroLengthsGiveEmptyTables) {
    EXPECT_TRUE(build_bilinear_lut(0, 4).empty());
    EXPECT_TRUE(build_bilinear_lut(4, 0).empty());
}

}  // namespace
}  // namespace vh::capture
