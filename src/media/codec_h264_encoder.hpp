#pragma once
// The low-latency H.264 encoder the host's video thread owns: one configured coder
// (constant bitrate, no B pictures, a two-second GOP), fed with BGRA pictures that are
// converted to NV12 here, with the last SPS and PPS kept so that every keyframe that
// leaves the encoder carries them. H264StreamEncoder::new_with_gpu picks the coder:
// hardware first, probed for latency, and the software coder last.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "media/capture_frame.hpp"
#include "media/capture_gpu.hpp"
#include "media/codec_encoder_output.hpp"
#include "media/codec_nv12.hpp"
#include "platform/h264_av.hpp"
#include "util/result.hpp"

namespace vh::platform {
// A picture in GPU memory for GPU-input encoders. No capture back-end here produces
// one, so the type stays opaque and is never built on these machines.
struct GpuTexture;
}  // namespace vh::platform

namespace vh::codec {

using EncodeClock = std::chrono::steady_clock;
// The encoder's time source (empty: the steady clock).
using ClockFn = std::function<EncodeClock::time_point()>;

// Where encoder selection finds its coders, GPUs and time; tests replace them to play
// hardware this machine lacks on a clock they control.
struct EncoderEnvironment {
    platform::H264EncoderProvider provider;
    std::function<std::vector<capture::HardwareEncodeGpu>()> hardware_gpus;
    ClockFn clock;
};
EncoderEnvironment default_encoder_environment();

// The largest encoded width or height accepted; larger requests are refused before
// any picture buffer is sized for them.
inline constexpr uint32_t kMaxEncodeDimension = 8192;

class H264StreamEncoder {
  public:
    // Clamps the size (even, at least 160 x 120), fps (15..144) and bitrate
    // (1000..120000 kbps), then tries GPU-input encoders, CPU-input hardware encoders
    // and the software encoder in that order.
    static Result<H264StreamEncoder> new_with_gpu(
        uint32_t width, uint32_t height, uint32_t fps, uint32_t bitrate_kbps,
        const std::optional<capture::HardwareEncodeGpu>& gpu);
    static Result<H264StreamEncoder> new_with_gpu(
        uint32_t width, uint32_t height, uint32_t fps, uint32_t bitrate_kbps,
        const std::optional<capture::HardwareEncodeGpu>& gpu, const EncoderEnvironment& env);

    // The GPU-input step on `gpu` (values already clamped): each of its coders is
    // activated and configured as for CPU input and then needs the GPU's video
    // processor, which this system does not have, so the step always fails with
    // that reason and the CPU-input walk after it decides.
    static Result<H264StreamEncoder> try_create_gpu_input_encoder(
        uint32_t width, uint32_t height, uint32_t fps, uint32_t bitrate_kbps,
        const capture::HardwareEncodeGpu& gpu, const EncoderEnvironment& env);

    // One coder configured for CPU (NV12) input, streaming; no probe.
    static Result<H264StreamEncoder> init_single_encoder(
        const platform::H264EncoderActivation& activation, const std::string& name, uint32_t width,
        uint32_t height, uint32_t fps, uint32_t bitrate_kbps,
        const platform::H264EncoderProvider& provider, const ClockFn& clock = {});

    static std::string read_friendly_name(const platform::H264EncoderActivation& activation);

    H264StreamEncoder(H264StreamEncoder&&) noexcept;
    H264StreamEncoder& operator=(H264StreamEncoder&&) noexcept;
    ~H264StreamEncoder();

    // A tightly packed top-down BGRA picture (row pitch width x 4) of any size; scaled
    // to the encoder's size when it differs. No output is a normal answer: the coder
    // is still working on the picture.
    Result<std::optional<EncoderOutput>> encode_bgra(std::span<const uint8_t> bgra, uint32_t width,
                                                     uint32_t height, bool force_keyframe);
    // The same for a captured picture, converting only what the capture says changed
    // since the picture converted last (nothing for a repeat of it).
    Result<std::optional<EncoderOutput>> encode_capture(const capture::CaptureResult& frame,
                                                        bool force_keyframe);
    // A captured GPU texture: no encoder here takes one (none is GPU-input), so these
    // fail with the reason.
    Result<std::optional<EncoderOutput>> encode_gpu_texture(
        const std::shared_ptr<const platform::GpuTexture>& texture, uint32_t width, uint32_t height,
        bool force_keyframe);
    Result<std::optional<EncoderOutput>> encode_gpu_texture_internal(
        const std::shared_ptr<const platform::GpuTexture>& texture, uint32_t width, uint32_t height,
        bool force_keyframe, std::chrono::microseconds input_wait,
        std::chrono::microseconds output_wait, EncodeClock::time_point start);
    // Submits `nv12_scratch`.
    Result<std::optional<EncoderOutput>> encode_nv12_internal(bool force_keyframe,
                                                              std::chrono::microseconds input_wait,
                                                              std::chrono::microseconds output_wait,
                                                              EncodeClock::time_point start);
    // The common submit-and-collect step for one NV12 picture of the encoded size.
    Result<std::optional<EncoderOutput>> encode_media_buffer_internal(
        std::span<const uint8_t> nv12, bool force_keyframe, std::chrono::microseconds input_wait,
        std::chrono::microseconds output_wait, EncodeClock::time_point start);

