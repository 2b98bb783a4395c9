#pragma once
// Decoding one JPEG video frame to BGRA: what a viewer needs of the JPEG mode,
// apart from the encoder.

#include <cstdint>
#include <span>
#include <vector>

#include "util/result.hpp"

namespace vh::codec {

// Decoded images larger than this are refused before their pixels are allocated.
inline constexpr uint32_t kMaxJpegDimension = 16384;
inline constexpr uint64_t kMaxJpegPixels = uint64_t(8192) * 8192;

struct DecodedJpeg {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> bgra;  // width x height x 4, top-down, A = 255
};

Result<DecodedJpeg> decode_jpeg_to_bgra(std::span<const uint8_t> bytes);

}  // namespace vh::codec
