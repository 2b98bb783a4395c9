// IMA ADPCM packets: byte layout, the encoder's carried state, the decoder's limits,
// and a tone that survives the round trip.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "media/audio_adpcm.hpp"
#include "media/audio_test_signals.hpp"

namespace vh::audio {
namespace {

TEST(ImaAdpcm, TenMillisecondPacketLayout) {
    const auto tone = testing::stereo_tone(1000, 12000, kFramesPerPacket, 7);
    ImaAdpcmStereoEncoder encoder;
    const auto packet = encoder.encode_packet(tone);
    ASSERT_EQ(packet.size(), 487u);

    const auto left = static_cast<int16_t>(packet[0] | packet[1] << 8);
    const auto right = static_cast<int16_t>(packet[4] | packet[5] << 8);
    EXPECT_EQ(left, tone[0]);
    EXPECT_EQ(right, tone[1]);
    EXPECT_EQ(packet[2], kInitialStepIndex);
    EXPECT_EQ(packet[6], kInitialStepIndex);
    EXPECT_EQ(packet[3], 0);
    EXPECT_EQ(packet[7], 0);

    const auto decoded = decode_ima_adpcm_stereo(packet);
    ASSERT_EQ(decoded.size(), 960u);
    EXPECT_EQ(decoded[0], tone[0]);
    EXPECT_EQ(decoded[1], tone[1]);
    // The encoder tracks exactly what the decoder reconstructs.
    EXPECT_EQ(decoded[958], encoder.left_predictor);
    EXPECT_EQ(decoded[959], encoder.right_predictor);
}

TEST(ImaAdpcm, StepIndexesCarryIntoTheNextPacket) {
    ImaAdpcmStereoEncoder encoder;
    const auto loud = testing::stereo_tone(3000, 30000, kFramesPerPacket);
    const auto first = encoder.encode_packet(loud);
    const int32_t left_after = encoder.left_index;
    const int32_t right_after = encoder.right_index;
    ASSERT_NE(left_after, kInitialStepIndex);

    const auto second =
        encoder.encode_packet(testing::stereo_tone(3000, 30000, kFramesPerPacket, 480));
    EXPECT_EQ(first[2], kInitialStepIndex);
    EXPECT_EQ(second[2], left_after);
    EXPECT_EQ(second[6], right_after);
}

TEST(ImaAdpcm, SilenceFromAFreshEncoder) {
    ImaAdpcmStereoEncoder encoder;
    const std::vector<int16_t> zeros(kSamplesPerPacket, 0);
    const auto packet = encoder.encode_packet(zeros);
    ASSERT_EQ(packet.size(), 487u);
    const std::vector<uint8_t> header(packet.begin(), packet.begin() + 8);
    EXPECT_EQ(header, (std::vector<uint8_t>{0, 0, 28, 0, 0, 0, 28, 0}));
    // Each zero difference lowers the index by one until it rests at 0.
    EXPECT_EQ(encoder.left_index, 0);
    EXPECT_EQ(encoder.right_index, 0);
    const auto decoded = decode_ima_adpcm_stereo(packet);
    // Each step's bias (step >> 3) makes the reconstruction wobble, but only a little.
    for (int16_t s : decoded) EXPECT_LE(std::abs(s), 16);
}

TEST(ImaAdpcm, FullScaleSquareWaveSaturatesWithoutWrapping) {
    std::vector<int16_t> square;
    for (size_t frame = 0; frame < kFramesPerPacket; ++frame) {
        const int16_t v = (frame / 48) % 2 == 0 ? 32767 : -32768;
        square.push_back(v);
        square.push_back(v);
    }
    ImaAdpcmStereoEncoder encoder;
    const auto decoded = decode_ima_adpcm_stereo(encoder.encode_packet(square));
    ASSERT_EQ(decoded.size(), square.size());
    bool reached_top = false, reached_bottom = false;
    for (size_t frame = 0; frame < kFramesPerPacket; ++frame) {
        const int16_t got = decoded[2 * frame];
        // Once settled into a half period the output stays on that half's side.
        if (frame % 48 >= 24) {
            EXPECT_EQ(got > 0, square[2 * frame] > 0) << "frame " << frame;
        }
        reached_top |= got == 32767;
        reached_bottom |= got == -32768;
    }
    EXPECT_TRUE(reached_top);
    EXPECT_TRUE(reached_bottom);
}

TEST(ImaAdpcm, DecoderFollowsTheStandardTables) {
    // Left starts at 1000 with index 0; right at -1000 with index 200, read as 88.
    const std::vector<uint8_t> packet = {0xe8, 0x03, 0, 0, 0x18, 0xfc, 200, 0, 0x87, 0x00};
    const auto decoded = decode_ima_adpcm_stereo(packet);
    // step 7, code 7: +7 +3 +1; index 0 -> 8. step 32767, code 8: -4095; index 88 -> 87.
    // step 16, code 0: +2. step 29794, code 0: +3724.
    EXPECT_EQ(decoded, (std::vector<int16_t>{1000, -1000, 1011, -5095, 1013, -1371}));

    std::vector<uint8_t> capped = packet;
    capped[6] = 88;
    EXPECT_EQ(decode_ima_adpcm_stereo(capped), decoded);
}

TEST(ImaAdpcm, SizesAtTheEdges) {
    struct Case {
        size_t packet_bytes;
        size_t samples;
    };
    for (const Case c : {Case{0, 0}, Case{7, 0}, Case{8, 2}, Case{9, 4}, Case{487, 960}}) {
        const std::vector<uint8_t> packet(c.packet_bytes, 0);
        EXPECT_EQ(decode_ima_adpcm_stereo(packet).size(), c.samples) << c.packet_bytes;
    }
    struct EncodeCase {
        size_t samples;
        size_t packet_bytes;
    };
    for (const EncodeCase c : {EncodeCase{0, 0}, EncodeCase{1, 0}, EncodeCase{2, 8},
                               EncodeCase{3, 8}, EncodeCase{961, 487}}) {
        ImaAdpcmStereoEncoder encoder;
        const std::vector<int16_t> samples(c.samples, 5);
        EXPECT_EQ(encoder.encode_packet(samples).size(), c.packet_bytes) << c.samples;
    }
}

TEST(ImaAdpcm, ToneRoundTripStaysClose) {
    ImaAdpcmStereoEncoder encoder;
    const size_t packets = 100;  // one second
    std::vector<int16_t> original, decoded;
    for (size_t p = 0; p < packets; ++p) {
        const auto chunk = testing::stereo_tone(997, 16000, kFramesPerPacket, p * kFramesPerPacket);
        const auto out = decode_ima_adpcm_stereo(encoder.encode_packet(chunk));
        ASSERT_EQ(out.size(), chunk.size());
        original.insert(original.end(), chunk.begin(), chunk.end());
        decoded.insert(decoded.end(), out.begin(), out.end());
    }
    double error_energy = 0, signal_energy = 0;
    int max_error = 0;
    for (size_t i = 0; i < original.size(); ++i) {
        const int e = decoded[i] - original[i];
        // The first frames of a fresh encoder adapt the step from its small start.
        if (i >= 64) max_error = std::max(max_error, std::abs(e));
        error_energy += static_cast<double>(e) * e;
        signal_energy += static_cast<double>(original[i]) * original[i];
    }
    const double snr_db = 10 * std::log10(signal_energy / error_energy);
    EXPECT_GT(snr_db, 30.0);
    EXPECT_LT(max_error, 1200);
    const auto mono = testing::left_channel(decoded);
    EXPECT_NEAR(testing::strongest_frequency(mono, 500, 2000, 1), 997, 2);
}

}  // namespace
}  // namespace vh::audio
