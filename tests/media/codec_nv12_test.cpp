#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "media/codec_nv12.hpp"

namespace vh::codec {
namespace {

std::vector<uint8_t> solid(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b) {
    std::vector<uint8_t> px(size_t(w) * h * 4);
    for (size_t i = 0; i < size_t(w) * h; ++i) {
        px[i * 4] = b;
        px[i * 4 + 1] = g;
        px[i * 4 + 2] = r;
        px[i * 4 + 3] = 255;
    }
    return px;
}

std::vector<uint8_t> random_bgra(uint32_t w, uint32_t h, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> px(size_t(w) * h * 4);
    for (auto& b : px) b = uint8_t(rng());
    return px;
}

std::vector<uint8_t> convert(const std::vector<uint8_t>& bgra, uint32_t iw, uint32_t ih, uint32_t w,
                             uint32_t h) {
    std::vector<uint8_t> out;
    Nv12ScaleScratch scratch;
    convert_bgra_to_nv12(bgra, iw, ih, w, h, out, scratch);
    return out;
}

struct ColourCase {
    const char* name;
    uint8_t r, g, b, y, cb, cr;
};

TEST(Nv12Conversion, SolidColoursGiveTheBt709Values) {
    const ColourCase cases[] = {
        {"white", 255, 255, 255, 235, 128, 128},
        {"black", 0, 0, 0, 16, 128, 128},
        {"red", 255, 0, 0, 63, 102, 240},
        {"blue", 0, 0, 255, 32, 240, 118},
    };
    for (const auto& c : cases) {
        // 36 x 4 reaches both the vector body and the per-block tail.
        const auto nv12 = convert(solid(36, 4, c.r, c.g, c.b), 36, 4, 36, 4);
        ASSERT_EQ(nv12.size(), 36u * 4 * 3 / 2) << c.name;
        for (size_t i = 0; i < 36 * 4; ++i) ASSERT_EQ(nv12[i], c.y) << c.name << " luma " << i;
        for (size_t i = 36 * 4; i < nv12.size(); i += 2) {
            ASSERT_EQ(nv12[i], c.cb) << c.name;
            ASSERT_EQ(nv12[i + 1], c.cr) << c.name;
        }
    }
}

TEST(Nv12Conversion, MixedBlockKeepsLumaInPlaceAndAveragesChroma) {
    // Top row white, bottom row black: luma stays per pixel, chroma is neutral.
    std::vector<uint8_t> px = solid(2, 2, 255, 255, 255);
    for (int i = 2; i < 4; ++i) px[i * 4] = px[i * 4 + 1] = px[i * 4 + 2] = 0;
    const auto nv12 = convert(px, 2, 2, 2, 2);
    EXPECT_EQ(std::vector<uint8_t>(nv12.begin(), nv12.begin() + 4),
              (std::vector<uint8_t>{235, 235, 16, 16}));
    EXPECT_EQ(nv12[4], 128);
    EXPECT_EQ(nv12[5], 128);
}

// Every kernel this processor can run, so the SSE2 path is checked on AVX2 machines too.
std::vector<std::string> kernels() {
    std::vector<std::string> names;
    for (const char* k : {"sse2", "avx2"})
        if (use_nv12_kernel(k)) names.push_back(k);
    return names;
}

TEST(Nv12Conversion, VectorisedDirectPathMatchesReferenceOnRandomPictures) {
    for (const auto& k : kernels()) {
        ASSERT_TRUE(use_nv12_kernel(k));
        // Widths around the 16- and 32-pixel steps of the vector kernels.
        // The larger ones are converted in bands on helper threads, with a last band
        // shorter than the others.
        const std::pair<uint32_t, uint32_t> sizes[] = {
            {2, 2},  {14, 6}, {16, 2},    {18, 4},   {30, 8},    {32, 2},     {34, 10},
            {62, 6}, {66, 4}, {160, 120}, {1282, 6}, {642, 362}, {1920, 1080}};
        for (auto [w, h] : sizes) {
            const auto px = random_bgra(w, h, w * 31 + h);
            std::vector<uint8_t> expected(size_t(w) * h * 3 / 2);
            reference::bgra_to_nv12_direct(px.data(), w, h, expected.data());
            ASSERT_EQ(convert(px, w, h, w, h), expected) << w << "x" << h << " " << k;
        }
    }
}

TEST(Nv12Conversion, VectorisedScaledPathMatchesReferenceIncludingOddSources) {
    struct Case {
        uint32_t iw, ih, w, h;
    };
    const Case cases[] = {
        {1920, 1080, 1280, 720}, {33, 17, 20, 10},       {7, 5, 34, 18},        {1, 1, 4, 2},
        {3, 101, 64, 8},         {1281, 721, 1280, 720}, {640, 360, 1282, 722}, {2, 2, 4, 4}};
    for (const auto& k : kernels()) {
        ASSERT_TRUE(use_nv12_kernel(k));
        for (const auto& c : cases) {
            const auto px = random_bgra(c.iw, c.ih, c.iw + c.ih * 7);
            std::vector<uint8_t> expected(size_t(c.w) * c.h * 3 / 2);
            reference::bgra_to_nv12_scaled(px.data(), c.iw, c.ih, c.w, c.h, expected.data());
            ASSERT_EQ(convert(px, c.iw, c.ih, c.w, c.h), expected)
                << c.iw << "x" << c.ih << " -> " << c.w << "x" << c.h << " " << k;
        }
    }
}

// The same pictures through one thread and through helpers of different counts: each
// band is computed the way the whole picture would be.
TEST(Nv12Conversion, BandsOnHelperThreadsGiveTheSingleThreadBytes) {
    struct Case {
        uint32_t iw, ih, w, h;
    };
    const Case cases[] = {{1920, 1080, 1920, 1080}, {1922, 1082, 1280, 720}, {641, 479, 1282, 962}};
    for (const auto& c : cases) {
        const auto px = random_bgra(c.iw, c.ih, c.iw * 3 + c.ih);
        std::vector<uint8_t> alone;
        Nv12ScaleScratch one_thread;
        one_thread.helper_threads = 0;
        convert_bgra_to_nv12(px, c.iw, c.ih, c.w, c.h, alone, one_thread);
        for (unsigned helpers : {1u, 3u, 7u}) {
            Nv12ScaleScratch scratch;
            scratch.helper_threads = helpers;
            std::vector<uint8_t> banded;
            // Twice: the second conversion reuses the threads and their scratch rows.
            for (int pass = 0; pass < 2; ++pass) {
                convert_bgra_to_nv12(px, c.iw, c.ih, c.w, c.h, banded, scratch);
                ASSERT_EQ(banded, alone) << c.iw << "x" << c.ih << " -> " << c.w << "x" << c.h
                                         << " with " << helpers << " helpers, pass " << pass;
            }
        }
    }
}

// Converting only the changed rows over the old picture's conversion gives the
// bytes a whole conversion of the new picture gives, whichever rows changed.
TEST(Nv12Conversion, ChangedRowsOnlyGiveTheWholeConversion) {
    struct Case {
        const char* what;
        std::vector<capture::RowRange> rows;
    };
    const Case cases[] = {
        {"one even row", {{100, 1}}},
        {"one odd row (its pair's chroma too)", {{101, 1}}},
        {"the first and the last rows", {{0, 1}, {1079, 1}}},
        {"ranges sharing a pair", {{10, 3}, {13, 4}, {17, 1}}},
        {"many rows, shared out to the helpers", {{2, 700}, {900, 101}}},
        {"a range past the end", {{1070, 50}}},
    };
    const uint32_t w = 1920, h = 1080;
    const auto before = random_bgra(w, h, 7);
    for (const Case& c : cases) {
        auto after = before;
        const auto fresh = random_bgra(w, h, 8);
        for (const auto& r : c.rows) {
            for (uint32_t y = r.first; y < std::min(h, r.first + r.count); ++y) {
                std::copy_n(fresh.begin() + ptrdiff_t(y) * w * 4, w * 4,
                            after.begin() + ptrdiff_t(y) * w * 4);
            }
        }
        for (unsigned helpers : {0u, 5u}) {
            Nv12ScaleScratch scratch;
            scratch.helper_threads = helpers;
            std::vector<uint8_t> nv12;
            convert_bgra_to_nv12(before, w, h, w, h, nv12, scratch);
            convert_bgra_rows_to_nv12(after, w, h, c.rows, nv12, scratch);
            EXPECT_TRUE(nv12 == convert(after, w, h, w, h))
                << c.what << ", " << helpers << " helpers";
        }
    }
}

TEST(Nv12Conversion, ScaledSolidPictureKeepsItsColour) {
    const auto nv12 = convert(solid(1920, 1080, 255, 0, 0), 1920, 1080, 1280, 720);
    EXPECT_EQ(nv12[0], 63);
    EXPECT_EQ(nv12[1280 * 720 - 1], 63);
    EXPECT_EQ(nv12[1280 * 720], 102);
    EXPECT_EQ(nv12.back(), 240);
}

TEST(Nv12Conversion, ScratchIsResizedWithGreyAndReused) {
    std::vector<uint8_t> out(10, 7);
    Nv12ScaleScratch scratch;
    const auto px = solid(4, 4, 0, 0, 0);
    convert_bgra_to_nv12(px, 4, 4, 4, 4, out, scratch);
    EXPECT_EQ(out.size(), 24u);
    EXPECT_EQ(out[0], 16);
    // A buffer too short for the stated input leaves the grey picture rather than
    // reading past its end.
    std::vector<uint8_t> grey;
    convert_bgra_to_nv12(std::span<const uint8_t>(px.data(), 10), 4, 4, 4, 4, grey, scratch);
    EXPECT_EQ(grey, std::vector<uint8_t>(24, 128));
}

}  // namespace
}  // namespace vh::codec
