#include "media/codec_h264_encoder.hpp"

#include <emmintrin.h>
#include <sched.h>

#include <algorithm>
#include <thread>

#include "media/codec_annexb.hpp"

namespace vh::codec {

using std::chrono::microseconds;

namespace {

constexpr int kProfiles[] = {100, 77, 66};  // High, Main, Baseline
constexpr size_t kMaxSequenceHeader = 4095;

uint64_t micros_between(EncodeClock::time_point start, EncodeClock::time_point now) {
    if (now <= start) return 0;
    return uint64_t(std::chrono::duration_cast<microseconds>(now - start).count());
}

void saturating_inc(uint32_t& v) {
    if (v != UINT32_MAX) ++v;
}

microseconds standard_output_wait(bool force_keyframe, uint8_t pending_idr) {
    return (force_keyframe || pending_idr > 0) ? microseconds(38000) : microseconds(22000);
}

}  // namespace

Status configure_for_streaming(platform::H264EncodeTransform& transform, uint32_t width,
                               uint32_t height, uint32_t fps, uint32_t bitrate_kbps) {
    platform::H264EncodeSettings settings;
    settings.width = width;
    settings.height = height;
    settings.fps = fps;
    settings.bitrate_kbps = bitrate_kbps;
    settings.gop = 2 * fps;
    settings.low_latency = true;
    settings.quality_vs_speed = 33;
    Status last = fail("no profile to try");
    for (int profile : kProfiles) {
        settings.profile = profile;
        last = transform.configure(settings);
        if (last) break;
    }
    return last;
}

H264StreamEncoder::H264StreamEncoder(H264StreamEncoder&&) noexcept = default;
H264StreamEncoder& H264StreamEncoder::operator=(H264StreamEncoder&&) noexcept = default;

EncodeClock::time_point H264StreamEncoder::now() const {
    return clock_ ? clock_() : EncodeClock::now();
}

H264StreamEncoder::~H264StreamEncoder() {
    if (transform_) transform_->end_stream();
}

std::string H264StreamEncoder::read_friendly_name(
    const platform::H264EncoderActivation& activation) {
    return activation.name.empty() ? "Windows H.264 MFT" : activation.name;
}

Result<std::unique_ptr<platform::H264EncodeTransform>> activate_for_streaming(
    const platform::H264EncoderActivation& activation, const std::string& name, uint32_t width,
    uint32_t height, uint32_t fps, uint32_t bitrate_kbps,
    const platform::H264EncoderProvider& provider, const char* set_output_type) {
    auto transform = provider.activate(activation);
    if (!transform) return fail("ActivateObject(" + name + ") failed: " + transform.error());
    if (!*transform) return fail("ActivateObject(" + name + ") failed: no object");
    Status configured = configure_for_streaming(**transform, width, height, fps, bitrate_kbps);
    if (!configured)
        return fail(std::string(set_output_type) + " failed on " + name + ": " +
                    configured.error());
    return std::move(*transform);
}

Result<H264StreamEncoder> H264StreamEncoder::init_single_encoder(
    const platform::H264EncoderActivation& activation, const std::string& name, uint32_t width,
    uint32_t height, uint32_t fps, uint32_t bitrate_kbps,
    const platform::H264EncoderProvider& provider, const ClockFn& clock) {
    auto transform = activate_for_streaming(activation, name, width, height, fps, bitrate_kbps,
                                            provider, "SetOutputType(H264)");
    if (!transform) return std::move(transform).take_error();

    H264StreamEncoder enc;
    enc.clock_ = clock;
    enc.name_ = name;
    enc.transform_ = std::move(*transform);
    enc.is_async_ = enc.transform_->is_async();
    enc.hardware_ = activation.hardware;
    enc.width_ = width;
    enc.height_ = height;
    enc.fps_ = fps;
    enc.bitrate_kbps_ = bitrate_kbps;
    auto header = enc.transform_->sequence_header();
    if (!header.empty() && header.size() <= kMaxSequenceHeader) enc.sequence_header_ = header;
    enc.nv12_scratch_.reserve(size_t(width) * height * 3 / 2);
    return enc;
}

Result<std::optional<EncoderOutput>> H264StreamEncoder::encode_bgra(std::span<const uint8_t> bgra,
                                                                    uint32_t width, uint32_t height,
                                                                    bool force_keyframe) {
    const uint64_t pixels = uint64_t(width) * height;
    if (width == 0 || height == 0 || pixels >= (uint64_t(1) << 62) || bgra.size() / 4 < pixels)
        return fail("Invalid BGRA input buffer dimensions");
    const auto start = now();
    const microseconds wait = standard_output_wait(force_keyframe, pending_idr_);
    convert_bgra_to_nv12(bgra, width, height, width_, height_, nv12_scratch_, scale_scratch_);
    nv12_picture_ = 0;
    return encode_nv12_internal(force_keyframe, microseconds(20000), wait, start);
}

Result<std::optional<EncoderOutput>> H264StreamEncoder::encode_capture(
    const capture::CaptureResult& frame, bool force_keyframe) {
    const uint64_t pixels = uint64_t(frame.width) * frame.height;
    if (frame.width == 0 || frame.height == 0 || pixels >= (uint64_t(1) << 62) ||
        frame.bgra.size() / 4 < pixels)
        return fail("Invalid BGRA input buffer dimensions");
    const auto start = now();
    const microseconds wait = standard_output_wait(force_keyframe, pending_idr_);
    const bool converted_already = frame.picture != 0 && frame.picture == nv12_picture_;
    const bool rows_only = frame.differs_from != 0 && frame.differs_from == nv12_picture_ &&
                           frame.width == width_ && frame.height == height_ &&
                           nv12_scratch_.size() == size_t(width_) * height_ * 3 / 2;
    if (rows_only) {
        convert_bgra_rows_to_nv12(frame.bgra, width_, height_, frame.changed_rows, nv12_scratch_,
                                  scale_scratch_);
    } else if (!converted_already) {
        convert_bgra_to_nv12(frame.bgra, frame.width, frame.height, width_, height_, nv12_scratch_,
                             scale_scratch_);
    }
    nv12_picture_ = frame.picture;
    return encode_nv12_internal(force_keyframe, microseconds(20000), wait, start);
}

Result<std::optional<EncoderOutput>> H264StreamEncoder::encode_gpu_texture(
    const std::shared_ptr<const platform::GpuTexture>& texture, uint32_t width, uint32_t height,
    bool force_keyframe) {
    const auto start = now();
    return encode_gpu_texture_internal(texture, width, height, force_keyframe, microseconds(20000),
                                       standard_output_wait(force_keyframe, pending_idr_), start);
}

Result<std::optional<EncoderOutput>> H264StreamEncoder::encode_gpu_texture_internal(
    const std::shared_ptr<const platform::GpuTexture>&, uint32_t, uint32_t, bool, microseconds,
    microseconds, EncodeClock::time_point) {
    return fail("Encoder does not have GPU D3D11VideoConverter");
}

Result<std::optional<EncoderOutput>> H264StreamEncoder::encode_nv12_internal(
    bool force_keyframe, microseconds input_wait, microseconds output_wait,
    EncodeClock::time_point start) {
    // The coder reads the scratch picture during the submit call; no staging copy is
    // needed in front of it.
    return encode_media_buffer_internal(nv12_scratch_, force_keyframe, input_wait, output_wait,
                                        start);
}

Result<std::optional<EncoderOutput>> H264StreamEncoder::encode_media_buffer_internal(
    std::span<const uint8_t> nv12, bool force_keyframe, microseconds input_wait,
    microseconds output_wait, EncodeClock::time_point start) {
    std::optional<EncoderOutput> pending;
    auto collect = [&]() -> Status {
        while (have_output_ > 0) {
            --have_output_;
            auto out = drain_one_encoder_output(start);
            if (!out) return std::move(out).take_error();
            if (*out) pending = std::move(*out);
            Status st = poll_async_events(false, false, microseconds(0));
            if (!st) return st;
        }
        return ok();
    };

    if (is_async_) {
        Status st = poll_async_events(false, false, microseconds(0));
        if (!st) return std::move(st).take_error();
        st = collect();
        if (!st) return std::move(st).take_error();
        if (need_input_ == 0) {
            const auto deadline = now() + input_wait;
            while (need_input_ == 0) {
                const auto t = now();
                if (t >= deadline) {
                    if (pending) return pending;
                    return fail("Async MFT timed out waiting for METransformNeedInput");
                }
                const auto left = std::chrono::duration_cast<microseconds>(deadline - t);
                st = poll_async_events(true, false, std::min(left, microseconds(4000)));
                if (!st) return std::move(st).take_error();
                st = collect();
                if (!st) return std::move(st).take_error();
            }
        }
    }

    if (force_keyframe) pending_idr_ = std::max<uint8_t>(pending_idr_, 2);
    if (pending_idr_ > 0) transform_->request_keyframe();

    Status submitted = transform_->submit_nv12(nv12, sample_index_);
    ++sample_index_;
    if (is_async_ && need_input_ > 0) --need_input_;
    if (!submitted) {
        if (pending) return pending;
        return fail("MFT ProcessInput failed: " + submitted.error());
    }

    if (is_async_) {
        if (have_output_ == 0) {
            Status st = poll_async_events(false, true, output_wait);
            if (!st) return std::move(st).take_error();
        }
        if (have_output_ == 0) return pending;
        --have_output_;
    }
    auto out = drain_one_encoder_output(start);
    if (!out) return std::move(out).take_error();
    if (!*out) return pending;
    return out;
}

Status H264StreamEncoder::poll_async_events(bool wait_for_input, bool wait_for_output,
                                            microseconds timeout) {
    if (!is_async_) return ok();
    const auto begin = now();
    const auto deadline = begin + timeout;
    int passes = 0;
    for (;;) {
        for (int i = 0; i < 32; ++i) {
            auto ev = transform_->next_event();
            if (!ev) return fail("Async MFT GetEvent failed: " + ev.error());
            if (!*ev) break;
            if (**ev == platform::H264EncoderEvent::need_input) saturating_inc(need_input_);
            if (**ev == platform::H264EncoderEvent::have_output) saturating_inc(have_output_);
        }
        const bool done =
            (!wait_for_input && !wait_for_output) ||
            (wait_for_input && !wait_for_output && need_input_ > 0) ||
            (!wait_for_input && wait_for_output && have_output_ > 0) ||
            (wait_for_input && wait_for_output && need_input_ > 0 && have_output_ > 0);
        if (done) return ok();
        const auto t = now();
        if (t >= deadline) return ok();
        // Hardware coders usually answer within tens of microseconds: spin briefly,
        // then give the processor away, and only sleep once the wait is clearly long.
        if (passes < 40) {
            _mm_pause();
        } else if (t - begin < microseconds(600)) {
            sched_yield();
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ++passes;
    }
}

Result<std::optional<EncoderOutput>> H264StreamEncoder::drain_one_encoder_output(
    EncodeClock::time_point start) {
    auto got = transform_->process_output();
    if (!got) return fail("MFT ProcessOutput failed: " + got.error());
    if (!*got) return std::optional<EncoderOutput>{};
    platform::H264EncodedPicture& pic = **got;

    const AccessUnitScan scan = scan_access_unit(pic.data);
    const bool keyframe = scan.has_idr || pic.keyframe;
    EncoderOutput out;
    if (!scan.parameter_sets.empty()) {
        sequence_header_ = scan.parameter_sets;
        out.data = std::move(pic.data);
    } else if (keyframe && !sequence_header_.empty()) {
        out.data.reserve(sequence_header_.size() + pic.data.size());
        out.data.assign(sequence_header_.begin(), sequence_header_.end());
        out.data.insert(out.data.end(), pic.data.begin(), pic.data.end());
    } else {
        out.data = std::move(pic.data);
    }
    if (keyframe) {
        pending_idr_ = 0;
    } else if (pending_idr_ > 0) {
        --pending_idr_;
    }
    out.encode_us = micros_between(start, now());
    out.width = width_;
    out.height = height_;
    out.is_keyframe = keyframe;
    out.codec = kCodecH264;
    return std::optional<EncoderOutput>{std::move(out)};
}

bool H264StreamEncoder::set_bitrate_live(uint32_t bitrate_kbps) {
    // The same range creation allows: a zero or absurd rate from a live setting would
    // otherwise reach the coder's rate control as it is.
    bitrate_kbps = std::clamp<uint32_t>(bitrate_kbps, 1000, 120000);
    bitrate_kbps_ = bitrate_kbps;
    return transform_ && transform_->set_bitrate(bitrate_kbps);
}

void H264StreamEncoder::force_idr() {
    pending_idr_ = std::max<uint8_t>(pending_idr_, 2);
    if (transform_) transform_->request_keyframe();
}

}  // namespace vh::codec
