// Whole viewers with their window on a private Xvfb display: watching a real
// hosting session over UDP, a scripted host over the WebSocket fall-back, and
// one whose media moves to direct UDP; closing and resizing the window.
#include <gtest/gtest.h>

#include "client/native_client.hpp"
#include "client/ws_p2p_loop.hpp"
#include "engine_fixture.hpp"
#include "eventually.hpp"
#include "media/codec_jpeg.hpp"
#include "private_display.hpp"
#include "protocol/ws_media.hpp"
#include "scripted_udp_host.hpp"
#include "scripted_ws_host.hpp"
// Xlib's macros (None, Bool, Status) come after everything else.
#include "screen_content.hpp"
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace vh::client {
namespace {

using namespace std::chrono_literals;
using vh::testing::ColouredScreen;
using vh::testing::eventually;

// The viewer's window as another X client sees it.
class ViewerWindowProbe {
  public:
    ViewerWindowProbe() { x_ = XOpenDisplay(vh::testing::private_display().c_str()); }
    ~ViewerWindowProbe() {
        if (x_) XCloseDisplay(x_);
    }
    // The top-level window of class VellHarborD3D11Viewer.
    std::optional<Window> find() {
        Window root_return, parent;
        Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(x_, DefaultRootWindow(x_), &root_return, &parent, &children, &count))
            return std::nullopt;
        std::optional<Window> found;
        for (unsigned i = 0; i < count && !found; ++i) {
            XClassHint hint{};
            if (XGetClassHint(x_, children[i], &hint)) {
                if (hint.res_class && std::string(hint.res_class) == "VellHarborD3D11Viewer")
                    found = children[i];
                if (hint.res_name) XFree(hint.res_name);
                if (hint.res_class) XFree(hint.res_class);
            }
        }
        if (children) XFree(children);
        return found;
    }
    std::string title(Window w) {
        Atom utf8 = XInternAtom(x_, "UTF8_STRING", False);
        Atom name = XInternAtom(x_, "_NET_WM_NAME", False);
        Atom type;
        int format;
        unsigned long items, after;
        unsigned char* data = nullptr;
        std::string out;
        if (XGetWindowProperty(x_, w, name, 0, 4096, False, utf8, &type, &format, &items, &after,
                               &data) == Success &&
            data) {
            out.assign(reinterpret_cast<char*>(data), items);
            XFree(data);
        }
        return out;
    }
    void close(Window w) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = XInternAtom(x_, "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = long(XInternAtom(x_, "WM_DELETE_WINDOW", False));
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(x_, w, False, NoEventMask, &e);
        XFlush(x_);
    }
    void resize(Window w, unsigned width, unsigned height) {
        XResizeWindow(x_, w, width, height);
        XFlush(x_);
    }

  private:
    Display* x_ = nullptr;
};

// What the window drew: the pixel at the centre of the picture, after each draw.
struct DrawnPictures {
    std::atomic<int> draws{0};
    std::atomic<uint32_t> centre{0};  // 0xRRGGBB
    std::atomic<int> presented{0};
    WindowHooks hooks;
    DrawnPictures() {
        hooks.after_draw = [this](platform::GlWindow& w, const Viewport& v) {
            const auto px = w.read_pixels(int(v.x + v.width / 2), int(v.y + v.height / 2), 1, 1);
            if (px.size() < 3) return;
            centre = uint32_t(px[0]) << 16 | uint32_t(px[1]) << 8 | px[2];
            ++draws;
        };
        hooks.presented = [this](uint64_t) { ++presented; };
    }
    bool near(uint32_t rgb, int tolerance) const {
        const uint32_t c = centre.load();
        for (int shift : {16, 8, 0})
            if (std::abs(int((c >> shift) & 0xFF) - int((rgb >> shift) & 0xFF)) > tolerance)
                return false;
        return true;
    }
};

class ViewerOnXvfb : public vh::testing::EngineTest {
  protected:
    void SetUp() override {
        VH_REQUIRE_PRIVATE_DISPLAY();
        // Capture, the window and the clipboard follow $DISPLAY.
        setenv("DISPLAY", vh::testing::private_display().c_str(), 1);
        EngineTest::SetUp();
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
        EngineTest::TearDown();
    }

    // Runs the viewer on this thread while `driver` runs on another; the
    // driver closes the window when done (or the test gives up after 30 s).
    Result<void> watch(std::string target, uint16_t udp_port,
                       std::function<void(ViewerShared&)> driver, DrawnPictures& drawn) {
        NativeClientOptions options;
        options.deps.local_addresses = [] { return host::LocalIpv4Lists{{"192.0.2.10"}, {}}; };
        options.deps.stun_servers = [] { return std::vector<HostPort>{}; };
        options.window_hooks = &drawn.hooks;
        options.start_audio = false;
        std::shared_ptr<ViewerShared> shared;
        options.on_shared = [&](const std::shared_ptr<ViewerShared>& s) { shared = s; };
        std::thread drive;
        std::atomic<bool> started{false};
        options.on_shared = [&](const std::shared_ptr<ViewerShared>& s) {
            shared = s;
            drive = std::thread([&, s] {
                started = true;
                driver(*s);
                // A last resort so that a failing driver cannot hang the test.
                if (!eventually([&] { return s->stop.load(); }, 5s)) s->stop = true;
            });
        };
        Result<void> result = run_native_client(target, udp_port, "4711", false, nullptr, options);
        if (drive.joinable()) drive.join();
        return result;
    }

    uint16_t session_port() {
        const auto socket = engine->shared_socket->copy();
        return socket ? socket->local_address()->port : 0;
    }

    host::HostConfig config;
};

TEST_F(ViewerOnXvfb, WatchesAHostingSessionOverUdpAndClosesLikeAWindow) {
    ColouredScreen red(0xD02020);
    ASSERT_TRUE(engine->start_hosting(config));
    DrawnPictures drawn;
    std::string title;
    std::optional<Viewport> resized;
    const Result<void> result = watch(
        "127.0.0.1:1", session_port(),
        [&](ViewerShared& shared) {
            ViewerWindowProbe probe;
            ASSERT_TRUE(eventually([&] { return drawn.draws >= 10 && drawn.near(0xD02020, 40); }))
                << std::hex << drawn.centre.load();
            auto window = probe.find();
            ASSERT_TRUE(window);
            ASSERT_TRUE(eventually([&] {
                title = probe.title(*window);
                return title.rfind("VellHarbor [UDP+FEC · ", 0) == 0;
            })) << title;
            probe.resize(*window, 800, 300);
            // A 640 x 360 picture in 800 x 300: bars left and right.
            ASSERT_TRUE(eventually([&] {
                return shared.viewport.copy() == Viewport{133, 0, 533, 300};
            }));
            probe.close(*window);
            ASSERT_TRUE(eventually([&] { return shared.stop.load(); }));
        },
        drawn);
    EXPECT_TRUE(result) << result.error();
    EXPECT_NE(title.find("H.264 640x360"), std::string::npos) << title;
    EXPECT_NE(title.find("FPS · RTT"), std::string::npos) << title;
}

std::vector<uint8_t> solid_jpeg(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b) {
    std::vector<uint8_t> px(size_t(w) * h * 4);
    for (size_t i = 0; i < px.size(); i += 4) {
        px[i] = b;
        px[i + 1] = g;
        px[i + 2] = r;
        px[i + 3] = 255;
    }
    auto encoder = codec::TurboJpegEncoder::configured(w, h, true, 40000);
    auto out = encoder.encode_bgra(px, w, h);
    return out ? out->data : std::vector<uint8_t>{};
}

protocol::EncodedVideoFrame solid_frame(uint32_t id, uint8_t r, uint8_t g, uint8_t b) {
    protocol::EncodedVideoFrame f;
    f.data = solid_jpeg(160, 90, r, g, b);
    f.width = 160;
    f.height = 90;
    f.frame_id = id;
    f.is_keyframe = true;
    f.codec = protocol::kCodecJpeg;
    return f;
}

TEST_F(ViewerOnXvfb, FallsBackToTheWebSocketAndShowsItsVideo) {
    vh::testing::ScriptedUdpHost silent("4711");  // never answers
    vh::testing::ScriptedWsHost ws;
    DrawnPictures drawn;
    std::string title;
    const Result<void> result = watch(
        "127.0.0.1:" + std::to_string(ws.port()), silent.port(),
        [&](ViewerShared& shared) {
            ASSERT_TRUE(eventually([&] { return ws.connections() == 1; }));
            EXPECT_EQ(shared.transport_label.copy(), "WS-Fallback");
            for (uint32_t id = 1; id <= 5; ++id)
                ws.send_binary(0, protocol::write_ws_video_frame(solid_frame(id, 30, 200, 90)));
            EXPECT_TRUE(eventually([&] { return drawn.near(0x1EC85A, 12); }))
                << std::hex << drawn.centre.load();
            ViewerWindowProbe probe;
            auto window = probe.find();
            ASSERT_TRUE(window);
            EXPECT_TRUE(eventually([&] {
                title = probe.title(*window);
                return title.rfind("VellHarbor [WS-Fallback · ", 0) == 0;
            })) << title;
            shared.stop = true;
        },
        drawn);
    EXPECT_TRUE(result) << result.error();
    EXPECT_NE(title.find("JPEG 160x90 · CAS 45%"), std::string::npos) << title;
}

TEST_F(ViewerOnXvfb, MovesTheMediaToDirectUdpOnAWebSocketSession) {
    vh::testing::ScriptedUdpHost udp("4711");
    vh::testing::ScriptedWsOptions o;
    vh::testing::ScriptedWsHost* self = nullptr;
    o.on_text = [&](size_t c, const std::string& text) {
        if (text.find("p2p_offer") == std::string::npos) return;
        self->send_text(c, R"({"type":"p2p_answer","candidates":[")" + udp.address().to_string() +
                               R"("],"peer_id":3})");
    };
    vh::testing::ScriptedWsHost ws(o);
    self = &ws;
    std::atomic<bool> stop_frames{false};
    std::thread frames([&] {
        uint32_t id = 1;
        while (!stop_frames) {
            if (auto to = udp.viewer()) udp.send_frame(solid_frame(id++, 220, 40, 200), {}, 4, to);
            std::this_thread::sleep_for(20ms);
        }
    });
    DrawnPictures drawn;
    const Result<void> result = watch(
        "ws://127.0.0.1:" + std::to_string(ws.port()), 0,
        [&](ViewerShared& shared) {
            EXPECT_TRUE(eventually([&] {
                return shared.transport_label.copy() == "WS-Tunnel" + std::string(kP2pLabelSuffix);
            }));
            EXPECT_TRUE(eventually([&] { return drawn.near(0xDC28C8, 12); }))
                << std::hex << drawn.centre.load();
            shared.stop = true;
        },
        drawn);
    stop_frames = true;
    frames.join();
    EXPECT_TRUE(result) << result.error();
    // The hello through the punched path carries the session's peer id.
    const auto hellos = udp.received(12);
    ASSERT_FALSE(hellos.empty());
    EXPECT_EQ(std::string(hellos.back().payload.begin(), hellos.back().payload.end()),
              std::string("4711\0"
                          "3",
                          6));
}

}  // namespace
}  // namespace vh::client
