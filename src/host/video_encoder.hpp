#pragma once
// The video thread's encoder: H.264 when one can be made, else JPEG. One
// value, so the thread's rules (rebuild, bitrate, keyframe, telemetry name)
// read the same whichever kind runs.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "media/capture_frame.hpp"
#include "media/codec_h264_encoder.hpp"
#include "media/codec_jpeg.hpp"
#include "util/result.hpp"

namespace vh::host {

struct VideoEncoderParams {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t frame_rate = 60;
    uint32_t bitrate_kbps = 0;
    bool chroma_444 = false;
};

class VideoEncoder {
  public:
    // H.264 when `want_h264` and an encoder can be made (its error is not
    // needed: the telemetry name shows which kind runs), else JPEG. H.264
    // coders come from `environment` when given, else from this machine.
    static VideoEncoder build(bool want_h264, const VideoEncoderParams& params,
                              const codec::EncoderEnvironment* environment = nullptr);

    bool is_h264() const { return std::holds_alternative<codec::H264StreamEncoder>(coder_); }
    // "H.264 MFT ({name})" or "TurboJPEG ({chroma}, Q{quality})".
    std::string telemetry_name() const;

    // A live bitrate for H.264 (through the coder's rate control; a refusal is
    // ignored) or the JPEG quality of that bitrate.
    void set_bitrate(uint32_t kbps);
    // JPEG only: the chroma sampling of the next image.
    void set_chroma_444(bool chroma_444);
    // H.264 only: the next outputs until a keyframe are requested as keyframes.
    void force_idr();

    // One captured picture, from its BGRA pixels. No output is a normal answer (the
    // coder is still working).
    Result<std::optional<codec::EncoderOutput>> encode(const capture::CaptureResult& frame,
                                                       bool force_keyframe);

    const codec::H264StreamEncoder* h264() const {
        return std::get_if<codec::H264StreamEncoder>(&coder_);
    }
    const codec::TurboJpegEncoder* jpeg() const {
        return std::get_if<codec::TurboJpegEncoder>(&coder_);
    }

  private:
    explicit VideoEncoder(std::variant<codec::H264StreamEncoder, codec::TurboJpegEncoder> coder)
        : coder_(std::move(coder)) {}
    std::variant<codec::H264StreamEncoder, codec::TurboJpegEncoder> coder_;
};

}  // namespace vh::host
