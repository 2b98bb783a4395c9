// The native viewer on its own, for manual runs and the latency harness
// (`view` mode), until the program's --connect dispatch calls it:
//   viewer_cli <target> [--pin P] [--port N] [--fullscreen] [--newest] [--no-p2p]
//              [--sharpness S]
// --newest turns smooth pacing off (newest picture, no swap interval), as
// the viewer's hotkey does; --no-p2p keeps a WebSocket session's media on the
// WebSocket; --sharpness fixes the sharpening strength (0 to 1) as a hand-made
// choice would. Prints the host-frame-time-to-present figures on SIGTERM or exit.
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "client/native_client.hpp"
#include "protocol/clock.hpp"

namespace {

std::atomic<std::atomic<bool>*> g_stop{nullptr};

// Closing as the window's close button would: the figures are printed after.
void on_terminate(int) {
    if (auto* stop = g_stop.load()) stop->store(true);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <target> [--pin P] [--port N] [--fullscreen] [--newest]\n",
                     argv[0]);
        return 2;
    }
    std::string target = argv[1], pin;
    uint16_t port = 9792;
    bool fullscreen = false, newest = false, p2p = true;
    float sharpness = -1;  // the decoder's choice
    for (int i = 2; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--pin") && i + 1 < argc)
            pin = argv[++i];
        else if (!std::strcmp(argv[i], "--port") && i + 1 < argc)
            port = uint16_t(std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--fullscreen"))
            fullscreen = true;
        else if (!std::strcmp(argv[i], "--newest"))
            newest = true;
        else if (!std::strcmp(argv[i], "--no-p2p"))
            p2p = false;
        else if (!std::strcmp(argv[i], "--sharpness") && i + 1 < argc)
            sharpness = float(std::atof(argv[++i]));
    }
    std::mutex lock;
    std::vector<double> ages_ms;
    vh::client::WindowHooks hooks;
    hooks.presented = [&](uint64_t ts) {
        const uint64_t now = vh::protocol::now_micros();
        std::lock_guard g(lock);
        if (now > ts) ages_ms.push_back(double(now - ts) / 1000.0);
    };
    vh::client::NativeClientOptions options;
    options.deps.p2p_upgrade = p2p;
    options.window_hooks = &hooks;
    std::shared_ptr<vh::client::ViewerShared> keep;
    options.on_shared = [newest, sharpness,
                         &keep](const std::shared_ptr<vh::client::ViewerShared>& s) {
        if (newest) s->smooth_vsync.store(false);
        if (sharpness >= 0) {
            // As a sharpness chosen by hand: codec changes keep it.
            s->manual_sharpness.store(true);
            s->color_params.with([&](vh::client::ColorParams& p) { p.sharpness = sharpness; });
        }
        keep = s;
        g_stop.store(&s->stop);
    };
    std::signal(SIGTERM, on_terminate);
    std::signal(SIGINT, on_terminate);
    auto result =
        vh::client::run_native_client(target, port, pin, fullscreen, nullptr, std::move(options));
    {
        std::lock_guard g(lock);
        if (!ages_ms.empty()) {
            std::sort(ages_ms.begin(), ages_ms.end());
            auto at = [&](double q) { return ages_ms[size_t(q * double(ages_ms.size() - 1))]; };
            std::printf("frame-time-to-present ms: n=%zu p50=%.2f p99=%.2f max=%.2f\n",
                        ages_ms.size(), at(0.5), at(0.99), ages_ms.back());
        }
    }
    if (!result) {
        std::fprintf(stderr, "Native Client error: %s\n", result.error().c_str());
        return 1;
    }
    return 0;
}
