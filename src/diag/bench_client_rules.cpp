#include "diag/bench_client_rules.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace vh::bench_sim {
namespace {

int16_t stick(float value) {
    // Clamped first, so the truncation never meets a value outside i16.
    return static_cast<int16_t>(std::clamp(value, -32768.0f, 32767.0f));
}

float whole_seconds_between(BenchClock::time_point from, BenchClock::time_point to) {
    return std::chrono::duration<float>(to - from).count();
}

}  // namespace

gamepads::UniversalGamepadState synthetic_pad_state(uint64_t k, float& phase) {
    phase += kPadPhaseStep;
    gamepads::UniversalGamepadState state;
    state.slot = 0;
    state.device_kind = 2;
    state.target_emulation = 0;
    state.buttons = (k & 0x10) != 0 ? 0x00000010u : 0x00000001u;
    state.lx = stick(std::cos(phase) * 30000.0f);
    state.ly = stick(std::sin(phase) * 30000.0f);
    state.rx = stick(std::sin(phase / 2.0f) * 24000.0f);
    state.ry = stick(std::cos(phase / 2.0f) * 24000.0f);
    state.lt = static_cast<uint8_t>((7 * k) % 256);
    state.rt = static_cast<uint8_t>((11 * k) % 256);
    return state;
}

uint32_t ping_payload_us(std::optional<float> last_rtt_ms) {
    if (!last_rtt_ms) return 0;
    const float us = *last_rtt_ms * 1000.0f;
    if (!(us >= 0.0f)) return 0;  // negative, or not a number
    if (us > 4294967040.0f) return 0xFFFFFFFFu;
    return static_cast<uint32_t>(us);
}

bool KeyframeGate::try_request(BenchClock::time_point now) {
    if (now - last_request < kKeyframeRequestSpacing) return false;
    last_request = now;
    return true;
}

float percentile(std::vector<float> values, double p) {
    if (values.empty()) return 0.0f;
    std::sort(values.begin(), values.end());
    const std::size_t last = values.size() - 1;
    // std::round rounds halves away from zero.
    const auto index = static_cast<std::size_t>(std::round(double(last) * p));
    return values[std::min(last, index)];
}

uint64_t ghost_pad_count(std::size_t active_slots, uint64_t players) {
    return active_slots > players ? active_slots - players : 0;
}

ClientStats compute_client_stats(const DecodeTimings& timings, const ReceiverTally& tally,
                                 uint64_t duration_secs) {
    ClientStats stats;
    const uint64_t n = timings.decode_ms.size();
    stats.frames = n;
    float elapsed = static_cast<float>(duration_secs);
    if (timings.first_picture && timings.last_picture &&
        *timings.last_picture > *timings.first_picture)
        elapsed =
            std::max(0.1f, whole_seconds_between(*timings.first_picture, *timings.last_picture));
    stats.fps = n >= 2 ? static_cast<float>(n - 1) / elapsed : 0.0f;
    stats.decode_p50_ms = percentile(timings.decode_ms, 0.5);
    stats.e2e_p50_ms = percentile(timings.e2e_ms, 0.5);
    stats.e2e_p95_ms = percentile(timings.e2e_ms, 0.95);
    stats.e2e_p99_ms = percentile(timings.e2e_ms, 0.99);
    stats.frame_gap_p95_ms = percentile(timings.gap_ms, 0.95);
    stats.rumble_call_p99_us = percentile(tally.rumble_call_us, 0.99);
    if (!tally.rtt_ms.empty())
        stats.rtt_ms = std::accumulate(tally.rtt_ms.begin(), tally.rtt_ms.end(), 0.0f) /
                       static_cast<float>(tally.rtt_ms.size());
    stats.fec_recovered = tally.fec_recovered;
    stats.dropped_frames = tally.dropped_frames;
    stats.pad_records_sent = tally.pad_records_sent;
    stats.keyframe_requests = tally.keyframe_requests;
    stats.ghost_pads = tally.ghost_pads;
    return stats;
}

}  // namespace vh::bench_sim
