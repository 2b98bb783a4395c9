#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>

#include "media/codec_annexb.hpp"
#include "media/codec_h264_decoder.hpp"
#include "media/codec_nv12.hpp"

namespace vh::codec {
namespace {

// A strided NV12 source whose every byte tells where it came from.
std::vector<uint8_t> numbered(size_t len) {
    std::vector<uint8_t> v(len);
    for (size_t i = 0; i < len; ++i) v[i] = uint8_t(i * 7 + i / 251);
    return v;
}

TEST(RepackNv12, PaddedDecoderPictureIsCroppedRowByRow) {
    const size_t stride = 2048, plane_h = 1088;
    const auto src = numbered(stride * plane_h * 3 / 2);
    std::vector<uint8_t> out;
    repack_nv12_into(src.data(), src.size(), stride, plane_h, 0, 0, 1920, 1080, out);
    ASSERT_EQ(out.size(), 1920u * 1080 * 3 / 2);
    for (size_t r : {size_t(0), size_t(539), size_t(1079)})
        EXPECT_EQ(0, std::memcmp(out.data() + r * 1920, src.data() + r * stride, 1920)) << r;
    const size_t luma = 1920 * 1080;
    for (size_t k : {size_t(0), size_t(539)})
        EXPECT_EQ(0, std::memcmp(out.data() + luma + k * 1920,
                                 src.data() + stride * plane_h + k * stride, 1920))
            << k;
}

TEST(RepackNv12, ShortSourceLeavesMissingRowsGrey) {
    const size_t stride = 2048, plane_h = 1088;
    // Cut inside the last chroma row.
    const size_t len = stride * plane_h + 539 * stride + 100;
    const auto src = numbered(len);
    std::vector<uint8_t> out;
    repack_nv12_into(src.data(), len, stride, plane_h, 0, 0, 1920, 1080, out);
    const size_t luma = 1920 * 1080;
    EXPECT_EQ(0, std::memcmp(out.data() + luma + 538 * 1920,
                             src.data() + stride * plane_h + 538 * stride, 1920));
    EXPECT_TRUE(std::all_of(out.begin() + luma + 539 * 1920, out.end(),
                            [](uint8_t b) { return b == 128; }));
}

TEST(RepackNv12, TightPicturesAndOddCrops) {
    const auto src = numbered(64 * 32 * 3 / 2);
    std::vector<uint8_t> out;
    // Tight and uncropped: one copy.
    repack_nv12_into(src.data(), src.size(), 64, 32, 0, 0, 64, 32, out);
    EXPECT_EQ(out, src);
    // Equal pitch with a crop below 2: luma and chroma blocks.
    repack_nv12_into(src.data(), src.size(), 64, 32, 1, 1, 64, 30, out);
    ASSERT_EQ(out.size(), 64u * 30 * 3 / 2);
    EXPECT_EQ(0, std::memcmp(out.data(), src.data(), 64 * 30));
    // An odd width rounds down to even rows.
    repack_nv12_into(src.data(), src.size(), 64, 32, 0, 0, 33, 32, out);
    ASSERT_EQ(out.size(), 32u * 32 * 3 / 2);
    EXPECT_EQ(0, std::memcmp(out.data() + 32, src.data() + 64, 32));
    // An offset crop: rows start at even x, y.
    repack_nv12_into(src.data(), src.size(), 64, 32, 5, 4, 16, 8, out);
    ASSERT_EQ(out.size(), 16u * 8 * 3 / 2);
    EXPECT_EQ(out[0], src[4 * 64 + 4]);
    EXPECT_EQ(out[16 * 8], src[64 * 32 + 2 * 64 + 4]);
    // Nothing readable at all: all grey, no failure.
    repack_nv12_into(src.data(), 0, 64, 32, 4, 4, 16, 8, out);
    EXPECT_EQ(out, std::vector<uint8_t>(16 * 8 * 3 / 2, 128));
    // A stride that would wrap the offsets reads nothing.
    repack_nv12_into(src.data(), src.size(), SIZE_MAX / 2, 32, 4, 4, 16, 8, out);
    EXPECT_EQ(out, std::vector<uint8_t>(16 * 8 * 3 / 2, 128));
}

TEST(PackI420, InterleavesAndCrops) {
    std::vector<uint8_t> y(40 * 20), u(20 * 10), v(20 * 10);
    std::iota(y.begin(), y.end(), 0);
    std::iota(u.begin(), u.end(), 0);
    for (size_t i = 0; i < v.size(); ++i) v[i] = uint8_t(200 - i);
    I420Planes p{y.data(), u.data(), v.data(), 40, 20, 20, 20, 10, 40, 20};
    std::vector<uint8_t> out;
    pack_i420_into_nv12(p, 2, 2, 36, 16, out);
    ASSERT_EQ(out.size(), 36u * 16 * 3 / 2);
    EXPECT_EQ(out[0], y[2 * 40 + 2]);
    EXPECT_EQ(out[36], y[3 * 40 + 2]);
    const size_t c = 36 * 16;
    EXPECT_EQ(out[c], u[1 * 20 + 1]);
    EXPECT_EQ(out[c + 1], v[1 * 20 + 1]);
    EXPECT_EQ(out[c + 2], u[1 * 20 + 2]);
    EXPECT_EQ(out[c + 36], u[2 * 20 + 1]);
    // A crop reaching past the planes leaves grey instead of reading outside them.
    pack_i420_into_nv12(p, 30, 0, 20, 40, out);
    EXPECT_EQ(out, std::vector<uint8_t>(20 * 40 * 3 / 2, 128));
}

// The crop of a planar picture computed one byte at a time.
std::vector<uint8_t> plain_pack(const I420Planes& p, size_t x0, size_t y0, size_t w, size_t h) {
    std::vector<uint8_t> out(w * h + (h / 2) * w);
    for (size_t r = 0; r < h; ++r)
        for (size_t x = 0; x < w; ++x) out[r * w + x] = p.y[(y0 + r) * p.y_stride + x0 + x];
    for (size_t k = 0; k < h / 2; ++k)
        for (size_t i = 0; i < w / 2; ++i) {
            out[w * h + k * w + 2 * i] = p.u[(y0 / 2 + k) * p.u_stride + x0 / 2 + i];
            out[w * h + k * w + 2 * i + 1] = p.v[(y0 / 2 + k) * p.v_stride + x0 / 2 + i];
        }
    return out;
}

// Large pictures are copied in chunks of rows on shared helper threads; every row,
// the last chunk's included, must land where one thread would have put it.
TEST(PackI420, LargePicturesCopiedInChunksMatchThePlainCopy) {
    struct Case {
        size_t frame_w, frame_h, y_stride, c_stride;
        uint32_t crop_x, crop_y, crop_w, crop_h;
    };
    const Case cases[] = {
        {1920, 1088, 1984, 992, 0, 0, 1920, 1080},
        {1280, 736, 1344, 704, 2, 4, 1276, 723},  // offset crop, odd height
        {720, 480, 768, 384, 0, 0, 720, 480},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> y(c.y_stride * c.frame_h), u(c.c_stride * c.frame_h / 2),
            v(c.c_stride * c.frame_h / 2);
        for (size_t i = 0; i < y.size(); ++i) y[i] = uint8_t(i * 7 + i / 509);
        for (size_t i = 0; i < u.size(); ++i) u[i] = uint8_t(i * 3 + i / 257);
        for (size_t i = 0; i < v.size(); ++i) v[i] = uint8_t(255 - i * 5 - i / 131);
        const I420Planes p{y.data(),   u.data(),  v.data(),      c.y_stride, c.c_stride,
                           c.c_stride, c.frame_h, c.frame_h / 2, c.frame_w,  c.frame_w / 2};
        const auto expected =
            plain_pack(p, c.crop_x & ~1u, c.crop_y & ~1u, c.crop_w & ~1u, c.crop_h & ~1u);
        std::vector<uint8_t> out;
        for (int pass = 0; pass < 2; ++pass) {
            pack_i420_into_nv12(p, c.crop_x, c.crop_y, c.crop_w, c.crop_h, out);
            ASSERT_EQ(out, expected) << c.crop_w << "x" << c.crop_h << " pass " << pass;
        }
    }
}

// Viewers hand the buffer of an earlier picture back in: whatever it held must not
// show through, neither where the new picture covers the crop nor where it falls short.
TEST(PackI420, RecycledBufferShowsNothingOfItsLastPicture) {
    const size_t w = 48, h = 20, ys = 64, cs = 32;
    std::vector<uint8_t> y(ys * h), u(cs * h / 2), v(cs * h / 2);
    std::iota(y.begin(), y.end(), 1);
    std::iota(u.begin(), u.end(), 3);
    for (size_t i = 0; i < v.size(); ++i) v[i] = uint8_t(250 - i);
    std::vector<uint8_t> expected(w * h * 3 / 2);
    for (size_t r = 0; r < h; ++r) std::memcpy(expected.data() + r * w, y.data() + r * ys, w);
    for (size_t k = 0; k < h / 2; ++k)
        for (size_t i = 0; i < w / 2; ++i) {
            expected[w * h + k * w + 2 * i] = u[k * cs + i];
            expected[w * h + k * w + 2 * i + 1] = v[k * cs + i];
        }

    std::vector<uint8_t> out(w * h * 3 / 2, 0xEE);
    I420Planes whole{y.data(), u.data(), v.data(), ys, cs, cs, h, h / 2, w, w / 2};
    pack_i420_into_nv12(whole, 0, 0, w, h, out);
    EXPECT_EQ(out, expected);

    // Chroma planes three rows short of the crop: those rows are grey, not stale.
    std::fill(out.begin(), out.end(), 0xEE);
    I420Planes short_chroma = whole;
    short_chroma.chroma_rows = h / 2 - 3;
    pack_i420_into_nv12(short_chroma, 0, 0, w, h, out);
    std::fill(expected.end() - 3 * w, expected.end(), 128);
    EXPECT_EQ(out, expected);
}

TEST(VisibleArea, ApertureRules) {
    // Minimum aperture inside the frame wins.
    auto a = choose_visible_area(1920, 1088, 1920, 1080, Aperture{0, 0, 1920, 1080}, std::nullopt);
    EXPECT_EQ(a.width, 1920u);
    EXPECT_EQ(a.height, 1080u);
    // No aperture: the requested size, limited to the frame.
    a = choose_visible_area(1920, 1088, 1920, 1080, std::nullopt, std::nullopt);
    EXPECT_EQ(a.height, 1080u);
    a = choose_visible_area(640, 360, 1280, 720, std::nullopt, std::nullopt);
    EXPECT_EQ(a.width, 640u);
    // An aperture that does not fit is ignored; the geometric one is tried next.
    a = choose_visible_area(1920, 1088, 1920, 1080, Aperture{8, 0, 1920, 1080},
                            Aperture{2, 4, 1900, 1000});
    EXPECT_EQ(a.x, 2u);
    EXPECT_EQ(a.y, 4u);
    EXPECT_EQ(a.width, 1900u);
    // Odd values are cleared to even; negative ones count as 0.
    a = choose_visible_area(100, 100, 100, 100, Aperture{-3, 3, 51, 33}, std::nullopt);
    EXPECT_EQ(a.x, 0u);
    EXPECT_EQ(a.y, 2u);
    EXPECT_EQ(a.width, 50u);
    EXPECT_EQ(a.height, 32u);
}

TEST(AnnexB, ScanFindsParameterSetsAndIdr) {
    const std::vector<uint8_t> au = {0, 0, 0, 1,    0x67, 1, 2, 0, 0, 1,    0x68, 3,
                                     0, 0, 1, 0x06, 9,    0, 0, 0, 1, 0x65, 4,    5};
    const AccessUnitScan s = scan_access_unit(au);
    EXPECT_TRUE(s.has_idr);
    EXPECT_EQ(s.parameter_sets, (std::vector<uint8_t>{0, 0, 0, 1, 0x67, 1, 2, 0, 0, 1, 0x68, 3}));
    EXPECT_FALSE(scan_access_unit(std::vector<uint8_t>{0, 0, 1}).has_idr);
    const AccessUnitScan p = scan_access_unit(std::vector<uint8_t>{0, 0, 1, 0x41, 0, 0, 1});
    EXPECT_FALSE(p.has_idr);
    EXPECT_TRUE(p.parameter_sets.empty());
}

}  // namespace
}  // namespace vh::codec
