// JPEG video frames as a viewer receives them (each frame one image from the
// host, or from whoever got onto the stream). The first byte picks the mode:
//   even: the rest is an image; one that decodes has its stated size within
//         the limits, exactly width x height x 4 bytes and opaque alpha;
//   odd:  the rest is [source width][source height][output width][output
//         height][flags] and BGRA pixels (repeated to fill the picture);
//         the encoder's image must decode at the output size.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "media/codec_jpeg.hpp"

using namespace vh::codec;

namespace {

void check_decode(std::span<const uint8_t> bytes) {
    auto image = decode_jpeg_to_bgra(bytes);
    if (!image) return;
    if (image->width == 0 || image->height == 0 || image->width > kMaxJpegDimension ||
        image->height > kMaxJpegDimension ||
        uint64_t{image->width} * image->height > kMaxJpegPixels)
        std::abort();
    if (image->bgra.size() != size_t{image->width} * image->height * 4) std::abort();
    for (size_t i = 3; i < image->bgra.size(); i += 4) {
        if (image->bgra[i] != 255) std::abort();
    }
}

void round_trip(std::span<const uint8_t> in) {
    if (in.size() < 5) return;
    const uint32_t src_w = 1 + in[0] % 64, src_h = 1 + in[1] % 64;
    const uint32_t out_w = 1 + in[2] % 64, out_h = 1 + in[3] % 64;
    const bool chroma_444 = in[4] & 1;
    const uint32_t bitrate = 4000 + 1000 * (in[4] >> 1);
    const auto pixels = in.subspan(5);
    std::vector<uint8_t> bgra(size_t{src_w} * src_h * 4, 0x80);
    for (size_t i = 0; !pixels.empty() && i < bgra.size(); ++i) bgra[i] = pixels[i % pixels.size()];

    auto encoder = TurboJpegEncoder::configured(out_w, out_h, chroma_444, bitrate);
    auto out = encoder.encode_bgra(bgra, src_w, src_h);
    if (!out || out->width != out_w || out->height != out_h || out->codec != kCodecJpeg)
        std::abort();
    auto image = decode_jpeg_to_bgra(out->data);
    if (!image || image->width != out_w || image->height != out_h) std::abort();
    check_decode(out->data);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::span<const uint8_t> rest(data + 1, size - 1);
    if (data[0] % 2 == 0)
        check_decode(rest);
    else
        round_trip(rest);
    return 0;
}
