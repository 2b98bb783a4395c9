#include <algorithm>
#include <climits>
#include <string>
#include <thread>

#include "platform/h264_av.hpp"
#include "platform/h264_av_common.hpp"

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace vh::platform {

struct H264Decoder::State {
    std::unique_ptr<AVCodecContext, av::CodecContextDeleter> ctx;
    std::unique_ptr<AVFrame, av::FrameDeleter> frame;
    std::unique_ptr<AVPacket, av::PacketDeleter> packet;
};

H264Decoder::H264Decoder(std::unique_ptr<State> state) : state_(std::move(state)) {}
H264Decoder::H264Decoder(H264Decoder&&) noexcept = default;
H264Decoder& H264Decoder::operator=(H264Decoder&&) noexcept = default;
H264Decoder::~H264Decoder() = default;

bool H264Decoder::available() {
    return avcodec_find_decoder(AV_CODEC_ID_H264) != nullptr;
}

Result<H264Decoder> H264Decoder::open(uint32_t width, uint32_t height, uint64_t max_pixels) {
    av::quiet_logging();
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (!codec) return fail("libavcodec has no H.264 decoder");
    auto state = std::make_unique<State>();
    state->ctx.reset(avcodec_alloc_context3(codec));
    state->frame.reset(av_frame_alloc());
    state->packet.reset(av_packet_alloc());
    if (!state->ctx || !state->frame || !state->packet)
        return fail("avcodec_alloc_context3 returned null");
    AVCodecContext* c = state->ctx.get();
    c->width = int(width);
    c->height = int(height);
    c->flags |= AV_CODEC_FLAG_LOW_DELAY;
    // Frame threads would hold each picture back by one frame per thread; slice threads
    // only share the work of one picture. The host's software coder cuts each picture
    // into as many slices as it has threads (x264_thread_count), and a slice left for a
    // second round costs a whole slice's time, so a machine like the host's has a
    // thread for each of those slices. A single-slice stream leaves the extra threads
    // asleep.
    c->thread_type = FF_THREAD_SLICE;
    c->thread_count = int(x264_thread_count(std::thread::hardware_concurrency()));
    // The caller crops to the visible area itself, so it sees the coded frame size.
    c->apply_cropping = 0;
    c->max_pixels = int64_t(std::min<uint64_t>(max_pixels, INT32_MAX));
    const int err = avcodec_open2(c, codec, nullptr);
    if (err < 0) return fail(av::error_text(err));
    return H264Decoder(std::move(state));
}

Status H264Decoder::send(std::span<const uint8_t> access_unit, int64_t index) {
    AVPacket* p = state_->packet.get();
    av_packet_unref(p);
    // The packet size is an int with padding after it: a larger unit would wrap to a
    // small packet and the copy below would run past it.
    if (access_unit.size() > size_t(INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE))
        return fail("access unit of " + std::to_string(access_unit.size()) + " bytes is too large");
    if (av_new_packet(p, int(access_unit.size())) < 0) return fail("av_new_packet failed");
    std::copy(access_unit.begin(), access_unit.end(), p->data);
    p->pts = index;
    const int err = avcodec_send_packet(state_->ctx.get(), p);
    av_packet_unref(p);
    if (err < 0) return fail(av::error_text(err));
    return ok();
}

Result<std::optional<H264DecodedPicture>> H264Decoder::receive() {
    AVFrame* f = state_->frame.get();
    av_frame_unref(f);
    const int err = avcodec_receive_frame(state_->ctx.get(), f);
    if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return std::optional<H264DecodedPicture>{};
    if (err < 0) return fail(av::error_text(err));
    if (f->format != AV_PIX_FMT_YUV420P && f->format != AV_PIX_FMT_YUVJ420P) {
        const char* name = av_get_pix_fmt_name(AVPixelFormat(f->format));
        return fail(std::string("picture layout ") + (name ? name : "unknown") +
                    " is not 8-bit 4:2:0");
    }
    H264DecodedPicture pic;
    for (int i = 0; i < 3; ++i) {
        pic.planes[i] = f->data[i];
        pic.strides[i] = size_t(std::max(f->linesize[i], 0));
    }
    pic.width = uint32_t(std::max(f->width, 0));
    pic.height = uint32_t(std::max(f->height, 0));
    pic.crop_left = uint32_t(std::min<size_t>(f->crop_left, pic.width));
    pic.crop_right = uint32_t(std::min<size_t>(f->crop_right, pic.width));
    pic.crop_top = uint32_t(std::min<size_t>(f->crop_top, pic.height));
    pic.crop_bottom = uint32_t(std::min<size_t>(f->crop_bottom, pic.height));
    return std::optional<H264DecodedPicture>{pic};
}

}  // namespace vh::platform
