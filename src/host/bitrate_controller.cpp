#include "host/bitrate_controller.hpp"

#include <algorithm>

namespace vh::host {
namespace {

using std::chrono::duration_cast;
using std::chrono::seconds;

// "At least N s" counts whole seconds; an instant in the future never counts.
bool at_least(SteadyTime now, SteadyTime since, seconds span) {
    return now >= since && duration_cast<seconds>(now - since) >= span;
}

}  // namespace

uint32_t bitrate_ceiling_kbps(uint32_t configured_kbps) {
    return std::min<uint32_t>(std::max<uint32_t>(configured_kbps, 2000), 100000);
}

uint32_t bitrate_floor_kbps(uint32_t configured_kbps) {
    return std::min<uint32_t>(std::max<uint32_t>(configured_kbps, 2000), 6000);
}

uint32_t h264_mean_bitrate_kbps(uint32_t controller_kbps) {
    return std::min<uint32_t>(std::max<uint32_t>(controller_kbps, 1000), 120000);
}

BitrateController BitrateController::start(uint32_t configured_kbps, SteadyTime now) {
    BitrateController c;
    c.ceiling_kbps = bitrate_ceiling_kbps(configured_kbps);
    c.floor_kbps = bitrate_floor_kbps(configured_kbps);
    c.current_kbps = c.ceiling_kbps;
    c.last_change = now - seconds(10);
    c.last_trouble = now;
    return c;
}

void BitrateController::reset_to(uint32_t kbps, SteadyTime now) {
    ceiling_kbps = bitrate_ceiling_kbps(kbps);
    current_kbps = ceiling_kbps;
    floor_kbps = bitrate_floor_kbps(kbps);
    slow_frames = 0;
    loss_instants.clear();
    last_trouble = now;
}

std::optional<uint32_t> BitrateController::decrease(SteadyTime now) {
    last_change = now;
    const uint32_t candidate = std::max<uint32_t>(current_kbps * 80 / 100, floor_kbps);
    if (candidate >= current_kbps) return std::nullopt;
    current_kbps = candidate;
    return candidate;
}

std::optional<uint32_t> BitrateController::on_frame(uint32_t loss_reports, uint64_t encode_us,
                                                    uint32_t frame_rate, SteadyTime now) {
    if (loss_reports > 0) {
        while (!loss_instants.empty() && now - loss_instants.front() > kLossMemory)
            loss_instants.pop_front();
        loss_instants.insert(loss_instants.end(), std::min(loss_reports, kMaxLossInstantsPerReport),
                             now);
        last_trouble = now;
        if (loss_instants.size() > 2 && at_least(now, last_change, kDecreaseSpacing)) {
            loss_instants.clear();
            // A decrease ends this frame's work; at the floor the encode-time
            // rules still run.
            if (auto applied = decrease(now)) return applied;
        }
    }

    const float t = static_cast<float>(encode_us) / 1000.0f;
    encode_ema_ms = encode_ema_ms <= 0.01f ? t : 0.2f * t + 0.8f * encode_ema_ms;
    const float budget = 1000.0f / static_cast<float>(std::max<uint32_t>(frame_rate, 1));

    if (encode_ema_ms > std::max(0.84f * budget, 6.0f)) {
        if (slow_frames < UINT32_MAX) ++slow_frames;
        last_trouble = now;
        if (slow_frames > kSlowFramesBeforeDecrease &&
            at_least(now, last_change, kDecreaseSpacing)) {
            slow_frames = 0;
            return decrease(now);
        }
        return std::nullopt;
    }

    slow_frames = 0;
    if (encode_ema_ms < 0.65f * budget && current_kbps < ceiling_kbps &&
        at_least(now, last_trouble, kQuietBeforeIncrease)) {
        last_trouble = now;
        const uint32_t candidate =
            std::min<uint32_t>((current_kbps * 112 + 99) / 100, ceiling_kbps);
        if (candidate > current_kbps) {
            current_kbps = candidate;
            return candidate;
        }
    }
    return std::nullopt;
}

}  // namespace vh::host
