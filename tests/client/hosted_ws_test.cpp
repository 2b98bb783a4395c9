// The viewer against the program's own host: a hosting session on a private
// Xvfb served by the real web server, watched over /ws/stream in our window,
// with the media then moved to the host's UDP port by the P2P upgrade; and
// what the window's title says when there is nothing to show: a wrong PIN,
// nobody at the address, a code nobody published, a host that went away.
#include <gtest/gtest.h>

#include "client/native_client.hpp"
#include "client/ws_p2p_loop.hpp"
#include "host/private_display.hpp"
#include "reach/mosquitto_broker.hpp"
#include "reach/shortcode_resolve.hpp"
#include "web/viewer/viewer_fixture.hpp"
// It brings Xlib, whose macros (None, Bool, Status) come after everything else.
#include <X11/Xatom.h>
#include <X11/Xutil.h>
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
    uint16_t hosting_udp_port() {
        const auto socket = engine->shared_socket->copy();
        return socket ? socket->local_address()->port : 0;
    }
    host::HostConfig config;
};

// The viewer window's title as another X client reads it (_NET_WM_NAME).
std::string viewer_window_title() {
    Display* x = XOpenDisplay(vh::testing::private_display().c_str());
    if (!x) return {};
    std::string title;
    Window root_return, parent;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(x, DefaultRootWindow(x), &root_return, &parent, &children, &count)) {
        for (unsigned i = 0; i < count && title.empty(); ++i) {
            XClassHint hint{};
            if (!XGetClassHint(x, children[i], &hint)) continue;
            const bool viewer =
                hint.res_class && std::string(hint.res_class) == "VellHarborD3D11Viewer";
            if (hint.res_name) XFree(hint.res_name);
            if (hint.res_class) XFree(hint.res_class);
            if (!viewer) continue;
            Atom type;
            int format;
            unsigned long items, after;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(x, children[i], XInternAtom(x, "_NET_WM_NAME", False), 0, 4096,
                                   False, XInternAtom(x, "UTF8_STRING", False), &type, &format,
                                   &items, &after, &data) == Success &&
                data) {
                title.assign(reinterpret_cast<char*>(data), items);
                XFree(data);
            }
        }
    }
    if (children) XFree(children);
    XCloseDisplay(x);
    return title;
}

// Runs a whole viewer for `target` until its title satisfies `wanted` (or
// `limit` passes), then closes it; `during` runs meanwhile on the driver
// thread first. Returns the last title seen and whether it was wanted.
struct TitleSeen {
    std::string title;
    bool wanted = false;
};
TitleSeen run_viewer_until_title(const std::string& target, uint16_t udp_port,
                                 const std::string& pin, NativeClientOptions options,
                                 const std::function<bool(const std::string&)>& wanted,
                                 std::chrono::milliseconds limit,
                                 std::function<void(ViewerShared&)> during = {}) {
    options.deps.local_addresses = [] { return host::LocalIpv4Lists{{"192.0.2.10"}, {}}; };
    options.deps.stun_servers = [] { return std::vector<HostPort>{}; };
    options.start_audio = false;
    TitleSeen seen;
    std::thread driver;
    options.on_shared = [&](const std::shared_ptr<ViewerShared>& s) {
        driver = std::thread([&, s] {
            if (during) during(*s);
            seen.wanted = eventually(
                [&] {
                    seen.title = viewer_window_title();
                    return wanted(seen.title);
                },
                limit);
            s->stop = true;
        });
    };
    const auto result = run_native_client(target, udp_port, pin, false, nullptr, options);
    if (driver.joinable()) driver.join();
    EXPECT_TRUE(result) << result.error();
    return seen;
}

