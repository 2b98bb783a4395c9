#pragma once
// The two-machine benchmark's fixed parts: the three simulated networks, what
// one scenario returns, the lines printed for it, and the pass rules.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vh::bench_sim {

struct BenchScenario {
    std::string_view name;  // printed, and named by every failure message
    uint64_t duration_secs = 0;
    float rtt_ms = 0;     // the proxy delays each direction by half of it
    float jitter_ms = 0;  // each one-way delay varies by up to half of it either way
    float loss_pct = 0;   // per datagram and direction
    bool coop = false;    // a second player joins (the targeted-rumble check)
};

inline constexpr std::array<BenchScenario, 3> kBenchScenarios = {{
    {"1. LAN Gigabit (0.4ms RTT, 0% loss)", 3, 0.4f, 0.1f, 0.0f, false},
    {"2. Fiber WAN Lien Tinh (18ms RTT, +-3ms, 1.5% loss)", 3, 18.0f, 3.0f, 1.5f, false},
    {"3. Wi-Fi Congested + Co-Op 2PC + Rumble 50Hz (35ms, +-7ms, 3% loss)", 3, 35.0f, 7.0f, 3.0f,
     true},
}};

// Scenario i hosts on this UDP port plus i.
inline constexpr uint16_t kBenchHostUdpPortBase = 19810;

struct ScenarioResult {
    std::string name;
    uint64_t frames = 0;
    uint64_t fec_recovered = 0;
    uint64_t dropped_frames = 0;
    uint64_t pad_records_sent = 0;
    uint64_t ghost_pads = 0;
    uint64_t proxy_packets = 0;
    uint64_t proxy_lost = 0;
    float target_rtt_ms = 0;
    float loss_pct = 0;
    float rtt_ms = 0;
    float fps = 0;
    float host_capture_ms = 0;
    float host_encode_ms = 0;
    float decode_p50_ms = 0;
    float e2e_p50_ms = 0;
    float e2e_p95_ms = 0;
    float e2e_p99_ms = 0;
    float glass_p50_ms = 0;
    float glass_p95_ms = 0;
    float frame_gap_p95_ms = 0;
    uint32_t keyframe_requests = 0;
    float rumble_call_p99_us = 0;
    float disconnect_unplug_ms = 0;
    bool coop_rumble_isolated = true;
};

// The three banner lines, each ending in a line feed.
std::string bench_banner();
// "\n[Running {name}] ...\n"
std::string running_line(std::string_view name);
// The four result lines of one scenario.
std::string result_lines(const ScenarioResult& result);
// "\n=== SUMMARY: ALL {count} 2-MACHINE GAMEPLAY SCENARIOS PASSED ===\n"
std::string summary_line(std::size_t passed);

// The message of the first pass rule the result breaks, in the rules' fixed
// order (ghost pads, co-op rumble, rumble-call time, unplug time, then the
// frame-rate floor chosen by the simulated loss); none when it passes. A
// value that is not a number passes every numeric rule.
std::optional<std::string> first_failed_rule(const ScenarioResult& result);

}  // namespace vh::bench_sim
