// Real encoding and decoding: the encoder selection picks libx264 on these machines
// (no render node), and the libavcodec decoder reads its stream back.

#include <gtest/gtest.h>

#include "codec_test_pictures.hpp"
#include "media/codec_annexb.hpp"
#include "media/codec_h264_decoder.hpp"
#include "media/codec_h264_encoder.hpp"

namespace vh::codec {
namespace {

using testing::luma_psnr;
using testing::moving_pattern;

constexpr uint32_t kW = 640, kH = 360;

// Selects from the machine's real encoders, as no environment is passed. The check is EXPECT
// because gtest's ASSERT macros need a function that returns void.
H264StreamEncoder make_encoder(uint32_t kbps) {
    auto enc = H264StreamEncoder::new_with_gpu(kW, kH, 30, kbps, std::nullopt);
    EXPECT_TRUE(enc.ok()) << (enc.ok() ? "" : enc.error());
    return std::move(enc).value();
}

TEST(H264RoundTrip, SelectionFallsToTheSoftwareEncoderWithoutRequestingAKeyframe) {
    H264StreamEncoder enc = make_encoder(4000);
    EXPECT_EQ(enc.name(), "libx264 H.264 Encoder");
    EXPECT_FALSE(enc.is_hardware());
    EXPECT_FALSE(enc.is_async());
    EXPECT_EQ(enc.pending_idr(), 0);
    // Still 0: unlike an accepted hardware encoder, the software one has spent no pictures on a
    // probe.
    EXPECT_EQ(enc.sample_index(), 0);
    EXPECT_EQ(enc.width(), kW);
    EXPECT_EQ(enc.fps(), 30u);
}

TEST(H264RoundTrip, MovingPatternDecodesBackWithKeyframesWhereAsked) {
    H264StreamEncoder enc = make_encoder(4000);
    auto dec = H264StreamDecoder::create(kW, kH);
    ASSERT_TRUE(dec.ok()) << dec.error();
    std::vector<uint8_t> picture, source_nv12;
    Nv12ScaleScratch scratch;
    double worst_psnr = 99;
    // Keyframes are expected at the start, at 20 through the argument and at 35 through
    // force_idr(). At 30 fps the two-second GOP is 60 pictures, so 50 pictures end before a
    // periodic keyframe could blur the result.
    for (uint32_t f = 0; f < 50; ++f) {
        const auto bgra = moving_pattern(kW, kH, f);
        if (f == 35) enc.force_idr();
        auto out = enc.encode_bgra(bgra, kW, kH, /*force_keyframe=*/f == 20);
        ASSERT_TRUE(out.ok()) << out.error();
        // libx264 in zero-latency mode: one output per input, in the same call.
        ASSERT_TRUE(out->has_value()) << "frame " << f;
        const EncoderOutput& o = **out;
        EXPECT_EQ(o.codec, kCodecH264);
        EXPECT_EQ(o.width, kW);
        EXPECT_EQ(o.height, kH);
        const bool want_key = f == 0 || f == 20 || f == 35;
        EXPECT_EQ(o.is_keyframe, want_key) << "frame " << f;
        const AccessUnitScan scan = scan_access_unit(o.data);
        if (want_key) {
            EXPECT_TRUE(scan.has_idr) << "frame " << f;
            EXPECT_FALSE(scan.parameter_sets.empty()) << "keyframe " << f << " without SPS/PPS";
            // Each keyframe carries the same headers the encoder has cached, so a decoder can
            // start at any of them.
            EXPECT_EQ(scan.parameter_sets, enc.sequence_header());
        } else {
            EXPECT_FALSE(scan.has_idr);
        }
        auto size = dec->decode_annexb_into(o.data, picture);
        ASSERT_TRUE(size.ok()) << size.error();
        ASSERT_TRUE(size->has_value()) << "low-delay decoder held frame " << f;
        EXPECT_EQ(**size, std::make_pair(kW, kH));
        ASSERT_EQ(picture.size(), size_t(kW) * kH * 3 / 2);
        // The reference goes through the same BGRA to NV12 conversion, so the PSNR counts coding
        // loss and not conversion loss.
        convert_bgra_to_nv12(bgra, kW, kH, kW, kH, source_nv12, scratch);
        worst_psnr = std::min(worst_psnr, luma_psnr(picture, source_nv12, size_t(kW) * kH));
    }
    // Applies to the worst picture, so a single badly decoded one cannot hide in an average.
    EXPECT_GT(worst_psnr, 35.0);
    EXPECT_EQ(enc.sample_index(), 50);
}

TEST(H264RoundTrip, StreamHasHighProfileATwoSecondGopAndNoBPictures) {
    // 15 fps: keyframes every 30 pictures and nowhere else, whatever the content does.
    auto enc = H264StreamEncoder::new_with_gpu(320, 240, 15, 2000, std::nullopt);
    ASSERT_TRUE(enc.ok()) << enc.error();
    std::vector<uint32_t> keyframes;
    // 62 pictures reach just past the third keyframe: 0, 30 and 60.
    for (uint32_t f = 0; f < 62; ++f) {
        // A scene cut halfway through a GOP must not start a new one.
        const auto px =
            f == 45 ? testing::noise_picture(320, 240, f) : testing::moving_pattern(320, 240, f);
        auto out = enc->encode_bgra(px, 320, 240, false);
        // B pictures would hold outputs back behind later inputs.
        ASSERT_TRUE(out.ok() && out->has_value()) << "frame " << f;
        if ((*out)->is_keyframe) keyframes.push_back(f);
        if (f == 0) {
            // SPS: start code, NAL header, then profile_idc.
            const auto& sps = enc->sequence_header();
            ASSERT_GE(sps.size(), 6u);
            // Skips a start code of three or four bytes. With four, the header is at index 4 and
            // the profile at 5, which is why at least 6 bytes are required.
            const size_t at = sps[2] == 1 ? 3 : 4;
            // The low five bits of the NAL header are its type, and 7 is an SPS. Profile 100 below
            // is High.
            EXPECT_EQ(sps[at] & 0x1F, 7);
            EXPECT_EQ(sps[at + 1], 100) << "profile_idc";
        }
    }
    EXPECT_EQ(keyframes, (std::vector<uint32_t>{0, 30, 60}));
}

TEST(H264RoundTrip, LiveBitrateChangeShrinksThePictures) {
    // Noise hardly compresses, so the size of the pictures follows the bitrate and not the
    // content.
    H264StreamEncoder enc = make_encoder(8000);
    auto bytes_for = [&](uint32_t first, uint32_t count) {
        size_t total = 0;
        for (uint32_t f = first; f < first + count; ++f) {
            auto out = enc.encode_bgra(testing::noise_picture(kW, kH, f), kW, kH, false);
            EXPECT_TRUE(out.ok() && out->has_value());
            if (out.ok() && out->has_value()) total += (*out)->data.size();
        }
        return total;
    };
    // The sizes from this call are dropped; it only brings the rate control to a steady state.
    bytes_for(0, 30);  // past the first keyframe and the rate control's start
    const size_t high = bytes_for(30, 20);
    EXPECT_TRUE(enc.set_bitrate_live(1000));
    EXPECT_EQ(enc.bitrate_kbps(), 1000u);
    bytes_for(50, 30);  // the one-second buffer drains
    const size_t low = bytes_for(80, 20);
    // At 30 fps, 20 pictures are two thirds of a second: about 667 kB at 8000 kbps and 83 kB at
    // 1000. The ideal ratio is 8, and asking for 3 leaves the rate control room.
    EXPECT_LT(low * 3, high) << "high " << high << " low " << low;
}

TEST(H264RoundTrip, ScaledInputAndBadBuffers) {
    H264StreamEncoder enc = make_encoder(4000);
    // A capture of another size is scaled to the encoder's.
    const auto big = moving_pattern(1280, 720, 0);
    auto out = enc.encode_bgra(big, 1280, 720, false);
    ASSERT_TRUE(out.ok()) << out.error();
    ASSERT_TRUE(out->has_value());
    EXPECT_EQ((*out)->width, kW);
    // One byte less than 640 x 360 x 4 = 921600, the smallest error in size.
    std::vector<uint8_t> short_buf(size_t(kW) * kH * 4 - 1);
    auto bad = enc.encode_bgra(short_buf, kW, kH, false);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), "Invalid BGRA input buffer dimensions");
    // Width 0 needs its own check: 0 x 360 x 4 is 0 bytes, which a test for a too short buffer
    // alone would let through.
    auto zero = enc.encode_bgra(short_buf, 0, kH, false);
    ASSERT_FALSE(zero.ok());
    EXPECT_EQ(zero.error(), "Invalid BGRA input buffer dimensions");
    // This encoder takes CPU input, so the call is refused for want of a converter.
    auto gpu = enc.encode_gpu_texture(nullptr, kW, kH, false);
    ASSERT_FALSE(gpu.ok());
    EXPECT_EQ(gpu.error(), "Encoder does not have GPU D3D11VideoConverter");
}

