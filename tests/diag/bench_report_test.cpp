#include "diag/bench_report.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace vh::bench_sim {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

ScenarioResult passing(float loss_pct) {
    ScenarioResult r;
    r.name = "S";
    r.loss_pct = loss_pct;
    r.fps = 60.0f;
    r.rumble_call_p99_us = 3.0f;
    r.disconnect_unplug_ms = 12.0f;
    r.coop_rumble_isolated = true;
    return r;
}

TEST(BenchPassRules, FirstBrokenRuleInOrder) {
    const struct {
        const char* what;
        float loss_pct;
        std::function<void(ScenarioResult&)> change;
        std::optional<std::string> message;
    } cases[] = {
        {"all well", 0.0f, [](ScenarioResult&) {}, std::nullopt},
        {"ghosts", 0.0f, [](ScenarioResult& r) { r.ghost_pads = 2; },
         "FAIL [S]: WS->P2P upgrade spawned 2 ghost controller(s)!"},
        {"ghosts before co-op", 3.0f,
         [](ScenarioResult& r) {
             r.ghost_pads = 2;
             r.coop_rumble_isolated = false;
             r.fps = 1.0f;
         },
         "FAIL [S]: WS->P2P upgrade spawned 2 ghost controller(s)!"},
        {"co-op leak", 3.0f, [](ScenarioResult& r) { r.coop_rumble_isolated = false; },
         "FAIL [S]: Co-Op targeted rumble leaked across WS players!"},
        {"co-op before rumble time", 3.0f,
         [](ScenarioResult& r) {
             r.coop_rumble_isolated = false;
             r.rumble_call_p99_us = 900.0f;
         },
         "FAIL [S]: Co-Op targeted rumble leaked across WS players!"},
        {"rumble call at the limit", 0.0f, [](ScenarioResult& r) { r.rumble_call_p99_us = 500.0f; },
         std::nullopt},
        {"rumble call over", 0.0f, [](ScenarioResult& r) { r.rumble_call_p99_us = 500.1f; },
         "FAIL [S]: Non-blocking send_rumble_local p99 too slow (500.1 us > 500 us)!"},
        {"rumble before unplug", 0.0f,
         [](ScenarioResult& r) {
             r.rumble_call_p99_us = 600.0f;
             r.disconnect_unplug_ms = 600.0f;
         },
         "FAIL [S]: Non-blocking send_rumble_local p99 too slow (600.0 us > 500 us)!"},
        {"unplug at the limit", 0.0f, [](ScenarioResult& r) { r.disconnect_unplug_ms = 500.0f; },
         std::nullopt},
        {"unplug over", 0.0f, [](ScenarioResult& r) { r.disconnect_unplug_ms = 500.5f; },
         "FAIL [S]: Disconnect ViGEm cleanup took 500.5 ms (> 500 ms)!"},
        {"unplug before frame rate", 0.0f,
         [](ScenarioResult& r) {
             r.disconnect_unplug_ms = 2000.0f;
             r.fps = 0.0f;
         },
         "FAIL [S]: Disconnect ViGEm cleanup took 2000.0 ms (> 500 ms)!"},
        {"1.5 % loss uses the 52 floor", 1.5f, [](ScenarioResult& r) { r.fps = 51.9f; },
         "FAIL [S]: Delivered FPS too low (51.9 < 52.0 FPS)!"},
        {"1.5 % loss below 45", 1.5f, [](ScenarioResult& r) { r.fps = 44.0f; },
         "FAIL [S]: Delivered FPS too low (44.0 < 52.0 FPS)!"},
        {"52 itself passes", 1.5f, [](ScenarioResult& r) { r.fps = 52.0f; }, std::nullopt},
        {"1.6 % loss uses the 45 floor", 1.6f, [](ScenarioResult& r) { r.fps = 51.9f; },
         std::nullopt},
        {"1.6 % loss below 45", 1.6f, [](ScenarioResult& r) { r.fps = 44.9f; },
         "FAIL [S]: Congested 3% loss FPS dropped too low (44.9 < 45.0 FPS)!"},
        {"45 itself passes", 3.0f, [](ScenarioResult& r) { r.fps = 45.0f; }, std::nullopt},
        {"values that are not numbers pass", 0.0f,
         [](ScenarioResult& r) {
             r.fps = kNaN;
             r.rumble_call_p99_us = kNaN;
             r.disconnect_unplug_ms = kNaN;
         },
         std::nullopt},
        {"a loss rate that is not a number has no floor", kNaN,
         [](ScenarioResult& r) { r.fps = 1.0f; }, std::nullopt},
    };
    for (const auto& c : cases) {
        ScenarioResult r = passing(c.loss_pct);
        c.change(r);
        EXPECT_EQ(first_failed_rule(r), c.message) << c.what;
    }
}

TEST(BenchReport, FixedLines) {
    EXPECT_EQ(bench_banner(), std::string(77, '=') +
                                  "\n  VellHarbor v2.3.0 — 2-Machine Live Hardware + WAN Gameplay "
                                  "Stress Simulator\n" +
                                  std::string(77, '=') + "\n");
    EXPECT_EQ(running_line(kBenchScenarios[0].name),
              "\n[Running 1. LAN Gigabit (0.4ms RTT, 0% loss)] ...\n");
    EXPECT_EQ(summary_line(3), "\n=== SUMMARY: ALL 3 2-MACHINE GAMEPLAY SCENARIOS PASSED ===\n");
}

TEST(BenchReport, ResultLines) {
    ScenarioResult r;
    r.name = "x";
    r.fps = 59.94f;
    r.frames = 178;
    r.rtt_ms = 18.36f;
    r.target_rtt_ms = 18.0f;
    r.host_capture_ms = 1.234f;
    r.host_encode_ms = 4.5f;
    r.decode_p50_ms = 2.005f;
    r.e2e_p50_ms = 3.0f;
    r.e2e_p95_ms = 4.25f;
    r.e2e_p99_ms = 9.999f;
    r.glass_p50_ms = 8.734f;
    r.glass_p95_ms = 9.984f;
    r.frame_gap_p95_ms = 17.5f;
    r.fec_recovered = 12;
    r.dropped_frames = 1;
    r.keyframe_requests = 2;
    r.proxy_packets = 34567;
    r.proxy_lost = 512;
    r.pad_records_sent = 749;
    r.rumble_call_p99_us = 1.26f;
    r.ghost_pads = 0;
    r.coop_rumble_isolated = false;
    r.disconnect_unplug_ms = 14.06f;
    EXPECT_EQ(result_lines(r),
              "  FPS=59.9 (178 frames) | RTT=18.4ms (target 18.0ms) | Host Cap=1.23ms Enc=4.50ms | "
              "Dec p50=2.01ms\n"
              "  Wire+Dec E2E: p50=3.00ms p95=4.25ms p99=10.00ms | Full Glass-to-Present: "
              "p50=8.73ms p95=9.98ms | Frame-Gap p95=17.50ms\n"
              "  FEC Recovered=12 | Dropped=1 | PLI=2 | ProxyPkts=34567 (Lost=512) | 250Hz "
              "PadTx=749 | RumbleCall p99=1.3us\n"
              "  Checks: GhostPadsOnP2P=0 | CoOpRumbleIsolated=false | DisconnectUnplug=14.1ms\n");
}

}  // namespace
}  // namespace vh::bench_sim
