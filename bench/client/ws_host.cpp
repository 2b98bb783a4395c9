// A host with its web server, for measuring the viewer's WebSocket path with
// the glass-to-glass harness (`SENDER`): hosting this display with PIN 4711,
// UDP 9792, /ws/stream on 127.0.0.1:9790, until SIGTERM. Settings files go to
// a temporary folder.
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "gamepads/pad_poller.hpp"
#include "host/host_engine.hpp"
#include "web/http_server.hpp"
#include "web/lan_hosts.hpp"
#include "web/web_server.hpp"

namespace {

vh::web_server::ServerStopHandle* g_stop = nullptr;
void on_terminate(int) {
    // Only sets a flag and wakes the server's stop hook.
    if (g_stop) g_stop->request_stop();
}

}  // namespace

int main() {
    char folder[] = "/tmp/vh-ws-host.XXXXXX";
    if (!mkdtemp(folder)) return 1;
    for (const char* name : {"APPDATA", "LOCALAPPDATA", "USERPROFILE"})
        setenv(name, (std::string(folder) + "/" + name).c_str(), 1);

    auto engine = vh::host::HostEngine::create();
    vh::host::HostConfig config;
    config.pin = "4711";
    config.enable_internet_tunnel = false;
    if (auto started = engine->start_hosting(config); !started) {
        std::fprintf(stderr, "Host start failed: %s\n", started.error().c_str());
        return 1;
    }
    vh::gamepads::PollerOptions pads;
    pads.use_game_controller_library = false;
    pads.scan = [] { return vh::gamepads::HidScanResult{}; };
    auto poller = vh::gamepads::UniversalGamepadPoller::start(std::move(pads));
    auto state = vh::web_server::AppState::create(engine, poller,
                                                  vh::web_server::make_empty_lan_host_list());
    auto listener = vh::web_server::bind_http_listener("127.0.0.1:9790");
    if (!listener) {
        std::fprintf(stderr, "%s\n", listener.error().c_str());
        return 1;
    }
    vh::web_server::ServerStopHandle stop;
    g_stop = &stop;
    std::signal(SIGTERM, on_terminate);
    std::signal(SIGINT, on_terminate);
    std::printf("hosting on UDP 9792, /ws/stream on 127.0.0.1:9790\n");
    std::fflush(stdout);
    auto served = vh::web_server::serve_router(vh::web_server::build_router(state),
                                               std::move(*listener), stop);
    engine->stop_hosting();
    std::fflush(stdout);
    _exit(served ? 0 : 1);
}
