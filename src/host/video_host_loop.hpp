#pragma once
// The video thread's own state and steps (see video_host.hpp). Only the
// thread sees this value: the capturer, the encoder and the controller are
// single-thread objects and take no locks.

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "host/bitrate_controller.hpp"
#include "host/video_encoder.hpp"
#include "host/video_host.hpp"
#include "host/video_rules.hpp"
#include "host/video_sender.hpp"
#include "media/capture_desktop.hpp"

namespace vh::host {

struct VideoHostLoop {
    using Clock = std::chrono::steady_clock;

    VideoHostLoop(VideoHostCells cells, HostConfig settings,
                  Receiver<protocol::LiveConfigUpdate> live_settings,
                  std::shared_ptr<platform::UdpSocket> socket, protocol::SessionCipher cipher,
                  VideoHostHooks hooks);

    VideoHostCells cells;
    const HostConfig settings;
    Receiver<protocol::LiveConfigUpdate> live_settings;
    VideoSender sender;
    VideoHostHooks hooks;

    std::optional<capture::DesktopCapturer> capturer;
    std::optional<VideoEncoder> encoder;
    EncodedSize size;
    uint32_t frame_rate = 60;
    std::chrono::nanoseconds interval{};
    uint32_t current_bitrate = 0;  // the bitrate last given to the encoder
    bool chroma_444 = false;
    uint32_t next_frame_id = 1;
    Clock::time_point last_send;
    Clock::time_point deadline;
    uint32_t stall_count = 0;  // saturating
    Clock::time_point window_start;
    uint32_t window_frames = 0;
    BitrateController controller;
    std::vector<PeerAddress> peers;  // copied each frame; reused

    // Start steps: capturer, size, encoder, telemetry, controller. False when
    // no capturer could be made (the telemetry says why).
    bool start();
    // Until `stop`: live settings, idle or one frame, pacing.
    void run();
    // The end: `hosting` false in the telemetry when start got that far.
    void finish(bool started);

    // ---- one frame ----
    // Captures, encodes and sends one frame; returns when pacing is due.
    void frame(uint32_t media_viewers, uint32_t ws_clients);
    void handle_no_output(bool keyframe_wanted, uint32_t stall_cost);
    void send_output(codec::EncoderOutput output, bool keyframe_wanted, uint64_t capture_us,
                     std::string_view method, uint32_t media_viewers, uint32_t ws_clients);
    void run_controller(uint64_t encode_us);
    void update_window(uint64_t capture_us, uint64_t encode_us, std::string_view method,
                       uint32_t ws_clients);
    void pace();
    void end_session_for_exhausted_numbers();

    // ---- live settings ----
    void apply_live_settings();
    void apply(const protocol::LiveConfigUpdate& update);
    void switch_display(uint64_t display_id);

    // ---- encoder ----
    VideoEncoderParams encoder_params() const;
    VideoEncoder build_encoder(bool want_h264) const;
    // A new encoder of the given kind (H.264 falls back to JPEG), its name in
    // the telemetry, a keyframe asked of a new H.264 encoder and of the viewers.
    void rebuild_encoder(bool want_h264);
    void write_encoder_name();
    void apply_bitrate(uint32_t kbps);
    void request_keyframe() { cells.keyframe_requested->store(true); }
};

}  // namespace vh::host
