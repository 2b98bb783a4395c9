#pragma once
// The benchmark receiver's rules that need no socket: the synthetic pad, the
// ping payload, the keyframe-request spacing, and the statistics taken from
// the samples at the end of the window.

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "gamepads/gamepad_state.hpp"

namespace vh::bench_sim {

using BenchClock = std::chrono::steady_clock;

inline constexpr std::chrono::milliseconds kHelloInterval{80};
inline constexpr std::chrono::milliseconds kPingInterval{250};
inline constexpr std::chrono::milliseconds kPadInterval{4};
inline constexpr std::chrono::milliseconds kRumbleTimingInterval{20};
inline constexpr std::chrono::milliseconds kKeyframeRequestSpacing{120};
inline constexpr std::chrono::milliseconds kBenchReceiveTimeout{2};
inline constexpr std::size_t kReceivesPerPass = 96;
inline constexpr std::size_t kBenchDecodeChannelCapacity = 12;
// The ghost check runs once, when this many pad records have gone out over UDP.
inline constexpr uint64_t kGhostCheckRecords = 15;
inline constexpr float kPadPhaseStep = 0.08f;

// Pad record k of the synthetic pad (k from 0). `phase` is the running phase:
// it grows by 0.08 first, so record k is drawn at about 0.08 * (k + 1).
// Buttons switch between south and LB every 16 records; the sticks circle and
// the triggers ramp, so every record differs from the one before.
gamepads::UniversalGamepadState synthetic_pad_state(uint64_t k, float& phase);

// The u32 a ping carries: the last round-trip sample in whole microseconds;
// 0 without a sample or for a negative one; all ones above the largest float
// below 2^32.
uint32_t ping_payload_us(std::optional<float> last_rtt_ms);

// Keyframe requests at most every 120 ms. A demand inside the spacing is
// dropped, not postponed: the next gap or decode failure asks again.
struct KeyframeGate {
    BenchClock::time_point last_request;

    // True (and the request time taken) when a request may go out now.
    bool try_request(BenchClock::time_point now);
};

// The sorted value at index min(m - 1, round((m - 1) * p)), rounding halves
// away from zero; 0 for an empty list.
float percentile(std::vector<float> values, double p);

// What the decode thread measured.
struct DecodeTimings {
    std::optional<BenchClock::time_point> first_picture;
    std::optional<BenchClock::time_point> last_picture;
    std::vector<float> decode_ms;
    std::vector<float> e2e_ms;
    std::vector<float> gap_ms;
};

// What the receiving loop counted.
struct ReceiverTally {
    uint64_t fec_recovered = 0;
    uint64_t dropped_frames = 0;
    uint64_t pad_records_sent = 0;
    uint32_t keyframe_requests = 0;  // after the first
    uint64_t ghost_pads = 0;
    std::vector<float> rtt_ms;
    std::vector<float> rumble_call_us;
};

struct ClientStats {
    uint64_t frames = 0;
    uint64_t fec_recovered = 0;
    uint64_t dropped_frames = 0;
    uint64_t pad_records_sent = 0;
    float fps = 0;
    float decode_p50_ms = 0;
    float e2e_p50_ms = 0;
    float e2e_p95_ms = 0;
    float e2e_p99_ms = 0;
    float frame_gap_p95_ms = 0;
    uint32_t keyframe_requests = 0;
    float rumble_call_p99_us = 0;
    float rtt_ms = 0;
    uint64_t ghost_pads = 0;
};

// Frames per second over the time from the first to the last picture (at
// least 0.1 s, so two pictures close together do not claim a high rate), or
// over the whole window when there is no such span; 0 below two pictures.
ClientStats compute_client_stats(const DecodeTimings& timings, const ReceiverTally& tally,
                                 uint64_t duration_secs);

// Virtual pads beyond one per player; 0 when there are fewer.
uint64_t ghost_pad_count(std::size_t active_slots, uint64_t players);

}  // namespace vh::bench_sim
