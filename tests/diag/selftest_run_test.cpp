// The whole `vellharbor --selftest` through the built executable, on the test
// display with a changing picture (the animator), the test PulseAudio's null
// sink, a loopback MQTT broker and stand-ins for every public service, with
// the in-process virtual-pad bus in place of the pad driver this machine
// lacks; and the same run without that bus, which must stop at check 4.

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "app/app_sandbox.hpp"
#include "reach/mosquitto_broker.hpp"

namespace vh::testing {
namespace {

// The banner, the headers and the result lines, in the order printed.
std::vector<std::string> record_lines(const std::string& out) {
    std::vector<std::string> kept;
    for (const auto& line : lines_of(out)) {
        if (line.starts_with("===") || line.starts_with("  VellHarbor") || line.starts_with("[") ||
            line.starts_with("  OK") || line.starts_with("  SKIP") || line.starts_with("  WARN") ||
            line.starts_with("  Virtual pads"))
            kept.push_back(line);
    }
    return kept;
}

class SelftestRun : public ::testing::Test {
  protected:
    void SetUp() override {
        animator = std::make_unique<AppChild>(std::vector<std::string>{VH_SCREEN_ANIMATOR, "300"},
                                              environment_with({}));
        ASSERT_TRUE(animator->started());
        ASSERT_TRUE(animator->wait_for_output("ready", std::chrono::seconds(20)))
            << animator->err();
        ASSERT_TRUE(broker.started());
    }
    void TearDown() override {
        if (animator) {
            animator->send(SIGTERM);
            (void)animator->wait(std::chrono::seconds(10));
        }
    }

    // Every public service points at loopback: the broker, and closed ports
    // for STUN and ntfy (the run's hosts have no tunnel, so none is asked).
    std::vector<std::string> env(std::map<std::string, std::optional<std::string>> extra) const {
        std::map<std::string, std::optional<std::string>> vars = {
            {"VELLHARBOR_MQTT_BROKER", "127.0.0.1:" + std::to_string(broker.port())},
            {"VELLHARBOR_NTFY_URL", "http://127.0.0.1:9"},
            {"VELLHARBOR_STUN_SERVER_1", "127.0.0.1:9"},
            {"VELLHARBOR_STUN_SERVER_2", "127.0.0.1:9"},
            {"VELLHARBOR_VIRTUAL_PAD_BUS", std::nullopt},
        };
        for (auto& [name, value] : extra) vars[name] = value;
        return box.env(vars);
    }

