#pragma once
// The per-viewer bitrate adaptation of a /ws/stream session: what the
// session's backlog says about the stream's bitrate. A video lag (the viewer
// fell more than the broadcast's capacity behind) twice within 3 s lowers the
// estimate by a quarter, never below the floor; 6 s without a lag or a change
// raises it by 15 %, never above the ceiling. Pure: the caller passes the
// clock's reading and the configured figures, and sends what comes back.

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace vh::web_server {

struct BitrateBounds {
    uint32_t ceiling_kbps = 0;  // the configured bitrate within 2000..100000
    uint32_t floor_kbps = 0;    // the configured bitrate within 2000..5000
};
BitrateBounds bitrate_bounds(uint32_t configured_kbps);

// The seconds without a change after which a rise is due (whole seconds
// passed must exceed 5), and how far back a lag counts toward a fall (an
// instant exactly this old still counts).
inline constexpr std::chrono::seconds kBitrateRiseAfter{6};
inline constexpr std::chrono::seconds kBitrateLagWindow{3};

struct BitrateAdapter {
    using Instant = std::chrono::steady_clock::time_point;

    uint32_t ceiling_kbps = 0;
    uint32_t floor_kbps = 0;
    uint32_t current_kbps = 0;
    Instant last_change;
    std::vector<Instant> lag_times;

    // `reported_kbps` is the video thread's figure (0: not known yet, the
    // configured one stands in); the estimate starts there, within the bounds.
    static BitrateAdapter start(uint32_t configured_kbps, uint32_t reported_kbps, Instant now);

    // After a video frame was written: the raised bitrate to offer the video
    // thread, or none. Nothing changes while auto_bitrate is off.
    std::optional<uint32_t> on_frame_written(bool auto_bitrate, uint32_t configured_kbps,
                                             Instant now);
    // After a video lag while media is not paused: the lowered bitrate to
    // apply (with a keyframe request), or none. The keyframe request for the
    // lag itself is the caller's, whatever this returns.
    std::optional<uint32_t> on_video_lag(bool auto_bitrate, uint32_t configured_kbps, Instant now);

  private:
    void rebound(uint32_t configured_kbps);
};

}  // namespace vh::web_server