bool starts_with(const std::string& s, std::string_view prefix) {
    return s.rfind(prefix, 0) == 0;
}
bool ends_with(const std::string& s, std::string_view suffix) {
    return s.size() >= suffix.size() &&
           s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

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

// No picture comes: the title says why, in the status form, soon.
struct Unreachable {
    const char* name;
    // The target, the UDP port and the PIN the viewer is started with, given
    // the running host's web server and UDP ports.
    std::function<std::tuple<std::string, uint16_t, std::string>(uint16_t web, uint16_t udp)>
        target;
    std::function<bool(const std::string&)> title;
};

class UnreachableHost : public HostedViewer, public ::testing::WithParamInterface<Unreachable> {};

TEST_P(UnreachableHost, TheTitleSaysWhatHappened) {
    ASSERT_TRUE(engine->start_hosting(config));
    std::unique_ptr<test::MosquittoBroker> broker;
    NativeClientOptions options;
    if (std::string(GetParam().name) == "UnpublishedCode") {
        if (!test::MosquittoBroker::installed()) GTEST_SKIP() << "mosquitto is not installed";
        broker = std::make_unique<test::MosquittoBroker>();
        ASSERT_TRUE(broker->started());
        shortcode::StoreEndpoints stores;
        stores.broker = {"127.0.0.1", broker->port()};
        stores.ntfy = {false, "127.0.0.1", test::free_loopback_port(), ""};
        options.deps.resolve_shortcode = [stores](std::string_view code, uint64_t secs) {
            return shortcode::resolve_shortcode_record(code, secs, stores);
        };
    }
    const auto [target, udp_port, pin] = GetParam().target(server->port(), hosting_udp_port());
    // The resolver's own limit is 6 s; every other answer comes within about 1 s.
    const TitleSeen seen =
        run_viewer_until_title(target, udp_port, pin, options, GetParam().title, 8s);
    EXPECT_TRUE(seen.wanted) << seen.title;
}

INSTANTIATE_TEST_SUITE_P(
    HostedViewer, UnreachableHost,
    ::testing::Values(
        // The host's own words, over the WebSocket the viewer falls back to.
        Unreachable{
            "WrongPin",
            [](uint16_t web, uint16_t udp) {
                return std::tuple{"127.0.0.1:" + std::to_string(web), udp, std::string("1234")};
            },
            [](const std::string& title) {
                return title ==
                       "VellHarbor Native [WS-Fallback]  |  Error: Sai mã PIN "
                       "kết nối (Invalid PIN)";
            }},
        Unreachable{"NobodyAtTheAddress",
                    [](uint16_t, uint16_t) {
                        return std::tuple{"127.0.0.1:" + std::to_string(test::free_loopback_port()),
                                          test::free_loopback_port(), std::string("4711")};
                    },
                    [](const std::string& title) {
                        return starts_with(title,
                                           "VellHarbor Native [WS-Fallback]  |  Connect "
                                           "error: ") &&
                               ends_with(title, " (retrying...)");
                    }},
        Unreachable{
            "UnpublishedCode",
            [](uint16_t, uint16_t) {
                return std::tuple{std::string("ABCD-2345"), uint16_t(0), std::string("4711")};
            },
            [](const std::string& title) {
                return starts_with(title, "VellHarbor Native [") &&
                       ends_with(title,
                                 "]  |  Lỗi: Không tìm thấy máy chủ với mã VellCode "
                                 "ABCD-2345 (kiểm tra máy chủ đã bật Chia Sẻ chưa)");
            }}),
    [](const ::testing::TestParamInfo<Unreachable>& info) { return std::string(info.param.name); });

// A host that stops sharing while it is watched over UDP: the statistics
// (their frame rate included) give way to the news that the connection is
// lost and is being tried again.
TEST_F(HostedViewer, AHostThatGoesAwayIsSaidToBeLost) {
    ColouredScreen green(0x20C040);
    ASSERT_TRUE(engine->start_hosting(config));
    NativeClientOptions options;
    options.deps.udp_silence_limit = 1000ms;
    std::string streaming;
    const TitleSeen seen = run_viewer_until_title(
        "127.0.0.1:" + std::to_string(server->port()), hosting_udp_port(), "4711", options,
        [](const std::string& title) {
            return title ==
                   "VellHarbor Native [UDP+FEC]  |  Disconnected \xE2\x80\x94 "
                   "reconnecting...";
        },
        5s,
        [&](ViewerShared&) {
            EXPECT_TRUE(eventually(
                [&] {
                    streaming = viewer_window_title();
                    return streaming.find(" FPS · RTT ") != std::string::npos;
                },
                20s))
                << streaming;
            engine->stop_hosting();
        });
    EXPECT_TRUE(starts_with(streaming, "VellHarbor [UDP+FEC · ")) << streaming;
    EXPECT_TRUE(seen.wanted) << seen.title;
}

}  // namespace
}  // namespace vh::client
