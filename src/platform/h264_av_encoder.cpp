#include <algorithm>
#include <cstdio>
#include <deque>
#include <mutex>
#include <new>
#include <thread>

#include "platform/gpu_vaapi.hpp"
#include "platform/h264_av.hpp"
#include "platform/h264_av_common.hpp"

extern "C" {
#include <libavutil/hwcontext.h>
#include <libavutil/opt.h>
}

namespace vh::platform {

namespace av {
void quiet_logging() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}
}  // namespace av

namespace {

constexpr const char* kSoftwareName = "libx264 H.264 Encoder";

uint32_t clamp_u32(uint32_t v, uint32_t lo, uint32_t hi) {
    return std::min(std::max(v, lo), hi);
}

// What both coders share: picture size and format, clock, GOP and no B pictures.
void set_stream_shape(AVCodecContext* c, const H264EncodeSettings& s, AVPixelFormat format) {
    c->width = int(s.width);
    c->height = int(s.height);
    c->pix_fmt = format;
    c->time_base = AVRational{1, int(std::max<uint32_t>(s.fps, 1))};
    c->framerate = AVRational{int(std::max<uint32_t>(s.fps, 1)), 1};
    c->gop_size = int(std::max<uint32_t>(s.gop, 1));
    c->max_b_frames = 0;
}

// Constant rate: the peak equals the average, with a one-second buffer so the rate
// holds over each second while a keyframe may still be several ordinary pictures.
void set_constant_rate(AVCodecContext* c, uint32_t kbps) {
    const int64_t bps = int64_t(kbps) * 1000;
    c->bit_rate = bps;
    c->rc_max_rate = bps;
    c->rc_buffer_size = int(std::min<int64_t>(bps, INT32_MAX));
}

std::vector<uint8_t> extradata_of(const AVCodecContext* c) {
    if (!c || !c->extradata || c->extradata_size <= 0) return {};
    return {c->extradata, c->extradata + c->extradata_size};
}

// Points `f` at a tight NV12 picture of w x h without copying it.
void point_at_nv12(AVFrame* f, std::span<const uint8_t> nv12, size_t w, size_t h) {
    f->format = AV_PIX_FMT_NV12;
    f->width = int(w);
    f->height = int(h);
    f->data[0] = const_cast<uint8_t*>(nv12.data());
    f->data[1] = f->data[0] + w * h;
    f->linesize[0] = int(w);
    f->linesize[1] = int(w);
}

H264EncodedPicture take_picture(AVPacket* packet) {
    H264EncodedPicture pic;
    pic.data.assign(packet->data, packet->data + packet->size);
    pic.keyframe = (packet->flags & AV_PKT_FLAG_KEY) != 0;
    av_packet_unref(packet);
    return pic;
}

// A coded picture's room, made by the coder's buffer call: the coder writes
// the picture straight into the vector that then leaves the layer with it.
struct PictureBytes {
    std::vector<uint8_t> bytes;
};

void free_picture_bytes(void* opaque, uint8_t*) {
    delete static_cast<PictureBytes*>(opaque);
}

// Flushes the coder and throws away what it still held.
void drain_and_discard(AVCodecContext* c, AVPacket* packet) {
    if (avcodec_send_frame(c, nullptr) >= 0) {
        while (avcodec_receive_packet(c, packet) >= 0) av_packet_unref(packet);
    }
}

// libx264 in zero-latency mode: slice threads only, so every picture leaves the
// coder in the call that submitted it.
class X264Transform final : public H264EncodeTransform {
  public:
    explicit X264Transform(const AVCodec* codec) : codec_(codec) {}
    ~X264Transform() override { end_stream(); }

    bool is_async() const override { return false; }

