/*
 * Checks the JPEG path from quality choice through scaling and encoding to decoding. The tests
 * rest on one another's facts: the quality line is pinned first, then the bilinear scaler by hand
 * and against a plain reference, then whole round trips through TurboJpegEncoder and
 * decode_jpeg_to_bgra. Refusals are checked by error text, so rewording a message in the codec
 * breaks tests here. Inputs are generated in memory, and two helpers near the end build images for
 * the decoder: one through the encoder, one through the TurboJPEG library directly.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "codec_test_pictures.hpp"
#include "media/codec_jpeg.hpp"

#include <turbojpeg.h>

namespace vh::codec {
namespace {

TEST(JpegQuality, FollowsTheBitrate) {
    // The expected values lie on a straight line from 45 at 4000 kbps to 90 at 80000, cut to whole
    // numbers and held at both ends. For 20000: 45 + 16000 * 45 / 76000 = 54.47, so 54. 79999
    // gives 89 because the fraction is dropped, not rounded.
    const std::pair<uint32_t, int> cases[] = {{1000, 45},  {4000, 45},  {4001, 45},  {10000, 48},
                                              {20000, 54}, {40000, 66}, {60000, 78}, {79999, 89},
                                              {80000, 90}, {120000, 90}};
    for (auto [kbps, q] : cases) EXPECT_EQ(jpeg_quality_for_bitrate(kbps), q) << kbps;
    EXPECT_EQ(jpeg_encoder_name(false, 66), "TurboJPEG (4:2:0 Fast, Q66)");
    EXPECT_EQ(jpeg_encoder_name(true, 90), "TurboJPEG (4:4:4 Crisp, Q90)");
}

TEST(JpegScaling, EdgePixelsRepeatAndWeightsFollowTheTable) {
    // 2 x 2 -> 4 x 4: columns and rows with fractions 0, 64, 192, 0 over (0, 1).
    const uint8_t src[16] = {0, 0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 0, 255, 255, 255, 255};
    uint8_t out[64];
    scale_bgra_bilinear(src, 2, 2, out, 4, 4);
    // The two source rows are equal, so row weights cannot change the result and one value per
    // column is enough. Column 1 works out as (255 * 64 * 256 + 32768) >> 16 = 64.25, cut to 64.
    const uint8_t want[4] = {0, 64, 191, 255};
    for (int x = 0; x < 4; ++x)
        for (int y = 0; y < 4; ++y) EXPECT_EQ(out[(y * 4 + x) * 4], want[x]) << x << "," << y;
    // (255 * 192 * 256 + 32768) >> 16 = 191.75 -> 191 after the shift.
}

TEST(JpegScaling, VectorisedScalerMatchesTheFormula) {
    struct Case {
        uint32_t sw, sh, w, h;
    };
    // The sizes cover shrinking and enlarging, odd widths that leave a remainder after a vector
    // step, and sources of a single pixel or a single row, where there is no neighbour to blend
    // with.
    const Case cases[] = {
        {1920, 1080, 1280, 720}, {7, 5, 33, 19}, {33, 19, 7, 5}, {1, 1, 5, 3}, {5, 1, 2, 9},
        {640, 360, 1920, 1080}};
    for (const auto& c : cases) {
        const auto px = testing::noise_picture(c.sw, c.sh, c.sw * 13 + c.h);
        std::vector<uint8_t> want(size_t(c.w) * c.h * 4), got(want.size());
        reference::scale_bgra_bilinear(px.data(), c.sw, c.sh, want.data(), c.w, c.h);
        scale_bgra_bilinear(px.data(), c.sw, c.sh, got.data(), c.w, c.h);
        ASSERT_EQ(got, want) << c.sw << "x" << c.sh << " -> " << c.w << "x" << c.h;
    }
}

TEST(JpegRoundTrip, BothChromaModesDecodeCloseToTheSource) {
    for (bool c444 : {false, true}) {
        TurboJpegEncoder enc = TurboJpegEncoder::configured(320, 180, c444, 40000);
        EXPECT_EQ(enc.quality, 66);
        const auto px = testing::moving_pattern(320, 180, 2);
        auto out = enc.encode_bgra(px, 320, 180);
        ASSERT_TRUE(out.ok()) << out.error();
        EXPECT_TRUE(out->is_keyframe);
        EXPECT_EQ(out->codec, kCodecJpeg);
        // Must come before the marker checks, since size() - 2 would wrap on an empty result. FF
        // D8 opens a JPEG and FF D9 closes it.
        ASSERT_GE(out->data.size(), 4u);
        EXPECT_EQ(out->data[0], 0xFF);
        EXPECT_EQ(out->data[1], 0xD8);
        EXPECT_EQ(out->data[out->data.size() - 2], 0xFF);
        EXPECT_EQ(out->data.back(), 0xD9);
        auto img = decode_jpeg_to_bgra(out->data);
        ASSERT_TRUE(img.ok()) << img.error();
        ASSERT_EQ(img->width, 320u);
        ASSERT_EQ(img->height, 180u);
        ASSERT_EQ(img->bgra.size(), px.size());
        double se = 0;
        for (size_t i = 0; i < px.size(); ++i) {
            // JPEG carries no alpha, so the decoder has to fill in 255. These bytes stay out of
            // the error sum, which is why the mean below divides by three quarters of the buffer
            // size.
            if (i % 4 == 3) {
                ASSERT_EQ(img->bgra[i], 255);
                continue;
            }
            const double d = double(px[i]) - img->bgra[i];
            se += d * d;
        }
        const double psnr = 10 * std::log10(255.0 * 255.0 / (se / (px.size() * 3 / 4)));
        // 28 dB is a mean squared error of about 103, or roughly 10 levels per colour byte. The
        // bound is loose enough for the chroma loss of 4:2:0, yet swapped channels or shifted rows
        // would be likely to miss it.
        EXPECT_GT(psnr, 28.0) << (c444 ? "4:4:4" : "4:2:0");
    }
}

TEST(JpegRoundTrip, ScaledOutputHasTheEncodersSize) {
    TurboJpegEncoder enc = TurboJpegEncoder::configured(1280, 720, false, 20000);
    const auto px = testing::moving_pattern(1920, 1080, 0);
    // A longer buffer than needed is fine.
    std::vector<uint8_t> longer = px;
    longer.resize(px.size() + 100);
    auto out = enc.encode_bgra(longer, 1920, 1080);
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_EQ(out->width, 1280u);
    EXPECT_EQ(out->height, 720u);
    // The scaled picture is kept in the encoder's scratch buffer: 1280 * 720 * 4 = 3686400 bytes,
    // sized by the output and not by the larger source.
    EXPECT_EQ(enc.scratch.size(), 1280u * 720 * 4);
    auto img = decode_jpeg_to_bgra(out->data);
    ASSERT_TRUE(img.ok());
    EXPECT_EQ(img->width, 1280u);
}

TEST(JpegEncode, ImagesLargerThanTheReservedBufferComeOutWhole) {
    // Noise at Q90 needs far more than the 128 or 256 KiB reserved, so the library grows
    // the output buffer, first from ours and then from its own; under the leak checker
    // this also shows that no buffer is lost or freed twice on the way.
    for (bool c444 : {false, true}) {
        TurboJpegEncoder enc = TurboJpegEncoder::configured(640, 480, c444, 80000);
        const uint32_t sizes[][2] = {{640, 480}, {1280, 960}, {64, 48}, {1600, 1200}};
        for (uint32_t i = 0; i < 4; ++i) {
            // Each large image is bigger than the last buffer the library grew.
            const uint32_t w = sizes[i][0], h = sizes[i][1];
            // The target follows the source size, so noise reaches the compressor unscaled and
            // stays hard to compress. One encoder serves all four sizes, so state left by a large
            // image would show in the small one after it.
            enc.width = w;
            enc.height = h;
            const auto px = testing::noise_picture(w, h, 40 + i);
            auto out = enc.encode_bgra(px, w, h);
            ASSERT_TRUE(out.ok()) << out.error();
            // The 64 x 48 picture is only 12288 bytes before compression, so it cannot be expected
            // to pass the reserved size.
            if (w > 64) {
                EXPECT_GT(out->data.size(), size_t(256 * 1024));
            }
            ASSERT_GE(out->data.size(), 4u);
            // An end marker in the last two bytes shows that the reported length belongs to this
            // image, with nothing cut off and no leftover bytes behind it.
            EXPECT_EQ(out->data[out->data.size() - 2], 0xFF);
            EXPECT_EQ(out->data.back(), 0xD9);
            auto img = decode_jpeg_to_bgra(out->data);
            ASSERT_TRUE(img.ok()) << img.error();
            EXPECT_EQ(img->width, w);
        }
    }
}

TEST(JpegEncode, BadInputIsRefused) {
    TurboJpegEncoder enc = TurboJpegEncoder::configured(64, 64, false, 4000);
    // One byte less than the 16384 that 64 x 64 needs, to pin the exact bound.
    std::vector<uint8_t> short_buf(64 * 64 * 4 - 1);
    auto r = enc.encode_bgra(short_buf, 64, 64);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Invalid BGRA input buffer dimensions for TurboJPEG");
    r = enc.encode_bgra(short_buf, 0, 64);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Invalid BGRA input buffer dimensions for TurboJPEG");
    // The input is valid here and only the target width is zero, so the error comes from the
    // encoding step and has a different prefix.
    TurboJpegEncoder zero = TurboJpegEncoder::configured(0, 64, false, 4000);
    r = zero.encode_bgra(std::vector<uint8_t>(64 * 64 * 4), 64, 64);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("JPEG encode failed: ", 0), 0u) << r.error();
    TurboJpegEncoder huge = TurboJpegEncoder::configured(65535, 65535, false, 4000);
    r = huge.encode_bgra(std::vector<uint8_t>(64 * 64 * 4), 64, 64);
    ASSERT_FALSE(r.ok());
    // A scaled picture of 65535 x 65535 would take about 17 GB, so the refusal has to come before
    // the scratch buffer grows.
    EXPECT_TRUE(huge.scratch.empty());
}

// A grey baseline JPEG written by the encoder, then its frame header's size patched.
std::vector<uint8_t> grey_jpeg() {
    TurboJpegEncoder enc = TurboJpegEncoder::configured(16, 16, true, 4000);
    std::vector<uint8_t> px(16 * 16 * 4);
    for (size_t i = 0; i < px.size(); i += 4) px[i] = px[i + 1] = px[i + 2] = uint8_t(i / 4);
    auto out = enc.encode_bgra(px, 16, 16);
    // ASSERT macros need a void function, so a failure is recorded here and an empty vector
    // returned.
    EXPECT_TRUE(out.ok());
    return out.ok() ? out->data : std::vector<uint8_t>{};
}

// Returns the first FF C0 pair. Zero can stand for "not found" because a JPEG starts with FF D8.
size_t sof_offset(const std::vector<uint8_t>& j) {
    for (size_t i = 0; i + 1 < j.size(); ++i)
        if (j[i] == 0xFF && j[i + 1] == 0xC0) return i;
    return 0;
}

TEST(JpegDecode, HeaderClaimingAHugeImageIsRefusedBeforeAllocation) {
    const auto original = grey_jpeg();
    const size_t sof = sof_offset(original);
    ASSERT_GT(sof, 0u);
    struct Case {
        uint16_t w, h;
        // Null when the patched header must still decode. The 16 x 16 case writes the true size
        // back, proving that the patching itself does no damage.
        const char* error;
    };
    const Case cases[] = {
        // The library's own limit answers first here.
        {65535, 65535, "JPEG decode failed: Maximum supported image dimension is 65500 pixels"},
        {20000, 20000, "JPEG decode failed: image size 20000x20000 is too large"},
        {10000, 8000, "JPEG decode failed: image size 10000x8000 is too large"},
        {16, 16, nullptr},
    };
    for (const auto& c : cases) {
        auto j = original;
        // SOF0: FF C0, length (2), precision (1), height (2), width (2).
        j[sof + 5] = uint8_t(c.h >> 8);
        // Sizes are stored high byte first: 8000 is 0x1F40, written as 1F 40.
        j[sof + 6] = uint8_t(c.h);
        j[sof + 7] = uint8_t(c.w >> 8);
        j[sof + 8] = uint8_t(c.w);
        auto img = decode_jpeg_to_bgra(j);
        if (!c.error) {
            EXPECT_TRUE(img.ok());
            continue;
        }
        ASSERT_FALSE(img.ok());
        EXPECT_EQ(img.error(), c.error);
    }
}

// Images our encoder never makes, written with the library directly.
std::vector<uint8_t> library_jpeg(int pixel_format, int subsamp, int channels) {
    tjhandle h = tjInitCompress();
    std::vector<uint8_t> px(16 * 16 * channels);
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(i * 3);
    // A null buffer makes the library allocate the output itself, so it has to be released with
    // tjFree, after the bytes are copied out.
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    const int rc =
        tjCompress2(h, px.data(), 16, 16 * channels, 16, pixel_format, &buf, &size, subsamp, 90, 0);
    std::vector<uint8_t> out;
    // On failure the result stays empty, which callers check before using it.
    if (rc == 0) out.assign(buf, buf + size);
    tjFree(buf);
    tjDestroy(h);
    return out;
}

TEST(JpegDecode, GreyCmykAndBrokenImages) {
    const auto grey = library_jpeg(TJPF_GRAY, TJSAMP_GRAY, 1);
    ASSERT_FALSE(grey.empty());
    auto img = decode_jpeg_to_bgra(grey);
    ASSERT_TRUE(img.ok()) << img.error();
    ASSERT_EQ(img->bgra.size(), 16u * 16 * 4);
    for (size_t i = 0; i < img->bgra.size(); i += 4) {
        EXPECT_EQ(img->bgra[i], img->bgra[i + 1]);
        EXPECT_EQ(img->bgra[i], img->bgra[i + 2]);
        EXPECT_EQ(img->bgra[i + 3], 255);
    }
    const auto cmyk = library_jpeg(TJPF_CMYK, TJSAMP_444, 4);
    ASSERT_FALSE(cmyk.empty());
    auto refused = decode_jpeg_to_bgra(cmyk);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "Unsupported JPEG pixel format: CMYK");

    auto junk = decode_jpeg_to_bgra(std::vector<uint8_t>{1, 2, 3, 4, 5});
    ASSERT_FALSE(junk.ok());
    EXPECT_EQ(junk.error().rfind("JPEG decode failed: ", 0), 0u) << junk.error();
    const auto j = grey_jpeg();
    // Either outcome is accepted for a truncated image, since the library may fill in the missing
    // part and only warn. If it does fail, the usual prefix is required.
    std::vector<uint8_t> cut(j.begin(), j.begin() + j.size() / 2);
    auto half = decode_jpeg_to_bgra(cut);
    if (!half.ok()) {
        EXPECT_EQ(half.error().rfind("JPEG decode failed: ", 0), 0u);
    }
}

}  // namespace
}  // namespace vh::codec