TEST(H264RoundTrip, DecoderCropsCodedFramesToTheVisibleSize) {
    // 1080 is not a multiple of 16: the stream codes 1088 rows and crops 8.
    auto enc = H264StreamEncoder::new_with_gpu(1920, 1080, 30, 8000, std::nullopt);
    ASSERT_TRUE(enc.ok()) << enc.error();
    auto dec = H264StreamDecoder::create(1920, 1080);
    ASSERT_TRUE(dec.ok()) << dec.error();
    auto out = enc->encode_bgra(moving_pattern(1920, 1080, 3), 1920, 1080, false);
    ASSERT_TRUE(out.ok() && out->has_value());
    std::vector<uint8_t> picture;
    auto size = dec->decode_annexb_into((*out)->data, picture);
    ASSERT_TRUE(size.ok()) << size.error();
    ASSERT_TRUE(size->has_value());
    EXPECT_EQ(**size, std::make_pair(1920u, 1080u));
    // The decoder keeps both sizes: 68 x 16 = 1088 coded rows, and 1080 visible ones, which alone
    // reach the output picture.
    EXPECT_EQ(dec->frame_height(), 1088u);
    EXPECT_EQ(picture.size(), 1920u * 1080 * 3 / 2);
}

TEST(H264Decoder, MidStreamSizeChangeIsFollowed) {
    auto small = H264StreamEncoder::new_with_gpu(320, 240, 30, 2000, std::nullopt);
    auto large = H264StreamEncoder::new_with_gpu(640, 360, 30, 4000, std::nullopt);
    ASSERT_TRUE(small.ok() && large.ok());
    auto dec = H264StreamDecoder::create(320, 240);
    ASSERT_TRUE(dec.ok());
    std::vector<uint8_t> picture;
    auto a = small->encode_bgra(moving_pattern(320, 240, 0), 320, 240, true);
    ASSERT_TRUE(a.ok() && a->has_value());
    auto sa = dec->decode_annexb_into((*a)->data, picture);
    ASSERT_TRUE(sa.ok() && sa->has_value());
    EXPECT_EQ(**sa, std::make_pair(320u, 240u));
    // Forced to be a keyframe, so that the larger stream's own SPS and PPS reach the decoder with
    // it and announce the new size.
    auto b = large->encode_bgra(moving_pattern(640, 360, 0), 640, 360, true);
    ASSERT_TRUE(b.ok() && b->has_value());
    auto sb = dec->decode_annexb_into((*b)->data, picture);
    ASSERT_TRUE(sb.ok()) << sb.error();
    // Either no picture yet or the new size, never the old size with new data.
    if (sb->has_value()) {
        EXPECT_EQ(**sb, std::make_pair(640u, 360u));
        EXPECT_EQ(picture.size(), 640u * 360 * 3 / 2);
    }
}

