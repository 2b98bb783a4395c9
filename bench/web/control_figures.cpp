// Figures of the control API on the real router and engine, served on a free
// loopback port (run inside scripts/test-env.sh, which gives the display and
// the sound server that hosting captures):
//   - start and stop latency of hosting through the routes;
//   - POST /api/host/live_config requests per second while hosting, one
//     keep-alive client and eight;
//   - tick intervals of four /ws/controllers feeds open for 10 s while hosting.
//   control_figures [feed seconds]

#include <algorithm>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench_state.hpp"
#include "reach/http_request.hpp"
#include "web/web_server.hpp"

namespace {

using namespace vh::web_server;
using Clock = std::chrono::steady_clock;
namespace beast = boost::beast;

double ms_between(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(p * double(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

void print_row(const char* what, const std::vector<double>& ms) {
    std::printf("%-34s n=%-5zu p50 %8.2f ms  p99 %8.2f ms  max %8.2f ms\n", what, ms.size(),
                percentile(ms, 0.5), percentile(ms, 0.99),
                ms.empty() ? 0.0 : *std::max_element(ms.begin(), ms.end()));
}

std::string start_body() {
    return R"({"display_id":0,"target_width":1280,"target_height":720,"target_fps":60,)"
           R"("bitrate_kbps":8000,"auto_bitrate":true,"prefer_h264":true,"jpeg_444":false,)"
           R"("enable_audio":true,"enable_internet_tunnel":false,"pin":"4711","http_port":9790,)"
           R"("udp_port":0,"relay_url":"","relay_room":""})";
}

vh::shortcode::HttpResponse post(uint16_t port, const std::string& path, const std::string& body) {
    vh::shortcode::HttpRequest r;
    r.method = "POST";
    r.host = "127.0.0.1";
    r.port = port;
    r.path = path;
    r.headers = {{"Content-Type", "application/json"}};
    r.body.assign(body.begin(), body.end());
    r.timeout_ms = 30000;
    auto got = vh::shortcode::http_request_bytes(r);
    if (!got) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), got.error().c_str());
        std::exit(1);
    }
    return *got;
}

// Sequential live_config requests on one keep-alive connection for `seconds`.
uint64_t live_config_loop(uint16_t port, double seconds) {
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket(io);
    socket.connect({boost::asio::ip::make_address("127.0.0.1"), port});
    beast::flat_buffer buffer;
    namespace http = beast::http;
    http::request<http::string_body> req{http::verb::post, "/api/host/live_config", 11};
    req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    req.set(http::field::content_type, "application/json");
    req.keep_alive(true);
    uint64_t done = 0;
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
        req.body() = R"({"bitrate_kbps":)" + std::to_string(4000 + done % 4000) + "}";
        req.prepare_payload();
        http::write(socket, req);
        http::response<http::string_body> res;
        http::read(socket, buffer, res);
        if (res.result_int() != 200) {
            std::fprintf(stderr, "live_config answered %u\n", res.result_int());
            std::exit(1);
        }
        ++done;
    }
    return done;
}

// One feed: arrival times of its ticks for `seconds`.
std::vector<double> feed_intervals(uint16_t port, double seconds) {
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket(io);
    socket.connect({boost::asio::ip::make_address("127.0.0.1"), port});
    beast::websocket::stream<boost::asio::ip::tcp::socket> ws(std::move(socket));
    ws.handshake("127.0.0.1:" + std::to_string(port), "/ws/controllers");
    std::vector<double> intervals;
    beast::flat_buffer buffer;
    Clock::time_point last{};
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
        buffer.consume(buffer.size());
        ws.read(buffer);
        const auto now = Clock::now();
        if (last != Clock::time_point{}) intervals.push_back(ms_between(last, now));
        last = now;
    }
    beast::error_code ignored;
    ws.close(beast::websocket::close_code::normal, ignored);
    return intervals;
}

}  // namespace

int main(int argc, char** argv) {
    const double feed_seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    bench::BenchState b;
    auto listener = bind_http_listener("127.0.0.1:0");
    if (!listener) {
        std::fprintf(stderr, "%s\n", listener.error().c_str());
        return 1;
    }
    const uint16_t port = listener->local.port();
    ServerStopHandle stop;
    std::thread server([&, l = std::move(*listener)]() mutable {
        (void)serve_router(build_router(b.state), std::move(l), stop);
    });

    // Start and stop, ten times each, as the page sends them.
    std::vector<double> starts, stops;
    for (int i = 0; i < 10; ++i) {
        auto t0 = Clock::now();
        const auto started = post(port, "/api/host/start", start_body());
        starts.push_back(ms_between(t0, Clock::now()));
        const std::string answer(started.body.begin(), started.body.end());
        if (answer != R"({"ok":true})") {
            std::fprintf(stderr, "start: %s\n", answer.c_str());
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        t0 = Clock::now();
        post(port, "/api/host/stop", "");
        stops.push_back(ms_between(t0, Clock::now()));
    }
    print_row("POST /api/host/start", starts);
    print_row("POST /api/host/stop", stops);

    post(port, "/api/host/start", start_body());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    const double rate_seconds = 3.0;
    const uint64_t one = live_config_loop(port, rate_seconds);
    std::printf("%-34s %.0f requests/s\n", "live_config, 1 keep-alive client", one / rate_seconds);
    std::atomic<uint64_t> total{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < 8; ++i)
        clients.emplace_back([&] { total += live_config_loop(port, rate_seconds); });
    for (auto& c : clients) c.join();
    std::printf("%-34s %.0f requests/s\n", "live_config, 8 keep-alive clients",
                total.load() / rate_seconds);

    std::vector<std::vector<double>> feeds(4);
    std::vector<std::thread> readers;
    for (auto& f : feeds)
        readers.emplace_back([&f, port, feed_seconds] { f = feed_intervals(port, feed_seconds); });
    for (auto& r : readers) r.join();
    std::vector<double> all;
    for (const auto& f : feeds) all.insert(all.end(), f.begin(), f.end());
    print_row("feed tick interval, 4 feeds", all);
    std::printf("%-34s %.1f per feed per second\n", "feed ticks",
                double(all.size()) / 4.0 / feed_seconds);

    post(port, "/api/host/stop", "");
    stop.request_stop();
    server.join();
    return 0;
}
