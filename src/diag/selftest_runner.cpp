#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <cstdio>
#include <functional>

#include "diag/loopback_host_config.hpp"
#include "diag/selftest.hpp"
#include "diag/selftest_helpers.hpp"
#include "diag/selftest_run.hpp"
#include "platform/sdl_init.hpp"

namespace vh::selftest {

namespace {

using Check = asio::awaitable<Status> (*)(SelftestRun&);

struct CheckEntry {
    const char* header;
    Check run;
};

const CheckEntry kChecks[] = {
    {"[1/11] Testing Hybrid-GPU Display Enumeration & DXGI Capture...", check_1_displays},
    {"[2/11] Testing Video Codecs (Full-Res Zero-Copy GPU D3D11 H.264 MFT + Live Bitrate + "
     "Zero-Alloc Decode + TurboJPEG 4:4:4)...",
     check_2_codecs},
    {"[3/11] Testing WASAPI 48kHz Loopback Audio + 10ms IMA-ADPCM...", check_3_audio},
    {"[4/11] Testing Live ViGEmBus Kernel Virtual Controllers (Xbox 360 + DualShock 4)...",
     check_4_virtual_pads},
    {"[5/11] Testing Universal Controller Detection (SDL_GameControllerDB + Raw HID + "
     "WGI/XInput)...",
     check_5_controllers},
    {"[6/11] Testing End-to-End Loopback Stream (UDP+FEC 10% Loss + WS/Relay Fallback + "
     "SPS/Float-Ping)...",
     check_6_loopback_stream},
    {"[7/11] Testing Cross-Network Internet Tunnel (Cloudflare Edge + TLS 1.3 "
     "WinHttpWebSocket)...",
     check_7_tunnel},
    {"[8/11] Testing v2.3.0 Regressions (WS Cursor Sync, <16ms Encode, ViGEm Auto-Unplug, "
     "Permissions & APIs)...",
     check_8_regressions},
    {"[9/11] Testing Automatic WS -> P2P UDP Hole-Punch Upgrade & Duplicate-Media Pause...",
     check_9_p2p_upgrade},
    {"[10/11] Testing WinRT Windows.Graphics.Capture (WGC) Zero-Copy GPU Backend & Standalone "
     "GPU Upload...",
     check_10_zero_copy},
    {"[11/11] Testing v2.3.0 Universal Controller, 60Hz /ws/controllers & Multi-Peer Co-Op "
     "Allocator...",
     check_11_controller_stack},
};

}  // namespace

void say(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

asio::awaitable<void> sleep_for(std::chrono::milliseconds duration) {
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(asio::use_awaitable);
}

host::HostConfig selftest_host_config(const SelftestRun& run, uint16_t http_port, uint16_t udp_port,
                                      bool audio) {
    host::HostConfig c = diag::loopback_host_config(run.pin, http_port, udp_port, audio);
    c.target_width = 960;
    c.target_height = 540;
    c.bitrate_kbps = 12000;
    c.prefer_h264 = run.state.h264_ok;
    return c;
}

std::string stream_url(const SelftestRun& run, uint16_t port) {
    return "ws://127.0.0.1:" + std::to_string(port) + "/ws/stream?pin=" + run.pin;
}

asio::awaitable<Status> run_selftest(asio::any_io_executor blocking) {
    const std::string rule(66, '=');
    say(rule);
    say("  VellHarbor v2.3.0 — Automated Hardware & Cross-Network Self-Test");
    say(rule);

    // Xlib must be thread-safe before the capturer opens the first X
    // connection: the hosts' threads and the viewer cursor open more.
    platform::prepare_xlib_threads();

    SelftestRun run;
    run.blocking = std::move(blocking);
    run.pin = random_selftest_pin();

    for (const auto& check : kChecks) {
        say("");
        say(check.header);
        Status result = co_await check.run(run);
        if (!result) co_return result;
    }
    say("");
    say("=== VELLHARBOR SELFTEST: ALL 11/11 CHECKS PASSED ===");
    co_return ok();
}

}  // namespace vh::selftest
