#include "media/codec_jpeg_decode.hpp"

#include <string>

#include "platform/jpeg_turbo.hpp"

namespace vh::codec {

Result<DecodedJpeg> decode_jpeg_to_bgra(std::span<const uint8_t> bytes) {
    auto header = platform::read_jpeg_header(bytes);
    if (!header) return fail("JPEG decode failed: " + header.error());
    if (header->width == 0 || header->height == 0) return fail("Missing JPEG info");
    if (header->colorspace == platform::JpegColorspace::cmyk ||
        header->colorspace == platform::JpegColorspace::ycck)
        // Both decode to four-channel CMYK pixels, which a BGRA frame cannot show.
        return fail("Unsupported JPEG pixel format: CMYK");
    // A header is a few bytes from outside: its size is checked before any allocation.
    if (header->width > kMaxJpegDimension || header->height > kMaxJpegDimension ||
        uint64_t(header->width) * header->height > kMaxJpegPixels)
        return fail("JPEG decode failed: image size " + std::to_string(header->width) + "x" +
                    std::to_string(header->height) + " is too large");
    DecodedJpeg img;
    img.width = header->width;
    img.height = header->height;
    img.bgra.resize(size_t(img.width) * img.height * 4);
    Status st = platform::decompress_jpeg_bgra(bytes, img.width, img.height, img.bgra.data());
    if (!st) return fail("JPEG decode failed: " + st.error());
    return img;
}

}  // namespace vh::codec
