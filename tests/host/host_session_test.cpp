// A whole hosting session on this machine: a private X display showing a
// known picture, the test environment's sound server, and a loopback viewer
// made of the project's own assembler, cipher and decoder. Plus the
// lifecycle's rules: bind conflicts, restarts, double stops, failed starts.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "engine_fixture.hpp"
#include "eventually.hpp"
#include "loopback_viewer.hpp"
#include "platform/logind_inhibitor.hpp"
#include "private_display.hpp"
#include "support/fake_logind.hpp"
#include "support/private_bus.hpp"
#include "util/env_guard.hpp"
#include "util/thread.hpp"
// Xlib's macros (None, Bool, Status) come after everything else.
#include <X11/Xlib.h>
#include "screen_content.hpp"

namespace vh::host {
namespace {

using namespace std::chrono_literals;

using testing::ColouredScreen;
using testing::eventually;
using testing::MovingContent;

class HostingSession : public testing::EngineTest {
  protected:
    void SetUp() override {
        VH_REQUIRE_PRIVATE_DISPLAY();
        // Capture, cursor and clipboard follow $DISPLAY.
        setenv("DISPLAY", vh::testing::private_display().c_str(), 1);
        EngineTest::SetUp();
        // The session's tests drive the real display.
        input_host::set_injector_opener([] { return platform::open_xtest_injector(); });
        config.pin = "4711";
        config.udp_port = 0;  // any free port
        config.enable_internet_tunnel = false;
        config.target_width = 640;
        config.target_height = 360;
        config.bitrate_kbps = 4000;
    }
    void TearDown() override {
        if (engine) engine->stop_hosting();
        EngineTest::TearDown();
    }

    platform::UdpAddress session_address() {
        const auto socket = engine->shared_socket->copy();
        EXPECT_TRUE(socket);
        return platform::UdpAddress::loopback_v4(socket ? socket->local_address()->port : 0);
    }

    std::unique_ptr<testing::LoopbackViewer> viewer(std::string pin, double drop = 0,
                                                    bool keep_units = false) {
        testing::LoopbackViewerOptions o;
        o.host = session_address();
        o.pin = std::move(pin);
        o.drop_probability = drop;
        o.keep_access_units = keep_units;
        auto v = testing::LoopbackViewer::start(o);
        EXPECT_TRUE(v) << v.error();
        return v ? std::move(*v) : nullptr;
    }

    HostConfig config;
};

// Mean of the luma plane, and the chroma at the centre.
struct Colour {
    int y, u, v;
};
Colour centre_colour(const testing::ViewerPicture& p) {
    const size_t cx = p.width / 2, cy = p.height / 2;
    const uint8_t* uv = p.nv12.data() + size_t(p.width) * p.height;
    const size_t at = (cy / 2) * p.width + (cx / 2) * 2;
    return {p.nv12[cy * p.width + cx], uv[at], uv[at + 1]};
}

TEST_F(HostingSession, AViewerWithThePinGetsTheScreenSoundAndCursor) {
    ColouredScreen red(0xD02020);
    ASSERT_TRUE(red.ok());
    ASSERT_TRUE(engine->start_hosting(config));
    auto v = viewer("4711", 0, true);
    ASSERT_TRUE(v);
    ASSERT_TRUE(eventually([&] { return v->frames_decoded() >= 10; }));
    const auto picture = v->last_picture();
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, 640u);
    EXPECT_EQ(picture->height, 360u);
    // Red in BT.601 limited range: Y about 76, U below 128, V well above.
    const Colour c = centre_colour(*picture);
    EXPECT_NEAR(c.y, 76, 20);
    EXPECT_LT(c.u, 115);
    EXPECT_GT(c.v, 190);
    EXPECT_TRUE(eventually([&] { return v->audio_packets() > 0; }, 3s))
        << "sound from the null sink's monitor";
    EXPECT_GE(v->cursor_shapes(), 1u);
    EXPECT_EQ(v->decode_errors(), 0u);

