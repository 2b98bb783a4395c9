#pragma once
// Small helpers shared by the libavcodec encoder and decoder sources.

#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
}

namespace vh::platform::av {

inline std::string error_text(int err) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    if (av_strerror(err, buf, sizeof buf) < 0) return "libav error " + std::to_string(err);
    return buf;
}

// libav's own log lines (encoder banners, stream warnings) would otherwise go to
// stderr of every host; errors are reported through our results instead.
void quiet_logging();

struct CodecContextDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct BufferRefDeleter {
    void operator()(AVBufferRef* b) const { av_buffer_unref(&b); }
};

}  // namespace vh::platform::av
