#pragma once
// The viewer's H.264 decoder: one Annex B access unit in, at most one picture out, as
// a tight NV12 picture of the visible (cropped) area.

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "platform/h264_av.hpp"
#include "util/result.hpp"

namespace vh::codec {

// Frames beyond this many pixels (or a width or height beyond kMaxDecodeDimension)
// are refused before anything is allocated for them.
inline constexpr uint32_t kMaxDecodeDimension = 8192;
inline constexpr uint64_t kMaxDecodePixels = uint64_t(8192) * 8192;

// A rectangle the stream asks to be shown, in coded-frame pixels.
struct Aperture {
    int32_t x = 0, y = 0, width = 0, height = 0;
};
struct VisibleArea {
    uint32_t x = 0, y = 0, width = 0, height = 0;
};
// The visible area of a coded frame: the minimum display aperture when it fits the
// frame, else the geometric aperture when that fits, else the requested size limited
// to the frame; every value cleared to even.
VisibleArea choose_visible_area(uint32_t frame_width, uint32_t frame_height,
                                uint32_t requested_width, uint32_t requested_height,
                                const std::optional<Aperture>& minimum,
                                const std::optional<Aperture>& geometric);

class H264StreamDecoder {
  public:
    // width = max(160, even width), height = max(120, even height).
    static Result<H264StreamDecoder> create(uint32_t width, uint32_t height);

    // On a picture `out` holds it as tight NV12 and the result is its size; no picture
    // yet (the decoder needs more input) is a normal answer.
    Result<std::optional<std::pair<uint32_t, uint32_t>>> decode_annexb_into(
        std::span<const uint8_t> data, std::vector<uint8_t>& out);

    uint32_t requested_width() const { return requested_width_; }
    uint32_t requested_height() const { return requested_height_; }
    uint32_t crop_width() const { return crop_width_; }
    uint32_t crop_height() const { return crop_height_; }
    uint32_t frame_width() const { return frame_width_; }
    uint32_t frame_height() const { return frame_height_; }
    int64_t sample_index() const { return sample_index_; }

  private:
    explicit H264StreamDecoder(platform::H264Decoder decoder) : decoder_(std::move(decoder)) {}
    // Refreshes the size fields from the layout of a decoded picture.
    void select_nv12_output(const platform::H264DecodedPicture& pic);

    platform::H264Decoder decoder_;
    int64_t sample_index_ = 0;
    uint32_t crop_width_ = 0, crop_height_ = 0;
    uint32_t requested_width_ = 0, requested_height_ = 0;
    uint32_t frame_width_ = 0, frame_height_ = 0;
    size_t stride_ = 0;
    uint32_t crop_x_ = 0, crop_y_ = 0;
};

}  // namespace vh::codec