    // The same access units decode in a decoder nobody here wrote.
    const auto path = std::filesystem::temp_directory_path() /
                      ("vh-session-" + std::to_string(getpid()) + ".h264");
    {
        std::ofstream out(path, std::ios::binary);
        for (const auto& unit : v->access_units())
            out.write(reinterpret_cast<const char*>(unit.data()), std::streamsize(unit.size()));
    }
    const std::string command =
        "ffmpeg -v error -xerror -f h264 -i " + path.string() + " -f null - 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string errors;
    char line[512];
    while (fgets(line, sizeof line, pipe)) errors += line;
    const int status = pclose(pipe);
    std::filesystem::remove(path);
    EXPECT_EQ(WEXITSTATUS(status), 0) << errors;
    EXPECT_EQ(errors, "");
}

TEST_F(HostingSession, AWrongPinGetsNothingThatOpens) {
    ASSERT_TRUE(engine->start_hosting(config));
    auto v = viewer("1234");
    std::this_thread::sleep_for(700ms);
    EXPECT_FALSE(v->joined());
    EXPECT_EQ(v->frames_decoded(), 0u);
    EXPECT_EQ(v->audio_packets(), 0u);
    EXPECT_TRUE(engine->udp_peers->copy().empty());
}

TEST_F(HostingSession, LossIsRecoveredThroughParityAndResends) {
    MovingContent moving;
    ASSERT_TRUE(engine->start_hosting(config));
    auto v = viewer("4711", 0.05);
    ASSERT_TRUE(eventually([&] { return v->frames_decoded() >= 60; }, 15s));
    EXPECT_GT(v->repaired_fragments() + v->nacks_sent(), 0u);
    EXPECT_EQ(v->decode_errors(), 0u);
}

TEST_F(HostingSession, KeyframeRequestsAndPingsAreAnswered) {
    ASSERT_TRUE(engine->start_hosting(config));
    auto v = viewer("4711");
    ASSERT_TRUE(eventually([&] { return v->frames_decoded() >= 2; }));
    v->send_ping(23000);
    ASSERT_TRUE(eventually([&] { return v->pongs() >= 1; }));
    ASSERT_TRUE(eventually([&] {
        const auto peers = engine->udp_peers->copy();
        return !peers.empty() && peers.begin()->second.rtt_ms == 23.0f;
    }));
    const uint32_t before = engine->loss_events->load();
    v->send_keyframe_request();
    EXPECT_TRUE(eventually([&] { return engine->loss_events->load() > before; }));
}

TEST_F(HostingSession, ViewerInputMovesTheHostPointer) {
    ASSERT_TRUE(engine->start_hosting(config));
    auto v = viewer("4711");
    ASSERT_TRUE(eventually([&] { return v->joined(); }));
    Display* x = XOpenDisplay(vh::testing::private_display().c_str());
    ASSERT_NE(x, nullptr);
    const auto pointer = [&] {
        Window root, child;
        int rx = -1, ry = -1, wx, wy;
        unsigned mask;
        XQueryPointer(x, DefaultRootWindow(x), &root, &child, &rx, &ry, &wx, &wy, &mask);
        return std::pair{rx, ry};
    };
    v->send_input(protocol::MouseMoveAbs{0.25f, 0.5f});
    EXPECT_TRUE(eventually([&] { return pointer() == std::pair{480, 540}; }));
    XCloseDisplay(x);
}

TEST_F(HostingSession, APadStateDrivesAVirtualPad) {
    ASSERT_TRUE(engine->start_hosting(config));
    auto v = viewer("4711");
    ASSERT_TRUE(eventually([&] { return v->joined(); }));
    gamepads::UniversalGamepadState state;
    state.buttons = 1;  // "a"
    v->send_pad(state);
    EXPECT_TRUE(eventually([&] { return !bus->pads.empty(); }));
    EXPECT_TRUE(eventually([&] {
        return engine->telemetry_snapshot().active_virtual_pads ==
               std::vector<std::string>{"P1: Xbox 360"};
    }));
}

TEST_F(HostingSession, ABusyPortFailsTheStartAndNamesThePort) {
    auto holder = platform::UdpSocket::bind(platform::UdpAddress::ipv4({0, 0, 0, 0}, 0));
    ASSERT_TRUE(holder);
    config.udp_port = (*holder)->local_address()->port;
    auto started = engine->start_hosting(config);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().rfind(
                  "Failed binding UDP port " + std::to_string(config.udp_port) + ": ", 0),
              0u)
        << started.error();
    EXPECT_FALSE(engine->hosting->load());
    EXPECT_FALSE(engine->shared_socket->copy());
}

