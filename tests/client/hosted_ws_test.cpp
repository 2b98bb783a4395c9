// The viewer against the program's own host: a hosting session on a private
// Xvfb served by the real web server, watched over /ws/stream in our window,
// with the media then moved to the host's UDP port by the P2P upgrade.
#include <gtest/gtest.h>

#include "client/native_client.hpp"
#include "client/ws_p2p_loop.hpp"
#include "host/private_display.hpp"
#include "web/viewer/viewer_fixture.hpp"
// It brings Xlib, whose macros (None, Bool, Status) come after everything else.
#include "host/screen_content.hpp"

namespace vh::client {
namespace {

using namespace std::chrono_literals;
using vh::testing::ColouredScreen;
using vh::testing::eventually;

class HostedViewer : public web_server::test::ViewerServerTest {
  protected:
    void SetUp() override {
        VH_REQUIRE_PRIVATE_DISPLAY();
        env.set("DISPLAY", vh::testing::private_display());
        ViewerServerTest::SetUp();
        config.pin = "4711";
        config.udp_port = 0;
        config.enable_internet_tunnel = false;
        config.enable_audio = false;
        config.target_width = 640;
        config.target_height = 360;
        config.bitrate_kbps = 4000;
    }
    void TearDown() override {
        if (engine) engine->stop_hosting();
        ViewerServerTest::TearDown();
    }
    host::HostConfig config;
};

TEST_F(HostedViewer, WatchesOverTheWebSocketThenOverThePunchedUdpPath) {
    ColouredScreen blue(0x2040D0);
    ASSERT_TRUE(engine->start_hosting(config));
    std::atomic<uint32_t> centre{0};
    std::atomic<int> draws{0};
    WindowHooks hooks;
    hooks.after_draw = [&](platform::GlWindow& w, const Viewport& v) {
        const auto px = w.read_pixels(int(v.x + v.width / 2), int(v.y + v.height / 2), 1, 1);
        if (px.size() >= 3) centre = uint32_t(px[0]) << 16 | uint32_t(px[1]) << 8 | px[2];
        ++draws;
    };
    const auto blue_shown = [&] {
        const uint32_t c = centre.load();
        return std::abs(int(c >> 16) - 0x20) < 40 && std::abs(int((c >> 8) & 0xFF) - 0x40) < 40 &&
               std::abs(int(c & 0xFF) - 0xD0) < 40;
    };
    NativeClientOptions options;
    options.deps.local_addresses = [] { return host::LocalIpv4Lists{{"192.0.2.10"}, {}}; };
    options.deps.stun_servers = [] { return std::vector<HostPort>{}; };
    options.window_hooks = &hooks;
    options.start_audio = false;
    std::thread driver;
    std::vector<std::string> labels;
    options.on_shared = [&](const std::shared_ptr<ViewerShared>& s) {
        driver = std::thread([&, s] {
            // Over the WebSocket first (pictures arrive before the upgrade or
            // after it; the label says which way they came).
            EXPECT_TRUE(eventually([&] { return draws >= 5 && blue_shown(); }, 20s))
                << std::hex << centre.load();
            labels.push_back(s->transport_label.copy());
            EXPECT_TRUE(eventually(
                [&] {
                    return s->transport_label.copy() == "WS-Tunnel" + std::string(kP2pLabelSuffix);
                },
                20s));
            const int before = draws.load();
            EXPECT_TRUE(eventually([&] { return draws >= before + 5 && blue_shown(); }, 20s));
            labels.push_back(s->transport_label.copy());
            s->stop = true;
        });
    };
    const auto result = run_native_client("ws://127.0.0.1:" + std::to_string(server->port()), 0,
                                          "4711", false, nullptr, options);
    if (driver.joinable()) driver.join();
    EXPECT_TRUE(result) << result.error();
    ASSERT_EQ(labels.size(), 2u);
    EXPECT_EQ(labels[1], "WS-Tunnel" + std::string(kP2pLabelSuffix));
}

}  // namespace
}  // namespace vh::client
