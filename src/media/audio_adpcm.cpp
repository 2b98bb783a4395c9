#include "media/audio_adpcm.hpp"

#include <algorithm>
#include <array>

namespace vh::audio {
namespace {

constexpr std::array<int32_t, 89> kStepTable = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,   21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,   73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,  253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,  876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749, 3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493, 10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

static_assert(kStepTable.back() == 32767, "step table must have all 89 entries");

constexpr std::array<int32_t, 16> kIndexTable = {-1, -1, -1, -1, 2, 4, 6, 8,
                                                 -1, -1, -1, -1, 2, 4, 6, 8};

int32_t clamp_sample(int32_t value) {
    return std::clamp<int32_t>(value, -32768, 32767);
}
int32_t clamp_index(int32_t value) {
    return std::clamp<int32_t>(value, 0, kMaxStepIndex);
}

// Codes one sample against its channel's state and returns the 4-bit code.
uint8_t encode_sample(int32_t sample, int32_t& predictor, int32_t& index) {
    const int32_t step = kStepTable[index];
    int32_t diff = sample - predictor;
    const bool negative = diff < 0;
    if (negative) diff = -diff;

    uint8_t code = 0;
    int32_t vpdiff = step >> 3;
    if (diff >= step) {
        code |= 4;
        diff -= step;
        vpdiff += step;
    }
    if (diff >= step >> 1) {
        code |= 2;
        diff -= step >> 1;
        vpdiff += step >> 1;
    }
    if (diff >= step >> 2) {
        code |= 1;
        vpdiff += step >> 2;
    }
    predictor = clamp_sample(negative ? predictor - vpdiff : predictor + vpdiff);
    if (negative) code |= 8;
    index = clamp_index(index + kIndexTable[code]);
    return code;
}

int16_t decode_nibble(uint8_t nibble, int32_t& predictor, int32_t& index) {
    const int32_t step = kStepTable[index];
    int32_t vpdiff = step >> 3;
    if (nibble & 4) vpdiff += step;
    if (nibble & 2) vpdiff += step >> 1;
    if (nibble & 1) vpdiff += step >> 2;
    predictor = clamp_sample((nibble & 8) ? predictor - vpdiff : predictor + vpdiff);
    index = clamp_index(index + kIndexTable[nibble]);
    return static_cast<int16_t>(predictor);
}

void put_i16(uint8_t* out, int16_t value) {
    const auto bits = static_cast<uint16_t>(value);
    out[0] = static_cast<uint8_t>(bits & 0xff);
    out[1] = static_cast<uint8_t>(bits >> 8);
}

int16_t get_i16(const uint8_t* in) {
    return static_cast<int16_t>(static_cast<uint16_t>(in[0] | (in[1] << 8)));
}

}  // namespace

std::vector<uint8_t> ImaAdpcmStereoEncoder::encode_packet(std::span<const int16_t> samples) {
    const size_t frames = samples.size() / 2;
    if (frames == 0) return {};

    std::vector<uint8_t> packet(frames + 7);
    uint8_t* out = packet.data();
    left_predictor = samples[0];
    right_predictor = samples[1];
    put_i16(out, samples[0]);
    out[2] = static_cast<uint8_t>(left_index);
    out[3] = 0;
    put_i16(out + 4, samples[1]);
    out[6] = static_cast<uint8_t>(right_index);
    out[7] = 0;

    for (size_t frame = 1; frame < frames; ++frame) {
        const uint8_t left = encode_sample(samples[2 * frame], left_predictor, left_index);
        const uint8_t right = encode_sample(samples[2 * frame + 1], right_predictor, right_index);
        out[kPacketHeaderBytes + frame - 1] = static_cast<uint8_t>(left | (right << 4));
    }
    return packet;
}

std::vector<int16_t> decode_ima_adpcm_stereo(std::span<const uint8_t> packet) {
    if (packet.size() < kPacketHeaderBytes) return {};

    const uint8_t* in = packet.data();
    int32_t left = get_i16(in);
    int32_t left_index = std::min<int32_t>(in[2], kMaxStepIndex);
    int32_t right = get_i16(in + 4);
    int32_t right_index = std::min<int32_t>(in[6], kMaxStepIndex);

    std::vector<int16_t> samples(2 * (packet.size() - 7));
    int16_t* out = samples.data();
    *out++ = static_cast<int16_t>(left);
    *out++ = static_cast<int16_t>(right);
    for (size_t i = kPacketHeaderBytes; i < packet.size(); ++i) {
        *out++ = decode_nibble(in[i] & 0x0f, left, left_index);
        *out++ = decode_nibble(in[i] >> 4, right, right_index);
    }
    return samples;
}

}  // namespace vh::audio