// The OS-visible names of this process's threads.
std::vector<std::string> thread_names() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(entry.path() / "comm");
        std::string name;
        std::getline(comm, name);
        names.push_back(name);
    }
    return names;
}

size_t session_threads() {
    size_t n = 0;
    for (const auto& name : thread_names())
        for (const char* role : {"vh-udp-rx", "vh-lan-beacon", "vh-audio-host", "vh-video-host",
                                 "vh-cursor-host", "vh-stun-keepali"})
            if (name == role) ++n;
    return n;
}

TEST_F(HostingSession, StartStopAndStartAgainLeaveNoThreadBehind) {
    // A thread names itself once it runs, so its name may show a little later.
    ASSERT_TRUE(engine->start_hosting(config));
    EXPECT_TRUE(eventually([] { return session_threads() >= 5; }));
    ASSERT_TRUE(engine->start_hosting(config));  // stops the first session
    EXPECT_LE(session_threads(), 6u);
    engine->stop_hosting();
    engine->stop_hosting();  // harmless
    EXPECT_EQ(session_threads(), 0u);
    const HostTelemetry t = engine->telemetry_snapshot();
    EXPECT_FALSE(engine->hosting->load());
    EXPECT_EQ(t.tunnel_status, "off");
    EXPECT_EQ(t.vell_code, "ABCD-EFGH");
    EXPECT_FALSE(engine->shared_socket->copy());
}

// While hosting, the machine must not suspend or idle: the session takes a
// "sleep:idle" block inhibitor from logind when it starts and gives it back
// when it stops.
TEST_F(HostingSession, HoldsASleepInhibitorFromStartToStop) {
    vh::testing::PrivateSessionBus bus;
    ASSERT_TRUE(bus.started()) << bus.output();
    vh::testing::FakeLogind logind(bus.address());
    ASSERT_TRUE(logind.owns_name());
    vh::test::EnvGuard env;
    env.set(platform::kLogindBusAddressVariable, bus.address());

    ASSERT_TRUE(engine->start_hosting(config));
    ASSERT_TRUE(eventually([&] { return logind.held() == 1; }));
    const auto calls = logind.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].what, "sleep:idle");
    EXPECT_EQ(calls[0].who, "VellHarbor");
    EXPECT_FALSE(calls[0].why.empty());
    EXPECT_EQ(calls[0].mode, "block");

    engine->stop_hosting();
    EXPECT_TRUE(eventually([&] { return logind.held() == 0; }, 1s));
    EXPECT_EQ(logind.calls().size(), 1u);
}

TEST_F(HostingSession, CodesAndTunnelStatusFollowTheConfiguration) {
    config.enable_internet_tunnel = true;  // no cloudflared on this machine
    config.enable_audio = false;
    ASSERT_TRUE(engine->start_hosting(config));
    HostTelemetry t = engine->telemetry_snapshot();
    EXPECT_EQ(t.vell_code, "ABCD-EFGH#4711");
    EXPECT_EQ(t.short_code, "ABCD-EFGH");
    EXPECT_EQ(t.tunnel_status, "unavailable");
    EXPECT_EQ(t.tunnel_error, tunnel::kTextNotFound);
    engine->stop_hosting();

    config.pin = "   ";  // blanks are no PIN
    config.enable_internet_tunnel = false;
    ASSERT_TRUE(engine->start_hosting(config));
    t = engine->telemetry_snapshot();
    EXPECT_EQ(t.vell_code, "ABCD-EFGH");
    EXPECT_EQ(t.tunnel_status, "off");
    auto v = viewer("");
    EXPECT_TRUE(eventually([&] { return v->joined(); }));
}

}  // namespace
}  // namespace vh::host