    Status configure(const H264EncodeSettings& s) override {
        ctx_.reset(avcodec_alloc_context3(codec_));
        if (!ctx_) return fail("avcodec_alloc_context3 returned null");
        AVCodecContext* c = ctx_.get();
        set_stream_shape(c, s, AV_PIX_FMT_NV12);
        c->thread_count =
            int(s.threads ? s.threads : x264_thread_count(std::thread::hardware_concurrency()));
        // Frame threads would hold pictures back by one frame per thread.
        c->thread_type = FF_THREAD_SLICE;
        set_constant_rate(c, s.bitrate_kbps);
        c->color_range = AVCOL_RANGE_MPEG;
        c->colorspace = AVCOL_SPC_BT709;
        c->color_primaries = AVCOL_PRI_BT709;
        c->color_trc = AVCOL_TRC_BT709;
        // The cheapest preset for large pictures; a little more work where it is cheap.
        const bool large = uint64_t(s.width) * s.height > 1280ull * 720ull;
        const char* preset = (large || s.quality_vs_speed < 20) ? "ultrafast" : "superfast";
        av_opt_set(c->priv_data, "preset", s.preset.empty() ? preset : s.preset.c_str(), 0);
        if (s.low_latency) av_opt_set(c->priv_data, "tune", "zerolatency", 0);
        const char* profile = s.profile >= 100 ? "high" : s.profile >= 77 ? "main" : "baseline";
        av_opt_set(c->priv_data, "profile", profile, 0);
        av_opt_set_int(c->priv_data, "forced-idr", 1, 0);
        // Headers in band before every IDR picture, so a viewer can join at any keyframe;
        // IDR pictures only where the GOP ends or the caller asks, never on x264's own
        // scene-cut guess (a keyframe costs several ordinary pictures of bandwidth).
        av_opt_set(c->priv_data, "x264-params", "repeat-headers=1:scenecut=0", 0);
        c->opaque = this;
        c->get_encode_buffer = &X264Transform::allocate_picture;
        const int err = avcodec_open2(c, codec_, nullptr);
        if (err < 0) {
            ctx_.reset();
            return fail(av::error_text(err));
        }
        frame_.reset(av_frame_alloc());
        packet_.reset(av_packet_alloc());
        if (!frame_ || !packet_) return fail("av_frame_alloc returned null");
        ended_ = false;
        return ok();
    }

    std::vector<uint8_t> sequence_header() const override { return extradata_of(ctx_.get()); }

    Result<std::optional<H264EncoderEvent>> next_event() override {
        return std::optional<H264EncoderEvent>{};
    }

    bool request_keyframe() override {
        keyframe_next_ = true;
        return ctx_ != nullptr;
    }

    bool set_bitrate(uint32_t kbps) override {
        if (!ctx_ || ended_) return false;
        // libx264 compares these with its running rate control before every picture
        // and reconfigures itself in place.
        set_constant_rate(ctx_.get(), kbps);
        return true;
    }

    Status submit_nv12(std::span<const uint8_t> nv12, int64_t index) override {
        if (!ctx_ || ended_) return fail("encoder is not open");
        const size_t w = size_t(ctx_->width), h = size_t(ctx_->height);
        if (nv12.size() < w * h * 3 / 2) return fail("NV12 picture is smaller than the encoder");
        AVFrame* f = frame_.get();
        av_frame_unref(f);
        point_at_nv12(f, nv12, w, h);
        // A reference that does not own the bytes: the coder copies the picture into
        // its own buffers while the send call runs, so no copy is made here.
        f->buf[0] = av_buffer_create(
            const_cast<uint8_t*>(nv12.data()), int(nv12.size()), [](void*, uint8_t*) {}, nullptr,
            AV_BUFFER_FLAG_READONLY);
        if (!f->buf[0]) return fail("av_buffer_create returned null");
        f->pts = index;
        f->pict_type = keyframe_next_ ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        keyframe_next_ = false;
        const int err = avcodec_send_frame(ctx_.get(), f);
        av_frame_unref(f);
        if (err < 0) return fail(av::error_text(err));
        return ok();
    }

