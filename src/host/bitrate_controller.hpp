#pragma once
// The video thread's automatic bitrate controller. It starts at the ceiling the
// configured bitrate allows, steps down by a fifth when viewers keep reporting
// loss or the encoder keeps running over its frame budget, and creeps back up
// by 12 % after six quiet seconds.
//
// Plain code on the caller's clock: every decision takes `now`, so the 2 s and
// 6 s rules hold at exact instants in tests. All kbps arithmetic is u32
// integer arithmetic (x 80 / 100 truncates), as both ends of a session expect
// the same steps.

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

namespace vh::host {

using SteadyTime = std::chrono::steady_clock::time_point;

// The bounds one configured bitrate gives the controller.
uint32_t bitrate_ceiling_kbps(uint32_t configured_kbps);  // min(max(v, 2000), 100000)
uint32_t bitrate_floor_kbps(uint32_t configured_kbps);    // min(max(v, 2000), 6000)

// The mean bitrate (kbps) a running H.264 encoder is given for a controller
// value: the encoder's own accepted range.
uint32_t h264_mean_bitrate_kbps(uint32_t controller_kbps);  // min(max(c, 1000), 120000)

inline constexpr uint32_t kMaxLossInstantsPerReport = 8;
inline constexpr auto kLossMemory = std::chrono::seconds(3);
inline constexpr auto kDecreaseSpacing = std::chrono::seconds(2);
inline constexpr auto kQuietBeforeIncrease = std::chrono::seconds(6);
inline constexpr uint32_t kSlowFramesBeforeDecrease = 17;

struct BitrateController {
    uint32_t ceiling_kbps = 0;
    uint32_t floor_kbps = 0;
    uint32_t current_kbps = 0;
    std::deque<SteadyTime> loss_instants;  // oldest first
    float encode_ema_ms = 0;
    uint32_t slow_frames = 0;  // saturating
    SteadyTime last_change;    // the last decrease
    SteadyTime last_trouble;   // the last loss, slow frame or increase

    // The state at thread start: at the ceiling, with a decrease allowed at once.
    static BitrateController start(uint32_t configured_kbps, SteadyTime now);

    // A live bitrate setting: new bounds and the ceiling again, the loss
    // history forgotten. The encode-time average and the decrease spacing stay.
    void reset_to(uint32_t kbps, SteadyTime now);

    // One encoded frame: `loss_reports` keyframe requests and NACKs arrived
    // since the last frame and the encoder took `encode_us`. Returns the new
    // bitrate when the controller changed it (current_kbps already holds it).
    std::optional<uint32_t> on_frame(uint32_t loss_reports, uint64_t encode_us, uint32_t frame_rate,
                                     SteadyTime now);

  private:
    std::optional<uint32_t> decrease(SteadyTime now);
};

}  // namespace vh::host