    AppSandbox box;
    vh::test::MosquittoBroker broker;
    std::unique_ptr<AppChild> animator;
};

TEST_F(SelftestRun, PassesEveryCheckOnTheLoopbackPadBus) {
    const ChildEnd end = run_app({"--selftest"}, env({{"VELLHARBOR_VIRTUAL_PAD_BUS", "loopback"}}),
                                 std::chrono::seconds(120));
    ASSERT_FALSE(end.timed_out) << end.out << end.err;
    EXPECT_EQ(end.exit_code, 0) << end.out << end.err;
    EXPECT_EQ(end.err, "");

    // Each recorded line must begin with its expected text, in this order.
    const std::vector<std::string> expected = {
        std::string(66, '='),
        "  VellHarbor v2.3.0 — Automated Hardware & Cross-Network Self-Test",
        std::string(66, '='),
        "[1/11] Testing Hybrid-GPU Display Enumeration & DXGI Capture...",
        "  OK: Captured 10 frames (1920x1080) via DXGI-",
        "[2/11] Testing Video Codecs (Full-Res Zero-Copy GPU D3D11 H.264 MFT + Live Bitrate + "
        "Zero-Alloc Decode + TurboJPEG 4:4:4)...",
        "  OK: libx264 H.264 Encoder | mode=CPU-SWAR | SPS=",
        "  OK: TurboJPEG 4:4:4 Crisp (1280x720) | size=",
        "[3/11] Testing WASAPI 48kHz Loopback Audio + 10ms IMA-ADPCM...",
        "  OK: WASAPI Default Playback Loopback (48kHz Stereo 16-bit -> IMA-ADPCM 10ms) | 10ms "
        "packet=487 B -> decoded=480 stereo samples",
        "[4/11] Testing Live ViGEmBus Kernel Virtual Controllers (Xbox 360 + DualShock 4)...",
        "  Virtual pads: in-process loopback bus",
        "  OK: ViGEmBus live slots=[(0, \"Xbox 360 Virtual\"), (1, \"DualShock 4 Virtual\")] | "
        "HidHide available=false",
        "  OK: Cleanly unplugged all virtual controllers (0 orphaned devices)",
        "[5/11] Testing Universal Controller Detection (SDL_GameControllerDB + Raw HID + "
        "WGI/XInput)...",
        "  OK: Loaded 944 SDL_GameControllerDB mappings",
        "[6/11] Testing End-to-End Loopback Stream (UDP+FEC 10% Loss + WS/Relay Fallback + "
        "SPS/Float-Ping)...",
        "  OK [VHTP/UDP + 10% Packet Loss]: received ",
        "  OK [VHTP/WS Double-NAT Fallback]: received ",
        "  OK [Built-in Relay Room]: zero-knowledge peer-to-peer binary relay verified",
        "[7/11] Testing Cross-Network Internet Tunnel (Cloudflare Edge + TLS 1.3 "
        "WinHttpWebSocket)...",
        "  OK [WinHttpWebSocket Local]: received ",
        "  SKIP [Internet Tunnel]: Không tìm thấy bin/cloudflared (cần gói cài đặt đầy đủ để mở "
        "kết nối Internet)",
        "[8/11] Testing v2.3.0 Regressions (WS Cursor Sync, <16ms Encode, ViGEm Auto-Unplug, "
        "Permissions & APIs)...",
        "  OK [/api/guest_info + /api/update/manifest + /api/files/list + /api/host/permissions]: "
        "version=\"2.3.0\" | short_code=\"",
        "  OK [WS Binary Type 5 Cursor Sync]: received live packet (visible=",
        "  OK [H.264 Encode Latency Budget]: 'libx264 H.264 Encoder' avg = ",
        "  OK [ViGEm Disconnect Auto-Unplug]: virtual slot 0 hot-plugged via WS and auto-unplugged "
        "cleanly on disconnect (active_slots=[])",
        "[9/11] Testing Automatic WS -> P2P UDP Hole-Punch Upgrade & Duplicate-Media Pause...",
        "  OK [WS -> P2P UDP Hole-Punch Upgrade]: host_punch_probe=",
        "[10/11] Testing WinRT Windows.Graphics.Capture (WGC) Zero-Copy GPU Backend & Standalone "
        "GPU Upload...",
        "  SKIP [WGC Zero-Copy + Standalone GPU]: ",
        "[11/11] Testing v2.3.0 Universal Controller, 60Hz /ws/controllers & Multi-Peer Co-Op "
        "Allocator...",
        "  OK [HID Parsers]: DualSense 78B BT 0x01 neutral (buttons=0, no stuck D-Pad UP) + BT "
        "0x31 "
        "(batt=75%) + Switch Pro 0x30 (batt=100%)",
        "  OK [60Hz /ws/controllers]: live `controllers_tick` verified (vigem_ready=true "
        "controllers=0)",
        "  OK [Multi-Peer Co-Op Allocator]: Peer A (P1 X360) + Peer B (P2 DS4) isolated -> Peer A "
        "unplug left P2 live -> Peer B close left 0 orphans",
        "=== VELLHARBOR SELFTEST: ALL 11/11 CHECKS PASSED ===",
    };
    const auto got = record_lines(end.out);
    ASSERT_EQ(got.size(), expected.size()) << end.out;
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_TRUE(got[i].starts_with(expected[i])) << "line " << i << ": " << got[i];
    // Each header follows an empty line.
    const auto all = lines_of(end.out);
    for (std::size_t i = 1; i < all.size(); ++i) {
        if (all[i].starts_with("[") || all[i].starts_with("=== VELLHARBOR")) {
            EXPECT_EQ(all[i - 1], "") << all[i];
        }
    }
}

TEST_F(SelftestRun, WithoutAPadBusItStopsAtCheckFour) {
    if (std::filesystem::exists("/dev/uinput")) GTEST_SKIP() << "this machine has /dev/uinput";
    const ChildEnd end = run_app({"--selftest"}, env({}), std::chrono::seconds(60));
    ASSERT_FALSE(end.timed_out) << end.out << end.err;
    EXPECT_EQ(end.exit_code, 1) << end.out << end.err;
    EXPECT_TRUE(end.err.starts_with(
        "SELFTEST FAILED: ViGEmBus connect failed (is ViGEmBus 1.17+ installed?): "))
        << end.err;
    EXPECT_EQ(lines_of(end.err).size(), 1u) << end.err;
    EXPECT_NE(end.out.find("[4/11] Testing Live ViGEmBus"), std::string::npos) << end.out;
    EXPECT_EQ(end.out.find("[5/11]"), std::string::npos) << end.out;
    EXPECT_EQ(end.out.find("Virtual pads:"), std::string::npos) << end.out;
    EXPECT_EQ(end.out.find("  OK: ViGEmBus"), std::string::npos) << end.out;
    EXPECT_NE(end.out.find("  OK: WASAPI Default Playback Loopback"), std::string::npos) << end.out;
}

}  // namespace
}  // namespace vh::testing