    Result<std::optional<H264EncodedPicture>> process_output() override {
        if (!ctx_ || ended_) return fail("encoder is not open");
        const int err = avcodec_receive_packet(ctx_.get(), packet_.get());
        if (err == AVERROR(EAGAIN)) return std::optional<H264EncodedPicture>{};
        if (err < 0) return fail(av::error_text(err));
        return std::optional<H264EncodedPicture>{take_own_picture(packet_.get())};
    }

    void end_stream() override {
        if (!ctx_ || ended_) return;
        ended_ = true;
        drain_and_discard(ctx_.get(), packet_.get());
    }

  private:
    // The coder's buffer call (it announces the coded size first): room in a
    // vector of our own, the padding libavcodec asks for included.
    static int allocate_picture(AVCodecContext* c, AVPacket* packet, int) {
        auto* self = static_cast<X264Transform*>(c->opaque);
        auto* held = new (std::nothrow) PictureBytes;
        if (!held) return AVERROR(ENOMEM);
        const size_t room = size_t(packet->size) + AV_INPUT_BUFFER_PADDING_SIZE;
        try {
            held->bytes.resize(room);
        } catch (const std::bad_alloc&) {
            delete held;
            return AVERROR(ENOMEM);
        }
        packet->buf = av_buffer_create(held->bytes.data(), int(room), free_picture_bytes, held, 0);
        if (!packet->buf) {
            delete held;
            return AVERROR(ENOMEM);
        }
        packet->data = packet->buf->data;
        self->last_picture_ = held;
        return 0;
    }

    // The coded picture without a copy when it sits in the room made above,
    // which nothing else refers to; else (any other packet) a copy.
    H264EncodedPicture take_own_picture(AVPacket* packet) {
        AVBufferRef* buf = packet->buf;
        PictureBytes* held = last_picture_;
        last_picture_ = nullptr;
        if (!held || !buf || av_buffer_get_opaque(buf) != held ||
            av_buffer_get_ref_count(buf) != 1 || packet->data != held->bytes.data())
            return take_picture(packet);
        H264EncodedPicture pic;
        pic.data = std::move(held->bytes);
        pic.data.resize(size_t(packet->size));
        pic.keyframe = (packet->flags & AV_PKT_FLAG_KEY) != 0;
        av_packet_unref(packet);  // frees the emptied holder only
        return pic;
    }

    const AVCodec* codec_;
    std::unique_ptr<AVCodecContext, av::CodecContextDeleter> ctx_;
    std::unique_ptr<AVFrame, av::FrameDeleter> frame_;
    std::unique_ptr<AVPacket, av::PacketDeleter> packet_;
    PictureBytes* last_picture_ = nullptr;  // the room made last; compared, owned by its packet
    bool keyframe_next_ = false;
    bool ended_ = false;
};

// h264_vaapi on one render node. Hardware coders keep a short queue of pictures in
// flight, so this one reports events the way an asynchronous transform does: "needs
// input" while fewer than kDepth pictures are in flight, "has output" per coded
// picture fetched from the coder.
class VaapiTransform final : public H264EncodeTransform {
  public:
    VaapiTransform(const AVCodec* codec, AVBufferRef* device) : codec_(codec), device_(device) {}
    ~VaapiTransform() override { end_stream(); }

    bool is_async() const override { return true; }

