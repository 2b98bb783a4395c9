// Serves the real router on a free loopback port for status_load.sh while a
// writer takes the telemetry lock 144 times a second, as the video thread of
// a 144 fps session does. Prints "port N" once listening; stops when its
// standard input closes.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <thread>

#include "bench_state.hpp"
#include "web/web_server.hpp"

int main() {
    using namespace vh::web_server;
    using namespace std::chrono_literals;
    bench::BenchState b;
    auto listener = bind_http_listener("127.0.0.1:0");
    if (!listener) {
        std::fprintf(stderr, "%s\n", listener.error().c_str());
        return 1;
    }
    std::printf("port %u\n", listener->local.port());
    std::fflush(stdout);

    std::atomic<bool> done{false};
    std::thread writer([&] {
        const auto period = std::chrono::nanoseconds(1'000'000'000 / 144);
        auto next = std::chrono::steady_clock::now();
        uint64_t frames = 0;
        while (!done) {
            b.state->engine->telemetry->with([&](vh::host::HostTelemetry& t) {
                t.frames_sent = ++frames;
                t.fps = 144.0f;
                t.encode_ms = 2.5f;
            });
            next += period;
            std::this_thread::sleep_until(next);
        }
    });

    ServerStopHandle stop;
    std::thread watcher([&] {
        std::string line;
        while (std::getline(std::cin, line)) {
        }
        stop.request_stop();
    });
    const vh::Status served = serve_router(build_router(b.state), std::move(*listener), stop);
    done = true;
    writer.join();
    watcher.join();
    if (!served) {
        std::fprintf(stderr, "%s\n", served.error().c_str());
        return 1;
    }
    return 0;
}
