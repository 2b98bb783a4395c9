#pragma once
// One encoded picture, as every encoder (H.264 and JPEG) hands it to the host.

#include <cstdint>
#include <vector>

namespace vh::codec {

inline constexpr uint8_t kCodecH264 = 1;
inline constexpr uint8_t kCodecJpeg = 2;

struct EncoderOutput {
    std::vector<uint8_t> data;  // H.264: one Annex B access unit; JPEG: a complete JFIF image
    uint64_t encode_us = 0;     // from the caller's start instant until the output was copied
    uint32_t width = 0;         // the encoder's configured size, not the input picture's
    uint32_t height = 0;
    bool is_keyframe = false;
    uint8_t codec = kCodecH264;
};

}  // namespace vh::codec