    Status configure(const H264EncodeSettings& s) override {
        ctx_.reset(avcodec_alloc_context3(codec_));
        if (!ctx_) return fail("avcodec_alloc_context3 returned null");
        AVCodecContext* c = ctx_.get();
        set_stream_shape(c, s, AV_PIX_FMT_VAAPI);
        set_constant_rate(c, s.bitrate_kbps);
        c->profile = s.profile >= 100  ? FF_PROFILE_H264_HIGH
                     : s.profile >= 77 ? FF_PROFILE_H264_MAIN
                                       : FF_PROFILE_H264_CONSTRAINED_BASELINE;
        av_opt_set(c->priv_data, "rc_mode", "CBR", 0);
        if (s.low_latency) av_opt_set_int(c->priv_data, "async_depth", 1, 0);
        std::unique_ptr<AVBufferRef, av::BufferRefDeleter> frames(
            av_hwframe_ctx_alloc(device_.get()));
        if (!frames) return fail("av_hwframe_ctx_alloc returned null");
        auto* fc = reinterpret_cast<AVHWFramesContext*>(frames->data);
        fc->format = AV_PIX_FMT_VAAPI;
        fc->sw_format = AV_PIX_FMT_NV12;
        fc->width = int(s.width);
        fc->height = int(s.height);
        fc->initial_pool_size = 8;
        int err = av_hwframe_ctx_init(frames.get());
        if (err < 0) return fail(av::error_text(err));
        c->hw_frames_ctx = av_buffer_ref(frames.get());
        err = avcodec_open2(c, codec_, nullptr);
        if (err < 0) {
            ctx_.reset();
            return fail(av::error_text(err));
        }
        frames_ = std::move(frames);
        sw_.reset(av_frame_alloc());
        hw_.reset(av_frame_alloc());
        packet_.reset(av_packet_alloc());
        if (!sw_ || !hw_ || !packet_) return fail("av_frame_alloc returned null");
        ended_ = false;
        return ok();
    }

    std::vector<uint8_t> sequence_header() const override { return extradata_of(ctx_.get()); }

    Result<std::optional<H264EncoderEvent>> next_event() override {
        if (!ctx_ || ended_) return fail("encoder is not open");
        if (in_flight_ > 0) {
            auto got = fetch();
            if (!got) return std::move(got).take_error();
            if (*got) return std::optional<H264EncoderEvent>{H264EncoderEvent::have_output};
        }
        if (!input_offered_ && in_flight_ < kDepth) {
            input_offered_ = true;
            return std::optional<H264EncoderEvent>{H264EncoderEvent::need_input};
        }
        return std::optional<H264EncoderEvent>{};
    }

    bool request_keyframe() override {
        keyframe_next_ = true;
        return ctx_ != nullptr;
    }

    // The VAAPI coder in this libavcodec takes its rate at open time only.
    bool set_bitrate(uint32_t) override { return false; }

    Status submit_nv12(std::span<const uint8_t> nv12, int64_t index) override {
        if (!ctx_ || ended_) return fail("encoder is not open");
        const size_t w = size_t(ctx_->width), h = size_t(ctx_->height);
        if (nv12.size() < w * h * 3 / 2) return fail("NV12 picture is smaller than the encoder");
        av_frame_unref(sw_.get());
        av_frame_unref(hw_.get());
        point_at_nv12(sw_.get(), nv12, w, h);
        int err = av_hwframe_get_buffer(frames_.get(), hw_.get(), 0);
        if (err < 0) return fail(av::error_text(err));
        err = av_hwframe_transfer_data(hw_.get(), sw_.get(), 0);
        if (err < 0) return fail(av::error_text(err));
        hw_->pts = index;
        hw_->pict_type = keyframe_next_ ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        keyframe_next_ = false;
        err = avcodec_send_frame(ctx_.get(), hw_.get());
        av_frame_unref(hw_.get());
        if (err < 0) return fail(av::error_text(err));
        input_offered_ = false;
        ++in_flight_;
        return ok();
    }

    Result<std::optional<H264EncodedPicture>> process_output() override {
        if (!ctx_ || ended_) return fail("encoder is not open");
        if (ready_.empty() && in_flight_ > 0) {
            auto got = fetch();
            if (!got) return std::move(got).take_error();
        }
        if (ready_.empty()) return std::optional<H264EncodedPicture>{};
        H264EncodedPicture pic = std::move(ready_.front());
        ready_.pop_front();
        return std::optional<H264EncodedPicture>{std::move(pic)};
    }

