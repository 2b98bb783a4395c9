#pragma once
// JPEG video mode: every frame an independent baseline JPEG image at the configured
// output size, with a quality derived from the target bitrate.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "media/codec_encoder_output.hpp"
#include "media/codec_jpeg_decode.hpp"
#include "platform/jpeg_turbo.hpp"
#include "util/result.hpp"

namespace vh::codec {

// 45 + (k x 45 - 180000) / 76000 with k the bitrate clamped to 4000..80000 kbps.
uint8_t jpeg_quality_for_bitrate(uint32_t bitrate_kbps);

// "TurboJPEG (4:4:4 Crisp, Q66)" / "TurboJPEG (4:2:0 Fast, Q66)"
std::string jpeg_encoder_name(bool chroma_444, uint8_t quality);

struct TurboJpegEncoder {
    std::vector<uint8_t> scratch;  // the scaled frame, kept between calls
    uint32_t width = 0;            // output size of every image (at most 65535 each)
    uint32_t height = 0;
    bool chroma_444 = false;  // true: 1x1 chroma sampling; false: 4:2:0
    uint8_t quality = 45;
    std::optional<platform::JpegCompressor> compressor;  // made on first use

    // The encoder the video thread builds for an output size, chroma setting and bitrate.
    static TurboJpegEncoder configured(uint32_t width, uint32_t height, bool chroma_444,
                                       uint32_t bitrate_kbps);

    // `bgra`: top-down, tightly packed, at least src_width x src_height x 4 bytes.
    Result<EncoderOutput> encode_bgra(std::span<const uint8_t> bgra, uint32_t src_width,
                                      uint32_t src_height);
};

// out = (p00 (256-fx)(256-fy) + p10 fx (256-fy) + p01 (256-fx) fy + p11 fx fy + 32768) >> 16
// for every byte, with the shared pixel-centre tables. `out` must hold width x height x 4.
// Vectorised; reference::scale_bgra_bilinear is the plain form it is checked against.
void scale_bgra_bilinear(const uint8_t* src, uint32_t src_width, uint32_t src_height, uint8_t* out,
                         uint32_t width, uint32_t height);
namespace reference {
void scale_bgra_bilinear(const uint8_t* src, uint32_t src_width, uint32_t src_height, uint8_t* out,
                         uint32_t width, uint32_t height);
}

}  // namespace vh::codec
