#pragma once
// The small rules of the video send pipeline, apart from the thread that runs
// them so each can be checked on its own: the encoded size, the frame rate and
// capture wait, the parity group size and the pauses inside a large frame.

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace vh::host {

inline constexpr uint32_t kMinFrameRate = 15;
inline constexpr uint32_t kMaxFrameRate = 144;
inline constexpr uint32_t kMinEncodedWidth = 320;
inline constexpr uint32_t kMinEncodedHeight = 240;

// Frames of more than this many packets get a short pause before every 14th
// packet, so a keyframe does not overrun a viewer's receive buffer or a home
// router's queue in one burst.
inline constexpr size_t kLargeFramePackets = 20;
inline constexpr size_t kPauseEveryPackets = 14;
inline constexpr auto kLargeFramePause = std::chrono::microseconds(45);

// A frame is sent without a screen change once this long has passed.
inline constexpr auto kRepeatAfter = std::chrono::milliseconds(250);
// Sound in the last half second tells the capturer the picture probably moves.
inline constexpr uint64_t kAudioRecentUs = 500'000;

uint32_t clamp_frame_rate(uint32_t fps);  // 15..144
std::chrono::nanoseconds frame_interval(uint32_t frame_rate);

// The capture wait: none with force_capture, else half the interval in whole
// milliseconds, at least 2 and at most 6.
uint32_t capture_timeout_ms(std::chrono::nanoseconds interval, bool force_capture);

struct EncodedSize {
    uint32_t width = 0;
    uint32_t height = 0;
    bool operator==(const EncodedSize&) const = default;
};
// max(320, min(display, target)) by max(240, min(display, target)), each
// rounded down to even.
EncodedSize encoded_size(uint32_t display_width, uint32_t display_height, uint32_t target_width,
                         uint32_t target_height);

// Data fragments per parity group: 2 for a keyframe, 3 while viewers report
// loss (timestamp before loss_until_us), else 4.
uint8_t video_group_size(bool keyframe, uint64_t timestamp_us, uint64_t loss_until_us);

// Whether to pause before packet `index` (from 0) of a frame of `packet_count`.
bool pause_before_packet(size_t index, size_t packet_count);

// now_us - last_activity_us (0 when negative) is below half a second.
bool audio_recent(uint64_t now_us, uint64_t last_activity_us);

}  // namespace vh::host
