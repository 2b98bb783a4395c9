#include "media/codec_jpeg.hpp"

#include <algorithm>
#include <chrono>

namespace vh::codec {

uint8_t jpeg_quality_for_bitrate(uint32_t bitrate_kbps) {
    const int64_t k = std::clamp<int64_t>(bitrate_kbps, 4000, 80000);
    return uint8_t(45 + (k * 45 - 180000) / 76000);
}

std::string jpeg_encoder_name(bool chroma_444, uint8_t quality) {
    return std::string("TurboJPEG (") + (chroma_444 ? "4:4:4 Crisp" : "4:2:0 Fast") + ", Q" +
           std::to_string(quality) + ")";
}

TurboJpegEncoder TurboJpegEncoder::configured(uint32_t width, uint32_t height, bool chroma_444,
                                              uint32_t bitrate_kbps) {
    TurboJpegEncoder enc;
    enc.width = width;
    enc.height = height;
    enc.chroma_444 = chroma_444;
    enc.quality = jpeg_quality_for_bitrate(bitrate_kbps);
    return enc;
}

Result<EncoderOutput> TurboJpegEncoder::encode_bgra(std::span<const uint8_t> bgra,
                                                    uint32_t src_width, uint32_t src_height) {
    const auto start = std::chrono::steady_clock::now();
    const uint64_t src_pixels = uint64_t(src_width) * src_height;
    if (src_width == 0 || src_height == 0 || bgra.size() / 4 < src_pixels)
        return fail("Invalid BGRA input buffer dimensions for TurboJPEG");

    const uint8_t* pixels = bgra.data();
    if (src_width != width || src_height != height) {
        if (width == 0 || height == 0) {
            scratch.clear();
            return fail("JPEG encode failed: image size " + std::to_string(width) + "x" +
                        std::to_string(height) + " is outside 1..65535");
        }
        // Checked before the scratch frame is sized for the output.
        if (width > 65535 || height > 65535 || uint64_t(width) * height > kMaxJpegPixels)
            return fail("JPEG encode failed: image size " + std::to_string(width) + "x" +
                        std::to_string(height) + " is too large");
        scratch.resize(size_t(width) * height * 4, 255);
        scale_bgra_bilinear(bgra.data(), src_width, src_height, scratch.data(), width, height);
        pixels = scratch.data();
    }
    if (!compressor) {
        auto made = platform::JpegCompressor::create();
        if (!made) return fail("JPEG encode failed: " + made.error());
        compressor.emplace(std::move(*made));
    }
    EncoderOutput out;
    const size_t reserve = chroma_444 ? 256 * 1024 : 128 * 1024;
    Status st = compressor->compress_bgra(pixels, width, height, size_t(width) * 4, quality,
                                          chroma_444, reserve, out.data);
    if (!st) return fail("JPEG encode failed: " + st.error());
    out.encode_us = uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(
                                 std::chrono::steady_clock::now() - start)
                                 .count());
    out.width = width;
    out.height = height;
    out.is_keyframe = true;
    out.codec = kCodecJpeg;
    return out;
}

}  // namespace vh::codec