    Status poll_async_events(bool wait_for_input, bool wait_for_output,
                             std::chrono::microseconds timeout);
    Result<std::optional<EncoderOutput>> drain_one_encoder_output(EncodeClock::time_point start);

    // Changes the running coder's bitrate in place (clamped to 1000..120000 kbps);
    // false when it refused.
    bool set_bitrate_live(uint32_t bitrate_kbps);
    // The next outputs until a keyframe are requested as keyframes.
    void force_idr();

    const std::string& name() const { return name_; }
    bool is_hardware() const { return hardware_; }
    bool is_async() const { return is_async_; }
    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }
    uint32_t fps() const { return fps_; }
    uint32_t bitrate_kbps() const { return bitrate_kbps_; }
    int64_t sample_index() const { return sample_index_; }
    uint8_t pending_idr() const { return pending_idr_; }
    const std::vector<uint8_t>& sequence_header() const { return sequence_header_; }
    // Writing through it makes the next capture convert in whole.
    std::vector<uint8_t>& nv12_scratch() {
        nv12_picture_ = 0;
        return nv12_scratch_;
    }
    // GPU-input encoders: the GPU they work on. No encoder here is GPU-input, so none.
    const platform::GpuDevice* device_identity() const { return nullptr; }
    // Now, on the encoder's clock: start instants and encode_us are measured on it.
    EncodeClock::time_point now() const;

  private:
    H264StreamEncoder() = default;

    ClockFn clock_;
    std::string name_;
    std::vector<uint8_t> nv12_scratch_;
    // The captured picture `nv12_scratch_` holds converted (CaptureResult::picture),
    // 0 when it holds something else.
    uint64_t nv12_picture_ = 0;
    Nv12ScaleScratch scale_scratch_;
    std::vector<uint8_t> sequence_header_;
    std::unique_ptr<platform::H264EncodeTransform> transform_;
    int64_t sample_index_ = 0;
    uint32_t width_ = 0, height_ = 0, fps_ = 0, bitrate_kbps_ = 0;
    uint32_t need_input_ = 0;
    uint32_t have_output_ = 0;
    bool is_async_ = false;
    bool hardware_ = false;
    uint8_t pending_idr_ = 0;
};

// ---- Selection helpers ----------------------------------------------------------------

struct ClampedEncodeParams {
    uint32_t width, height, fps, bitrate_kbps;
};
ClampedEncodeParams clamp_encode_params(uint32_t width, uint32_t height, uint32_t fps,
                                        uint32_t bitrate_kbps);

// Whether a hardware coder may be used, by its name and vendor text (and, with
// require_vendor, whether it belongs to vendor_id's GPU).
bool is_allowed_hardware_encoder(const std::string& name, const std::string& vendor_id_text,
                                 bool require_vendor, uint32_t vendor_id);

// A synthetic NV12 probe picture that differs for every frame_index.
void fill_probe_nv12(std::vector<uint8_t>& buffer, uint32_t width, uint32_t height,
                     uint32_t frame_index);
// The synthetic BGRA probe picture a GPU-input probe would upload, tightly packed.
std::vector<uint8_t> probe_bgra_pixels(uint32_t width, uint32_t height);

// The streaming configuration every coder gets, CPU or GPU input alike: low latency,
// constant rate, a two-second GOP and quality-versus-speed 33, trying the profiles
// best first. Fails with the last profile's error.
Status configure_for_streaming(platform::H264EncodeTransform& transform, uint32_t width,
                               uint32_t height, uint32_t fps, uint32_t bitrate_kbps);

// One coder activated and given the streaming configuration; a failed
// configuration is told as "{set_output_type} failed on {name}: ...".
Result<std::unique_ptr<platform::H264EncodeTransform>> activate_for_streaming(
    const platform::H264EncoderActivation& activation, const std::string& name, uint32_t width,
    uint32_t height, uint32_t fps, uint32_t bitrate_kbps,
    const platform::H264EncoderProvider& provider, const char* set_output_type);

// The three-picture probe a CPU-input hardware coder must pass before it is used.
Status probe_cpu_input_encoder(H264StreamEncoder& enc);

// The latency budget a hardware coder's probe frames 1 and 2 must meet.
Status check_probe_latency(const std::string& name, uint64_t frame1_us, uint64_t frame2_us,
                           bool gpu_input);

}  // namespace vh::codec