    void end_stream() override {
        if (!ctx_ || ended_) return;
        ended_ = true;
        drain_and_discard(ctx_.get(), packet_.get());
    }

  private:
    static constexpr int kDepth = 2;

    // Moves one finished picture from the coder into `ready_`; false when none is done.
    Result<bool> fetch() {
        const int err = avcodec_receive_packet(ctx_.get(), packet_.get());
        if (err == AVERROR(EAGAIN)) return false;
        if (err < 0) return fail(av::error_text(err));
        ready_.push_back(take_picture(packet_.get()));
        if (in_flight_ > 0) --in_flight_;
        return true;
    }

    const AVCodec* codec_;
    std::unique_ptr<AVBufferRef, av::BufferRefDeleter> device_;
    std::unique_ptr<AVBufferRef, av::BufferRefDeleter> frames_;
    std::unique_ptr<AVCodecContext, av::CodecContextDeleter> ctx_;
    std::unique_ptr<AVFrame, av::FrameDeleter> sw_, hw_;
    std::unique_ptr<AVPacket, av::PacketDeleter> packet_;
    std::deque<H264EncodedPicture> ready_;
    int in_flight_ = 0;
    bool input_offered_ = false;
    bool keyframe_next_ = false;
    bool ended_ = false;
};

std::string vendor_text(uint32_t vendor_id) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "VEN_%04X", vendor_id & 0xFFFFu);
    return buf;
}

}  // namespace

uint32_t x264_thread_count(uint32_t cores) {
    // Slice threads: each one codes a horizontal band, and a picture is done when its
    // slowest band is. Motion seldom covers the whole screen, so thinner bands share
    // it out better (a 1080p desktop with a moving window codes 0.4 ms sooner with
    // eight than with six); past about eight every picture pays more for the
    // synchronisation than it gains.
    return clamp_u32((cores + 1) / 2, 1, 8);
}

Result<std::vector<H264EncoderActivation>> enumerate_h264_encoders(bool hardware) {
    av::quiet_logging();
    std::vector<H264EncoderActivation> list;
    if (!hardware) {
        if (avcodec_find_encoder_by_name("libx264"))
            list.push_back({kSoftwareName, "", "libx264", "", false});
        return list;
    }
    if (!avcodec_find_encoder_by_name("h264_vaapi")) return list;
    for (const RenderNode& node : list_render_nodes()) {
        H264EncoderActivation a;
        a.name = "VAAPI H.264 Encoder (" + node.path + ")";
        a.vendor_text = vendor_text(node.vendor_id);
        a.codec = "h264_vaapi";
        a.render_node = node.path;
        a.hardware = true;
        list.push_back(std::move(a));
    }
    return list;
}

Result<std::unique_ptr<H264EncodeTransform>> activate_h264_encoder(
    const H264EncoderActivation& activation) {
    av::quiet_logging();
    const AVCodec* codec = avcodec_find_encoder_by_name(activation.codec.c_str());
    if (!codec) return fail("libavcodec has no encoder named " + activation.codec);
    if (activation.codec == "h264_vaapi") {
        AVBufferRef* device = nullptr;
        const int err = av_hwdevice_ctx_create(&device, AV_HWDEVICE_TYPE_VAAPI,
                                               activation.render_node.c_str(), nullptr, 0);
        if (err < 0 || !device) return fail(av::error_text(err < 0 ? err : AVERROR(ENODEV)));
        return std::unique_ptr<H264EncodeTransform>(new VaapiTransform(codec, device));
    }
    return std::unique_ptr<H264EncodeTransform>(new X264Transform(codec));
}

H264EncoderProvider linux_h264_encoder_provider() {
    return {enumerate_h264_encoders, activate_h264_encoder};
}

}  // namespace vh::platform
