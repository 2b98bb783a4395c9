#include "media/codec_h264_decoder.hpp"

#include <algorithm>
#include <string>

#include "media/codec_nv12.hpp"

namespace vh::codec {

namespace {

uint32_t even_or_zero(int32_t v) {
    return v < 1 ? 0u : uint32_t(v) & ~1u;
}

std::optional<VisibleArea> fitting(const std::optional<Aperture>& a, uint32_t fw, uint32_t fh) {
    if (!a) return std::nullopt;
    const VisibleArea v{even_or_zero(a->x), even_or_zero(a->y), even_or_zero(a->width),
                        even_or_zero(a->height)};
    if (v.width == 0 || v.height == 0) return std::nullopt;
    if (uint64_t(v.x) + v.width > fw || uint64_t(v.y) + v.height > fh) return std::nullopt;
    return v;
}

}  // namespace

VisibleArea choose_visible_area(uint32_t frame_width, uint32_t frame_height,
                                uint32_t requested_width, uint32_t requested_height,
                                const std::optional<Aperture>& minimum,
                                const std::optional<Aperture>& geometric) {
    if (auto v = fitting(minimum, frame_width, frame_height)) return *v;
    if (auto v = fitting(geometric, frame_width, frame_height)) return *v;
    return {0, 0, std::min(frame_width, requested_width) & ~1u,
            std::min(frame_height, requested_height) & ~1u};
}

Result<H264StreamDecoder> H264StreamDecoder::create(uint32_t width, uint32_t height) {
    width = std::max<uint32_t>(160, width & ~1u);
    height = std::max<uint32_t>(120, height & ~1u);
    if (width > kMaxDecodeDimension || height > kMaxDecodeDimension)
        return fail("Decoder frame size " + std::to_string(width) + "x" + std::to_string(height) +
                    " exceeds " + std::to_string(kMaxDecodeDimension) + "x" +
                    std::to_string(kMaxDecodeDimension));
    if (!platform::H264Decoder::available()) return fail("No H.264 MFT decoder found");
    auto decoder = platform::H264Decoder::open(width, height, kMaxDecodePixels);
    if (!decoder) return fail("Could not activate H.264 decoder MFT");
    H264StreamDecoder d(std::move(*decoder));
    d.requested_width_ = d.crop_width_ = d.frame_width_ = width;
    d.requested_height_ = d.crop_height_ = d.frame_height_ = height;
    d.stride_ = width;
    return d;
}

void H264StreamDecoder::select_nv12_output(const platform::H264DecodedPicture& pic) {
    if (pic.width > 0 && pic.height > 0) {
        frame_width_ = pic.width;
        frame_height_ = pic.height;
    }
    stride_ = std::max<size_t>(pic.strides[0], frame_width_);
    // The SPS frame cropping is the stream's display aperture.
    std::optional<Aperture> minimum;
    if (pic.crop_left + pic.crop_right < pic.width && pic.crop_top + pic.crop_bottom < pic.height)
        minimum = Aperture{int32_t(pic.crop_left), int32_t(pic.crop_top),
                           int32_t(pic.width - pic.crop_left - pic.crop_right),
                           int32_t(pic.height - pic.crop_top - pic.crop_bottom)};
    const VisibleArea v = choose_visible_area(frame_width_, frame_height_, requested_width_,
                                              requested_height_, minimum, std::nullopt);
    crop_x_ = v.x;
    crop_y_ = v.y;
    crop_width_ = v.width;
    crop_height_ = v.height;
}

Result<std::optional<std::pair<uint32_t, uint32_t>>> H264StreamDecoder::decode_annexb_into(
    std::span<const uint8_t> data, std::vector<uint8_t>& out) {
    using Size = std::optional<std::pair<uint32_t, uint32_t>>;
    if (data.empty()) return Size{};
    Status sent = decoder_.send(data, sample_index_);
    ++sample_index_;
    if (!sent) return fail("Decoder ProcessInput failed: " + sent.error());
    auto got = decoder_.receive();
    if (!got) return fail("Decoder ProcessOutput failed: " + got.error());
    if (!*got) return Size{};
    const platform::H264DecodedPicture& pic = **got;
    select_nv12_output(pic);

    I420Planes planes;
    planes.y = pic.planes[0];
    planes.u = pic.planes[1];
    planes.v = pic.planes[2];
    planes.y_stride = pic.strides[0];
    planes.u_stride = pic.strides[1];
    planes.v_stride = pic.strides[2];
    planes.luma_rows = pic.height;
    planes.chroma_rows = (pic.height + 1) / 2;
    planes.luma_width = pic.width;
    planes.chroma_width = (pic.width + 1) / 2;
    pack_i420_into_nv12(planes, crop_x_, crop_y_, crop_width_, crop_height_, out);
    return Size{std::pair{crop_width_, crop_height_}};
}

}  // namespace vh::codec
