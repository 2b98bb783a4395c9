#pragma once
// The thread "vellharbor-video-host", the host's main loop: capture the
// display, encode, send to every UDP peer and the WebSocket viewers, keep the
// resend cache, adjust the bitrate, write the telemetry and pace to the target
// frame rate, applying live settings between frames. It idles while nobody
// watches and ends when the session's stop flag is set or no capturer can be
// made (the rest of the session then runs without video).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <thread>

#include "host/host_engine.hpp"
#include "media/codec_h264_encoder.hpp"
#include "platform/udp_socket.hpp"
#include "protocol/live_config.hpp"
#include "protocol/session_cipher.hpp"
#include "util/channel_mpsc.hpp"
#include "util/result.hpp"

namespace vh::host {

// The engine cells the video thread works on; nothing else of the engine.
struct VideoHostCells {
    Cell<HostTelemetry> telemetry;
    Cell<capture::DisplayInfo> active_display;
    SharedAtomic<bool> stop;
    SharedAtomic<bool> keyframe_requested;
    Cell<HostConfig> config;  // only display_id is written, on a display change
    Cell<std::map<PeerAddress, UdpPeerState>> udp_peers;
    SharedAtomic<uint32_t> ws_clients;
    SharedAtomic<uint32_t> ws_media_viewers;
    SharedAtomic<bool> force_capture;
    SharedAtomic<uint64_t> last_audio_activity_us;
    SharedAtomic<uint64_t> loss_until_us;
    Cell<std::deque<CachedVideoFrame>> frame_cache;
    BroadcastSender<VideoFramePtr> video_tx;
    SharedAtomic<uint32_t> loss_events;
    std::shared_ptr<protocol::SequenceCounter> control_seq;
};
VideoHostCells video_host_cells(const HostEngine& engine);

// What one sent frame cost, for benchmarks and tests that watch the thread.
struct VideoFrameReport {
    uint32_t frame_id = 0;
    bool keyframe = false;
    uint8_t codec = 0;
    size_t bytes = 0;
    size_t packets = 0;  // per peer; 0 without UDP peers
    size_t udp_peers = 0;
    uint64_t capture_us = 0;
    uint64_t encode_us = 0;
    uint64_t send_us = 0;  // from the encoder's output to the last packet sent
    uint64_t timestamp_us = 0;
};
struct VideoHostHooks {
    // Called on the video thread after each sent frame; must return quickly.
    std::function<void(const VideoFrameReport&)> on_frame_sent;
    // Where H.264 coders come from (tests play hardware this machine lacks);
    // none: this machine's.
    std::optional<codec::EncoderEnvironment> encoders;
};

// Starts the thread. `settings` is the session's configuration as the thread
// starts with it (the display, size, rate, bitrate and codec fields; later
// changes arrive on `live_settings`). `socket` is the session's bound UDP socket
// (the thread sends every video packet on it); `cipher` the session's. The caller sets
// `cells.stop` and joins; the failure text is the system's, for
// "Failed spawning video host thread: {}".
Result<std::thread> spawn_video_host_thread(VideoHostCells cells, HostConfig settings,
                                            Receiver<protocol::LiveConfigUpdate> live_settings,
                                            std::shared_ptr<platform::UdpSocket> socket,
                                            protocol::SessionCipher cipher,
                                            VideoHostHooks hooks = {});

// The thread body, on the calling thread.
void run_video_host(VideoHostCells cells, HostConfig settings,
                    Receiver<protocol::LiveConfigUpdate> live_settings,
                    std::shared_ptr<platform::UdpSocket> socket, protocol::SessionCipher cipher,
                    VideoHostHooks hooks = {});

}  // namespace vh::host
