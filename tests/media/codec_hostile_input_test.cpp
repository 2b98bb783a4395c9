// Streams and images from a peer are untrusted: damaged ones must give a picture or
// an error, never a crash, a hang or a read outside the buffers.

#include <gtest/gtest.h>

#include <random>

#include "codec_test_pictures.hpp"
#include "media/codec_h264_decoder.hpp"
#include "media/codec_h264_encoder.hpp"
#include "media/codec_jpeg.hpp"

namespace vh::codec {
namespace {

std::vector<uint8_t> mutate(std::vector<uint8_t> data, std::mt19937& rng) {
    const int edits = 1 + int(rng() % 8);
    for (int e = 0; e < edits && !data.empty(); ++e) {
        const size_t at = rng() % data.size();
        switch (rng() % 3) {
            case 0:
                data[at] = uint8_t(rng());
                break;
            case 1:
                data.resize(at);
                break;
            default:
                data.insert(data.begin() + long(at), uint8_t(rng()));
                break;
        }
    }
    return data;
}

TEST(HostileInput, DamagedH264StreamsNeverBreakTheDecoder) {
    auto enc = H264StreamEncoder::new_with_gpu(320, 240, 30, 2000, std::nullopt);
    ASSERT_TRUE(enc.ok()) << enc.error();
    std::vector<std::vector<uint8_t>> stream;
    for (uint32_t f = 0; f < 8; ++f) {
        auto out = enc->encode_bgra(testing::moving_pattern(320, 240, f), 320, 240, f == 0);
        ASSERT_TRUE(out.ok() && out->has_value());
        stream.push_back((*out)->data);
    }
    std::mt19937 rng(1234);
    std::vector<uint8_t> picture;
    for (int round = 0; round < 40; ++round) {
        auto dec = H264StreamDecoder::create(320, 240);
        ASSERT_TRUE(dec.ok());
        for (const auto& au : stream) {
            auto size = dec->decode_annexb_into(mutate(au, rng), picture);
            if (size.ok() && size->has_value()) {
                const auto [w, h] = **size;
                ASSERT_EQ(picture.size(), size_t(w) * h * 3 / 2);
            }
        }
    }
}

TEST(HostileInput, AccessUnitBeyondThePacketSizeIsRefusedUnread) {
    auto dec = H264StreamDecoder::create(320, 240);
    ASSERT_TRUE(dec.ok());
    // A length that an int packet size would wrap to 16 bytes; the bytes behind the
    // first 16 are never touched because the length is refused first.
    const std::vector<uint8_t> head(16, 0);
    const std::span<const uint8_t> claimed(head.data(), (size_t(1) << 32) + 16);
    std::vector<uint8_t> picture;
    auto r = dec->decode_annexb_into(claimed, picture);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(),
              "Decoder ProcessInput failed: access unit of 4294967312 bytes is too large");
}

TEST(HostileInput, DamagedJpegImagesNeverBreakTheDecoder) {
    auto enc = TurboJpegEncoder::configured(96, 64, false, 20000);
    auto jpeg = enc.encode_bgra(testing::moving_pattern(96, 64, 1), 96, 64);
    ASSERT_TRUE(jpeg.ok());
    std::mt19937 rng(99);
    for (int round = 0; round < 300; ++round) {
        auto img = decode_jpeg_to_bgra(mutate(jpeg->data, rng));
        if (img.ok()) {
            ASSERT_EQ(img->bgra.size(), size_t(img->width) * img->height * 4);
        } else {
            const std::string& e = img.error();
            EXPECT_TRUE(e.rfind("JPEG decode failed: ", 0) == 0 || e == "Missing JPEG info" ||
                        e.rfind("Unsupported JPEG pixel format: ", 0) == 0)
                << e;
        }
    }
    // The undamaged image still decodes after all those failures.
    EXPECT_TRUE(decode_jpeg_to_bgra(jpeg->data).ok());
}

}  // namespace
}  // namespace vh::codec
