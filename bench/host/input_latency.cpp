// Input latency of a hosting session on loopback: a viewer's mouse move, sent
// as a packet, until an X client on the host's display sees the pointer
// arrive. Needs a display ($DISPLAY, e.g. under scripts/test-env.sh).
//
//   input_latency [moves]     prints p50, p99 and max in microseconds

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "host/host_engine.hpp"
#include "loopback_viewer.hpp"
// Xlib's macros come after everything else.
#include <X11/Xlib.h>

namespace {

using Clock = std::chrono::steady_clock;

// Waits for the pointer to reach x on the root window; false after 1 s.
bool wait_for_pointer(Display* x, int target_x) {
    const auto give_up = Clock::now() + std::chrono::seconds(1);
    while (Clock::now() < give_up) {
        while (XPending(x) > 0) {
            XEvent e;
            XNextEvent(x, &e);
            if (e.type == MotionNotify && e.xmotion.x_root == target_x) return true;
        }
        pollfd p{ConnectionNumber(x), POLLIN, 0};
        poll(&p, 1, 10);
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    const int moves = argc > 1 ? std::atoi(argv[1]) : 500;
    Display* x = XOpenDisplay(nullptr);
    if (!x) {
        std::fprintf(stderr, "input_latency: no X display\n");
        return 1;
    }
    const int width = DisplayWidth(x, DefaultScreen(x));
    const int height = DisplayHeight(x, DefaultScreen(x));
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.event_mask = PointerMotionMask;
    const Window w =
        XCreateWindow(x, DefaultRootWindow(x), 0, 0, unsigned(width), unsigned(height), 0, 0,
                      InputOnly, CopyFromParent, CWOverrideRedirect | CWEventMask, &a);
    XMapRaised(x, w);
    XSync(x, False);

    auto engine = vh::host::HostEngine::create();
    vh::host::HostConfig config;
    config.pin = "bench";
    config.udp_port = 0;
    config.enable_internet_tunnel = false;
    config.enable_audio = false;
    if (auto started = engine->start_hosting(config); !started) {
        std::fprintf(stderr, "input_latency: %s\n", started.error().c_str());
        return 1;
    }
    vh::testing::LoopbackViewerOptions options;
    options.host =
        vh::platform::UdpAddress::loopback_v4(engine->shared_socket->copy()->local_address()->port);
    options.pin = config.pin;
    auto viewer = vh::testing::LoopbackViewer::start(options);
    if (!viewer) return 1;
    while (!(*viewer)->joined()) std::this_thread::sleep_for(std::chrono::milliseconds(5));

    std::vector<double> us;
    for (int i = 0; i < moves; ++i) {
        const int target = 100 + (i % 2) * 400;
        const float xn = float(target) / float(width - 1);
        const auto start = Clock::now();
        (*viewer)->send_input(vh::protocol::MouseMoveAbs{xn, 0.5f});
        if (!wait_for_pointer(x, target)) continue;
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    engine->stop_hosting();
    if (us.empty()) {
        std::fprintf(stderr, "input_latency: no move arrived\n");
        return 1;
    }
    std::sort(us.begin(), us.end());
    const auto at = [&](double q) { return us[std::min(us.size() - 1, size_t(q * us.size()))]; };
    std::printf("input moves=%zu/%d p50=%.0fus p99=%.0fus max=%.0fus\n", us.size(), moves, at(0.5),
                at(0.99), us.back());
    std::fflush(stdout);
    std::_Exit(0);
}
