#pragma once
// System sound on the wire: 10 ms of 48 kHz stereo 16-bit PCM compressed 4:1 with
// IMA ADPCM into one self-contained packet.
//
// Layout (little-endian), for F frames: left first sample (i16), left step index,
// 0, right first sample (i16), right step index, 0, then F - 1 bytes each holding
// the left code in the low nibble and the right code in the high nibble. F + 7 bytes.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vh::audio {

inline constexpr uint32_t kSampleRate = 48000;
inline constexpr uint32_t kChannels = 2;
inline constexpr size_t kFramesPerPacket = 480;                            // 10 ms
inline constexpr size_t kSamplesPerPacket = kFramesPerPacket * kChannels;  // 960
inline constexpr size_t kPacketHeaderBytes = 8;
inline constexpr size_t kPacketBytes = kFramesPerPacket + 7;  // 487
inline constexpr int32_t kMaxStepIndex = 88;
inline constexpr int32_t kInitialStepIndex = 28;

// Per-channel coder state; the step indexes carry from packet to packet while the
// capture device stays open, the predictors restart from each packet's first sample.
struct ImaAdpcmStereoEncoder {
    int32_t left_predictor = 0;
    int32_t left_index = kInitialStepIndex;
    int32_t right_predictor = 0;
    int32_t right_index = kInitialStepIndex;

    // `samples` is interleaved left/right; a trailing odd sample is ignored. Returns
    // the packet (F + 7 bytes), or nothing when fewer than 2 samples are given.
    std::vector<uint8_t> encode_packet(std::span<const int16_t> samples);
};

// Interleaved samples of one packet: 2 x (size - 7) of them, none for a packet
// shorter than 8 bytes. Header step indexes above 88 count as 88.
std::vector<int16_t> decode_ima_adpcm_stereo(std::span<const uint8_t> packet);

}  // namespace vh::audio