TEST(H264Decoder, CreationClampsAndBoundsTheSize) {
    auto small = H264StreamDecoder::create(100, 90);
    ASSERT_TRUE(small.ok());
    // 100 x 90 is raised to the 160 x 120 minimum, while the odd 1281 x 721 below is rounded down
    // to even.
    EXPECT_EQ(small->requested_width(), 160u);
    EXPECT_EQ(small->requested_height(), 120u);
    auto odd = H264StreamDecoder::create(1281, 721);
    ASSERT_TRUE(odd.ok());
    EXPECT_EQ(odd->requested_width(), 1280u);
    EXPECT_EQ(odd->requested_height(), 720u);
    auto huge = H264StreamDecoder::create(65535, 65535);
    ASSERT_FALSE(huge.ok());
    // The limit is applied after rounding, so 65535 appears as 65534.
    EXPECT_EQ(huge.error(), "Decoder frame size 65534x65534 exceeds 8192x8192");
}

TEST(H264Decoder, EmptyAndGarbageInput) {
    auto dec = H264StreamDecoder::create(320, 240);
    ASSERT_TRUE(dec.ok());
    std::vector<uint8_t> out;
    auto empty = dec->decode_annexb_into({}, out);
    ASSERT_TRUE(empty.ok());
    EXPECT_FALSE(empty->has_value());
    // Empty input is not counted as a sample.
    EXPECT_EQ(dec->sample_index(), 0);
    // Bytes that hold no picture: no picture, or an error, but never a crash, and the
    // decoder stays usable.
    const std::vector<uint8_t> junk = {0, 0, 0, 1, 0x65, 0xFF, 0x13, 0x37, 0, 0, 1, 0x41, 9, 9};
    (void)dec->decode_annexb_into(junk, out);
    // A new encoder's first picture is a keyframe with its headers, so it depends on nothing the
    // decoder made of the junk. Getting a picture from it proves that the decoder has recovered.
    auto enc = H264StreamEncoder::new_with_gpu(320, 240, 30, 2000, std::nullopt);
    ASSERT_TRUE(enc.ok());
    auto o = enc->encode_bgra(moving_pattern(320, 240, 1), 320, 240, true);
    ASSERT_TRUE(o.ok() && o->has_value());
    auto size = dec->decode_annexb_into((*o)->data, out);
    ASSERT_TRUE(size.ok()) << size.error();
    EXPECT_TRUE(size->has_value());
}

}  // namespace
}  // namespace vh::codec
