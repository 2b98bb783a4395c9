#include "diag/bench_report.hpp"

#include <cstdarg>
#include <cstdio>

namespace vh::bench_sim {
namespace {

// printf into a text; floats arrive as doubles, so "%.1f" prints a 32-bit
// value exactly as it would print a double of the same value.
std::string format(const char* pattern, ...) {
    va_list args;
    va_start(args, pattern);
    va_list measure;
    va_copy(measure, args);
    const int size = std::vsnprintf(nullptr, 0, pattern, measure);
    va_end(measure);
    std::string out(size > 0 ? std::size_t(size) : 0, '\0');
    if (size > 0) std::vsnprintf(out.data(), out.size() + 1, pattern, args);
    va_end(args);
    return out;
}

unsigned long long u64(uint64_t v) {
    return static_cast<unsigned long long>(v);
}

}  // namespace

std::string bench_banner() {
    const std::string rule(77, '=');
    return rule + "\n" +
           "  VellHarbor v2.3.0 — 2-Machine Live Hardware + WAN Gameplay Stress Simulator\n" +
           rule + "\n";
}

std::string running_line(std::string_view name) {
    return "\n[Running " + std::string(name) + "] ...\n";
}

std::string result_lines(const ScenarioResult& r) {
    std::string out = format(
        "  FPS=%.1f (%llu frames) | RTT=%.1fms (target %.1fms) | Host Cap=%.2fms Enc=%.2fms | "
        "Dec p50=%.2fms\n",
        r.fps, u64(r.frames), r.rtt_ms, r.target_rtt_ms, r.host_capture_ms, r.host_encode_ms,
        r.decode_p50_ms);
    out += format(
        "  Wire+Dec E2E: p50=%.2fms p95=%.2fms p99=%.2fms | Full Glass-to-Present: p50=%.2fms "
        "p95=%.2fms | Frame-Gap p95=%.2fms\n",
        r.e2e_p50_ms, r.e2e_p95_ms, r.e2e_p99_ms, r.glass_p50_ms, r.glass_p95_ms,
        r.frame_gap_p95_ms);
    out += format(
        "  FEC Recovered=%llu | Dropped=%llu | PLI=%u | ProxyPkts=%llu (Lost=%llu) | 250Hz "
        "PadTx=%llu | RumbleCall p99=%.1fus\n",
        u64(r.fec_recovered), u64(r.dropped_frames), unsigned(r.keyframe_requests),
        u64(r.proxy_packets), u64(r.proxy_lost), u64(r.pad_records_sent), r.rumble_call_p99_us);
    out += format(
        "  Checks: GhostPadsOnP2P=%llu | CoOpRumbleIsolated=%s | DisconnectUnplug=%.1fms\n",
        u64(r.ghost_pads), r.coop_rumble_isolated ? "true" : "false", r.disconnect_unplug_ms);
    return out;
}

std::string summary_line(std::size_t passed) {
    return format("\n=== SUMMARY: ALL %zu 2-MACHINE GAMEPLAY SCENARIOS PASSED ===\n", passed);
}

std::optional<std::string> first_failed_rule(const ScenarioResult& r) {
    const char* name = r.name.c_str();
    if (r.ghost_pads != 0)
        return format("FAIL [%s]: WS->P2P upgrade spawned %llu ghost controller(s)!", name,
                      u64(r.ghost_pads));
    // Also the verdict when the targeted rumble never reached its player.
    if (!r.coop_rumble_isolated)
        return format("FAIL [%s]: Co-Op targeted rumble leaked across WS players!", name);
    // Every comparison below is false for a value that is not a number.
    if (r.rumble_call_p99_us > 500.0f)
        return format("FAIL [%s]: Non-blocking send_rumble_local p99 too slow (%.1f us > 500 us)!",
                      name, r.rumble_call_p99_us);
    if (r.disconnect_unplug_ms > 500.0f)
        return format("FAIL [%s]: Disconnect ViGEm cleanup took %.1f ms (> 500 ms)!", name,
                      r.disconnect_unplug_ms);
    // The floor follows the simulated loss, not the round-trip time.
    if (r.loss_pct <= 1.5f && r.fps < 52.0f)
        return format("FAIL [%s]: Delivered FPS too low (%.1f < 52.0 FPS)!", name, r.fps);
    if (r.loss_pct > 1.5f && r.fps < 45.0f)
        return format("FAIL [%s]: Congested 3%% loss FPS dropped too low (%.1f < 45.0 FPS)!", name,
                      r.fps);
    return std::nullopt;
}

}  // namespace vh::bench_sim
