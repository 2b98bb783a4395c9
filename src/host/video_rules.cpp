/*
 * Holds the pipeline's numeric rules as functions without state, so results depend on the
 * arguments alone.
 */
#include "host/video_rules.hpp"

#include <algorithm>

namespace vh::host {

uint32_t clamp_frame_rate(uint32_t fps) {
    return std::clamp(fps, kMinFrameRate, kMaxFrameRate);
}

std::chrono::nanoseconds frame_interval(uint32_t frame_rate) {
    // The max avoids a division by zero for callers that did not clamp.
    return std::chrono::nanoseconds(std::chrono::seconds(1)) / std::max<uint32_t>(frame_rate, 1);
}

uint32_t capture_timeout_ms(std::chrono::nanoseconds interval, bool force_capture) {
    if (force_capture) return 0;
    const auto whole_ms = std::chrono::duration_cast<std::chrono::milliseconds>(interval).count();
    // At 60 fps, 16 ms halves to 8 and is cut to 6; at 144 fps, 6 gives 3.
    return static_cast<uint32_t>(std::clamp<int64_t>(whole_ms / 2, 2, 6));
}

EncodedSize encoded_size(uint32_t display_width, uint32_t display_height, uint32_t target_width,
                         uint32_t target_height) {
    const uint32_t w = std::max(kMinEncodedWidth, std::min(display_width, target_width));
    const uint32_t h = std::max(kMinEncodedHeight, std::min(display_height, target_height));
    // Clearing the lowest bit turns 1367 into 1366.
    return EncodedSize{w & ~1u, h & ~1u};
}

uint8_t video_group_size(bool keyframe, uint64_t timestamp_us, uint64_t loss_until_us) {
    if (keyframe) return 2;
    return timestamp_us < loss_until_us ? 3 : 4;
}

bool pause_before_packet(size_t index, size_t packet_count) {
    return packet_count > kLargeFramePackets && index > 0 && index % kPauseEveryPackets == 0;
}

bool audio_recent(uint64_t now_us, uint64_t last_activity_us) {
    // Activity stamped later than now would wrap the unsigned subtraction and look very old.
    const uint64_t since = now_us > last_activity_us ? now_us - last_activity_us : 0;
    return since < kAudioRecentUs;
}

}  // namespace vh::host
