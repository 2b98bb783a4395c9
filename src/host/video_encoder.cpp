#include "host/video_encoder.hpp"

namespace vh::host {

VideoEncoder VideoEncoder::build(bool want_h264, const VideoEncoderParams& p,
                                 const codec::EncoderEnvironment* environment) {
    if (want_h264) {
        const codec::EncoderEnvironment env =
            environment ? *environment : codec::default_encoder_environment();
        auto h264 = codec::H264StreamEncoder::new_with_gpu(p.width, p.height, p.frame_rate,
                                                           p.bitrate_kbps, std::nullopt, env);
        if (h264) return VideoEncoder(std::move(*h264));
    }
    return VideoEncoder(
        codec::TurboJpegEncoder::configured(p.width, p.height, p.chroma_444, p.bitrate_kbps));
}

std::string VideoEncoder::telemetry_name() const {
    if (const auto* h = h264()) return "H.264 MFT (" + h->name() + ")";
    const auto& j = std::get<codec::TurboJpegEncoder>(coder_);
    return codec::jpeg_encoder_name(j.chroma_444, j.quality);
}

void VideoEncoder::set_bitrate(uint32_t kbps) {
    if (auto* h = std::get_if<codec::H264StreamEncoder>(&coder_)) {
        (void)h->set_bitrate_live(kbps);
    } else {
        std::get<codec::TurboJpegEncoder>(coder_).quality = codec::jpeg_quality_for_bitrate(kbps);
    }
}

void VideoEncoder::set_chroma_444(bool chroma_444) {
    if (auto* j = std::get_if<codec::TurboJpegEncoder>(&coder_)) j->chroma_444 = chroma_444;
}

void VideoEncoder::force_idr() {
    if (auto* h = std::get_if<codec::H264StreamEncoder>(&coder_)) h->force_idr();
}

Result<std::optional<codec::EncoderOutput>> VideoEncoder::encode(
    const capture::CaptureResult& frame, bool force_keyframe) {
    if (auto* h = std::get_if<codec::H264StreamEncoder>(&coder_)) {
        return h->encode_capture(frame, force_keyframe);
    }
    auto out = std::get<codec::TurboJpegEncoder>(coder_).encode_bgra(frame.bgra, frame.width,
                                                                     frame.height);
    if (!out) return std::move(out).take_error();
    return std::optional<codec::EncoderOutput>(std::move(*out));
}

}  // namespace vh::host
