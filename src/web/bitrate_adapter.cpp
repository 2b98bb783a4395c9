#include "web/bitrate_adapter.hpp"

#include <algorithm>

namespace vh::web_server {

BitrateBounds bitrate_bounds(uint32_t configured_kbps) {
    return {std::clamp<uint32_t>(configured_kbps, 2000, 100000),
            std::clamp<uint32_t>(configured_kbps, 2000, 5000)};
}

BitrateAdapter BitrateAdapter::start(uint32_t configured_kbps, uint32_t reported_kbps,
                                     Instant now) {
    const uint32_t reported = reported_kbps == 0 ? configured_kbps : reported_kbps;
    const BitrateBounds bounds = bitrate_bounds(configured_kbps);
    BitrateAdapter a;
    a.ceiling_kbps = bounds.ceiling_kbps;
    a.floor_kbps = bounds.floor_kbps;
    // The floor never exceeds the ceiling, so the clamp is well formed.
    a.current_kbps = std::clamp(reported, a.floor_kbps, a.ceiling_kbps);
    a.last_change = now;
    return a;
}

void BitrateAdapter::rebound(uint32_t configured_kbps) {
    const BitrateBounds bounds = bitrate_bounds(configured_kbps);
    ceiling_kbps = bounds.ceiling_kbps;
    floor_kbps = bounds.floor_kbps;
    current_kbps = std::min(current_kbps, ceiling_kbps);
}

std::optional<uint32_t> BitrateAdapter::on_frame_written(bool auto_bitrate,
                                                         uint32_t configured_kbps, Instant now) {
    if (!auto_bitrate) return std::nullopt;
    rebound(configured_kbps);
    if (current_kbps >= ceiling_kbps) {
        last_change = now;
        return std::nullopt;
    }
    const auto whole_seconds = std::chrono::duration_cast<std::chrono::seconds>(now - last_change);
    if (whole_seconds < kBitrateRiseAfter) return std::nullopt;
    last_change = now;
    const uint64_t raised = (uint64_t{current_kbps} * 115 + 99) / 100;
    const uint32_t next = static_cast<uint32_t>(std::min<uint64_t>(ceiling_kbps, raised));
    if (next <= current_kbps) return std::nullopt;
    current_kbps = next;
    return next;
}

std::optional<uint32_t> BitrateAdapter::on_video_lag(bool auto_bitrate, uint32_t configured_kbps,
                                                     Instant now) {
    if (!auto_bitrate) return std::nullopt;
    rebound(configured_kbps);
    last_change = now;
    std::erase_if(lag_times, [&](Instant t) { return now - t > kBitrateLagWindow; });
    const bool lagged_recently = !lag_times.empty();
    lag_times.push_back(now);
    if (!lagged_recently) return std::nullopt;
    lag_times.clear();
    const uint64_t lowered = uint64_t{current_kbps} * 75 / 100;
    const uint32_t next = static_cast<uint32_t>(std::max<uint64_t>(lowered, floor_kbps));
    if (next >= current_kbps) return std::nullopt;
    current_kbps = next;
    return next;
}

}  // namespace vh::web_server
