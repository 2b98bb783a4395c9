#pragma once
// The state every thread of one viewer shares: the window, the network
// thread and the threads it starts. Each locked field has its own mutex, held
// only for a copy or a short update; flags and counters are atomics (the
// plain ones relaxed: one writer at a time, no ordering needed).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "client/frame_pacing.hpp"
#include "files/http_endpoint.hpp"
#include "gamepads/kbm_mapper.hpp"
#include "host/clipboard_watcher.hpp"
#include "host/cursor_shape.hpp"
#include "protocol/input_event.hpp"
#include "protocol/live_config.hpp"
#include "util/channel_mpsc.hpp"
#include "util/locked.hpp"

namespace vh::platform {
class FrameEvent;
}

namespace vh::client {

using ViewerClock = std::chrono::steady_clock;

inline constexpr size_t kInputChannelCapacity = 512;
inline constexpr size_t kLiveConfigChannelCapacity = 32;
inline constexpr size_t kClipboardChannelCapacity = 16;

inline constexpr std::chrono::seconds kToastDuration{2};

// The colour shader's constant block, in its order.
struct ColorParams {
    float brightness = 0.0f;
    float contrast = 1.0f;
    float saturation = 1.0f;
    float is_nv12 = 0.0f;
    float sharpness = 0.2f;
    float inv_w = 1.0f / 1920.0f;
    float inv_h = 1.0f / 1080.0f;
    float pad = 0.0f;
};

struct Toast {
    std::string text;
    ViewerClock::time_point since;
};

struct VideoSize {
    uint32_t width = 1920;
    uint32_t height = 1080;
    bool operator==(const VideoSize&) const = default;
};

struct Viewport {
    float x = 0, y = 0, width = 1280, height = 720;
    bool operator==(const Viewport&) const = default;
};

struct KbmPad {
    gamepads::KbmToGamepadMapper mapper;  // its `enabled` is the on/off flag
};

struct ViewerShared {
    ViewerShared(Sender<protocol::MouseKbEvent> input, Sender<protocol::LiveConfigUpdate> live,
                 Sender<std::string> clipboard)
        : input_tx(std::move(input)),
          live_config_tx(std::move(live)),
          clipboard_tx(std::move(clipboard)) {}

    Sender<protocol::MouseKbEvent> input_tx;
    Sender<protocol::LiveConfigUpdate> live_config_tx;
    Sender<std::string> clipboard_tx;
    Locked<std::unique_ptr<host::ClipboardWatcher>> clipboard_watcher;

    Locked<FramePacingQueue> pacing_queue;
    std::shared_ptr<platform::FrameEvent> frame_event;  // none when it could not be made

    Locked<float> fps{0.0f};
    Locked<float> rtt_ms{0.0f};
    Locked<float> decode_ms{0.0f};
    Locked<std::string> transport_label;
    Locked<std::string> codec_label{std::string("H.264")};
    Locked<std::string> status_text{std::string("Connecting...")};
    Locked<std::optional<Toast>> toast;
    Locked<KbmPad> kbm_mapper;
    Locked<std::optional<host::CursorShapePacket>> host_cursor_shape;
    Locked<std::optional<std::pair<uint32_t, uint32_t>>> client_size;
    Locked<std::optional<file_share::ResolvedEndpoint>> host_http_endpoint;
    Locked<ColorParams> color_params;
    Locked<VideoSize> video_size;
    Locked<Viewport> viewport;

    std::atomic<uint32_t> fec_recovered{0};
    std::atomic<uint32_t> bitrate_kbps{25000};
    std::atomic<uint32_t> pad_emulation{0};  // 0 Xbox 360, 1 DualShock 4
    std::atomic<uint32_t> last_codec{0};     // 0 none, 1 H.264, 2 JPEG
    std::atomic<uint32_t> cursor_mode{0};    // 0 automatic, 1 hide, 2 show
    std::atomic<uint32_t> display_count{1};
    std::atomic<uint32_t> display_index{0};

    std::atomic<bool> smooth_vsync{true};
    std::atomic<bool> title_dirty{false};
    std::atomic<bool> window_focused{true};
    std::atomic<bool> force_pad_poll{false};
    std::atomic<bool> manual_sharpness{false};
    // Set by the window on a software OpenGL while it draws one texel per
    // pixel: the decode thread sharpens NV12 luma itself (luma_sharpen.hpp)
    // and the window draws it without the shader's sharpening.
    std::atomic<bool> sharpen_on_cpu{false};
    std::atomic<bool> show_stats{true};
    std::atomic<bool> relative_mouse_active{false};
    std::atomic<bool> host_cursor_known{false};
    std::atomic<bool> host_cursor_visible{true};
    std::atomic<bool> host_cursor_shapeless{false};
    std::atomic<bool> cursor_reset{false};
    std::atomic<bool> video_started{false};
    std::atomic<bool> need_keyframe{false};
    std::atomic<bool> connect_failed{false};
    std::atomic<bool> allow_gamepad{true};
    std::atomic<bool> allow_keyboard{true};
    std::atomic<bool> allow_mouse{true};
    std::atomic<bool> immersive{false};
    std::atomic<bool> stop{false};
};

// The receiving ends of the three channels, held by the transport thread.
struct ViewerChannels {
    Receiver<protocol::MouseKbEvent> input_rx;
    Receiver<protocol::LiveConfigUpdate> live_config_rx;
    Receiver<std::string> clipboard_rx;
};

struct ViewerStateAndChannels {
    std::shared_ptr<ViewerShared> shared;
    ViewerChannels channels;
};

// A fresh shared state (initial values as above) with its three channels.
ViewerStateAndChannels make_viewer_shared();

// Shows `text` in the title for two seconds; the newest toast wins.
void set_toast(ViewerShared& shared, std::string text);
void set_toast(ViewerShared& shared, std::string text, ViewerClock::time_point now);

// Relaxed loads and stores for the fields that are plain values in the
// described state: one writer, readers that need no ordering.
inline bool relaxed(const std::atomic<bool>& flag) {
    return flag.load(std::memory_order_relaxed);
}
inline uint32_t relaxed(const std::atomic<uint32_t>& value) {
    return value.load(std::memory_order_relaxed);
}

}  // namespace vh::client
