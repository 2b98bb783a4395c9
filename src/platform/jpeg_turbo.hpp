#pragma once
// Baseline JPEG encoding and decoding through libturbojpeg.

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace vh::platform {

enum class JpegColorspace { rgb, ycbcr, gray, cmyk, ycck, unknown };

// The decoder's name for a colour space, as error texts show it.
std::string_view jpeg_colorspace_name(JpegColorspace cs);

struct JpegHeader {
    uint32_t width = 0;
    uint32_t height = 0;
    JpegColorspace colorspace = JpegColorspace::unknown;
};

// One compressor handle and its output buffer, reused from picture to picture.
class JpegCompressor {
  public:
    static Result<JpegCompressor> create();
    JpegCompressor(JpegCompressor&&) noexcept;
    JpegCompressor& operator=(JpegCompressor&&) noexcept;
    ~JpegCompressor();

    // Codes a BGRA picture (the fourth byte ignored) as a complete JFIF stream into
    // `out`: baseline, standard tables scaled by `quality`, chroma at full resolution
    // (`chroma_444`) or 2 x 2 subsampled. `reserve` pre-sizes the output buffer.
    Status compress_bgra(const uint8_t* bgra, uint32_t width, uint32_t height, size_t pitch,
                         int quality, bool chroma_444, size_t reserve, std::vector<uint8_t>& out);

  private:
    struct State;
    explicit JpegCompressor(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// Reads the frame header only: size and colour space, without decoding.
Result<JpegHeader> read_jpeg_header(std::span<const uint8_t> jpeg);

// Decodes a JPEG of grey or YCbCr/RGB colour into BGRA (A = 255), width x height x 4
// bytes written to `out`, which must have that size.
Status decompress_jpeg_bgra(std::span<const uint8_t> jpeg, uint32_t width, uint32_t height,
                            uint8_t* out);

}  // namespace vh::platform
