#pragma once
// H.264 encoding and decoding through libavcodec: libx264 as the software encoder,
// h264_vaapi on a DRM render node as the hardware encoder, and the h264 decoder.
//
// The encoder side is shaped like an encoder transform: list the encoders that
// exist, activate one, configure it (a failed configuration can be retried with other
// settings), then submit NV12 pictures and collect coded pictures. Hardware encoders
// work asynchronously and report "needs input" / "has output" events that the caller
// pulls without waiting; the software encoder is synchronous.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace vh::platform {

// One encoder that can be activated: what the encoder list hands out.
struct H264EncoderActivation {
    std::string name;         // display name, e.g. "libx264 H.264 Encoder"
    std::string vendor_text;  // hardware: "VEN_8086&DEV_46A6" from the PCI ids; else empty
    std::string codec;        // libavcodec encoder: "libx264" or "h264_vaapi"
    std::string render_node;  // hardware: the node it encodes on
    bool hardware = false;
};

struct H264EncodeSettings {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t fps = 60;
    uint32_t bitrate_kbps = 0;       // constant bitrate
    uint32_t gop = 120;              // frames from one IDR picture to the next
    int profile = 100;               // 100 High, 77 Main, 66 Baseline
    bool low_latency = true;         // no lookahead, no reordering, one output per input
    uint32_t quality_vs_speed = 33;  // 0 fastest .. 100 best
    // Software coder tuning, normally left to the layer: worker threads (0: from the
    // core count) and the x264 preset (empty: from the picture size).
    uint32_t threads = 0;
    std::string preset;
};

enum class H264EncoderEvent { need_input, have_output };

struct H264EncodedPicture {
    std::vector<uint8_t> data;  // Annex B
    bool keyframe = false;      // the coder marked the picture as a key (IDR) picture
};

// One activated encoder. The Linux implementation wraps libavcodec; tests bring their
// own to play hardware encoders that this machine lacks.
class H264EncodeTransform {
  public:
    virtual ~H264EncodeTransform() = default;

    virtual bool is_async() const = 0;
    // Opens the coder with these settings; after a failure it can be tried again.
    virtual Status configure(const H264EncodeSettings& settings) = 0;
    // SPS and PPS the coder published out of band (Annex B), empty when none.
    virtual std::vector<uint8_t> sequence_header() const = 0;
    // Asynchronous encoders: the next pending event, without waiting.
    virtual Result<std::optional<H264EncoderEvent>> next_event() = 0;
    // Asks for the next submitted picture to be coded as an IDR picture.
    virtual bool request_keyframe() = 0;
    // Changes the target bitrate of the running coder; false when it cannot.
    virtual bool set_bitrate(uint32_t kbps) = 0;
    // One tight NV12 picture of the configured size; `index` counts pictures from 0.
    virtual Status submit_nv12(std::span<const uint8_t> nv12, int64_t index) = 0;
    // One coded picture when one is ready; nothing when the coder needs more input.
    virtual Result<std::optional<H264EncodedPicture>> process_output() = 0;
    // Flushes and stops the coder; later calls fail.
    virtual void end_stream() = 0;
};

// The encoders of one kind (hardware: h264_vaapi on each render node; software:
// libx264) that this libavcodec build offers, best first.
Result<std::vector<H264EncoderActivation>> enumerate_h264_encoders(bool hardware);

// Creates the coder object for an activation (for VAAPI: opens its render node).
Result<std::unique_ptr<H264EncodeTransform>> activate_h264_encoder(
    const H264EncoderActivation& activation);

// How encoders are found and made; tests replace it to play absent hardware.
struct H264EncoderProvider {
    std::function<Result<std::vector<H264EncoderActivation>>(bool hardware)> enumerate;
    std::function<Result<std::unique_ptr<H264EncodeTransform>>(const H264EncoderActivation&)>
        activate;
};
H264EncoderProvider linux_h264_encoder_provider();

// libx264's worker threads for a machine with `cores` logical processors.
uint32_t x264_thread_count(uint32_t cores);

// ---- Decoder ------------------------------------------------------------------------

// One decoded picture, valid until the next call on its decoder: 8-bit 4:2:0 planes
// of the whole coded frame, with the crop the stream's SPS asks for.
struct H264DecodedPicture {
    const uint8_t* planes[3] = {nullptr, nullptr, nullptr};  // Y, Cb, Cr
    size_t strides[3] = {0, 0, 0};
    uint32_t width = 0;  // coded frame size
    uint32_t height = 0;
    uint32_t crop_left = 0, crop_top = 0, crop_right = 0, crop_bottom = 0;
};

class H264Decoder {
  public:
    // Low delay, slice threads at most: a picture leaves as soon as its access unit is in.
    // Frames above max_pixels are refused before the decoder allocates them.
    static Result<H264Decoder> open(uint32_t width, uint32_t height, uint64_t max_pixels);
    // Whether this libavcodec build has an H.264 decoder at all.
    static bool available();

    H264Decoder(H264Decoder&&) noexcept;
    H264Decoder& operator=(H264Decoder&&) noexcept;
    ~H264Decoder();

    Status send(std::span<const uint8_t> access_unit, int64_t index);
    // The next picture, nothing when the decoder needs more input. A picture in a
    // layout other than 8-bit 4:2:0 is an error.
    Result<std::optional<H264DecodedPicture>> receive();

  private:
    struct State;
    explicit H264Decoder(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace vh::platform
